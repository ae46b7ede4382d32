#pragma once
// The columns of the tf table. A column is either values a caller gave
// (kept losslessly: only entries whose bits differ from +0.0) or the postings
// of a term plus the weight rule of the set_tf call that made it. Weights are
// never stored per (term, document) pair: a rule computes them per document.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "index/bm25_weight.h"
#include "index/postings.h"

namespace vantrel {

// The weight of a column entry that is present, read by the entry's position
// (given values), by document (per-document rules) or computed from the
// document's length normaliser and k (per-term saturation).
class PresentWeights {
 public:
  static PresentWeights by_entry(const double* values) { return {Source::entry, values, 0.0}; }
  static PresentWeights by_document(const double* weights) { return {Source::document, weights, 0.0}; }
  static PresentWeights by_length_norm(const double* norms, double k) { return {Source::length_norm, norms, k}; }

  double at(std::size_t entry, std::uint32_t doc) const {
    if (source_ == Source::entry) return values_[entry];
    if (source_ == Source::document) return values_[doc];
    return bm25_weight(1.0, values_[doc], k_);
  }
  bool read_by_entry() const { return source_ == Source::entry; }
  // The weights by document, where they are read so; else null.
  const double* by_document() const { return source_ == Source::document ? values_ : nullptr; }
  // Calls `use` with a weight(entry, doc) made for this source alone, so that
  // a loop over many entries does not ask at every entry where weights live.
  template <class Use>
  void with_reader(Use&& use) const {
    if (source_ == Source::entry)
      return use([values = values_](std::size_t entry, std::uint32_t) { return values[entry]; });
    if (source_ == Source::document)
      return use([values = values_](std::size_t, std::uint32_t doc) { return values[doc]; });
    use([norms = values_, k = k_](std::size_t, std::uint32_t doc) { return bm25_weight(1.0, norms[doc], k); });
  }

 private:
  enum class Source { entry, document, length_norm };
  PresentWeights(Source source, const double* values, double k) : source_(source), values_(values), k_(k) {}

  Source source_;
  const double* values_;  // by entry, by document, or length normalisers by document
  double k_;
};

// The largest and smallest of some present weights, NaN ignored.
struct WeightRange {
  double max = -std::numeric_limits<double>::infinity();
  double min = std::numeric_limits<double>::infinity();

  void include(double weight) {
    if (std::isnan(weight)) return;
    max = std::max(max, weight);
    min = std::min(min, weight);
  }
  static WeightRange of(std::span<const std::uint32_t> docs, const PresentWeights& weights);
};

// The range of each run of kBlock consecutive entries of a column whose
// weights are read by entry, with the run's last document alongside so that
// one cache line answers for a run, and the range of the whole column.
// Derived from the column and rebuilt with it; only the pruned search reads it.
struct BlockBounds {
  static constexpr std::size_t kBlock = 128;
  struct Block {
    WeightRange range;
    std::uint32_t last_doc;
  };
  std::vector<Block> blocks;
  WeightRange all;

  static BlockBounds of(std::span<const std::uint32_t> docs, const PresentWeights& weights);
};

// How one set_tf call weights a document that contains a term and one that
// lacks it. `term_param` carries what a model computes per term (BM25T's k).
class WeightRule {
 public:
  explicit WeightRule(std::uint32_t docs) : docs_(docs) {}
  virtual ~WeightRule() = default;

  virtual double present(std::uint32_t doc, double term_param) const = 0;
  virtual double absent(std::uint32_t doc, double term_param) const = 0;
  // True only when absent() is +0.0 or -0.0 for every document.
  virtual bool absent_is_zero(double term_param) const = 0;
  // The weight every document lacking the term shares, if they share one
  // (any mix of +0.0 and -0.0 counts as +0.0).
  virtual std::optional<double> shared_absent(double term_param) const = 0;
  virtual PresentWeights present_weights(double term_param) const = 0;
  // Adds the weight times idf of every document d in [begin, begin +
  // scores.size()) to scores[d - begin]: present() for the documents of
  // `docs` from entry `next` on, which it moves past them, absent() for the
  // others.
  virtual void add_all(std::span<const std::uint32_t> docs, std::size_t& next, double term_param, double idf,
                       std::uint32_t begin, std::span<double> scores) const = 0;

  std::uint32_t documents() const { return docs_; }

 private:
  std::uint32_t docs_;
};

// Weights that depend on the document alone: both computed once per document.
class PerDocumentWeights final : public WeightRule {
 public:
  // weight(x, d) is the model's formula for presence x (1.0 or 0.0) and
  // document length d.
  template <class Formula>
  PerDocumentWeights(std::span<const std::uint32_t> dl, std::uint32_t docs, Formula weight)
      : WeightRule(docs), present_(docs) {
    std::vector<double> absent(docs);
    for (std::uint32_t i = 0; i < docs; ++i) {
      const auto d = static_cast<double>(dl[i]);
      present_[i] = weight(1.0, d);
      absent[i] = weight(0.0, d);
    }
    keep_absent(std::move(absent));
  }

  // Weights as stored, one pair per document; both the same length.
  PerDocumentWeights(std::vector<double> present, std::vector<double> absent);

  std::span<const double> present_by_document() const { return present_; }
  std::vector<double> absent_by_document() const;
  double present(std::uint32_t doc, double) const override { return present_[doc]; }
  double absent(std::uint32_t doc, double) const override {
    return absent_.empty() ? absent_of_every_document_ : absent_[doc];
  }
  bool absent_is_zero(double) const override { return absent_zero_; }
  std::optional<double> shared_absent(double) const override;
  PresentWeights present_weights(double) const override { return PresentWeights::by_document(present_.data()); }
  void add_all(std::span<const std::uint32_t> docs, std::size_t& next, double, double idf, std::uint32_t begin,
               std::span<double> scores) const override;

 private:
  // Keeps the absent weights as one value when they all have the same bits,
  // as BM25's zeros do: a vector per document less.
  void keep_absent(std::vector<double> absent);

  std::vector<double> present_;
  std::vector<double> absent_;  // empty when every document's is the one below
  double absent_of_every_document_ = 0.0;
  bool absent_zero_ = true;
};

// The BM25 weight with a k chosen per term; each document's length
// normaliser is computed once.
class PerTermSaturation final : public WeightRule {
 public:
  PerTermSaturation(std::span<const std::uint32_t> dl, std::uint32_t docs, double avgdl, double b);
  // Length normalisers as stored, one per document.
  explicit PerTermSaturation(std::vector<double> norm);

  std::span<const double> norms() const { return norm_; }

  double present(std::uint32_t doc, double k) const override { return bm25_weight(1.0, norm_[doc], k); }
  double absent(std::uint32_t doc, double k) const override { return bm25_weight(0.0, norm_[doc], k); }
  bool absent_is_zero(double k) const override;
  std::optional<double> shared_absent(double k) const override;
  PresentWeights present_weights(double k) const override { return PresentWeights::by_length_norm(norm_.data(), k); }
  void add_all(std::span<const std::uint32_t> docs, std::size_t& next, double k, double idf, std::uint32_t begin,
               std::span<double> scores) const override;

 private:
  std::vector<double> norm_;
  double min_abs_norm_;
  bool norm_has_nan_;
};

// Values assigned by a caller or read from a model file.
struct GivenColumn {
  std::uint32_t length = 0;
  std::vector<std::uint32_t> index;  // ascending; entries whose bits are not +0.0
  std::vector<double> value;
  // Shared and out of line: rule columns are the common kind, and a column
  // of the tf table is as large as the larger kind.
  std::shared_ptr<const BlockBounds> bounds;

  static GivenColumn from_dense(std::span<const double> values);
  // Sets `bounds` from the entries, once they are in place.
  void derive_bounds();
};

struct RuleColumn {
  std::shared_ptr<const WeightRule> rule;
  std::shared_ptr<const Postings> postings;  // keeps `docs` alive
  std::span<const std::uint32_t> docs;
  double term_param = 0.0;
  // Weights computed per document bound each document exactly: the column
  // needs only its whole range.
  WeightRange weights;

  RuleColumn(std::shared_ptr<const WeightRule> rule, std::shared_ptr<const Postings> postings,
             std::span<const std::uint32_t> docs, double term_param);
};

using Column = std::variant<GivenColumn, RuleColumn>;

// The leading part of ascending `docs` below `limit`: a column may be longer
// than the corpus it is scored against.
inline std::span<const std::uint32_t> docs_below(std::span<const std::uint32_t> docs, std::uint32_t limit) {
  // Nearly always the whole list: one look at its end saves a search whose
  // every probe misses the cache.
  if (docs.empty() || docs.back() < limit) return docs;
  return docs.first(static_cast<std::size_t>(std::lower_bound(docs.begin(), docs.end(), limit) - docs.begin()));
}

std::uint32_t column_length(const Column& column);
// How many entries a sparse walk of the column visits.
std::size_t stored_entries(const Column& column);
std::vector<double> materialize(const Column& column);

}  // namespace vantrel
