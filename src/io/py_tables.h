#pragma once
// Core tables as new Python objects, for property reads and model files.
// Tokens become str by strict UTF-8 decoding (UnicodeDecodeError otherwise).

#include <pybind11/pybind11.h>

#include <span>

#include "index/corpus_index.h"

namespace vantrel {

pybind11::str token_str(std::string_view token);
pybind11::dict values_dict(const Vocabulary& vocab, const TermTable<double>& table);
pybind11::dict columns_dict(const Vocabulary& vocab, const TermTable<Column>& table);
pybind11::list freq_list(const Vocabulary& vocab, const FreqRuns& freq);
pybind11::list float_list(std::span<const double> values);
pybind11::list counts_list(std::span<const std::uint32_t> counts);

}  // namespace vantrel
