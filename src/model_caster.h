#pragma once
// Python can reach a model object whose C++ part was never made
// (`BM25.__new__(BM25)`, a subclass __init__ that skips the base one); the
// binding library would hand out raw memory for it. Such an object fails to
// convert, so every method refuses it with the binding's TypeError.

#include <pybind11/pybind11.h>

#include <type_traits>

#include "model/Base.h"

namespace pybind11::detail {

template <class Model>
class type_caster<Model, std::enable_if_t<std::is_base_of_v<vantrel::Base, Model>>> : public type_caster_base<Model> {
 public:
  bool load(handle src, bool convert) {
    if (!isinstance<Model>(src)) return false;
    for (const auto& v_h : values_and_holders(reinterpret_cast<instance*>(src.ptr())))
      if (!v_h.holder_constructed()) return false;
    return type_caster_base<Model>::load(src, convert);
  }
};

}  // namespace pybind11::detail
