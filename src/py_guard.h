#pragma once
// Model methods called from Python hold the model's guard as its writer. It
// is free unless a companion search holds it; then the call waits with the
// interpreter lock released, so that other Python threads run meanwhile.

#include <pybind11/pybind11.h>

#include <functional>
#include <utility>

#include "model/Base.h"

namespace vantrel {

class WriterCall {
 public:
  explicit WriterCall(const Base& model) : guard_(model.guard()) {
    if (guard_.try_lock()) return;
    pybind11::gil_scoped_release unlocked;
    guard_.lock();
  }
  WriterCall(const WriterCall&) = delete;
  WriterCall& operator=(const WriterCall&) = delete;
  ~WriterCall() { guard_.unlock(); }

 private:
  AccessGuard& guard_;
};

namespace detail {

template <class Fn, class Result, class Self, class... Args>
auto as_writer_call(Fn fn, Result (*)(Self&, Args...)) {
  return [fn = std::move(fn)](Self& self, Args... args) -> Result {
    const WriterCall call(self);
    return std::invoke(fn, self, std::forward<Args>(args)...);
  };
}

template <class Lambda>
struct SelfFirst : SelfFirst<decltype(&Lambda::operator())> {};
template <class Lambda, class Result, class Self, class... Args>
struct SelfFirst<Result (Lambda::*)(Self&, Args...) const> {
  using type = Result (*)(Self&, Args...);
};

}  // namespace detail

// A lambda whose first parameter is the model, run as a WriterCall.
template <class Lambda>
auto guarded(Lambda fn) {
  return detail::as_writer_call(std::move(fn), typename detail::SelfFirst<Lambda>::type{});
}

// A method of Model (maybe inherited), run as a WriterCall. Model is named so
// that the binding checks `self` against the class the method is bound to.
template <class Model, class Result, class Owner, class... Args>
auto guarded(Result (Owner::*method)(Args...)) {
  return detail::as_writer_call(method, static_cast<Result (*)(Model&, Args...)>(nullptr));
}
template <class Model, class Result, class Owner, class... Args>
auto guarded(Result (Owner::*method)(Args...) const) {
  return detail::as_writer_call(method, static_cast<Result (*)(const Model&, Args...)>(nullptr));
}

// A plain data member of Model as a property whose reads and writes are WriterCalls.
template <class Model, class Value, class Owner>
void def_guarded_field(pybind11::class_<Model, Base>& cls, const char* name, Value Owner::* field) {
  cls.def_property(name, guarded([field](const Model& self) { return self.*field; }),
                   guarded([field](Model& self, Value value) { self.*field = value; }));
}

}  // namespace vantrel
