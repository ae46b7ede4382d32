#include "scoring/pruned_query.h"

#include <algorithm>

#include "index/interruption.h"

namespace vantrel {

namespace {

// Documents whose candidates the pruned search gathers at once: the first
// windows are smaller, as every term is essential until n documents are in.
constexpr std::uint64_t kWindow = 16384;
constexpr std::uint64_t kFirstWindow = 2048;

}  // namespace

bool PrunedQuery::operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, bool if_selective,
                             TopQueue& queue) {
  if (!open_cursors(index, plan)) return false;
  const double* weights = shared_weights();
  // Unless something is negative, a candidate's bound is then one lookup.
  const bool table_bounds =
      weights && std::all_of(cursors_.begin(), cursors_.end(), [](const TermCursor& c) { return c.non_negative(); });
  scoring_.order_terms(cursors_);
  scoring_.start(sample_bar_(cursors_, scoring_.by_upper(), n), queue);
  if (if_selective && scoring_.mostly_essential()) return false;
  table_.start(weights);
  candidate_bits_.assign(kWindow / 64, 0);
  masks_.start(cursors_.size(), kWindow);
  std::uint64_t size = kFirstWindow;
  for (std::uint64_t begin = 0; begin < index.doc_n; begin += size, size = std::min(2 * size, kWindow)) {
    check_interruption();
    const CandidateWindow window{static_cast<std::uint32_t>(begin), size, candidate_bits_, masks_};
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(index.doc_n, begin + size));
    mark_candidates(window, end, weights);
    search_window(window, end, table_bounds);
  }
  masks_.finish();
  scoring_.pass_documents_without_terms(index.doc_n);
  return true;
}

bool PrunedQuery::open_cursors(const CorpusIndex& index, const QueryPlan& plan) {
  cursors_.clear();
  for (const PlannedTerm& term : plan) {
    auto cursor = TermCursor::open(*term.column, term.idf, index.doc_n);
    if (!cursor) return false;
    cursors_.push_back(*cursor);
  }
  return true;
}

const double* PrunedQuery::shared_weights() const {
  // As the models whose weights depend on the document alone have.
  const double* weights = cursors_.empty() ? nullptr : cursors_[0].weights_by_document();
  for (const TermCursor& cursor : cursors_)
    if (cursor.weights_by_document() != weights) return nullptr;
  return weights;
}

void PrunedQuery::search_window(const CandidateWindow& window, std::uint32_t end, bool table_bounds) {
  const std::size_t weak = scoring_.weak();
  const std::size_t probe = weak > 0 ? scoring_.by_upper()[weak - 1] : PresenceBoundTable::kNoProbe;
  if (table_bounds && table_.follow_split(cursors_, scoring_, probe))
    table_.visit(window, cursors_, probe, scoring_);
  else
    batches_.visit(window, cursors_, scoring_);
  scoring_.pass_window(end);
}

void PrunedQuery::mark_candidates(const CandidateWindow& window, std::uint32_t end, const double* weights) {
  const std::span<const std::size_t> by_upper = scoring_.by_upper();
  const std::size_t weak = scoring_.weak();
  for (std::size_t j = weak; j < by_upper.size(); ++j) {
    const std::size_t term = by_upper[j];
    const auto slot = static_cast<std::uint32_t>(j - weak);
    scoring_.mark(term, slot);
    cursors_[term].for_each_document_before(end, [&](std::uint32_t doc) {
      const std::uint32_t offset = doc - window.begin;
      // Entries before the window were visited already; never write outside.
      if (offset >= window.size) return;
      // Its weight is read once the whole window is marked, from a large
      // array: loading starts now.
      if (weights) __builtin_prefetch(weights + doc);
      window.bits[offset / 64] |= std::uint64_t{1} << (offset % 64);
      window.masks.mark(offset, slot);
    });
  }
}

}  // namespace vantrel
