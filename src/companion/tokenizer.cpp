#include "companion/tokenizer.h"

#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "io/py_casters.h"
#include "io/py_tables.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vantrel {

namespace {

// Below this many characters in all, a call splits on the calling thread
// while holding the interpreter lock: starting threads would cost more.
constexpr std::size_t kSmallCall = std::size_t{1} << 16;

std::string type_name(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

TextRef str_ref(PyObject* text) {
  return TextRef{PyUnicode_DATA(text), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)),
                 static_cast<TextKind>(PyUnicode_KIND(text))};
}

TextRef bytes_ref(PyObject* bytes) {
  return TextRef{PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)), TextKind::utf8};
}

// Runs work(i) for i = 0 .. tasks - 1, each on a thread of its own. The
// calling thread holds the interpreter lock and lets it go while it waits,
// taking it back every 20 ms to ask whether Ctrl-C came: then it sets stop,
// waits for the threads and raises KeyboardInterrupt. Rethrows the first
// failure once all threads have ended.
template <class Work>
void run_stoppable(std::size_t tasks, std::atomic<bool>& stop, Work work) {
  std::vector<std::exception_ptr> failures(tasks);
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = tasks;
  bool interrupted = false;
  {
    std::vector<std::jthread> workers;
    workers.reserve(tasks);
    for (std::size_t i = 0; i < tasks; ++i)
      workers.emplace_back([&, i] {
        try {
          work(i);
        } catch (...) {
          failures[i] = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        if (--running == 0) finished.notify_one();
      });
    for (;;) {
      bool done = false;
      {
        const py::gil_scoped_release unlocked;
        std::unique_lock lock(mutex);
        done = finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; });
      }
      if (done) break;
      if (PyErr_CheckSignals() != 0) {
        interrupted = true;
        stop = true;
        const py::gil_scoped_release unlocked;
        workers.clear();  // joins them
        break;
      }
    }
  }
  if (interrupted) throw py::error_already_set();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

TextArgs text_args(py::handle texts) {
  TextArgs args;
  args.owned = owned_items(texts);
  if (!args.owned)
    throw py::type_error("texts must be a list of str or bytes, not " + type_name(texts) +
                         " (a generator or set can be passed as list(...))");
  const auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(args.owned.ptr()));
  args.texts.reserve(size);
  for (std::size_t d = 0; d < size; ++d) {
    PyObject* text = PyTuple_GET_ITEM(args.owned.ptr(), static_cast<Py_ssize_t>(d));
    if (PyUnicode_Check(text)) {
      args.texts.push_back(str_ref(text));
    } else if (PyBytes_Check(text)) {
      args.texts.push_back(bytes_ref(text));
    } else if (PyByteArray_Check(text)) {
      PyObject* copy = PyBytes_FromStringAndSize(PyByteArray_AS_STRING(text), PyByteArray_GET_SIZE(text));
      if (!copy) throw py::error_already_set();
      args.bytes_copies.push_back(py::reinterpret_steal<py::object>(copy));
      args.texts.push_back(bytes_ref(copy));
    } else {
      throw py::type_error("text " + std::to_string(d) + " is " + type_name(text) + ", not str or bytes");
    }
  }
  return args;
}

Tokenizer::Tokenizer(WordRule rule, const std::vector<std::string>& stopwords, std::optional<py::object> stem_words)
    : rule_(rule), stem_words_(std::move(stem_words)) {
  for (const std::string& word : stopwords) stopwords_.intern(word);
}

WordStream Tokenizer::split(const TextArgs& args, std::int64_t threads) const {
  if (threads < 1) throw std::invalid_argument("threads must be at least 1");
  const std::span<const TextRef> texts(args.texts);
  std::size_t characters = 0;
  for (const TextRef& t : texts) characters += t.length;
  const std::vector<std::size_t> bounds =
      even_ranges(texts, characters < kSmallCall ? 1 : static_cast<std::size_t>(threads));
  std::vector<RangeWords> ranges(bounds.size() - 1);
  std::atomic<bool> stop = false;
  auto split_one = [&](std::size_t r) { ranges[r] = split_range(texts, bounds[r], bounds[r + 1], rule_, stop); };
  if (characters < kSmallCall)
    split_one(0);
  else
    run_stoppable(ranges.size(), stop, split_one);
  for (const RangeWords& r : ranges)
    if (r.invalid_text) throw py::value_error("text " + std::to_string(*r.invalid_text) + " is not valid UTF-8");
  return merge_ranges(std::move(ranges));
}

Tokenizer::Terms Tokenizer::terms_of(const Vocabulary& words) const {
  Terms terms;
  terms.of_word.assign(words.size(), kDropped);
  std::vector<TermId> kept;
  kept.reserve(words.size());
  for (TermId w = 0; w < words.size(); ++w)
    if (!stopwords_.find(words.term(w))) kept.push_back(w);
  if (!stem_words_) {
    for (const TermId w : kept) terms.of_word[w] = terms.vocab.intern(words.term(w));
    return terms;
  }
  py::list unstemmed = new_list(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) set_item(unstemmed, i, token_str(words.term(kept[i])));
  const py::object stems = (*stem_words_)(unstemmed);
  if (!PyList_Check(stems.ptr()) || static_cast<std::size_t>(PyList_GET_SIZE(stems.ptr())) != kept.size())
    throw py::type_error("the stemmer must give one stem per word");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    PyObject* stem = PyList_GET_ITEM(stems.ptr(), static_cast<Py_ssize_t>(i));
    std::string_view bytes;
    if (!PyUnicode_Check(stem) || !token_bytes(stem, bytes))
      throw py::type_error("the stemmer gave " + type_name(stem) + " for " +
                           py::repr(PyList_GET_ITEM(unstemmed.ptr(), static_cast<Py_ssize_t>(i))).cast<std::string>() +
                           ", not a str that has a UTF-8 form");
    terms.of_word[kept[i]] = terms.vocab.intern(bytes);
  }
  return terms;
}

namespace {

// Pauses Python's cyclic garbage collector: a result of many lists would
// start it again and again, each time walking every list made so far, though
// lists of str can form no cycle.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

// The interned batch's tokens as lists of str, equal tokens one object.
py::list token_lists(const TokenBatch& batch) {
  const Vocabulary& vocab = *batch.interned_vocab();
  const CollectorPause paused;
  std::vector<py::str> owned;
  owned.reserve(vocab.size());
  // A term's object and how many items hold it, side by side: filling the
  // lists touches one place per token, not the objects scattered in memory.
  struct TermUse {
    PyObject* object;
    Py_ssize_t uses;
  };
  std::vector<TermUse> terms;
  terms.reserve(vocab.size());
  for (TermId t = 0; t < vocab.size(); ++t) {
    owned.push_back(token_str(vocab.term(t)));
    terms.push_back({owned.back().ptr(), 0});
  }
  py::list out = new_list(batch.size());
  for (std::size_t d = 0; d < batch.size(); ++d) set_item(out, d, new_list(batch.token_count(d)));
  // Nothing can fail from here on, and no Python code runs: the items are
  // stored first and their references added after, once per term.
  for (std::size_t d = 0; d < batch.size(); ++d) {
    PyObject** item = PySequence_Fast_ITEMS(PyList_GET_ITEM(out.ptr(), static_cast<Py_ssize_t>(d)));
    for (const TermId t : batch.interned_ids(d)) {
      *item++ = terms[t].object;
      ++terms[t].uses;
    }
  }
  for (const TermUse& term : terms) Py_SET_REFCNT(term.object, Py_REFCNT(term.object) + term.uses);
  return out;
}

}  // namespace

py::list Tokenizer::lists(py::handle texts, std::int64_t threads) const { return token_lists(batch(texts, threads)); }

TokenBatch Tokenizer::batch(py::handle texts, std::int64_t threads) const {
  const TextArgs args = text_args(texts);
  WordStream stream = split(args, threads);
  if (keeps_words())
    return TokenBatch(InternedTokens{std::move(stream.words), std::move(stream.tokens)}, std::move(stream.text_end));
  Terms terms = terms_of(stream.words);
  InternedTokens tokens{std::move(terms.vocab), {}};
  tokens.ids.reserve(stream.tokens.size());
  std::vector<std::uint64_t> token_begin{0};
  token_begin.reserve(stream.text_end.size());
  for (std::size_t d = 0; d < stream.texts(); ++d) {
    for (std::uint64_t i = stream.text_end[d]; i < stream.text_end[d + 1]; ++i)
      if (const TermId t = terms.of_word[stream.tokens[i]]; t != kDropped) tokens.ids.push_back(t);
    token_begin.push_back(tokens.ids.size());
  }
  return TokenBatch(std::move(tokens), std::move(token_begin));
}

void register_tokenizer(py::module_& m) {
  py::class_<Tokenizer>(m, "Tokenizer")
      .def(py::init([](const std::string& rule, const std::vector<std::string>& stopwords,
                       std::optional<py::object> stem_words) {
             if (rule != "unicode" && rule != "ascii")
               throw py::value_error("rule must be 'unicode' or 'ascii', not '" + rule + "'");
             return Tokenizer(rule == "unicode" ? WordRule::unicode : WordRule::ascii, stopwords,
                              std::move(stem_words));
           }),
           "rule"_a, "stopwords"_a, "stem_words"_a)
      .def("__call__", &Tokenizer::lists, "texts"_a, "threads"_a, "Every text's tokens, as a list of str each")
      .def(
          "corpus",
          [](const Tokenizer& self, py::handle texts, std::int64_t threads) {
            return make_token_capsule(self.batch(texts, threads));
          },
          "texts"_a, "threads"_a, "Every text's tokens, held for a model's set_model");
}

}  // namespace vantrel
