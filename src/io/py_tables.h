#pragma once
// Core tables as new Python objects, for property reads and model files.
// Tokens become str by strict UTF-8 decoding (UnicodeDecodeError otherwise).

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "index/corpus_index.h"

namespace vantrel {

pybind11::str token_str(std::string_view token);
pybind11::dict values_dict(const Vocabulary& vocab, const TermTable<double>& table);
pybind11::dict columns_dict(const Vocabulary& vocab, const TermTable<Column>& table);
pybind11::list freq_list(const Vocabulary& vocab, const FreqRuns& freq);
pybind11::list float_list(std::span<const double> values);
pybind11::list counts_list(std::span<const std::uint32_t> counts);
// (scores per query, documents per query) as a tuple of two lists of lists.
using TopNLists = pybind11::typing::Tuple<pybind11::typing::List<pybind11::typing::List<float>>,
                                          pybind11::typing::List<pybind11::typing::List<int>>>;
TopNLists top_n_tuple(const std::pair<std::vector<std::vector<double>>, std::vector<std::vector<std::uint32_t>>>& top);
pybind11::list text_lists(const std::vector<std::vector<std::string_view>>& texts);

// A list of `size` empty slots to be filled with set_item; MemoryError (not
// the binding's generic conversion error) when it cannot be made.
pybind11::list new_list(std::size_t size);
void set_item(const pybind11::list& list, std::size_t index, pybind11::object item);

}  // namespace vantrel
