// xliff_plural: the plural of a gettext plural family unit, from its extensions.
#include "bridge/dataclasses.hpp"
#include "bridge/to_py.hpp"
#include "interchange_bodies.hpp"
#include "zorva/interchange/read/gettext_plural.hpp"

namespace zorva::py::interchange {

PyResult xliff_plural(Args& args) {
  // extensions: a dict of str to str
  auto extensions = ZORVA_TRY(args.str_dict(0));
  std::optional<Plural> plural = plural_family_key(extensions);
  if (!plural) return PyRef::borrow(Py_None);
  DataClassTable classes = ZORVA_TRY(load_data_classes());
  return plural_to_py(classes, *plural);
}

}  // namespace zorva::py::interchange
