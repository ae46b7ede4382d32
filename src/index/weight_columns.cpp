/*
 * Computes what a term contributes to each document's score, under two weight rules and in two
 * column forms. Both rules run add_all through one chunked loop; they differ in whether weights
 * are looked up per document or worked out from length norms. A column either stores given values
 * sparsely or pairs a rule with a posting list. The range of a column's stored weights is computed
 * when it is built, and materialize expands either form to one value per document.
 */
#include "index/weight_columns.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vantrel {

namespace {

// scores[i - begin] += (present ? present(i) : absent(i)) * idf for every
// document i of the range, walking the ascending `docs` alongside from entry
// `next`. Whether a document holds the term is often a coin toss, so a chunk
// gets its absent contributions all at once, without branches, after its
// entries' sums so far are kept aside; the entries then get theirs from those.
template <class Present, class Absent>
void add_every_document(std::span<const std::uint32_t> docs, std::size_t& next, double idf, std::uint32_t begin,
                        std::span<double> scores, Present present, Absent absent) {
  constexpr std::size_t kChunk = 256;
  double kept[kChunk];
  std::size_t at = next;  // a local: the stores below could alias `next`
  for (std::size_t from = 0; from < scores.size(); from += kChunk) {
    const std::size_t size = std::min(kChunk, scores.size() - from);
    const auto first = static_cast<std::uint32_t>(begin + from);
    std::size_t entries = 0;
    // The subtraction is unsigned, so one comparison tests both ends of the chunk: with first =
    // 1256 and size = 256, document 1511 gives 255 and is taken, 1512 gives 256 and ends the loop.
    // A document below first wraps to a huge number and also ends it, and `at` would then never
    // move on. The caller must therefore pass `next` at the first entry not below `begin`.
    for (; at + entries < docs.size() && docs[at + entries] - first < size; ++entries)
      kept[entries] = scores[docs[at + entries] - begin];
    for (std::size_t o = 0; o < size; ++o) scores[from + o] += absent(first + static_cast<std::uint32_t>(o)) * idf;
    for (std::size_t j = 0; j < entries; ++j) {
      const std::uint32_t doc = docs[at + j];
      // Overwrites what the absent loop left. With 2.0 kept, idf 2, absent weight 0.5 and present
      // weight 1.5, that loop wrote 3.0 and this stores 2.0 + 3.0 = 5.0.
      scores[doc - begin] = kept[j] + present(doc) * idf;
    }
    at += entries;
  }
  // Now the first entry past this range, so a call for the range that follows can carry on from
  // it.
  next = at;
}

}  // namespace

void PerDocumentWeights::add_all(std::span<const std::uint32_t> docs, std::size_t& next, double, double idf,
                                 std::uint32_t begin, std::span<double> scores) const {
  const auto present = [&](std::uint32_t i) { return present_[i]; };
  if (absent_.empty()) {
    add_every_document(docs, next, idf, begin, scores, present,
                       [shared = absent_of_every_document_](std::uint32_t) { return shared; });
  } else {
    add_every_document(docs, next, idf, begin, scores, present, [&](std::uint32_t i) { return absent_[i]; });
  }
}

void PerTermSaturation::add_all(std::span<const std::uint32_t> docs, std::size_t& next, double k, double idf,
                                std::uint32_t begin, std::span<double> scores) const {
  // Both weights depend on k, which varies by term, so they are computed per document from its
  // norm: 1.0 stands for a document that holds the term, 0.0 for one that does not.
  add_every_document(
      docs, next, idf, begin, scores, [&](std::uint32_t i) { return bm25_weight(1.0, norm_[i], k); },
      [&](std::uint32_t i) { return bm25_weight(0.0, norm_[i], k); });
}

PerDocumentWeights::PerDocumentWeights(std::vector<double> present, std::vector<double> absent)
    : WeightRule(static_cast<std::uint32_t>(present.size())), present_(std::move(present)) {
  keep_absent(std::move(absent));
}

// Stores a single number when all absent weights have the same bits, and leaves absent_ empty as
// the sign of that. Comparing bits keeps +0.0 and -0.0 apart, so {0.0, -0.0} is stored in full
// although absent_zero_ is true for it; it also lets identical NaNs count as uniform, which ==
// would not.
void PerDocumentWeights::keep_absent(std::vector<double> absent) {
  absent_zero_ = std::all_of(absent.begin(), absent.end(), [](double w) { return w == 0.0; });
  const bool uniform = !absent.empty() && std::all_of(absent.begin(), absent.end(), [&](double a) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(absent.front());
  });
  if (!uniform) {
    absent_ = std::move(absent);
    return;
  }
  absent_of_every_document_ = absent.front();
}

std::vector<double> PerDocumentWeights::absent_by_document() const {
  if (!absent_.empty()) return absent_;
  return std::vector<double>(documents(), absent_of_every_document_);
}

namespace {

std::vector<double> norms_of(std::span<const std::uint32_t> dl, std::uint32_t docs, double avgdl, double b) {
  std::vector<double> norm(docs);
  for (std::uint32_t i = 0; i < docs; ++i) norm[i] = length_norm(static_cast<double>(dl[i]), avgdl, b);
  return norm;
}

}  // namespace

PerTermSaturation::PerTermSaturation(std::span<const std::uint32_t> dl, std::uint32_t docs, double avgdl, double b)
    : PerTermSaturation(norms_of(dl, docs, avgdl, b)) {}

PerTermSaturation::PerTermSaturation(std::vector<double> norm)
    : WeightRule(static_cast<std::uint32_t>(norm.size())),
      norm_(std::move(norm)),
      min_abs_norm_(std::numeric_limits<double>::infinity()),
      norm_has_nan_(false) {
  for (const double n : norm_) {
    // std::min keeps its first argument when the second is NaN, so a NaN norm leaves no trace here
    // and needs its own flag.
    min_abs_norm_ = std::min(min_abs_norm_, std::fabs(n));
    norm_has_nan_ = norm_has_nan_ || std::isnan(n);
  }
}

std::optional<double> PerDocumentWeights::shared_absent(double) const {
  if (absent_zero_) return 0.0;
  // absent_ is also empty when there are no documents, hence the second test.
  if (absent_.empty() && documents() > 0) return absent_of_every_document_;
  return std::nullopt;
}

std::optional<double> PerTermSaturation::shared_absent(double k) const {
  if (absent_is_zero(k)) return 0.0;
  return std::nullopt;
}

// A norm of 0, a k of 0, or a product that underflows (1e-200 * 1e-200) all give false. Without
// documents the minimum stays infinite, so any finite k but 0 gives true.
bool PerTermSaturation::absent_is_zero(double k) const {
  // 0 * (k + 1) is a zero only for finite k; norm * k + 0 stays away from zero
  // for every document when the smallest |norm| times |k| does not round to
  // it (nor is NaN, as inf * 0 is).
  return std::isfinite(k) && !norm_has_nan_ && min_abs_norm_ * std::fabs(k) > 0.0;
}

WeightRange WeightRange::of(std::span<const std::uint32_t> docs, const PresentWeights& weights) {
  WeightRange out;
  weights.with_reader([&](auto weight) {
    for (std::size_t j = 0; j < docs.size(); ++j) out.include(weight(j, docs[j]));
  });
  return out;
}

BlockBounds BlockBounds::of(std::span<const std::uint32_t> docs, const PresentWeights& weights) {
  BlockBounds out;
  // Rounded up: kBlock + 1 entries need two blocks.
  out.blocks.reserve((docs.size() + kBlock - 1) / kBlock);
  for (std::size_t j = 0; j < docs.size(); ++j) {
    if (j % kBlock == 0) out.blocks.push_back({});
    Block& block = out.blocks.back();
    // Overwritten by each entry, so it ends as the block's last document, the largest one when
    // docs ascends.
    block.last_doc = docs[j];
    block.range.include(weights.at(j, docs[j]));
  }
  for (const Block& block : out.blocks) {
    // The overall range is built from the two ends of each block's range instead of reading the
    // weights again; with no entries there are no blocks to include.
    out.all.include(block.range.max);
    out.all.include(block.range.min);
  }
  return out;
}

// The weights initializer reads the members rule, docs and term_param, so these must stay declared
// before weights: members are initialized in declaration order, whatever order this list has.
RuleColumn::RuleColumn(std::shared_ptr<const WeightRule> rule_, std::shared_ptr<const Postings> postings_,
                       std::span<const std::uint32_t> docs_, double term_param_)
    : rule(std::move(rule_)),
      postings(std::move(postings_)),
      docs(docs_),
      term_param(term_param_),
      weights(WeightRange::of(docs, rule->present_weights(term_param))) {}

GivenColumn GivenColumn::from_dense(std::span<const double> values) {
  GivenColumn out;
  out.length = static_cast<std::uint32_t>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Only +0.0 is dropped, since that is what materialize fills gaps with; -0.0 and NaN are
    // stored, so their bits survive the round trip. {0.0, 1.5, -0.0} becomes index {1, 2}, value
    // {1.5, -0.0}, length 3.
    if (std::bit_cast<std::uint64_t>(values[i]) == 0) continue;
    out.index.push_back(static_cast<std::uint32_t>(i));
    out.value.push_back(values[i]);
  }
  out.derive_bounds();
  return out;
}

// The bounds are a snapshot of index and value, which must be equally long; after a change to
// either, this has to run again.
void GivenColumn::derive_bounds() {
  bounds = std::make_shared<const BlockBounds>(BlockBounds::of(index, PresentWeights::by_entry(value.data())));
}

std::uint32_t column_length(const Column& column) {
  if (const auto* given = std::get_if<GivenColumn>(&column)) return given->length;
  return std::get<RuleColumn>(column).rule->documents();
}

std::size_t stored_entries(const Column& column) {
  if (const auto* given = std::get_if<GivenColumn>(&column)) return given->index.size();
  return std::get<RuleColumn>(column).docs.size();
}

std::vector<double> materialize(const Column& column) {
  std::vector<double> out(column_length(column), 0.0);
  if (const auto* given = std::get_if<GivenColumn>(&column)) {
    for (std::size_t j = 0; j < given->index.size(); ++j) out[given->index[j]] = given->value[j];
    return out;
  }
  const auto& rule_column = std::get<RuleColumn>(column);
  const WeightRule& rule = *rule_column.rule;
  // Every document first gets its absent weight, then the listed ones are overwritten, so the
  // order of the two loops matters. No idf is applied here.
  for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = rule.absent(i, rule_column.term_param);
  for (std::uint32_t doc : rule_column.docs) out[doc] = rule.present(doc, rule_column.term_param);
  return out;
}

}  // namespace vantrel
