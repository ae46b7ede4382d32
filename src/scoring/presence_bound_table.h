#pragma once
// Bounds on the scores of a window's candidates where every term's present
// weight is one per-document weight w times the term's idf and nothing is
// negative: a candidate holding the marked terms of `mask` scores at most
// A[mask] + w * S[mask], looked up instead of added term by term.

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "scoring/term_cursor.h"

namespace vantrel {

class PresenceBoundTable {
 public:
  // Masks of up to this many marked terms: a table of at most 4,096 entries,
  // built in about as many additions whenever the split of the terms moves.
  static constexpr std::size_t kMaxSlots = 12;
  static constexpr std::uint32_t kUnmarked = ~std::uint32_t{0};

  static constexpr std::size_t kNoProbe = ~std::size_t{0};

  // Fills the table for the terms whose slot_of[t] is a mask bit below
  // `slots`, and for the unmarked term `probe` (or kNoProbe), whose bit is
  // probe_bit(); the others count as present with their document's weight.
  // False, leaving the table unusable, where there are too many slots.
  bool build(std::span<const TermCursor> cursors, std::span<const std::uint32_t> slot_of, std::size_t slots,
             std::size_t probe) {
    const std::size_t bits = slots + (probe == kNoProbe ? 0 : 1);
    if (bits > kMaxSlots) return false;
    probe_bit_ = probe == kNoProbe ? 0 : std::uint64_t{1} << slots;
    double base_idf = 0.0;
    slot_idf_.assign(bits, 0.0);
    slot_absent_.assign(bits, 0.0);
    for (std::size_t t = 0; t < cursors.size(); ++t) {
      if (t == probe) {
        slot_idf_[slots] = cursors[t].idf();
        slot_absent_[slots] = cursors[t].absent_contribution();
      } else if (slot_of[t] == kUnmarked) {
        // An unmarked term adds at most max(absent, w * idf), and w * idf
        // where it matters: one rule weighs every term, so each absent
        // contribution is one absent weight times idf, and a document whose
        // w is below that weight gains nothing from any term it holds. It
        // scores at most what a document holding no essential term can,
        // which the split has ruled out, and need not be bounded closely.
        base_idf += cursors[t].idf();
      } else {
        slot_idf_[slot_of[t]] += cursors[t].idf();
        slot_absent_[slot_of[t]] += cursors[t].absent_contribution();
      }
    }
    // Each entry from the one without its lowest bit; absent contributions
    // are summed over the terms lacking, never subtracted, so that every sum
    // is of non-negative terms, whose rounding the margin covers.
    const std::size_t size = std::size_t{1} << bits;
    const std::size_t full = size - 1;
    idf_.resize(size);
    lacking_.resize(size);
    idf_[0] = base_idf;
    lacking_[0] = 0.0;
    for (std::size_t mask = 1; mask < size; ++mask) {
      const std::size_t lowest = static_cast<std::size_t>(std::countr_zero(mask));
      idf_[mask] = idf_[mask & (mask - 1)] + slot_idf_[lowest];
      lacking_[mask] = lacking_[mask & (mask - 1)] + slot_absent_[lowest];
    }
    absent_.resize(size);
    for (std::size_t mask = 0; mask < size; ++mask) absent_[mask] = lacking_[full ^ mask];
    // Each of the score's terms rounds once when multiplied and once when
    // added, as do the table's sums and this bound: a relative margin of a
    // few units of rounding per term covers them all.
    margin_ = 1.0 + static_cast<double>(cursors.size() + 4) * 0x1p-50;
    return true;
  }

  // At least the score of a candidate of present weight `weight` holding
  // exactly the marked terms of `mask`, unless the split rules it out anyway.
  double bound(std::uint64_t mask, double weight) const { return (absent_[mask] + weight * idf_[mask]) * margin_; }
  // The bit of the probed term in a mask; 0 without one.
  std::uint64_t probe_bit() const { return probe_bit_; }

 private:
  std::vector<double> slot_idf_;
  std::vector<double> slot_absent_;
  std::vector<double> idf_;
  std::vector<double> lacking_;
  std::vector<double> absent_;
  double margin_ = 1.0;
  std::uint64_t probe_bit_ = 0;
};

}  // namespace vantrel
