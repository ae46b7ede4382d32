#pragma once
/// The corpus index every ranking model derives from: statistics of one
/// tokenised corpus (doc_n, avgdl, dl, freq, df), the idf table
/// idf = ln(doc_n + 1) - ln(df + 0.5), and the tf table that a model's
/// own set_tf fills. Scores are sums over query tokens of idf * tf.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/corpus_index.h"
#include "io/model_file.h"
#include "model/access_guard.h"
#include "scoring/query_plan.h"
#include "scoring/search.h"

namespace vantrel {

class Base {
 public:
  using TopN = std::pair<std::vector<std::vector<double>>, std::vector<std::vector<std::uint32_t>>>;

  Base() = default;
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;
  virtual ~Base() = default;

  void init(const TokenBatch& corpus);
  void set_idf();

  // Python's Base.set_tf and Base.set_model reach set_tf_k_b and
  // set_model_k_b, which do nothing here and run BM25's set_tf/set_model on a
  // BM25; every model's own set_tf/set_model binding calls its non-virtual
  // member of that name. save_model/load_model are virtual under their names.
  virtual void set_tf_k_b(double k, double b);
  virtual void set_model_k_b(const TokenBatch& corpus, double k, double b);
  virtual void save_model(const std::string& filepath);
  virtual void load_model(const std::string& filepath);

  // Calls visit with the score of every document, query by query; the span
  // is valid only during the call.
  void get_scores(const TokenBatch& queries, const std::function<void(std::span<const double>)>& visit);
  TopN get_topk(const TokenBatch& queries, std::uint32_t n);
  std::vector<std::vector<std::string_view>> get_topk_docs(const TokenBatch& queries,
                                                           std::span<const std::string_view> docs, std::uint32_t n);

  // get_topk's check of n: where n exceeds the document count it resolves
  // every query, as planning would, and raises.
  void require_n_within_documents(const TokenBatch& queries, std::uint32_t n);
  // Resolves one query's tokens against the index, inserting idf 0.0 for
  // tokens that have a column but no idf; the plan then searches the const
  // index (scoring/search.h) until the next change to this object.
  QueryPlan plan_query(const TokenBatch& queries, std::size_t query);
  // The same plan without changing anything, or nothing when the query would
  // insert an idf entry: callers sharing the object may plan this way.
  std::optional<QueryPlan> plan_known_query(const TokenBatch& queries, std::size_t query) const;

  // Drops the tf column and the idf of every term that no document here
  // holds, where the weight of a document lacking it is a zero and its idf is
  // finite: such a column adds zero to every score, exactly as a term without
  // a column. A shard of a larger corpus holds many such terms.
  void drop_columns_adding_nothing();

  // Held by every call that uses the index; see model/access_guard.h.
  AccessGuard& guard() const { return guard_; }

  // The fields, read whole and replaced whole.
  const CorpusIndex& index() const { return index_; }
  void assign_doc_n(std::uint32_t doc_n) { index_.doc_n = doc_n; }
  void assign_avgdl(double avgdl) { index_.avgdl = avgdl; }
  void assign_dl(std::vector<std::uint32_t> dl) { index_.dl = std::move(dl); }
  void assign_freq(const std::vector<KeyedValues<std::uint32_t>>& freq);
  void assign_df(KeyedValues<double> df);
  void assign_idf(KeyedValues<double> idf);
  void assign_tf(const KeyedValues<std::vector<double>>& tf);
  // A table keyed by this object's vocabulary (model tables such as optk_set).
  TermTable<double> intern_table(KeyedValues<double> entries);
  // Replaces the whole index with one restored as it was (a snapshot); the
  // caller then sets the model's own tables, keyed by the new vocabulary.
  void restore(CorpusIndex&& index) noexcept { index_ = std::move(index); }

 protected:
  // Fills tf[t] for every key t of df with weight(x, d) of presence x and
  // document length d, computed once per document.
  template <class Formula>
  void set_tf_per_document(Formula weight) {
    if (index_.df.empty()) return;
    require_document_tables();
    set_tf_columns(std::make_shared<const PerDocumentWeights>(index_.dl, index_.doc_n, weight), nullptr);
  }
  // Fills tf[t] for every key t of df with a column of `rule`; term_param,
  // when given, computes the rule's per-term value from t and its postings.
  using TermParam = std::function<double(TermId, std::span<const std::uint32_t>)>;
  void set_tf_columns(std::shared_ptr<const WeightRule> rule, const TermParam& term_param);
  void require_document_tables() const;

  // Builds a new index from corpus in place of the current one and runs
  // finish on it; when finish throws, the object is as it was before.
  void rebuild_with(const TokenBatch& corpus, const std::function<void()>& finish);

  // A model table that init and load carry over instead of emptying.
  void keep_across_rebuilds(TermTable<double>* table) { kept_.push_back(table); }

  void save_with(const std::string& filepath, std::span<const ParamSlot> params, bool with_avgdl) const;
  void load_with(const std::string& filepath, std::span<const ParamSlot> params, bool with_avgdl);

  double df_of(TermId term) const;
  std::optional<TermId> find_term(std::string_view token) const { return index_.vocab.find(token); }
  TermTable<double>& idf_table() { return index_.idf; }

 private:
  // Replaces the index; kept tables are re-keyed into its vocabulary.
  // Everything that can fail happens before anything is replaced.
  std::vector<TermTable<double>> rekey_kept(Vocabulary& into) const;
  void install(CorpusIndex&& next, std::vector<TermTable<double>>&& kept);

  CorpusIndex index_;
  std::vector<TermTable<double>*> kept_;
  // The scratch memory of this object's own searches, which hold the guard
  // alone: kept from call to call, as setting it up again costs about as
  // much as answering a short query.
  Workspace workspace_;
  mutable AccessGuard guard_;
};

}  // namespace vantrel
