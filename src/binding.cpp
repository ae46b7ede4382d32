// The module entry: registers the classes, in this order, with their members.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "index/interruption.h"
#include "io/pickle_bridge.h"
#include "io/py_casters.h"
#include "io/py_tables.h"
#include "model/BM11.h"
#include "model/BM15.h"
#include "model/BM25.h"
#include "model/BM25L.h"
#include "model/BM25Plus.h"
#include "model/BM25T.h"
#include "model/Base.h"
#include "model/TfIdf.h"
#include "model_caster.h"
#include "py_guard.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vantrel {
namespace {

using Queries = TokenBatch;
// Results built as plain lists, typed for the signature lines.
template <class Item>
using ListsOf = py::typing::List<py::typing::List<Item>>;

// pybind11 cannot build a Base inside a model object (it aborts the
// interpreter), and Python reaches Base.__init__ on one through super() or an
// explicit call. Base.__init__ becomes a plain Python function that lets only
// objects whose C++ type is Base itself through to the real constructor (a
// native function named __init__ would be treated as the constructor again).
void guard_base_init(py::class_<Base>& cls) {
  py::dict scope;
  scope["construct"] = cls.attr("__init__");
  scope["check"] = py::cpp_function([](const py::handle& self) {
    const auto* info = py::detail::get_type_info(Py_TYPE(self.ptr()));
    if (!info || *info->cpptype != typeid(Base))
      throw py::type_error(std::string("Base.__init__() cannot initialize a ") + Py_TYPE(self.ptr())->tp_name +
                           " object");
  });
  py::exec(R"(
def __init__(self):
    check(self)
    construct(self)
)",
           scope);
  py::object init = scope["__init__"];
  init.attr("__qualname__") = "Base.__init__";
  init.attr("__module__") = "vantrel";
  cls.attr("__init__") = init;
}

// Ctrl-C during a long call: the core's loops run this as they go. Only a
// thread that holds the interpreter lock may ask Python about signals.
void raise_pending_signal() {
  if (PyGILState_Check() && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Pickle protocols 0 and 1 reach copyreg._reduce_ex, which calls pybind11's
// base object type on the model and so aborts the interpreter. They raise the
// TypeError that object.__reduce_ex__ raises for every other protocol, which
// still handles those and any __reduce__ of a Python subclass.
void refuse_old_pickle_protocols(py::class_<Base>& cls) {
  cls.def(
      "__reduce_ex__",
      [](const py::object& self, int protocol) -> py::object {
        const py::object object = py::module_::import("builtins").attr("object");
        const bool own_reduce = !py::type::handle_of(self).attr("__reduce__").is(object.attr("__reduce__"));
        if (protocol < 2 && !own_reduce)
          throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name + "' object");
        return object.attr("__reduce_ex__")(self, protocol);
      },
      "protocol"_a);
}

void register_base(py::class_<Base>& cls) {
  cls.def(py::init<>());
  guard_base_init(cls);
  refuse_old_pickle_protocols(cls);
  cls.def("init", guarded<Base>(&Base::init), "corpus"_a, "Initialize the corpus")
      .def("set_idf", guarded<Base>(&Base::set_idf), "Calculate the IDF values")
      .def("get_scores", guarded([](Base& self, const Queries& queries) {
             py::list out = new_list(queries.size());
             std::size_t q = 0;
             self.get_scores(queries, [&](std::span<const double> scores) { set_item(out, q++, float_list(scores)); });
             return ListsOf<float>(std::move(out));
           }),
           "queries"_a, "Get scores for queries")
      .def("get_topk", guarded([](Base& self, const Queries& queries, std::uint32_t n) {
             return top_n_tuple(self.get_topk(queries, n));
           }),
           "queries"_a, "n"_a = 5, "Get top-k scores and indices")
      .def("get_topk_docs", guarded([](Base& self, const Queries& queries, const TextViews& docs, std::uint32_t n) {
             return ListsOf<py::str>(text_lists(self.get_topk_docs(queries, docs.items, n)));
           }),
           "queries"_a, "docs"_a, "n"_a = 5, "Get top-k documents")
      .def(
          "save_corpus",
          [](Base&, const std::string& filepath, const TextViews& corpus) { save_corpus(filepath, corpus.items); },
          "filepath"_a, "corpus"_a, "Save a corpus")
      .def(
          "load_corpus", [](Base&, const std::string& filepath) { return load_corpus(filepath); }, "filepath"_a,
          "Load a stored corpus")
      .def("set_tf", guarded<Base>(&Base::set_tf_k_b), "k"_a, "b"_a, "Set term frequency values")
      .def("set_model", guarded<Base>(&Base::set_model_k_b), "corpus"_a, "k"_a, "b"_a, "Set a model")
      .def("save_model", guarded<Base>(&Base::save_model), "filepath"_a, "Save a model")
      .def("load_model", guarded<Base>(&Base::load_model), "filepath"_a, "Load a model");

  cls.def_property("doc_n", guarded([](const Base& self) { return self.index().doc_n; }),
                   guarded<Base>(&Base::assign_doc_n))
      .def_property("avgdl", guarded([](const Base& self) { return self.index().avgdl; }),
                    guarded<Base>(&Base::assign_avgdl))
      .def_property("dl", guarded([](const Base& self) { return counts_list(self.index().dl); }),
                    guarded([](Base& self, Sequence<std::uint32_t> dl) { self.assign_dl(std::move(dl.items)); }))
      .def_property("df", guarded([](const Base& self) { return values_dict(self.index().vocab, self.index().df); }),
                    guarded([](Base& self, TermDict<double> df) { self.assign_df(std::move(df.entries)); }))
      .def_property("idf", guarded([](const Base& self) { return values_dict(self.index().vocab, self.index().idf); }),
                    guarded([](Base& self, TermDict<double> idf) { self.assign_idf(std::move(idf.entries)); }))
      .def_property("tf", guarded([](const Base& self) { return columns_dict(self.index().vocab, self.index().tf); }),
                    guarded([](Base& self, const TermDict<std::vector<double>>& tf) { self.assign_tf(tf.entries); }))
      .def_property("freq", guarded([](const Base& self) { return freq_list(self.index().vocab, self.index().freq); }),
                    guarded([](Base& self, Sequence<TermDict<std::uint32_t>> freq) {
                      self.assign_freq(counts_of(std::move(freq)));
                    }));
}

// The members every model registers the same way: persistence through the
// virtual operations, with the model's name in the docstrings.
template <class Model>
void register_persistence(py::class_<Model, Base>& cls, const std::string& name) {
  cls.def("save_model", guarded<Model>(&Base::save_model), "filepath"_a, py::doc(("Save a " + name + " model").c_str()))
      .def("load_model", guarded<Model>(&Base::load_model), "filepath"_a,
           py::doc(("Load a " + name + " model").c_str()));
}

void register_tfidf(py::class_<TFIDF, Base>& cls) {
  cls.def(py::init<>())
      .def("set_tf", guarded<TFIDF>(&TFIDF::set_tf), "Set term frequency values")
      .def("set_idf", guarded<TFIDF>(&TFIDF::set_idf), "Calculate the IDF values")
      .def("set_model", guarded<TFIDF>(&TFIDF::set_model), "corpus"_a, "Set a TF-IDF model");
  register_persistence(cls, "TF-IDF");
}

void register_bm25(py::class_<BM25, Base>& cls) {
  cls.def(py::init<>())
      .def("set_tf", guarded<BM25>(&BM25::set_tf), "k"_a, "b"_a, "Set term frequency values")
      .def("set_model", guarded<BM25>(&BM25::set_model), "corpus"_a, "k"_a = 1.5, "b"_a = 0.75, "Set a BM25 model");
  register_persistence(cls, "BM25");
  def_guarded_field(cls, "k", &BM25::k);
  def_guarded_field(cls, "b", &BM25::b);
}

template <class Model>
void register_single_k(py::class_<Model, Base>& cls, const std::string& name) {
  cls.def(py::init<>())
      .def("set_tf", guarded<Model>(&Model::set_tf), "k"_a, "Set term frequency values")
      .def("set_model", guarded<Model>(&Model::set_model), "corpus"_a, "k"_a = 1.5,
           py::doc(("Set a " + name + " model").c_str()));
  register_persistence(cls, name);
  def_guarded_field(cls, "k", &Model::k);
}

template <class Model>
void register_floor_delta(py::class_<Model, Base>& cls, const std::string& name) {
  cls.def(py::init<>())
      .def("set_tf", guarded<Model>(&Model::set_tf), "k"_a, "b"_a, "delta"_a, "Set term frequency values")
      .def("set_model", guarded<Model>(&Model::set_model), "corpus"_a, "k"_a = 1.5, "b"_a = 0.75, "delta"_a = 1.0,
           py::doc(("Set a " + name + " model").c_str()));
  register_persistence(cls, name);
  def_guarded_field(cls, "k", &Model::k);
  def_guarded_field(cls, "b", &Model::b);
  def_guarded_field(cls, "delta", &Model::delta);
}

void register_bm25t(py::class_<BM25T, Base>& cls) {
  cls.def(py::init<>())
      .def("set_tf", guarded<BM25T>(&BM25T::set_tf), "k"_a, "b"_a, "eps"_a, "max_iter"_a, "Set term frequency values")
      .def("compute_optimal_k",
           guarded([](const BM25T& self, const std::string& word, double k, double sum_log_c, double eps,
                      std::uint32_t max_iter) { return self.compute_optimal_k(word, k, sum_log_c, eps, max_iter); }),
           "word"_a, "k"_a, "sum_log_c"_a, "eps"_a, "max_iter"_a, "Compute the optimal k")
      .def("set_model", guarded<BM25T>(&BM25T::set_model), "corpus"_a, "k"_a = 1.5, "b"_a = 0.75, "eps"_a = 0.05,
           "max_iter"_a = 100, "Set a BM25T model");
  register_persistence(cls, "BM25T");
  def_guarded_field(cls, "k", &BM25T::k);
  def_guarded_field(cls, "b", &BM25T::b);
  def_guarded_field(cls, "eps", &BM25T::eps);
  def_guarded_field(cls, "max_iter", &BM25T::max_iter);
  cls.def_property("optk_set",
                   guarded([](const BM25T& self) { return values_dict(self.index().vocab, self.optk_set); }),
                   guarded([](BM25T& self, TermDict<double> optk_set) {
                     self.optk_set = self.intern_table(std::move(optk_set.entries));
                   }));
}

}  // namespace
}  // namespace vantrel

// Every binding below reports failures through pybind11's own translation;
// the module registers none of its own. Arguments that do not convert raise
// TypeError. From the core: std::out_of_range -> IndexError;
// std::invalid_argument, std::length_error, std::domain_error and
// std::range_error -> ValueError; std::overflow_error -> OverflowError;
// std::bad_alloc -> MemoryError; any other std::exception -> RuntimeError;
// a Python error raised inside (py::error_already_set) -> that error,
// unchanged; a value that does not cast inside (py::cast_error) ->
// RuntimeError; anything else -> RuntimeError "Caught an unknown exception!".
PYBIND11_MODULE(vantrel, m) {
  using namespace vantrel;
  install_interruption_check(raise_pending_signal);
  // The class tree first, then the members of each class.
  py::class_<Base> base(m, "Base");
  py::class_<TFIDF, Base> tfidf(m, "TFIDF");
  py::class_<BM25, Base> bm25(m, "BM25");
  py::class_<BM11, Base> bm11(m, "BM11");
  py::class_<BM15, Base> bm15(m, "BM15");
  py::class_<BM25L, Base> bm25l(m, "BM25L");
  py::class_<BM25Plus, Base> bm25plus(m, "BM25Plus");
  py::class_<BM25T, Base> bm25t(m, "BM25T");

  register_base(base);
  register_tfidf(tfidf);
  register_bm25(bm25);
  register_single_k(bm11, "BM11");
  register_single_k(bm15, "BM15");
  register_floor_delta(bm25l, "BM25L");
  register_floor_delta(bm25plus, "BM25Plus");
  register_bm25t(bm25t);
}
