#include "io/model_file.h"

#include <pybind11/stl.h>

#include <stdexcept>

#include "io/pickle_bridge.h"
#include "io/py_casters.h"
#include "io/py_tables.h"

namespace py = pybind11;

namespace vantrel {

void write_model_file(const std::string& path, std::span<const ParamSlot> params, const CorpusIndex& ix,
                      bool with_avgdl) {
  py::dict contents;
  for (const ParamSlot& param : params) {
    contents[param.key] = std::visit(
        [&](auto* field) -> py::object {
          using Field = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, TermTable<double>>) {
            return values_dict(ix.vocab, *field);
          } else {
            return py::cast(*field);
          }
        },
        param.field);
  }
  contents["dl"] = counts_list(ix.dl);
  if (with_avgdl) contents["avgdl"] = ix.avgdl;
  contents["doc_n"] = ix.doc_n;
  contents["freq"] = freq_list(ix.vocab, ix.freq);
  contents["df"] = values_dict(ix.vocab, ix.df);
  contents["tf"] = columns_dict(ix.vocab, ix.tf);
  contents["idf"] = values_dict(ix.vocab, ix.idf);
  write_pickled_dict(path, contents);
}

namespace {

// Entries a stored value expands to: its own length and its items' lengths
// (no table nests deeper), for the containers that the unpickler makes.
std::size_t container_length(PyObject* value) {
  if (PyList_Check(value) || PyTuple_Check(value)) return static_cast<std::size_t>(Py_SIZE(value));
  if (PyDict_Check(value)) return static_cast<std::size_t>(PyDict_GET_SIZE(value));
  if (PyAnySet_Check(value)) return static_cast<std::size_t>(PySet_GET_SIZE(value));
  return 0;
}

std::size_t expanded_length(PyObject* value, std::size_t budget) {
  std::size_t total = container_length(value);
  auto add_item = [&](PyObject* item) {
    total += container_length(item);
    return total <= budget;
  };
  if (PyList_Check(value) || PyTuple_Check(value)) {
    for (Py_ssize_t i = 0; i < Py_SIZE(value) && total <= budget; ++i) add_item(PySequence_Fast_GET_ITEM(value, i));
  } else if (PyDict_Check(value)) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (total <= budget && PyDict_Next(value, &pos, &key, &item)) add_item(item);
  }
  return total;
}

// A pickle may repeat one container by reference, so a small file can stand
// for tables far larger than memory. Written out without shared containers,
// every table entry takes at least one byte of the file: refuse files that
// expand beyond that (and a fixed allowance) before converting anything.
void refuse_expansion(const StoredDict& stored, std::span<const char* const> keys) {
  constexpr std::size_t allowance = std::size_t{1} << 20;
  const std::size_t budget = static_cast<std::size_t>(stored.file_bytes) + allowance;
  std::size_t total = 0;
  for (const char* key : keys) {
    PyObject* value = PyDict_GetItemString(stored.contents.ptr(), key);  // borrowed; null if absent
    if (value) total += expanded_length(value, budget);
    if (total > budget)
      throw std::invalid_argument("model file of " + std::to_string(stored.file_bytes) +
                                  " bytes expands to more than " + std::to_string(budget) +
                                  " table entries through shared references");
  }
}

}  // namespace

LoadedModel read_model_file(const std::string& path, std::span<const ParamSlot> params, bool with_avgdl) {
  StoredDict file = read_pickled_dict(path);
  std::vector<const char*> keys;
  for (const ParamSlot& param : params) keys.push_back(param.key);
  for (const char* key : {"dl", "freq", "df", "tf", "idf"}) keys.push_back(key);
  refuse_expansion(file, keys);
  py::dict stored = std::move(file.contents);
  // Subscripting raises KeyError for a missing key; py::cast raises the cast
  // error naming the stored value's type.
  auto value = [&](const char* key) -> py::object { return stored[py::str(key)]; };
  LoadedModel out;
  out.params.reserve(params.size());
  for (const ParamSlot& param : params) {
    out.params.push_back(std::visit(
        [&](auto* field) -> LoadedParam {
          using Field = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, TermTable<double>>) {
            return py::cast<TermDict<double>>(value(param.key)).entries;
          } else {
            return py::cast<Field>(value(param.key));
          }
        },
        param.field));
  }
  out.dl = py::cast<Sequence<std::uint32_t>>(value("dl")).items;
  if (with_avgdl) out.avgdl = py::cast<double>(value("avgdl"));
  out.doc_n = py::cast<std::uint32_t>(value("doc_n"));
  out.freq = counts_of(py::cast<Sequence<TermDict<std::uint32_t>>>(value("freq")));
  out.df = py::cast<TermDict<double>>(value("df")).entries;
  out.tf = py::cast<TermDict<std::vector<double>>>(value("tf")).entries;
  out.idf = py::cast<TermDict<double>>(value("idf")).entries;
  return out;
}

}  // namespace vantrel
