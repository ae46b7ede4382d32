/*
 * Scores a window's candidate documents in batches: it gathers documents and presence masks from
 * the window's bits, adds up a bound for each document term by term, then passes those that may
 * still enter to the scoring. The steps share member buffers refilled for every batch, so they
 * must run in this order.
 */
#include "scoring/batch_candidates.h"

namespace vantrel {

namespace {

// Candidates whose bounds are computed together, term at a time.
constexpr std::size_t kBatch = 256;

}  // namespace

void BatchCandidates::visit(const CandidateWindow& window, std::span<const TermCursor> cursors,
                            CandidateScoring& scoring) {
  mask_words_ = window.masks.words();
  // Only whole words of 64 documents are visited, so a remainder in window.size would be skipped.
  for (std::size_t word = 0; word < window.size / 64;) {
    word = take_batch(window, word);
    bound_batch(cursors, scoring);
    score_batch(cursors.size(), scoring);
  }
}

std::size_t BatchCandidates::take_batch(const CandidateWindow& window, std::size_t word) {
  docs_.clear();
  masks_.clear();
  // The limit is tested between words, so a batch can exceed kBatch: at 255 documents, a full word
  // brings it to 319.
  for (; word < window.size / 64 && docs_.size() < kBatch; ++word) {
    take_set_bits(window.bits.subspan(word, 1), static_cast<std::uint32_t>(word * 64), [&](std::uint32_t offset) {
      docs_.push_back(window.begin + offset);
      window.masks.take(offset, masks_);
    });
  }
  return word;
}

void BatchCandidates::bound_batch(std::span<const TermCursor> cursors, const CandidateScoring& scoring) {
  const std::span<const std::uint32_t> slot_of = scoring.slot_of();
  bounds_.assign(docs_.size(), 0.0);
  make_room(term_parts_, cursors.size() * docs_.size());
  for (std::size_t term = 0; term < cursors.size(); ++term) {
    const std::span<double> parts = parts_of(term);
    cursors[term].contributions_or_bounds(
        docs_, scoring.marked(term),
        [&](std::size_t c) {
          // Candidate c's mask starts at c * mask_words_, since masks_ grows in step with docs_.
          return PresenceMasks::holds(std::span<const std::uint64_t>(masks_).subspan(c * mask_words_, mask_words_),
                                      slot_of[term]);
        },
        parts);
    for (std::size_t c = 0; c < docs_.size(); ++c) bounds_[c] += parts[c];
  }
}

void BatchCandidates::score_batch(std::size_t terms, CandidateScoring& scoring) {
  // Those that may enter are sifted out without a branch, as with the table,
  // unless a candidate turned away must move on the documents without
  // terms; a visit may still turn one away.
  make_room(sifted_, docs_.size());
  const bool sift = scoring.may_sift();
  std::size_t kept = 0;
  for (std::size_t c = 0; c < docs_.size(); ++c) {
    sifted_[kept] = c;
    // Unless kept advances, the next candidate overwrites this slot: if 1 of 0, 1, 2 is turned
    // away, sifted_ starts 0, 2.
    kept += static_cast<std::size_t>(!sift || !scoring.cannot_enter(bounds_[c]));
  }
  const std::span<double> contributions = scoring.contributions();
  for (std::size_t k = 0; k < kept; ++k) {
    const std::size_t c = sifted_[k];
    scoring.pass_documents_without_terms(docs_[c]);
    if (scoring.cannot_enter(bounds_[c])) continue;
    // Parts are stored term by term, so one candidate's values are collected across terms, and
    // only once it has passed.
    for (std::size_t term = 0; term < terms; ++term) contributions[term] = parts_of(term)[c];
    scoring.score(docs_[c], bounds_[c]);
  }
}

}  // namespace vantrel
