#include "io/model_file.h"

#include <pybind11/stl.h>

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

LoadedModel read_model_file(const std::string& path, std::span<const ParamSlot> params, bool with_avgdl) {
  py::dict stored = read_pickled_dict(path);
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
  out.dl = py::cast<std::vector<std::uint32_t>>(value("dl"));
  if (with_avgdl) out.avgdl = py::cast<double>(value("avgdl"));
  out.doc_n = py::cast<std::uint32_t>(value("doc_n"));
  for (auto& doc : py::cast<std::vector<TermDict<std::uint32_t>>>(value("freq")))
    out.freq.push_back(std::move(doc.entries));
  out.df = py::cast<TermDict<double>>(value("df")).entries;
  out.tf = py::cast<TermDict<std::vector<double>>>(value("tf")).entries;
  out.idf = py::cast<TermDict<double>>(value("idf")).entries;
  return out;
}

}  // namespace vantrel
