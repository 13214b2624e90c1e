// xliff_plural: the plural of a gettext plural family unit, from its extensions.
#include "interchange_bodies.hpp"

namespace zorva::py::interchange {

PyResult xliff_plural(Args& args) {
  // extensions: a dict of str to str
  return fail(not_implemented(full_name(args.spec())));
}

}  // namespace zorva::py::interchange
