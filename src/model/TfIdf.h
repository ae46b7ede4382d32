#pragma once
/// TF-IDF: a document containing the term weighs 1 / dl, one lacking it 0,
/// and idf = ln(doc_n) - ln(1 + df). No parameters; avgdl is not used and
/// not stored in its model files.

#include <span>

#include "model/Base.h"

namespace vantrel {

class TFIDF : public Base {
 public:
  void set_idf();
  void set_tf();
  void set_model(const TokenBatch& corpus);
  void save_model(const std::string& filepath) override;
  void load_model(const std::string& filepath) override;
};

}  // namespace vantrel
