#pragma once
/// BM25Plus: the BM25 weight plus delta,
///   (x * (k + 1)) / ((1 - b + b * dl / avgdl) * k + x) + delta
/// for presence x; delta (default 1.0) is the floor every document gets.

#include "index/bm25_weight.h"
#include "model/SaturationModels.h"

namespace vantrel {

struct BM25PlusWeight {
  static double of(double x, double d, double avgdl, double k, double b, double delta) {
    return bm25_weight(x, length_norm(d, avgdl, b), k) + delta;
  }
};

class BM25Plus final : public SaturationWithFloor<BM25PlusWeight> {};

}  // namespace vantrel
