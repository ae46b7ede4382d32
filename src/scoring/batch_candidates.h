#pragma once
// The pruned search's candidates bounded a batch at a time, term by term:
// for any query the cursors serve, BM25T's above all. Most candidates fall
// short of the bar or the threshold, and their bounds reject them without a
// visit; each term's part of the bound is kept for the candidates scored.

#include <cstdint>
#include <span>
#include <vector>

#include "scoring/candidate_scoring.h"
#include "scoring/candidate_window.h"
#include "scoring/term_cursor.h"

namespace vantrel {

class BatchCandidates {
 public:
  // Scores the window's candidates that may enter, and clears the window.
  void visit(const CandidateWindow& window, std::span<const TermCursor> cursors, CandidateScoring& scoring);

 private:
  // Takes the candidates of the window's words from `word` on, up to a
  // batch, in ascending order, with their masks; returns the next word.
  std::size_t take_batch(const CandidateWindow& window, std::size_t word);
  // Each candidate's bound, and each term's part of it.
  void bound_batch(std::span<const TermCursor> cursors, const CandidateScoring& scoring);
  // Scores the candidates of the batch whose bounds may enter.
  void score_batch(std::size_t terms, CandidateScoring& scoring);
  std::span<double> parts_of(std::size_t term) {
    return std::span<double>(term_parts_).subspan(term * docs_.size(), docs_.size());
  }

  std::size_t mask_words_ = 1;
  std::vector<std::uint32_t> docs_;
  std::vector<std::uint64_t> masks_;
  std::vector<double> bounds_;
  std::vector<std::size_t> sifted_;  // positions in the batch
  std::vector<double> term_parts_;   // per term, per candidate of the batch
};

}  // namespace vantrel
