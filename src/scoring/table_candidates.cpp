/*
 * Turns a window of marked documents into visits, dropping on the way those whose upper bound
 * shows they cannot enter the n best. start() opens a query, and follow_split() builds the table
 * that visit() then reads. Both sifts compact sifted_ in place, and visit() walks what they leave.
 */
#include "scoring/table_candidates.h"

namespace vantrel {

void TableCandidates::start(const double* weights) {
  weights_ = weights;
  // split_ and ready_ still hold the last query's values; without this, an equal split would reuse
  // its table.
  built_ = false;
}

bool TableCandidates::follow_split(std::span<const TermCursor> cursors, const CandidateScoring& scoring,
                                   std::size_t probe) {
  // A failed build is remembered too, and not tried again until the split moves.
  if (built_ && scoring.weak() == split_) return ready_;
  // With 10 cursors of which 4 are weak, 6 slots remain.
  const std::size_t slots = cursors.size() - scoring.weak();
  ready_ = table_.build(cursors, scoring.slot_of(), slots, probe);
  split_ = scoring.weak();
  built_ = true;
  return ready_;
}

void TableCandidates::visit(const CandidateWindow& window, std::span<const TermCursor> cursors, std::size_t probe,
                            CandidateScoring& scoring) {
  make_room(sifted_, window.size);
  std::size_t kept = sift(window, scoring);
  // The probe's own cursor must stay for the visits.
  if (probe != PresenceBoundTable::kNoProbe) kept = sift_by_probe(kept, cursors[probe], scoring);
  // A visit reads only the marked terms' bits of a mask.
  for (std::size_t c = 0; c < kept; ++c) {
    const CandidateMask candidate = sifted_[c];
    if (scoring.cannot_enter(bound(candidate)))
      scoring.pass_documents_without_terms(candidate.doc);
    else
      scoring.visit(candidate.doc, std::span<const std::uint64_t>(&candidate.mask, 1));
  }
}

std::size_t TableCandidates::sift(const CandidateWindow& window, const CandidateScoring& scoring) {
  const std::uint64_t probe_bit = table_.probe_bit();
  const bool sift = scoring.may_sift();
  std::size_t kept = 0;
  take_set_bits(window.words(), 0, [&](std::uint32_t offset) {
    const CandidateMask candidate{window.begin + offset, window.masks.take_single(offset)};
    // Written before the test, so a rejected candidate is overwritten by the next: for pass, fail,
    // pass, kept runs 1, 1, 2.
    sifted_[kept] = candidate;
    kept +=
        static_cast<std::size_t>(!sift || !scoring.cannot_enter(bound({candidate.doc, candidate.mask | probe_bit})));
  });
  return kept;
}

// holds() cannot look behind the cursor, so sifted_ must ascend by document.
std::size_t TableCandidates::sift_by_probe(std::size_t kept, TermCursor probe, const CandidateScoring& scoring) {
  // The masks gain the probe's bit where it is held.
  const std::uint64_t probe_bit = table_.probe_bit();
  const bool sift = scoring.may_sift();
  std::size_t left = 0;
  for (std::size_t c = 0; c < kept; ++c) {
    const auto [doc, mask] = sifted_[c];
    const CandidateMask candidate{doc, probe.holds(doc) ? mask | probe_bit : mask};
    // left never exceeds c, so no unread candidate is overwritten.
    sifted_[left] = candidate;
    left += static_cast<std::size_t>(!sift || !scoring.cannot_enter(bound(candidate)));
  }
  return left;
}

}  // namespace vantrel
