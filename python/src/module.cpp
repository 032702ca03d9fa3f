// The extension module corvex._corvex, which the package corvex gives as its own names.
#include "bindings.hpp"

PYBIND11_MODULE(_corvex, m) {
  m.doc() =
      "Exchange and host-transfer code generation for a 1472-tile processor: plans, programs and "
      "phases as NumPy uint32 words.";
  namespace python = corvex::python;
  python::bind_errors(m);
  python::bind_instructions(m);
  python::bind_exchange(m);
  python::bind_host(m);
  python::bind_phase(m);
  python::bind_timeline(m);
  python::bind_collectives(m);
  python::bind_diagnostics(m);
  python::bind_pictures(m);
}
