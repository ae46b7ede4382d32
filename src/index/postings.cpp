#include "index/postings.h"

#include "index/interruption.h"

namespace vantrel {

Postings Postings::invert(const FreqRuns& freq, std::size_t docs, std::size_t terms) {
  Postings out;
  out.begin_.assign(terms + 1, 0);
  for (std::size_t d = 0; d < docs; ++d) {
    poll_interruption();
    for (TermId t : freq.terms(d)) ++out.begin_[t + 1];
  }
  for (std::size_t t = 0; t < terms; ++t) out.begin_[t + 1] += out.begin_[t];
  out.docs_.resize(out.begin_[terms]);
  std::vector<std::size_t> next(out.begin_.begin(), out.begin_.end() - 1);
  // Documents are visited in ascending order, so every list comes out sorted.
  for (std::size_t d = 0; d < docs; ++d) {
    poll_interruption();
    for (TermId t : freq.terms(d)) out.docs_[next[t]++] = static_cast<std::uint32_t>(d);
  }
  return out;
}

}  // namespace vantrel
