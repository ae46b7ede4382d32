#pragma once
// What every model shares: the steps of set_model after its parameters are
// stored, and a model file made of its parameters and the index.
// Derived provides params(), set_idf() and set_tf(...).

#include <string>

#include "model/Base.h"

namespace vantrel {

template <class Derived, bool kStoresAvgdl = true>
class StoredModel : public Base {
 public:
  void save_model(const std::string& filepath) override { save_with(filepath, derived().params(), kStoresAvgdl); }
  void load_model(const std::string& filepath) override { load_with(filepath, derived().params(), kStoresAvgdl); }

 protected:
  // set_model's steps; a model stores its parameters only after this
  // returns, so a failed or interrupted call changes nothing.
  template <class... Params>
  void rebuild(const TokenBatch& corpus, Params... params) {
    rebuild_with(corpus, [&] {
      derived().set_idf();
      derived().set_tf(params...);
    });
  }

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }
};

}  // namespace vantrel
