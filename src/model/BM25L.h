#pragma once
/// BM25L: with c = presence / (1 - b + b * dl / avgdl), a document weighs
///   ((c + delta) * (k + 1)) / (c + delta + k);
/// delta (default 1.0) gives documents lacking the term a floor weight.

#include "index/bm25_weight.h"
#include "model/SaturationModels.h"

namespace vantrel {

struct BM25LWeight {
  static double of(double x, double d, double avgdl, double k, double b, double delta) {
    const double c = x / length_norm(d, avgdl, b);
    return ((c + delta) * (k + 1)) / ((c + delta) + k);
  }
};

class BM25L final : public SaturationWithFloor<BM25LWeight> {};

}  // namespace vantrel
