/*
 * Adds module functions that work on one model at a time, so that sums over a split corpus can be
 * carried by the caller. The bytes bm25t_add_log_c returns for one model are the input for the
 * next, and the final totals go to bm25t_set_tf_from_sums. Sums carry no terms, only positions, so
 * the models in such a chain must agree on df's keys and their order. Each function holds a
 * WriterCall while it uses the model.
 */
#include "companion/shards.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "model/BM25T.h"
#include "model/Base.h"
#include "model_caster.h"
#include "py_guard.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vantrel {

namespace {

// Running totals travel as the bytes of native doubles, one per key of df in
// df's order: small to ship between processes, and no Python float per term.
std::vector<double> doubles_of(const py::buffer& data) {
  const py::buffer_info info = data.request();
  // A stepped view such as memoryview(data)[::2] has stride 2 for item size 1 and is refused,
  // since the memcpy below would read the skipped bytes.
  if (info.ndim != 1 || info.strides[0] != info.itemsize)
    throw std::invalid_argument("sums must be one contiguous run of bytes");
  // Counts bytes whatever the item type: 3 doubles or 24 single bytes both give 24, hence 3
  // values.
  const auto bytes = static_cast<std::size_t>(info.size * info.itemsize);
  if (bytes % sizeof(double) != 0) throw std::invalid_argument("sums must hold whole doubles");
  std::vector<double> out(bytes / sizeof(double));
  std::memcpy(out.data(), info.ptr, bytes);
  return out;
}

py::bytes bytes_of(const std::vector<double>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)};
}

}  // namespace

void register_shards(py::module_& m) {
  m.def(
      "bm25t_add_log_c",
      [](const BM25T& model, double b, const py::buffer& sums) {
        // A private copy, so the caller's buffer stays unchanged and the new totals leave as a
        // fresh bytes object.
        std::vector<double> out = doubles_of(sums);
        const WriterCall call(model);
        model.add_log_c(b, out);
        return bytes_of(out);
      },
      "model"_a, "b"_a, "sums"_a,
      "The running sums of ln c per key of df (native doubles in df's order) after this model's documents");
  m.def(
      "bm25t_set_tf_from_sums",
      [](BM25T& model, double k, double b, double eps, std::uint32_t max_iter, const py::buffer& sums) {
        const std::vector<double> totals = doubles_of(sums);
        const WriterCall call(model);
        model.set_tf_from_sums(k, b, eps, max_iter, totals);
      },
      "model"_a, "k"_a, "b"_a, "eps"_a, "max_iter"_a, "sums"_a,
      "set_tf, with each key of df's sum of ln c over the whole corpus given (native doubles in df's order)");
  m.def(
      "df_by_bytes",
      [](const Base& model) {
        const WriterCall call(model);
        const CorpusIndex& index = model.index();
        py::dict out;
        for (std::size_t j = 0; j < index.df.size(); ++j) {
          // The position j is not a term id: keys()[j] holds the id, and values()[j] its count.
          // Inserting in this order makes the dict's j-th key match the j-th double of the sums.
          const std::string_view term = index.vocab.term(index.df.keys()[j]);
          out[py::bytes(term.data(), term.size())] = index.df.values()[j];
        }
        return out;
      },
      "model"_a, "df with each term as its bytes, which need not be UTF-8 (where df's str keys would fail)");
  m.def(
      "drop_columns_adding_nothing",
      [](Base& model) {
        const WriterCall call(model);
        model.drop_columns_adding_nothing();
      },
      "model"_a, "Drops the tf column and idf of every term no document holds whose column adds zero to every score");
}

}  // namespace vantrel
