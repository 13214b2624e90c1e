// The document-header attributes of the reader classes (source_locale, target_locales, ...), each a
// getter over one field of the header its reader keeps. A reader's getter table lists the fields:
//
//   using H = HeaderGetters<PoReaderState, &PoReaderState::header>;
//   PyGetSetDef getters[] = {getter_def<R, reader_closed>("closed"),
//                            H::def<&DocumentHeader::source_locale>("source_locale"), ...,
//                            kGettersEnd};
//
// `HeaderOf` is the state's header member, or a function from the state to its header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/entry.hpp"
#include "zorva/model/records.hpp"

namespace zorva::py {

// Lock held: a header field as a new Python value.
PyResult header_field_to_py(const std::string& text);                 // str
PyResult header_field_to_py(const std::optional<std::string>& text);  // str, None when absent
PyResult header_field_to_py(const std::vector<std::string>& items);   // list of str
PyResult header_field_to_py(const ExtensionMap& map);                 // dict of str to str

template <class State, auto HeaderOf, auto Field>
PyResult header_field_getter(const State& state) {
  return header_field_to_py(std::invoke(HeaderOf, state).*Field);
}

template <class State, auto HeaderOf>
struct HeaderGetters {
  template <auto Field>
  static PyGetSetDef def(const char* name) noexcept {
    return getter_def<State, header_field_getter<State, HeaderOf, Field>>(name);
  }
};

}  // namespace zorva::py
