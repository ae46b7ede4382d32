#include "scoring/best_of_scores.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "scoring/score_masks.h"

namespace vantrel {

namespace {

// Buckets of equal width over [lo, hi], the highest scores in bucket 0. The
// floating-point steps round monotonically, so a higher score never lands in
// a later bucket, and equal scores (+0.0 and -0.0 among them) share one.
class ScoreBuckets {
 public:
  // None where the width of a bucket is not a positive finite number and
  // the range is not a single score.
  static std::optional<ScoreBuckets> over(double lo, double hi, std::size_t count) {
    const double range = hi - lo;
    const double scale = range > 0 ? static_cast<double>(count) / range : 0.0;
    if (!std::isfinite(range) || !std::isfinite(scale)) return std::nullopt;
    return ScoreBuckets(hi, scale, count);
  }
  std::size_t count() const { return count_; }
  // For a score in [lo, hi].
  std::size_t of(double score) const {
    // Through a signed integer: one instruction, where a conversion to an
    // unsigned one takes several and a branch.
    const auto at = static_cast<std::int64_t>((hi_ - score) * scale_);
    return std::min(count_ - 1, static_cast<std::size_t>(at));
  }

 private:
  ScoreBuckets(double hi, double scale, std::size_t count) : hi_(hi), scale_(scale), count_(count) {}
  double hi_;
  double scale_;
  std::size_t count_;
};

// By descending score, a stable sort of documents in ascending order: equal
// scores stay by ascending document.
void stable_sort_by_score(std::span<Scored> scored) {
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
}

// The same, where no score is ever more than a few places from its own, as
// in buckets of a few each: one pass, whose inner loop mostly stops at once.
void insertion_sort_by_score(std::span<Scored> scored) {
  for (std::size_t i = 1; i < scored.size(); ++i) {
    const Scored s = scored[i];
    std::size_t j = i;
    for (; j > 0 && scored[j - 1].score < s.score; --j) scored[j] = scored[j - 1];
    scored[j] = s;
  }
}

}  // namespace

std::vector<Scored> BestOfScores::operator()(std::span<const double> scores, std::uint32_t n) {
  std::vector<Scored> ranked;
  const std::optional<double> bar = sampled_bar(scores, n);
  if (!bar) return ranked;
  gather(scores, *bar, n);
  if (above_.size() + tied_.size() < n) return ranked;
  ranked.reserve(n);
  if (!sort_best_above(*bar, std::min<std::size_t>(n, above_.size()), ranked)) return {};
  // At least n documents reach the bar: those at it follow those above it,
  // by ascending document, and no other can be among the n best.
  for (std::size_t i = 0; ranked.size() < n; ++i) ranked.push_back({scores[tied_[i]], tied_[i]});
  return ranked;
}

std::optional<double> BestOfScores::sampled_bar(std::span<const double> scores, std::uint32_t n) {
  constexpr std::size_t kSample = 1024;
  constexpr std::size_t kSampleBuckets = 512;
  const std::size_t stride = std::max<std::size_t>(1, scores.size() / kSample);
  sample_.clear();
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (std::size_t doc = stride / 2; doc < scores.size(); doc += stride) {
    const double score = scores[doc];
    if (std::isnan(score)) continue;
    sample_.push_back(score);
    lo = std::min(lo, score);
    hi = std::max(hi, score);
  }
  // The rank in the sample that n documents hold in the whole, and three
  // standard deviations more, so that a bar leaving fewer than n is rare.
  const double expected = static_cast<double>(sample_.size()) * n / static_cast<double>(scores.size());
  const auto rank = static_cast<std::size_t>(std::ceil(expected + 3.0 * std::sqrt(expected) + 3.0));
  if (rank > sample_.size()) return std::nullopt;
  const std::optional<ScoreBuckets> buckets = ScoreBuckets::over(lo, hi, kSampleBuckets);
  if (!buckets) return std::nullopt;
  bucket_ends_.assign(kSampleBuckets, 0);
  bucket_lows_.assign(kSampleBuckets, hi);
  for (double score : sample_) {
    const std::size_t b = buckets->of(score);
    ++bucket_ends_[b];
    bucket_lows_[b] = std::min(bucket_lows_[b], score);
  }
  // The lowest sampled score of the buckets up to the one that holds the
  // rank: at least `rank` sampled documents reach it.
  std::size_t last = 0;
  for (std::size_t reached = bucket_ends_[0]; reached < rank;) reached += bucket_ends_[++last];
  return bucket_lows_[last];
}

void BestOfScores::gather(std::span<const double> scores, double bar, std::uint32_t n) {
  above_.clear();
  tied_.clear();
  highest_above_ = bar;
  auto take = [&](std::size_t doc) {
    const double score = scores[doc];
    if (score > bar) {
      above_.push_back({score, static_cast<std::uint32_t>(doc)});
      highest_above_ = std::max(highest_above_, score);
    } else if (tied_.size() < n) {
      tied_.push_back(static_cast<std::uint32_t>(doc));
    }
  };
  constexpr std::size_t kChunk = 16;
  const std::size_t whole = scores.size() - scores.size() % kChunk;
  for (std::size_t chunk = 0; chunk < whole; chunk += kChunk)
    for (std::uint32_t reaching = above_mask<kChunk, true>(scores.data() + chunk, bar); reaching != 0;
         reaching &= reaching - 1)
      take(chunk + static_cast<std::size_t>(std::countr_zero(reaching)));
  for (std::size_t doc = whole; doc < scores.size(); ++doc)
    if (scores[doc] >= bar) take(doc);
}

bool BestOfScores::sort_best_above(double bar, std::size_t wanted, std::vector<Scored>& ranked) {
  if (wanted == 0) return true;
  const std::optional<ScoreBuckets> buckets = ScoreBuckets::over(bar, highest_above_, above_.size());
  if (!buckets) return false;
  bucket_ends_.assign(buckets->count(), 0);
  bucket_of_.resize(above_.size());
  for (std::size_t i = 0; i < above_.size(); ++i)
    ++bucket_ends_[bucket_of_[i] = static_cast<std::uint32_t>(buckets->of(above_[i].score))];
  // Starts first, then ends once every document is in place, in the order
  // given: by ascending document within each bucket.
  std::exclusive_scan(bucket_ends_.begin(), bucket_ends_.end(), bucket_ends_.begin(), std::uint32_t{0});
  by_bucket_.resize(above_.size());
  for (std::size_t i = 0; i < above_.size(); ++i) by_bucket_[bucket_ends_[bucket_of_[i]]++] = above_[i];
  // Buckets hold one or two each, unless the scores crowd: those of more
  // are sorted first. Then one insertion sort over the buckets that hold the
  // `wanted` best sorts the rest, each score within its bucket, as a higher
  // bucket's scores are all higher; a call per bucket cost more than that.
  constexpr std::size_t kInsertionUpTo = 16;
  std::size_t end = 0;
  for (std::size_t b = 0; end < wanted; ++b) {
    const std::size_t begin = std::exchange(end, bucket_ends_[b]);
    if (end - begin > kInsertionUpTo) stable_sort_by_score(std::span(by_bucket_).subspan(begin, end - begin));
  }
  insertion_sort_by_score(std::span(by_bucket_).first(end));
  ranked.insert(ranked.end(), by_bucket_.begin(), by_bucket_.begin() + static_cast<std::ptrdiff_t>(wanted));
  return true;
}

}  // namespace vantrel
