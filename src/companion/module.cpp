// The companion's extension module. It works on the core objects of vantrel
// instances, which it reaches through pybind11's shared type registry.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>

#include "companion/parallel_search.h"
#include "companion/shards.h"
#include "companion/snapshots.h"
#include "companion/tokenizer.h"
#include "index/interruption.h"
#include "io/py_casters.h"
#include "io/py_tables.h"
#include "model/Base.h"
#include "model_caster.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vantrel {
namespace {

// search_in_parallel without the interpreter lock. The threads cannot ask
// Python about signals: the calling thread asks for them, holding the
// interpreter lock for a moment. The lists are made as get_topk makes them:
// shared index objects, and untracked by the cycle collector, whose passes
// would otherwise run on the one thread while the others wait.
TopNLists search_interruptibly(Base& model, const TokenBatch& queries, std::uint32_t n, std::int64_t threads) {
  bool signalled = false;
  const std::function<bool()> interrupted = [&signalled] {
    const py::gil_scoped_acquire locked;
    signalled = PyErr_CheckSignals() != 0;
    return signalled;
  };
  Base::TopN found;
  try {
    const py::gil_scoped_release unlocked;
    found = search_in_parallel(model, queries, n, threads, interrupted);
  } catch (const Interrupted&) {
  }
  // The KeyboardInterrupt raised meanwhile, whether or not it stopped the threads in time.
  if (signalled) throw py::error_already_set();
  return top_n_tuple(found);
}

void register_search(py::module_& m) {
  m.def("search", &search_interruptibly, "model"_a, "queries"_a, "n"_a, "threads"_a,
        "The top n documents of every query, as get_topk returns them");
  m.def(
      "search_texts",
      [](Base& model, const Tokenizer& tokenizer, py::handle texts, std::uint32_t n, std::int64_t threads) {
        return search_interruptibly(model, tokenizer.batch(texts, threads), n, threads);
      },
      "model"_a, "tokenizer"_a, "texts"_a, "n"_a, "threads"_a, "The top n documents of every query text");
}

}  // namespace
}  // namespace vantrel

PYBIND11_MODULE(_core, m) {
  // The classes must be registered before an argument can be cast to them.
  py::module_::import("vantrel");
  vantrel::register_tokenizer(m);
  vantrel::register_search(m);
  vantrel::register_snapshots(m);
  vantrel::register_shards(m);
}
