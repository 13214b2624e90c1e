// What each Python-facing area file exports to the module's execution step: its module functions
// and its classes. module.cpp adds them in the module's fixed order, looking each up by name, so an
// area changes its bodies without touching module.cpp.
#pragma once

#include <span>

#include "bridge/classes.hpp"

namespace zorva::py {

struct AreaExports {
  std::span<PyMethodDef> functions;
  std::span<ClassBase* const> classes;
};

AreaExports identity_exports();     // src/identity.cpp: IdentityRegistry
AreaExports zorva_text_exports();   // src/zorva_text.cpp: ZorvaReader, ZorvaWriter
AreaExports placeholder_exports();  // src/placeholder.cpp: the seven placeholder functions
AreaExports
interchange_exports();         // src/interchange.cpp: Reader, conversion, export, materialization
AreaExports po_exports();      // src/po.cpp: PoReader and the PO functions
AreaExports json_exports();    // src/json.cpp: JsonReader, json_object_roots, structural_json_path
AreaExports csv_exports();     // src/csv.cpp: CsvReader
AreaExports detect_exports();  // src/detect.cpp: text and archive detection

}  // namespace zorva::py
