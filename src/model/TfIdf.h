#pragma once
/// TF-IDF: a document containing the term weighs 1 / dl, one lacking it 0,
/// and idf = ln(doc_n) - ln(1 + df). No parameters; avgdl is not used and
/// not stored in its model files.

#include <array>

#include "model/StoredModel.h"

namespace vantrel {

class TFIDF : public StoredModel<TFIDF, /*kStoresAvgdl=*/false> {
 public:
  void set_idf();
  void set_tf();
  void set_model(const TokenBatch& corpus) { rebuild(corpus); }
  std::array<ParamSlot, 0> params() { return {}; }
};

}  // namespace vantrel
