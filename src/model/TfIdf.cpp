/*
 * Fills the idf and tf tables from the index's document counts and lengths.
 */
#include "model/TfIdf.h"

#include <cmath>

namespace vantrel {

void TFIDF::set_idf() {
  const CorpusIndex& ix = index();
  const double docs = static_cast<double>(ix.doc_n);
  for (std::size_t j = 0; j < ix.df.size(); ++j) {
    // With 4 documents, df 3 gives 0 and df 4 a negative idf.
    const double idf_score = std::log(docs) - std::log(1.0 + ix.df.values()[j]);
    idf_table().insert_or_assign(ix.df.keys()[j], idf_score);
  }
}

void TFIDF::set_tf() {
  set_tf_per_document([](double x, double d) { return x / d; });
}

}  // namespace vantrel
