#pragma once
// What a model built in parts needs beyond vantrel's own members: its df by
// the terms' bytes, BM25T's fold of ln c carried from one part of the corpus
// to the next, and shedding the columns of terms a part lacks where they add
// nothing.

#include <pybind11/pybind11.h>

namespace vantrel {

void register_shards(pybind11::module_& m);

}  // namespace vantrel
