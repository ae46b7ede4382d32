#pragma once
/// BM25L: with c = presence / (1 - b + b * dl / avgdl), a document weighs
///   ((c + delta) * (k + 1)) / (c + delta + k);
/// delta (default 1.0) gives documents lacking the term a floor weight.

#include <array>

#include "model/Base.h"

namespace vantrel {

class BM25L : public Base {
 public:
  double k = 0.0;
  double b = 0.0;
  double delta = 0.0;

  void set_tf(double k, double b, double delta);
  void set_model(const TokenBatch& corpus, double k, double b, double delta);
  void save_model(const std::string& filepath) override;
  void load_model(const std::string& filepath) override;

 private:
  std::array<ParamSlot, 3> params() { return {{{"k", &k}, {"b", &b}, {"delta", &delta}}}; }
};

}  // namespace vantrel
