#pragma once
// Model files as the models see them: plain C++ values in, plain C++ values
// out. The pickling behind it lives in the pickle bridge.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "index/corpus_index.h"

namespace vantrel {

// A model parameter stored under `key`, read from and written to `field`.
struct ParamSlot {
  const char* key;
  std::variant<double*, std::uint32_t*, TermTable<double>*> field;
};

using LoadedParam = std::variant<double, std::uint32_t, KeyedValues<double>>;

struct LoadedModel {
  std::vector<LoadedParam> params;  // one per ParamSlot, same order
  std::vector<std::uint32_t> dl;
  std::optional<double> avgdl;  // absent from files written without it
  std::uint32_t doc_n = 0;
  std::vector<KeyedValues<std::uint32_t>> freq;
  KeyedValues<double> df;
  KeyedValues<std::vector<double>> tf;
  KeyedValues<double> idf;
};

// Writes the parameters, then the shared keys "dl", ["avgdl",] "doc_n",
// "freq", "df", "tf", "idf". An earlier file at `path` survives a failure.
void write_model_file(const std::string& path, std::span<const ParamSlot> params, const CorpusIndex& index,
                      bool with_avgdl);

// Reads and converts every key before returning; throws on the first
// missing key or value that does not convert.
LoadedModel read_model_file(const std::string& path, std::span<const ParamSlot> params, bool with_avgdl);

}  // namespace vantrel
