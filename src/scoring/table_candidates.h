#pragma once
// The pruned search's candidates bounded by table, where every term reads
// its present weights by document from one array and nothing is negative:
// a candidate's bound is one lookup by its presence mask (see
// PresenceBoundTable). Those that pass are bounded again with the strongest
// unmarked term, the probe, looked up: most candidates that pass lack it and
// fall short. Both bounds sift the window's candidates without a branch, as
// whether one passes is a coin toss for a sizable share of them; those left
// are bounded once more, as the n best found meanwhile may rule them out,
// and visited. While documents without terms may still enter, a candidate
// turned away must move them on in order, so none is sifted out before.

#include <cstdint>
#include <span>
#include <vector>

#include "scoring/candidate_scoring.h"
#include "scoring/candidate_window.h"
#include "scoring/presence_bound_table.h"
#include "scoring/term_cursor.h"

namespace vantrel {

class TableCandidates {
 public:
  // For a query whose terms all read their present weights from `weights`.
  void start(const double* weights);
  // Whether the table serves the current split, with `probe` (or
  // PresenceBoundTable::kNoProbe) the strongest weak term; it is built
  // again only once the split moved.
  bool follow_split(std::span<const TermCursor> cursors, const CandidateScoring& scoring, std::size_t probe);
  // Visits the window's candidates that may enter, and clears the window.
  void visit(const CandidateWindow& window, std::span<const TermCursor> cursors, std::size_t probe,
             CandidateScoring& scoring);

 private:
  // A candidate with the marked terms it holds.
  struct CandidateMask {
    std::uint32_t doc;
    std::uint64_t mask;
  };
  // Candidates whose bound, the probe counted as held, may enter, into
  // sifted_; returns how many.
  std::size_t sift(const CandidateWindow& window, const CandidateScoring& scoring);
  // Of those, the ones whose bound still may enter with the probe looked up.
  std::size_t sift_by_probe(std::size_t kept, TermCursor probe, const CandidateScoring& scoring);
  double bound(CandidateMask candidate) const { return table_.bound(candidate.mask, weights_[candidate.doc]); }

  PresenceBoundTable table_;
  const double* weights_ = nullptr;
  std::size_t split_ = 0;  // the weak terms the table was built for
  bool built_ = false;
  bool ready_ = false;
  std::vector<CandidateMask> sifted_;
};

}  // namespace vantrel
