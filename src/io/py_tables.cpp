#include "io/py_tables.h"

#include <algorithm>
#include <bit>

#include "index/interruption.h"

namespace py = pybind11;

namespace vantrel {

namespace {

// Steals `value` into dict[key]; both new references.
void put(PyObject* dict, PyObject* key, PyObject* value) {
  if (!key || !value) {
    Py_XDECREF(key);
    Py_XDECREF(value);
    throw py::error_already_set();
  }
  const int status = PyDict_SetItem(dict, key, value);
  Py_DECREF(key);
  Py_DECREF(value);
  if (status != 0) throw py::error_already_set();
}

PyObject* new_str(std::string_view token) {
  return PyUnicode_DecodeUTF8(token.data(), static_cast<Py_ssize_t>(token.size()), "strict");
}

// A list of numbers alone is in no reference cycle, so the cycle collector
// need not walk its items at every pass: with thousands of them per list and
// the lists kept, those walks took longer than the searches that made them.
// CPython leaves tuples of numbers untracked alike; a caller who puts a
// container into such a list gets reference counting alone for it.
void untrack_list_of_numbers(PyObject* list) { PyObject_GC_UnTrack(list); }

// Neighbours with the same bits share one float: columns repeat their zeros
// and sorted scores their ties, and a float made once is cheaper to make and
// to keep.
PyObject* new_float_list(std::span<const double> values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (!list) return nullptr;
  PyObject* previous = nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (previous && std::bit_cast<std::uint64_t>(values[i]) == std::bit_cast<std::uint64_t>(values[i - 1])) {
      Py_INCREF(previous);
    } else if (!(previous = PyFloat_FromDouble(values[i]))) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), previous);
  }
  untrack_list_of_numbers(list);
  return list;
}

// Document indices as Python ints, each made once where the lists repeat
// documents often enough to pay for a table over all of them.
class DocIndexObjects {
 public:
  explicit DocIndexObjects(const std::vector<std::vector<std::uint32_t>>& lists) {
    std::size_t count = 0;
    std::uint32_t largest = 0;
    for (const auto& docs : lists) {
      count += docs.size();
      if (!docs.empty()) largest = std::max(largest, *std::max_element(docs.begin(), docs.end()));
    }
    if (count > 0 && count >= static_cast<std::size_t>(largest) / 4) made_.assign(std::size_t{largest} + 1, nullptr);
  }
  ~DocIndexObjects() {
    for (PyObject* made : made_) Py_XDECREF(made);
  }
  DocIndexObjects(const DocIndexObjects&) = delete;
  DocIndexObjects& operator=(const DocIndexObjects&) = delete;

  // A new reference, or nullptr with the Python error set.
  PyObject* get(std::uint32_t doc) {
    if (made_.empty()) return PyLong_FromUnsignedLong(doc);
    PyObject*& made = made_[doc];
    if (!made && !(made = PyLong_FromUnsignedLong(doc))) return nullptr;
    Py_INCREF(made);
    return made;
  }

 private:
  std::vector<PyObject*> made_;
};

py::list doc_index_list(std::span<const std::uint32_t> docs, DocIndexObjects& objects) {
  py::list out = new_list(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    PyObject* item = objects.get(docs[i]);
    if (!item) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  untrack_list_of_numbers(out.ptr());
  return out;
}

}  // namespace

py::str token_str(std::string_view token) {
  PyObject* s = new_str(token);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::dict values_dict(const Vocabulary& vocab, const TermTable<double>& table) {
  py::dict out;
  for (std::size_t j = 0; j < table.size(); ++j)
    put(out.ptr(), new_str(vocab.term(table.keys()[j])), PyFloat_FromDouble(table.values()[j]));
  return out;
}

py::dict columns_dict(const Vocabulary& vocab, const TermTable<Column>& table) {
  py::dict out;
  for (std::size_t j = 0; j < table.size(); ++j) {
    check_interruption();  // a column may hold millions of documents
    put(out.ptr(), new_str(vocab.term(table.keys()[j])), new_float_list(materialize(table.values()[j])));
  }
  return out;
}

py::list new_list(std::size_t size) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
  if (!list) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(list);
}

void set_item(const py::list& list, std::size_t index, py::object item) {
  PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(index), item.release().ptr());
}

py::list freq_list(const Vocabulary& vocab, const FreqRuns& freq) {
  py::list out = new_list(freq.documents());
  for (std::size_t d = 0; d < freq.documents(); ++d) {
    poll_interruption();
    py::dict counts;
    const auto terms = freq.terms(d);
    const std::size_t first = freq.begin(d);
    for (std::size_t j = 0; j < terms.size(); ++j)
      put(counts.ptr(), new_str(vocab.term(terms[j])), PyLong_FromUnsignedLong(freq.count(first + j)));
    set_item(out, d, std::move(counts));
  }
  return out;
}

py::list float_list(std::span<const double> values) {
  PyObject* list = new_float_list(values);
  if (!list) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(list);
}

py::list counts_list(std::span<const std::uint32_t> counts) {
  py::list out = new_list(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    PyObject* item = PyLong_FromUnsignedLong(counts[i]);
    if (!item) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return out;
}

TopNLists top_n_tuple(const std::pair<std::vector<std::vector<double>>, std::vector<std::vector<std::uint32_t>>>& top) {
  const auto& [scores, docs] = top;
  py::list score_lists = new_list(scores.size());
  py::list doc_lists = new_list(docs.size());
  for (std::size_t q = 0; q < scores.size(); ++q) set_item(score_lists, q, float_list(scores[q]));
  DocIndexObjects doc_objects(docs);
  for (std::size_t q = 0; q < docs.size(); ++q) set_item(doc_lists, q, doc_index_list(docs[q], doc_objects));
  PyObject* pair = PyTuple_Pack(2, score_lists.ptr(), doc_lists.ptr());
  if (!pair) throw py::error_already_set();
  return TopNLists(py::reinterpret_steal<py::tuple>(pair));
}

py::list text_lists(const std::vector<std::vector<std::string_view>>& texts) {
  py::list out = new_list(texts.size());
  for (std::size_t q = 0; q < texts.size(); ++q) {
    py::list row = new_list(texts[q].size());
    for (std::size_t i = 0; i < texts[q].size(); ++i) set_item(row, i, token_str(texts[q][i]));
    set_item(out, q, std::move(row));
  }
  return out;
}

}  // namespace vantrel
