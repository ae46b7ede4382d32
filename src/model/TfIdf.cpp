#include "model/TfIdf.h"

#include <cmath>

namespace vantrel {

void TFIDF::set_idf() {
  const CorpusIndex& ix = index();
  const double docs = static_cast<double>(ix.doc_n);
  for (std::size_t j = 0; j < ix.df.size(); ++j) {
    const double idf_score = std::log(docs) - std::log(1.0 + ix.df.values()[j]);
    idf_table().insert_or_assign(ix.df.keys()[j], idf_score);
  }
}

void TFIDF::set_tf() {
  set_tf_per_document([](double x, double d) { return x / d; });
}

void TFIDF::set_model(const TokenBatch& corpus) {
  init(corpus);
  set_idf();
  set_tf();
}

void TFIDF::save_model(const std::string& filepath) { save_with(filepath, {}, /*with_avgdl=*/false); }
void TFIDF::load_model(const std::string& filepath) { load_with(filepath, {}, /*with_avgdl=*/false); }

}  // namespace vantrel
