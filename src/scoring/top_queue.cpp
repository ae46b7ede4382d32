#include "scoring/top_queue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

#include "scoring/nth_highest.h"
#include "scoring/score_masks.h"

namespace vantrel {

namespace {

// Function objects, not function pointers, so that the selection and sort
// algorithms inline them. Numbers rank by descending score, equal ones by
// ascending index; NaNs rank after every number, by ascending index.
struct BeatsNumber {
  bool operator()(const Scored& a, const Scored& b) const {
    return a.score > b.score || (a.score == b.score && a.doc < b.doc);
  }
};
struct LowerDoc {
  bool operator()(const Scored& a, const Scored& b) const { return a.doc < b.doc; }
};
// The whole ranking, NaNs included.
struct RanksBefore {
  bool operator()(const Scored& a, const Scored& b) const {
    if (std::isnan(a.score)) return std::isnan(b.score) && a.doc < b.doc;
    return std::isnan(b.score) || BeatsNumber{}(a, b);
  }
};

// Moves the numbers before the NaNs; returns where the NaNs start.
std::vector<Scored>::iterator numbers_first(std::vector<Scored>& kept) {
  return std::partition(kept.begin(), kept.end(), [](const Scored& s) { return !std::isnan(s.score); });
}

// Keeps the documents for which `keeps` holds, in their order. Without a
// branch per document: whether one stays is a coin toss near the threshold.
template <class Keeps>
void keep_only(std::vector<Scored>& kept, Keeps keeps) {
  std::size_t out = 0;
  for (const Scored& s : kept) {
    kept[out] = s;
    out += static_cast<std::size_t>(keeps(s));
  }
  kept.resize(out);
}

// An unsigned key whose ascending order is the ranking: descending score,
// NaN after every number. Equal scores (+0.0 and -0.0 among them) get equal
// keys, so that a stable sort leaves them in the order they came.
std::uint64_t rank_key(const Scored& s) { return std::isnan(s.score) ? ~std::uint64_t{0} : descending_key(s.score); }

// Sorts `entries` stably by the low `bytes` bytes of their keys, a byte at
// a time from the least significant, through `buffer`; a byte that every
// key shares costs no pass.
void radix_sort(std::vector<KeyedEntry>& entries, std::vector<KeyedEntry>& buffer, std::size_t bytes) {
  std::array<std::array<std::uint32_t, 256>, 8> starts{};
  for (const KeyedEntry& e : entries)
    for (std::size_t byte = 0; byte < bytes; ++byte) ++starts[byte][(e.key >> (8 * byte)) & 0xff];
  buffer.resize(entries.size());
  for (std::size_t byte = 0; byte < bytes; ++byte) {
    auto& start = starts[byte];
    if (std::find(start.begin(), start.end(), entries.size()) != start.end()) continue;
    std::exclusive_scan(start.begin(), start.end(), start.begin(), std::uint32_t{0});
    for (const KeyedEntry& e : entries) buffer[start[(e.key >> (8 * byte)) & 0xff]++] = e;
    entries.swap(buffer);
  }
}

}  // namespace

std::pair<std::vector<double>, std::vector<std::uint32_t>> scores_and_docs(std::span<const Scored> ranked) {
  std::pair<std::vector<double>, std::vector<std::uint32_t>> out;
  out.first.reserve(ranked.size());
  out.second.reserve(ranked.size());
  for (const Scored& s : ranked) {
    out.first.push_back(s.score);
    out.second.push_back(s.doc);
  }
  return out;
}

void TopQueue::keep_in_order(Scored s) {
  if (kept_.size() == n_) {
    if (!RanksBefore{}(s, kept_.back())) return;
    kept_.pop_back();
  }
  // From the back, where an offer past the threshold mostly lands: a few
  // moves, and no halving whose every step is a coin toss.
  std::size_t at = kept_.size();
  kept_.push_back(s);
  for (; at > 0 && RanksBefore{}(s, kept_[at - 1]); --at) kept_[at] = kept_[at - 1];
  kept_[at] = s;
  // A NaN n-th best rejects nothing.
  if (kept_.size() == n_) threshold_ = kept_.back().score;
}

void TopQueue::trim() {
  if (!drop_below_sampled_score()) trim_exactly();
  trim_at_ = 2 * static_cast<std::size_t>(n_);
}

void TopQueue::trim_exactly() {
  const auto nans = numbers_first(kept_);
  const auto numbers = static_cast<std::size_t>(nans - kept_.begin());
  if (numbers >= n_) {
    kept_.resize(numbers);
    keep_best_numbers();
    return;
  }
  // Every number stays and NaNs fill the remaining places, smaller index
  // first; the n-th best is a NaN, so nothing is rejected yet.
  std::nth_element(nans, kept_.begin() + static_cast<std::ptrdiff_t>(n_ - 1), kept_.end(), LowerDoc{});
  kept_.resize(n_);
  threshold_ = std::numeric_limits<double>::quiet_NaN();
}

void TopQueue::keep_best_numbers() {
  // The n-th best score, selected among bare doubles: cheaper to move and
  // compare than (score, index) pairs, of which many tie.
  scores_.resize(kept_.size());
  std::transform(kept_.begin(), kept_.end(), scores_.begin(), [](const Scored& s) { return s.score; });
  const double nth_score = nth_highest_(scores_, n_);
  // The places left by better scores go to the documents tied at the n-th
  // best, smaller index first.
  const auto places =
      static_cast<std::size_t>(n_) -
      static_cast<std::size_t>(std::count_if(scores_.begin(), scores_.end(), [&](double s) { return s > nth_score; }));
  tied_docs_.clear();
  for (const Scored& s : kept_)
    if (s.score == nth_score) tied_docs_.push_back(s.doc);
  std::uint32_t last_tied_doc = std::numeric_limits<std::uint32_t>::max();
  if (tied_docs_.size() > places) {
    std::nth_element(tied_docs_.begin(), tied_docs_.begin() + static_cast<std::ptrdiff_t>(places - 1),
                     tied_docs_.end());
    last_tied_doc = tied_docs_[places - 1];
  }
  keep_only(kept_,
            [&](const Scored& s) { return s.score > nth_score || (s.score == nth_score && s.doc <= last_tied_doc); });
  threshold_ = nth_score;
}

bool TopQueue::drop_below_sampled_score() {
  // Below this many places, selecting the exact n-th best costs little; a
  // larger sample estimates the bar better where the kept ones are many.
  // The first trim, at n kept, has nothing to drop but by the exact n-th.
  constexpr std::size_t kSampledFrom = 64;
  const std::size_t sample = n_ >= 512 ? 128 : 64;
  const std::size_t kept = kept_.size();
  if (n_ < kSampledFrom || kept < 2 * static_cast<std::size_t>(n_)) return false;
  scores_.resize(sample);
  for (std::size_t i = 0; i < sample; ++i) {
    scores_[i] = kept_[i * kept / sample].score;
    if (std::isnan(scores_[i])) return false;
  }
  // The sampled score that about 1.15 n of the kept ones reach: few enough
  // left to trim seldom, enough that at least n reach it nearly always.
  const std::size_t rank = std::clamp<std::size_t>(sample * n_ * 115 / (kept * 100), 1, sample);
  const double bar = nth_highest_(scores_, rank);
  const auto reaching = static_cast<std::size_t>(
      std::count_if(kept_.begin(), kept_.end(), [&](const Scored& s) { return s.score >= bar; }));
  // Many documents tied at the bar would stay; the exact trim drops them.
  if (reaching < n_ || reaching > n_ + n_ / 2) return false;
  // At least n earlier documents reach the bar, so later ones at or below
  // it, and kept ones below it or NaN, cannot be among the n best.
  keep_only(kept_, [&](const Scored& s) { return s.score >= bar; });
  threshold_ = bar;
  return true;
}

void TopQueue::offer_in_order(std::span<const double> scores, std::uint32_t first_doc) {
  // Most chunks hold no document that beats the worst kept one: comparisons
  // against a threshold held in a register clear them, and in the others
  // only the documents above it are looked at again. Later documents lose
  // ties, so equal to the threshold is out. A trim within a chunk may have
  // raised the threshold for the next, or for the rest of the chunk.
  constexpr std::size_t kChunk = 16;
  auto offer = [&](std::size_t i) {
    if (!(scores[i] <= threshold_)) keep({scores[i], first_doc + static_cast<std::uint32_t>(i)});
  };
  const std::size_t whole = scores.size() - scores.size() % kChunk;
  for (std::size_t chunk = 0; chunk < whole; chunk += kChunk) {
    for (std::uint32_t above = above_mask<kChunk>(scores.data() + chunk, threshold_); above != 0; above &= above - 1)
      offer(chunk + static_cast<std::size_t>(std::countr_zero(above)));
  }
  for (std::size_t i = whole; i < scores.size(); ++i) offer(i);
}

void TopQueue::keep_best_sorted() {
  // Comparison sorts mispredict on most comparisons of many close scores.
  constexpr std::size_t kRadixFrom = 256;
  if (n_ <= kKeptInOrderUpTo) return;
  if (kept_.size() >= kRadixFrom) return keep_best_by_rank_keys();
  if (kept_.size() > n_) trim_exactly();
  const auto nans = numbers_first(kept_);
  std::sort(kept_.begin(), nans, BeatsNumber{});
  std::sort(nans, kept_.end(), LowerDoc{});
}

void TopQueue::keep_best_by_rank_keys() {
  // A stable sort by rank key leaves equal scores by ascending document
  // once they are in that order; they are unless a query touched documents
  // out of order or NaNs were moved.
  const std::size_t kept = kept_.size();
  keyed_.resize(kept);
  if (std::is_sorted(kept_.begin(), kept_.end(), LowerDoc{})) {
    for (std::size_t i = 0; i < kept; ++i) keyed_[i] = {rank_key(kept_[i]), static_cast<std::uint32_t>(i)};
  } else {
    for (std::size_t i = 0; i < kept; ++i) keyed_[i] = {kept_[i].doc, static_cast<std::uint32_t>(i)};
    radix_sort(keyed_, keyed_buffer_, 4);
    for (KeyedEntry& e : keyed_) e.key = rank_key(kept_[e.at]);
  }
  radix_sort(keyed_, keyed_buffer_, 8);
  sorted_.resize(std::min<std::size_t>(kept, n_));
  for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = kept_[keyed_[i].at];
  kept_.swap(sorted_);
}

std::vector<Scored> TopQueue::take_sorted() {
  keep_best_sorted();
  std::vector<Scored> out = std::move(kept_);
  reset(n_);
  return out;
}

}  // namespace vantrel
