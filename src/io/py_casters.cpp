#include "io/py_casters.h"

#include "index/interruption.h"

namespace py = pybind11;

namespace vantrel {

namespace {

// Clears the error of a value that does not convert, so that the call
// reports the argument's type. Running out of memory, or an interrupt, says
// nothing about the value: that error goes on to the caller as it is.
void clear_conversion_error() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception))
    throw py::error_already_set();
  PyErr_Clear();
}

}  // namespace

bool token_bytes(PyObject* item, std::string_view& out) {
  if (PyUnicode_Check(item)) {
    if (PyUnicode_IS_COMPACT_ASCII(item)) {  // the text is its own UTF-8
      out = std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
      return true;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(item, &size);
    if (!data) {
      clear_conversion_error();
      return false;
    }
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
  }
  if (PyBytes_Check(item)) {
    out = std::string_view(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
    return true;
  }
  if (PyByteArray_Check(item)) {
    out = std::string_view(PyByteArray_AS_STRING(item), static_cast<std::size_t>(PyByteArray_GET_SIZE(item)));
    return true;
  }
  return false;
}

namespace {

bool is_sequence(PyObject* obj) { return PySequence_Check(obj) && !PyUnicode_Check(obj) && !PyBytes_Check(obj); }

}  // namespace

std::vector<KeyedValues<std::uint32_t>> counts_of(Sequence<TermDict<std::uint32_t>>&& freq) {
  std::vector<KeyedValues<std::uint32_t>> docs;
  docs.reserve(freq.items.size());
  for (auto& doc : freq.items) docs.push_back(std::move(doc.entries));
  return docs;
}

namespace {
constexpr const char* kTokenCapsule = "vantrel.TokenBatch";
}  // namespace

py::capsule make_token_capsule(TokenBatch&& corpus) {
  return py::capsule(new TokenBatch(std::move(corpus)), kTokenCapsule,
                     [](void* batch) { delete static_cast<TokenBatch*>(batch); });
}

py::object owned_items(py::handle src) {
  if (!is_sequence(src.ptr())) return py::object();
  // A list is copied in one step; anything else is iterated by its own code
  // into the new tuple.
  PyObject* items = PySequence_Tuple(src.ptr());
  if (!items) clear_conversion_error();
  return py::reinterpret_steal<py::object>(items);
}

}  // namespace vantrel

namespace pybind11::detail {

bool type_caster<vantrel::TokenBatch>::load(handle src, bool) {
  // Copied, not moved: a call whose other arguments fail to convert is tried again.
  if (PyCapsule_IsValid(src.ptr(), vantrel::kTokenCapsule)) {
    value = *static_cast<const vantrel::TokenBatch*>(PyCapsule_GetPointer(src.ptr(), vantrel::kTokenCapsule));
    return true;
  }
  object docs = vantrel::owned_items(src);
  if (!docs) return false;
  const Py_ssize_t doc_count = PyTuple_GET_SIZE(docs.ptr());
  vantrel::TokenBatch batch;
  std::size_t listed_tokens = 0;  // a hint for the buffers only
  for (Py_ssize_t d = 0; d < doc_count; ++d) {
    PyObject* doc = PyTuple_GET_ITEM(docs.ptr(), d);
    if (PyList_Check(doc) || PyTuple_Check(doc)) listed_tokens += static_cast<std::size_t>(Py_SIZE(doc));
  }
  batch.reserve(static_cast<std::size_t>(doc_count), listed_tokens, 8 * listed_tokens);
  for (Py_ssize_t d = 0; d < doc_count; ++d) {
    vantrel::poll_interruption();
    // A document is read to its end before any Python code can run again, so
    // a list or tuple is read in place; any other sequence (subclasses too) is
    // first copied by its own code. Copying every list costs a tuple each.
    PyObject* doc = PyTuple_GET_ITEM(docs.ptr(), d);
    object copied;
    if (!PyList_CheckExact(doc) && !PyTuple_CheckExact(doc)) {
      copied = vantrel::owned_items(doc);
      if (!copied) return false;
      doc = copied.ptr();
    }
    PyObject** items = PySequence_Fast_ITEMS(doc);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(doc);
    for (Py_ssize_t t = 0; t < size; ++t) {
      // Token objects are scattered: start loading one a few tokens ahead.
      if (t + 8 < size) __builtin_prefetch(items[t + 8]);
      std::string_view token;
      if (!vantrel::token_bytes(items[t], token) || token.size() > UINT32_MAX) return false;
      batch.add_token(token);
    }
    batch.end_document();
  }
  value = std::move(batch);
  return true;
}

bool type_caster<vantrel::TextViews>::load(handle src, bool) {
  object texts = vantrel::owned_items(src);
  if (!texts) return false;
  const Py_ssize_t size = PyTuple_GET_SIZE(texts.ptr());
  vantrel::TextViews views;
  views.items.resize(static_cast<std::size_t>(size));
  views.owners.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyTuple_GET_ITEM(texts.ptr(), i);
    object owner = reinterpret_borrow<object>(item);
    if (PyByteArray_Check(item)) {
      owner =
          reinterpret_steal<object>(PyBytes_FromStringAndSize(PyByteArray_AS_STRING(item), PyByteArray_GET_SIZE(item)));
      if (!owner) throw error_already_set();
    }
    if (!vantrel::token_bytes(owner.ptr(), views.items[static_cast<std::size_t>(i)])) return false;
    views.owners.push_back(std::move(owner));
  }
  value = std::move(views);
  return true;
}

}  // namespace pybind11::detail
