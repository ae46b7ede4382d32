#pragma once
/// BM25Plus: the BM25 weight plus delta,
///   (x * (k + 1)) / ((1 - b + b * dl / avgdl) * k + x) + delta
/// for presence x; delta (default 1.0) is the floor every document gets.

#include <array>

#include "model/Base.h"

namespace vantrel {

class BM25Plus : public Base {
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
