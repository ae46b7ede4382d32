// Snapshot layout, format version 1. Integers are little-endian; "varint" is
// an unsigned LEB128 varint and "u32s" a stream of u32 of a count given
// before it (both in byte_stream.h); f64 is an IEEE double's 8 bytes, so -0.0
// and NaN payloads survive; "ascending" is u32s of strictly ascending values
// stored as the first, then each gap minus one.
//
//   frame    "VTRLSNAP"  u32 version  u64 body length B  body (B bytes)
//            u32 CRC-32 (zlib's) of every byte before it
//   body     u8 class (0 Base, 1 TFIDF, 2 BM25, 3 BM11, 4 BM15, 5 BM25L,
//                      6 BM25Plus, 7 BM25T)
//            varint n, n bytes: the Python class to re-create (UTF-8,
//                      "module.qualname"; empty for the class above)
//            vocab     varint V, u32s of V token lengths, the tokens' bytes
//                      back to back; term id = position
//            params    the class's parameters in model-file order: f64 for a
//                      double, u32 for max_iter, a table for optk_set
//            u32 doc_n, f64 avgdl
//            dl        varint n, u32s
//            freq      varint D, u32s of D run lengths, u32s of every run's
//                      term ids back to back, u32s of their counts
//            df, idf   tables
//            postings  varint P, then P sets of lists: varint T, u32s of T
//                      list lengths, then each list as ascending
//            rules     varint R, then R weight rules: u8 0 (per document)
//                      varint N, N f64 present, N f64 absent; or u8 1
//                      (per-term saturation) varint N, N f64 normalisers
//            tf        varint n, u32s of n term ids, then n columns: u8 0
//                      (given) varint length, varint m, m indices as
//                      ascending, m f64; or u8 1 (rule) varint rule, varint
//                      postings, f64 term parameter; or u8 2 (given, every
//                      value) varint length, length f64. A rule column's
//                      documents are its postings' list for its own term.
//   table    varint n, u32s of n term ids (insertion order), n f64 values
//
// Weight rules and postings shared by several columns are stored once. A
// given column lists only its entries that are not +0.0 while it covers no
// more documents than dl and freq list; a longer one (made by assigning
// tf) lists every value, so that no column is longer than the data shows.
// A later format version adds a reader beside this one and keeps it.

#include "snapshot/snapshot.h"

#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <variant>

#include "index/length_order.h"
#include "model/BM11.h"
#include "model/BM15.h"
#include "model/BM25.h"
#include "model/BM25L.h"
#include "model/BM25Plus.h"
#include "model/BM25T.h"
#include "model/Base.h"
#include "model/TfIdf.h"
#include "snapshot/byte_stream.h"

namespace vantrel {

namespace {

constexpr std::string_view kMagic = "VTRLSNAP";
constexpr std::size_t kHeaderBytes = 8 + 4 + 8;
static_assert(kSnapshotFrameBytes == kHeaderBytes + 4);
constexpr std::size_t kFrameBytes = kSnapshotFrameBytes;
// From this many freq pairs on, a snapshot's freq section is decoded on a
// thread of its own (only the companion module decodes snapshots).
constexpr std::size_t kPairsAside = std::size_t{1} << 20;

enum class RuleKind : std::uint8_t { PerDocument = 0, PerTermSaturation = 1 };
enum class ColumnKind : std::uint8_t { Given = 0, Rule = 1, GivenInFull = 2 };

// The most documents a given column may cover with its entries alone: a
// snapshot shows that many through the lengths in dl and the runs of freq.
std::size_t documents_shown(std::size_t dl_lengths, std::size_t freq_runs) { return std::max(dl_lengths, freq_runs); }

// ---- classes ----

template <class Model>
std::vector<ParamSlot> slots_of(Base& model) {
  if constexpr (std::is_same_v<Model, Base>) {
    return {};
  } else {
    auto params = static_cast<Model&>(model).params();
    return {params.begin(), params.end()};
  }
}

struct ModelClass {
  std::string_view name;
  const std::type_info& type;
  std::vector<ParamSlot> (*params)(Base&);
  std::unique_ptr<Base> (*make)();
};

template <class Model>
ModelClass model_class(std::string_view name) {
  return {name, typeid(Model), &slots_of<Model>, [] { return std::unique_ptr<Base>(std::make_unique<Model>()); }};
}

const std::array<ModelClass, 8>& model_classes() {
  static const std::array<ModelClass, 8> classes{model_class<Base>("Base"),         model_class<TFIDF>("TFIDF"),
                                                 model_class<BM25>("BM25"),         model_class<BM11>("BM11"),
                                                 model_class<BM15>("BM15"),         model_class<BM25L>("BM25L"),
                                                 model_class<BM25Plus>("BM25Plus"), model_class<BM25T>("BM25T")};
  return classes;
}

// ---- writing ----

void write_table(ByteWriter& w, const TermTable<double>& table) {
  w.varint(table.size());
  w.u32s(table.keys());
  w.f64s(table.values());
}

// The count of terms, then the length of each term's entry.
template <class LengthOf>
void write_lengths(ByteWriter& w, std::size_t terms, LengthOf length_of) {
  w.varint(terms);
  std::vector<std::uint32_t> lengths(terms);
  for (TermId t = 0; t < terms; ++t) lengths[t] = static_cast<std::uint32_t>(length_of(t));
  w.u32s(lengths);
}

void write_vocabulary(ByteWriter& w, const Vocabulary& vocab) {
  write_lengths(w, vocab.size(), [&](TermId t) { return vocab.term(t).size(); });
  for (TermId t = 0; t < vocab.size(); ++t) w.bytes(vocab.term(t));
}

void write_params(ByteWriter& w, std::span<const ParamSlot> params) {
  for (const ParamSlot& param : params) {
    std::visit(
        [&](auto* field) {
          using Field = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, double>) {
            w.f64(*field);
          } else if constexpr (std::is_same_v<Field, std::uint32_t>) {
            w.u32(*field);
          } else {
            write_table(w, *field);
          }
        },
        param.field);
  }
}

void write_freq(ByteWriter& w, const FreqRuns& freq) {
  w.varint(freq.documents());
  std::vector<std::uint32_t> runs(freq.documents());
  for (std::size_t d = 0; d < runs.size(); ++d) runs[d] = static_cast<std::uint32_t>(freq.begin(d + 1) - freq.begin(d));
  w.u32s(runs);
  w.u32s(freq.all_terms());
  w.u32s(freq.pairs(), [&freq](std::size_t pair) { return freq.count(pair); });
}

// Numbers objects in order of first use, so shared ones are written once.
template <class Object>
class FirstUse {
 public:
  std::size_t number(const Object* object) {
    const auto [at, added] = numbers_.try_emplace(object, order_.size());
    if (added) order_.push_back(object);
    return at->second;
  }
  const std::vector<const Object*>& order() const { return order_; }

 private:
  std::unordered_map<const Object*, std::size_t> numbers_;
  std::vector<const Object*> order_;
};

void write_postings(ByteWriter& w, const Postings& postings) {
  write_lengths(w, postings.terms(), [&](TermId t) { return postings.of(t).size(); });
  for (TermId t = 0; t < postings.terms(); ++t) w.ascending(postings.of(t));
}

void write_rule(ByteWriter& w, const WeightRule& rule) {
  if (const auto* per_document = dynamic_cast<const PerDocumentWeights*>(&rule)) {
    w.u8(static_cast<std::uint8_t>(RuleKind::PerDocument));
    w.varint(rule.documents());
    w.f64s(per_document->present_by_document());
    w.f64s(per_document->absent_by_document());
  } else if (const auto* saturation = dynamic_cast<const PerTermSaturation*>(&rule)) {
    w.u8(static_cast<std::uint8_t>(RuleKind::PerTermSaturation));
    w.varint(rule.documents());
    w.f64s(saturation->norms());
  } else {
    throw std::logic_error("snapshot: a weight rule of an unknown kind");
  }
}

void write_tf(ByteWriter& w, const TermTable<Column>& tf, std::size_t documents) {
  FirstUse<Postings> postings;
  FirstUse<WeightRule> rules;
  for (std::size_t j = 0; j < tf.size(); ++j) {
    const auto* column = std::get_if<RuleColumn>(&tf.values()[j]);
    if (!column) continue;
    const auto listed = column->postings->of(tf.keys()[j]);
    if (listed.data() != column->docs.data() || listed.size() != column->docs.size())
      throw std::logic_error("snapshot: a weight column is not its term's postings list");
    postings.number(column->postings.get());
    rules.number(column->rule.get());
  }
  w.varint(postings.order().size());
  for (const Postings* p : postings.order()) write_postings(w, *p);
  w.varint(rules.order().size());
  for (const WeightRule* rule : rules.order()) write_rule(w, *rule);

  w.varint(tf.size());
  w.u32s(tf.keys());
  for (const Column& column : tf.values()) {
    if (const auto* given = std::get_if<GivenColumn>(&column); given && given->length > documents) {
      w.u8(static_cast<std::uint8_t>(ColumnKind::GivenInFull));
      w.varint(given->length);
      w.f64s(materialize(column));
    } else if (given) {
      w.u8(static_cast<std::uint8_t>(ColumnKind::Given));
      w.varint(given->length);
      w.varint(given->index.size());
      w.ascending(given->index);
      w.f64s(given->value);
    } else {
      const auto& rule_column = std::get<RuleColumn>(column);
      w.u8(static_cast<std::uint8_t>(ColumnKind::Rule));
      w.varint(rules.number(rule_column.rule.get()));
      w.varint(postings.number(rule_column.postings.get()));
      w.f64(rule_column.term_param);
    }
  }
}

// ---- reading ----

std::vector<std::uint32_t> read_terms(ByteReader& r, std::size_t n, std::size_t vocab_size, const char* what) {
  std::vector<std::uint32_t> terms;
  r.u32s(terms, n, what);
  if (!terms.empty() && *std::max_element(terms.begin(), terms.end()) >= vocab_size)
    ByteReader::fail(what, "holds a term id beyond the vocabulary");
  return terms;
}

TermTable<double> read_table(ByteReader& r, std::size_t vocab_size, const char* what) {
  const std::size_t n = r.count(what, 9);
  const std::vector<std::uint32_t> keys = read_terms(r, n, vocab_size, what);
  std::vector<double> values;
  r.f64s(values, n, what);
  TermTable<double> out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) out.insert_or_assign(keys[j], values[j]);
  if (out.size() != n) ByteReader::fail(what, "lists a term twice");
  return out;
}

// Appends n strictly ascending u32 values to `out`.
void read_ascending(ByteReader& r, std::vector<std::uint32_t>& out, std::size_t n, const char* what) {
  const std::size_t first = out.size();
  r.u32s(out, n, what);
  std::uint64_t next = 0;
  for (std::size_t i = first; i < out.size(); ++i) {
    const std::uint64_t value = next + out[i];
    if (value > UINT32_MAX) ByteReader::fail(what, "ascends beyond 32 bits");
    out[i] = static_cast<std::uint32_t>(value);
    next = value + 1;
  }
}

Vocabulary read_vocabulary(ByteReader& r) {
  const std::size_t n = r.count("vocabulary", 1);
  std::vector<std::uint32_t> lengths;
  r.u32s(lengths, n, "vocabulary token lengths");
  std::uint64_t total = 0;
  for (std::uint32_t length : lengths) total += length;
  if (total > r.remaining()) ByteReader::fail("vocabulary tokens", "run past the end of the data");
  const std::string_view bytes = r.bytes(static_cast<std::size_t>(total), "vocabulary tokens");
  Vocabulary vocab;
  vocab.reserve(n, bytes.size());
  std::size_t at = 0;
  for (std::size_t t = 0; t < n; ++t) {
    if (vocab.intern(bytes.substr(at, lengths[t])) != t) ByteReader::fail("vocabulary", "lists a token twice");
    at += lengths[t];
  }
  return vocab;
}

using ParamValue = DecodedModel::ParamValue;

std::vector<ParamValue> read_params(ByteReader& r, std::span<const ParamSlot> params, std::size_t vocab_size) {
  std::vector<ParamValue> out;
  for (const ParamSlot& param : params) {
    std::visit(
        [&](auto* field) {
          using Field = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, double>) {
            out.emplace_back(r.f64(param.key));
          } else if constexpr (std::is_same_v<Field, std::uint32_t>) {
            out.emplace_back(r.u32(param.key));
          } else {
            out.emplace_back(read_table(r, vocab_size, param.key));
          }
        },
        param.field);
  }
  return out;
}

std::vector<std::size_t> read_offsets(ByteReader& r, std::size_t n, const char* what) {
  std::vector<std::uint32_t> lengths;
  r.u32s(lengths, n, what);
  std::vector<std::size_t> begin(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) begin[i + 1] = begin[i] + lengths[i];
  return begin;
}

// The freq section, read in two steps: its runs at once, its pairs (most of
// the section) by finish(), which may run on another thread meanwhile.
class FreqSection {
 public:
  FreqSection(ByteReader& r, std::size_t vocab_size) : vocab_size_(vocab_size) {
    documents_ = r.count("freq", 1);
    begin_ = read_offsets(r, documents_, "freq run lengths");
    pairs_ = begin_.back();
    terms_ = r.skip_u32s(pairs_, "freq terms");
    counts_ = r.skip_u32s(pairs_, "freq counts");
  }
  std::size_t pairs() const { return pairs_; }
  std::size_t documents() const { return documents_; }

  FreqRuns finish() {
    ByteReader terms_reader(terms_);
    std::vector<TermId> terms = read_terms(terms_reader, pairs_, vocab_size_, "freq terms");
    std::vector<std::uint32_t> counts;
    ByteReader(counts_).u32s(counts, pairs_, "freq counts");
    return FreqRuns::from_arrays(std::move(begin_), std::move(terms), std::move(counts));
  }

 private:
  std::size_t vocab_size_;
  std::size_t documents_;
  std::vector<std::size_t> begin_;
  std::size_t pairs_;
  std::span<const unsigned char> terms_;
  std::span<const unsigned char> counts_;
};

// Runs `work` on a thread of its own when it is large, else when joined;
// join() returns its result or rethrows its failure.
template <class Result>
class Aside {
 public:
  Aside(bool large, std::function<Result()> work) : work_(std::move(work)) {
    if (large) thread_ = std::jthread([this] { run(); });
  }
  Result join() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      run();
    }
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
  }

 private:
  void run() {
    try {
      result_.emplace(work_());
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  std::function<Result()> work_;
  std::optional<Result> result_;
  std::exception_ptr failure_;
  std::jthread thread_;  // last: joined before the members it uses go
};

std::shared_ptr<const Postings> read_postings(ByteReader& r) {
  const std::size_t terms = r.count("postings", 1);
  std::vector<std::size_t> begin = read_offsets(r, terms, "postings list lengths");
  if (begin.back() > r.remaining())
    ByteReader::fail("postings", "say " + std::to_string(begin.back()) + " documents, more than remain");
  std::vector<std::uint32_t> docs;
  docs.reserve(begin.back());
  for (std::size_t t = 0; t < terms; ++t) read_ascending(r, docs, begin[t + 1] - begin[t], "postings list");
  return std::make_shared<const Postings>(Postings::from_arrays(std::move(begin), std::move(docs)));
}

std::vector<double> read_doubles(ByteReader& r, std::size_t n, const char* what) {
  std::vector<double> out;
  r.f64s(out, n, what);
  return out;
}

std::shared_ptr<const WeightRule> read_rule(ByteReader& r) {
  const std::uint8_t kind = r.u8("weight rule kind");
  if (kind == static_cast<std::uint8_t>(RuleKind::PerDocument)) {
    const std::size_t docs = r.count("per-document weights", 16);
    if (docs > UINT32_MAX) ByteReader::fail("per-document weights", "cover more than 2^32 - 1 documents");
    std::vector<double> present = read_doubles(r, docs, "present weights");
    return std::make_shared<const PerDocumentWeights>(std::move(present), read_doubles(r, docs, "absent weights"));
  }
  if (kind == static_cast<std::uint8_t>(RuleKind::PerTermSaturation)) {
    const std::size_t docs = r.count("saturation normalisers", 8);
    if (docs > UINT32_MAX) ByteReader::fail("saturation normalisers", "cover more than 2^32 - 1 documents");
    return std::make_shared<const PerTermSaturation>(read_doubles(r, docs, "saturation normalisers"));
  }
  ByteReader::fail("weight rule kind", "is " + std::to_string(kind) + ", not 0 or 1");
}

template <class Item>
std::vector<Item> read_list(ByteReader& r, const char* what, Item (*read_one)(ByteReader&)) {
  const std::size_t n = r.count(what, 1);
  std::vector<Item> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(read_one(r));
  return out;
}

GivenColumn read_given(ByteReader& r, std::size_t documents) {
  GivenColumn out;
  out.length = r.varint32("given tf column length");
  if (out.length > documents)
    ByteReader::fail("given tf column", "is " + std::to_string(out.length) + " long, beyond the " +
                                            std::to_string(documents) + " documents of dl and freq");
  const std::size_t entries = r.count("given tf column", 9);
  read_ascending(r, out.index, entries, "given tf column indices");
  if (entries > 0 && out.index.back() >= out.length)
    ByteReader::fail("given tf column", "has an entry beyond its length");
  out.value = read_doubles(r, entries, "given tf column values");
  for (double v : out.value)
    if (std::bit_cast<std::uint64_t>(v) == 0) ByteReader::fail("given tf column", "stores a +0.0 entry");
  // Derived, never stored.
  out.derive_bounds();
  return out;
}

GivenColumn read_given_in_full(ByteReader& r) {
  const std::size_t length = r.count("full given tf column", 8);
  if (length > UINT32_MAX) ByteReader::fail("full given tf column", "is longer than 2^32 - 1");
  return GivenColumn::from_dense(read_doubles(r, length, "full given tf column values"));
}

TermTable<Column> read_tf(ByteReader& r, std::size_t vocab_size, std::size_t documents) {
  const auto postings = read_list(r, "postings", &read_postings);
  const auto rules = read_list(r, "weight rules", &read_rule);
  const std::size_t n = r.count("tf", 2);
  const std::vector<std::uint32_t> keys = read_terms(r, n, vocab_size, "tf");
  TermTable<Column> out;
  out.reserve(n);
  for (const TermId key : keys) {
    const std::uint8_t kind = r.u8("tf column kind");
    if (kind == static_cast<std::uint8_t>(ColumnKind::Given)) {
      out.insert_or_assign(key, read_given(r, documents));
      continue;
    }
    if (kind == static_cast<std::uint8_t>(ColumnKind::GivenInFull)) {
      out.insert_or_assign(key, read_given_in_full(r));
      continue;
    }
    if (kind != static_cast<std::uint8_t>(ColumnKind::Rule))
      ByteReader::fail("tf column kind", "is " + std::to_string(kind) + ", not 0, 1 or 2");
    const std::uint64_t rule = r.varint("tf column rule");
    const std::uint64_t list = r.varint("tf column postings");
    if (rule >= rules.size()) ByteReader::fail("tf column rule", "is not one of the stored rules");
    if (list >= postings.size()) ByteReader::fail("tf column postings", "are not one of the stored postings");
    const auto docs = postings[list]->of(key);
    if (!docs.empty() && docs.back() >= rules[rule]->documents())
      ByteReader::fail("tf column", "lists a document its weight rule does not cover");
    out.insert_or_assign(key, RuleColumn{rules[rule], postings[list], docs, r.f64("tf column term parameter")});
  }
  if (out.size() != n) ByteReader::fail("tf", "lists a term twice");
  return out;
}

}  // namespace

std::uint8_t model_kind(const Base& model) {
  const auto& classes = model_classes();
  for (std::size_t i = 0; i < classes.size(); ++i)
    if (classes[i].type == typeid(model)) return static_cast<std::uint8_t>(i);
  throw std::logic_error("snapshot: a model of an unknown class");
}

std::string_view model_kind_name(std::uint8_t kind) { return model_classes().at(kind).name; }

void write_snapshot(Base& model, std::string_view class_name, const Crc32& crc32, ByteWriter& w) {
  const std::uint8_t kind = model_kind(model);
  const CorpusIndex& ix = model.index();
  w.bytes(kMagic);
  w.u32(kSnapshotVersion);
  w.u64(0);  // the body length, once known
  w.u8(kind);
  w.varint(class_name.size());
  w.bytes(class_name);
  write_vocabulary(w, ix.vocab);
  write_params(w, model_classes()[kind].params(model));
  w.u32(ix.doc_n);
  w.f64(ix.avgdl);
  w.varint(ix.dl.size());
  w.u32s(ix.dl);
  write_freq(w, ix.freq);
  write_table(w, ix.df);
  write_table(w, ix.idf);
  write_tf(w, ix.tf, documents_shown(ix.dl.size(), ix.freq.documents()));

  w.patch_u64(kMagic.size() + 4, w.written().size() - kHeaderBytes);
  w.u32(crc32(w.written()));
}

std::uint64_t snapshot_length(std::span<const unsigned char> data) {
  const auto prefix = data.first(std::min(data.size(), kMagic.size()));
  if (std::memcmp(prefix.data(), kMagic.data(), prefix.size()) != 0)
    throw std::invalid_argument("not a vantrel snapshot: it does not start with the snapshot marker");
  if (data.size() < kFrameBytes)
    throw std::invalid_argument("truncated snapshot: " + std::to_string(data.size()) + " bytes, fewer than the " +
                                std::to_string(kFrameBytes) + " its frame alone takes");
  ByteReader header(data.subspan(kMagic.size(), kHeaderBytes - kMagic.size()));
  const std::uint32_t version = header.u32("format version");
  if (version > kSnapshotVersion)
    throw std::invalid_argument("snapshot format version " + std::to_string(version) +
                                " is newer than this vantrel_ext, which reads versions 1 to " +
                                std::to_string(kSnapshotVersion));
  if (version == 0) throw std::invalid_argument("damaged snapshot: format version 0 does not exist");
  const std::uint64_t body = header.u64("body length");
  if (body > UINT64_MAX - kFrameBytes)
    throw std::invalid_argument("damaged snapshot: its header announces " + std::to_string(body) + " body bytes");
  return kFrameBytes + body;
}

SnapshotView SnapshotView::open(std::span<const unsigned char> data) {
  const std::uint64_t body = snapshot_length(data) - kFrameBytes;
  const std::size_t follow = data.size() - kFrameBytes;
  if (body > follow)
    throw std::invalid_argument("truncated snapshot: its header announces " + std::to_string(body) +
                                " body bytes but only " + std::to_string(follow) + " follow");
  if (body < follow)
    throw std::invalid_argument("damaged snapshot: " + std::to_string(follow - body) +
                                " bytes follow the end of the snapshot");
  SnapshotView out;
  out.checked_ = data.first(kHeaderBytes + body);
  out.stored_checksum_ = ByteReader(data.subspan(out.checked_.size())).u32("checksum");
  ByteReader r(data.subspan(kHeaderBytes, body));
  out.kind_ = r.u8("class");
  if (out.kind_ >= model_classes().size())
    ByteReader::fail("class", "is " + std::to_string(out.kind_) + ", not one of the eight classes");
  const std::size_t name_bytes = r.count("class name", 1);
  out.class_name_ = r.bytes(name_bytes, "class name");
  out.body_ = out.checked_.last(r.remaining());
  return out;
}

DecodedModel SnapshotView::decode() const {
  ByteReader r(body_);
  DecodedModel out;
  out.kind = kind_;
  CorpusIndex& next = out.index;
  next.vocab = read_vocabulary(r);
  const std::size_t vocab_size = next.vocab.size();
  // A model of the class, for the layout of its parameters.
  const std::unique_ptr<Base> blank = model_classes()[kind_].make();
  out.params = read_params(r, model_classes()[kind_].params(*blank), vocab_size);
  next.doc_n = r.u32("doc_n");
  next.avgdl = r.f64("avgdl");
  r.u32s(next.dl, r.count("dl", 1), "dl");
  // The freq pairs are decoded beside the rest of the body when there are many.
  FreqSection freq(r, vocab_size);
  const std::size_t documents = documents_shown(next.dl.size(), freq.documents());
  Aside<FreqRuns> pairs(freq.pairs() >= kPairsAside, [&freq] { return freq.finish(); });
  next.df = read_table(r, vocab_size, "df");
  next.idf = read_table(r, vocab_size, "idf");
  next.tf = read_tf(r, vocab_size, documents);
  // Derived, never stored.
  next.length_order = LengthOrder::of_columns(next.tf.values());
  if (r.remaining() != 0)
    ByteReader::fail("body", "has " + std::to_string(r.remaining()) + " bytes after its last field");
  next.freq = pairs.join();
  return out;
}

void install(DecodedModel&& decoded, Base& model) {
  if (model_kind(model) != decoded.kind)
    throw std::invalid_argument("snapshot holds a " + std::string(model_kind_name(decoded.kind)) + " model, not a " +
                                std::string(model_kind_name(model_kind(model))));
  const std::vector<ParamSlot> params = model_classes()[decoded.kind].params(model);
  // Nothing below throws: the model changes all at once or not at all.
  model.restore(std::move(decoded.index));
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::visit(
        [&](auto* field) {
          using Field = std::remove_pointer_t<decltype(field)>;
          *field = std::move(std::get<Field>(decoded.params[i]));
        },
        params[i].field);
  }
}

}  // namespace vantrel
