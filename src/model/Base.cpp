/*
 * Holds the index behind the models and turns queries into scores. Tokens become ids of
 * index_.vocab, and the term tables are keyed by those ids, so the index and the kept tables must
 * be replaced together. A query is first resolved into a plan of columns and idf values, then
 * scored with the shared workspace_. Rebuilding and loading prepare a second index on the side and
 * only then exchange it for the current one.
 */
#include "model/Base.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "index/interruption.h"
#include "index/length_order.h"
#include "scoring/search.h"

namespace vantrel {

namespace {

// A token for an error message: printable ASCII kept, other bytes escaped,
// so the message is valid text whatever bytes the token holds.
std::string quoted(std::string_view token) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "'";
  for (const char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "'";
}

std::string fewer_than_doc_n(const std::string& what, std::size_t held, std::uint32_t doc_n) {
  return what + " holds " + std::to_string(held) + " entries, fewer than doc_n (" + std::to_string(doc_n) + ")";
}

}  // namespace

// The kept tables are rekeyed while index_ still has the old vocabulary, since their ids mean
// nothing without it.
void Base::init(const TokenBatch& corpus) {
  CorpusIndex next = CorpusIndex::from_corpus(corpus);
  auto kept = rekey_kept(next.vocab);
  install(std::move(next), std::move(kept));
}

void Base::set_idf() {
  // doc_n + 1 wraps in 32 bits like every other count here.
  const double docs_plus_one = static_cast<double>(static_cast<std::uint32_t>(index_.doc_n + 1u));
  // This is ln((doc_n + 1) / (df + 0.5)): 3 documents and a df of 1 give ln(4 / 1.5) = 0.981.
  // Terms absent from df keep the idf they had.
  for (std::size_t j = 0; j < index_.df.size(); ++j) {
    const double idf_score = std::log(docs_plus_one) - std::log(index_.df.values()[j] + 0.5);
    index_.idf.insert_or_assign(index_.df.keys()[j], idf_score);
  }
}

void Base::set_tf_k_b(double, double) {}
void Base::set_model_k_b(const TokenBatch&, double, double) {}
void Base::save_model(const std::string&) {}
void Base::load_model(const std::string&) {}

void Base::require_document_tables() const {
  if (index_.dl.size() < index_.doc_n)
    throw std::invalid_argument(fewer_than_doc_n("dl", index_.dl.size(), index_.doc_n));
  if (index_.freq.documents() < index_.doc_n)
    throw std::invalid_argument(fewer_than_doc_n("freq", index_.freq.documents(), index_.doc_n));
}

// Gives each df key a column that holds the rule, the shared postings and one parameter instead of
// a weight per document. Terms of tf that are not in df keep their earlier column.
void Base::set_tf_columns(std::shared_ptr<const WeightRule> rule, const TermParam& term_param) {
  auto postings = std::make_shared<const Postings>(Postings::invert(index_.freq, index_.doc_n, index_.vocab.size()));
  std::shared_ptr<const LengthOrder> length_order = LengthOrder::of(rule, postings);
  // Every column is made before the table changes, so an interrupted call
  // leaves tf as it was.
  std::vector<RuleColumn> columns;
  columns.reserve(index_.df.size());
  for (TermId term : index_.df.keys()) {
    poll_interruption();
    const auto docs = postings->of(term);
    const double param = term_param ? term_param(term, docs) : 0.0;
    columns.push_back(RuleColumn{rule, postings, docs, param});
  }
  for (std::size_t j = 0; j < columns.size(); ++j)
    index_.tf.insert_or_assign(index_.df.keys()[j], std::move(columns[j]));
  index_.length_order = std::move(length_order);
}

// A term without documents whose absent weight is zero adds 0 * idf = 0 to a score. An infinite or
// NaN idf would make that NaN, so such a column stays, as does one whose idf is missing.
void Base::drop_columns_adding_nothing() {
  auto adds_nothing = [&](TermId term, const Column& column) {
    const auto* rule = std::get_if<RuleColumn>(&column);
    const double* idf = index_.idf.find(term);
    return rule && rule->docs.empty() && rule->rule->absent_is_zero(rule->term_param) && idf && std::isfinite(*idf);
  };
  std::vector<bool> dropped(index_.vocab.size(), false);
  index_.tf.retain([&](TermId term, const Column& column) {
    if (!adds_nothing(term, column)) return true;
    dropped[term] = true;
    return false;
  });
  // idf is pruned second because the test above still reads it.
  index_.idf.retain([&](TermId term, double) { return !dropped[term]; });
}

double Base::df_of(TermId term) const {
  const double* df = index_.df.find(term);
  return df ? *df : 0.0;
}

// ---- scoring ----

namespace {

// Resolves one query's tokens in query order. idf_of(term) gives the idf of a
// term that has a column, or nothing to give the query up.
template <class IdfOf>
std::optional<QueryPlan> resolve_query(const CorpusIndex& index, const TokenBatch& queries, std::size_t query,
                                       IdfOf&& idf_of) {
  QueryPlan plan;
  bool given_up = false;
  queries.for_each_token(query, [&](std::string_view token) {
    if (given_up) return;
    const auto term = index.vocab.find(token);
    if (!term) return;
    const Column* column = index.tf.find(*term);
    // Checked before idf_of, which may insert: a term without a column must leave idf alone.
    if (!column || index.doc_n == 0) return;
    const std::optional<double> idf = idf_of(*term);
    if (!idf) {
      given_up = true;
      return;
    }
    if (column_length(*column) < index.doc_n)
      throw std::invalid_argument(
          fewer_than_doc_n("tf vector of term " + quoted(token), column_length(*column), index.doc_n));
    // A repeated token is added again and so counts once per occurrence. The plan points into
    // index.tf, so it must be used before tf changes.
    plan.push_back({column, *idf});
  });
  if (given_up) return std::nullopt;
  return plan;
}

}  // namespace

// The callback here always has a value, so the optional is never empty. Inserting touches idf
// alone, and the column pointers already collected stay valid.
QueryPlan Base::plan_query(const TokenBatch& queries, std::size_t query) {
  // Looking idf up inserts a missing term with 0.0, as a map lookup would.
  return *resolve_query(index_, queries, query,
                        [this](TermId term) -> std::optional<double> { return index_.idf.find_or_insert(term, 0.0); });
}

// Leaves the index unchanged: where plan_query would insert an idf, this returns nothing. An empty
// plan is different and means that no token can score.
std::optional<QueryPlan> Base::plan_known_query(const TokenBatch& queries, std::size_t query) const {
  return resolve_query(index_, queries, query, [this](TermId term) -> std::optional<double> {
    const double* idf = index_.idf.find(term);
    if (!idf) return std::nullopt;
    return *idf;
  });
}

void Base::get_scores(const TokenBatch& queries, const std::function<void(std::span<const double>)>& visit) {
  for (std::size_t q = 0; q < queries.size(); ++q) {
    check_interruption();
    visit(all_scores(index_, plan_query(queries, q), workspace_));
  }
}

// An n equal to doc_n passes. Because planning runs first, a tf vector that is too short is
// reported ahead of an n that is too large.
void Base::require_n_within_documents(const TokenBatch& queries, std::uint32_t n) {
  if (n <= index_.doc_n) return;
  // Every query is still resolved first, with the same effects on idf.
  for (std::size_t q = 0; q < queries.size(); ++q) plan_query(queries, q);
  throw std::out_of_range("Parameter 'n' exceeds the document length.");
}

Base::TopN Base::get_topk(const TokenBatch& queries, std::uint32_t n) {
  require_n_within_documents(queries, n);
  TopN out;
  out.first.reserve(queries.size());
  out.second.reserve(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    check_interruption();
    auto [scores, docs] = scores_and_docs(top_n(index_, plan_query(queries, q), n, workspace_));
    out.first.push_back(std::move(scores));
    out.second.push_back(std::move(docs));
  }
  return out;
}

// The returned views point at the caller's texts, which must outlive them. docs is checked only
// against documents that rank, so a list of 3 texts fails only once index 3 or higher turns up.
std::vector<std::vector<std::string_view>> Base::get_topk_docs(const TokenBatch& queries,
                                                               std::span<const std::string_view> docs,
                                                               std::uint32_t n) {
  auto [scores, indices] = get_topk(queries, n);
  std::vector<std::vector<std::string_view>> out;
  out.reserve(indices.size());
  for (const auto& query_indices : indices) {
    auto& texts = out.emplace_back();
    texts.reserve(query_indices.size());
    for (std::uint32_t doc : query_indices) {
      if (doc >= docs.size())
        throw std::invalid_argument("docs holds " + std::to_string(docs.size()) +
                                    " entries, too few for document index " + std::to_string(doc));
      texts.push_back(docs[doc]);
    }
  }
  return out;
}

// ---- fields ----

void Base::assign_freq(const std::vector<KeyedValues<std::uint32_t>>& freq) {
  index_.freq = CorpusIndex::freq_of(index_.vocab, freq);
}
void Base::assign_df(KeyedValues<double> df) { index_.df = intern_table(std::move(df)); }
void Base::assign_idf(KeyedValues<double> idf) { index_.idf = intern_table(std::move(idf)); }
void Base::assign_tf(const KeyedValues<std::vector<double>>& tf) {
  index_.tf = CorpusIndex::columns_of(index_.vocab, tf);
  // The order belonged to the replaced rule columns and says nothing about vectors given by the
  // caller.
  index_.length_order = nullptr;
}
TermTable<double> Base::intern_table(KeyedValues<double> entries) {
  return CorpusIndex::table_of(index_.vocab, std::move(entries));
}

// ---- rebuilding ----

std::vector<TermTable<double>> Base::rekey_kept(Vocabulary& into) const {
  // Filled in kept_ order, which install and rebuild_with rely on to match tables by position.
  std::vector<TermTable<double>> out;
  out.reserve(kept_.size());
  for (const TermTable<double>* table : kept_) out.push_back(table->rekeyed(index_.vocab, into));
  return out;
}

// finish runs with the new index already in place, so that it can read and fill index_. A failure
// while reading the corpus comes before the exchange and changes nothing.
void Base::rebuild_with(const TokenBatch& corpus, const std::function<void()>& finish) {
  CorpusIndex next = CorpusIndex::from_corpus(corpus);
  auto kept = rekey_kept(next.vocab);
  // The earlier index and kept tables wait in `next` and `kept` until finish
  // has run, and come back if it throws (or is interrupted).
  auto exchange = [&] {
    // Swapping is its own inverse, so a second call restores the earlier state.
    std::swap(index_, next);
    for (std::size_t i = 0; i < kept_.size(); ++i) std::swap(*kept_[i], kept[i]);
  };
  exchange();
  try {
    finish();
  } catch (...) {
    exchange();
    throw;
  }
}

void Base::install(CorpusIndex&& next, std::vector<TermTable<double>>&& kept) {
  index_ = std::move(next);
  for (std::size_t i = 0; i < kept_.size(); ++i) *kept_[i] = std::move(kept[i]);
}

// ---- model files ----

void Base::save_with(const std::string& filepath, std::span<const ParamSlot> params, bool with_avgdl) const {
  write_model_file(filepath, params, index_, with_avgdl);
}

void Base::load_with(const std::string& filepath, std::span<const ParamSlot> params, bool with_avgdl) {
  LoadedModel file = read_model_file(filepath, params, with_avgdl);

  CorpusIndex next;
  next.doc_n = file.doc_n;
  // Without an avgdl from the file the object's present one carries over.
  next.avgdl = file.avgdl.value_or(index_.avgdl);
  next.dl = std::move(file.dl);
  // The tables intern into one new vocabulary, so a token has the same id in each.
  next.freq = CorpusIndex::freq_of(next.vocab, file.freq);
  next.df = CorpusIndex::table_of(next.vocab, std::move(file.df));
  next.tf = CorpusIndex::columns_of(next.vocab, file.tf);
  next.idf = CorpusIndex::table_of(next.vocab, std::move(file.idf));
  std::vector<TermTable<double>> param_tables;
  for (auto& param : file.params)
    if (auto* entries = std::get_if<KeyedValues<double>>(&param))
      param_tables.push_back(CorpusIndex::table_of(next.vocab, std::move(*entries)));
  // A field that is both kept and a parameter, such as optk_set, is rekeyed here and then
  // overwritten by the file's table below.
  auto kept = rekey_kept(next.vocab);

  // Nothing below throws: the object changes all at once or not at all.
  install(std::move(next), std::move(kept));
  auto table = param_tables.begin();
  // The iterator advances only at table fields, in the order param_tables was filled, so slots and
  // tables stay in step.
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::visit(
        [&](auto* field) {
          using Field = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, TermTable<double>>) {
            *field = std::move(*table++);
          } else {
            *field = std::get<Field>(file.params[i]);
          }
        },
        params[i].field);
  }
}

}  // namespace vantrel
