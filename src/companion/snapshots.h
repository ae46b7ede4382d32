#pragma once
// Snapshot functions of the companion module.

#include <pybind11/pybind11.h>

namespace vantrel {

void register_snapshots(pybind11::module_& m);

}  // namespace vantrel
