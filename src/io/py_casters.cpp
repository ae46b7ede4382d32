#include "io/py_casters.h"

namespace vantrel {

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
      PyErr_Clear();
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

}  // namespace vantrel

namespace pybind11::detail {

namespace {

bool is_sequence(PyObject* obj) { return PySequence_Check(obj) && !PyUnicode_Check(obj) && !PyBytes_Check(obj); }

// The sequence as a list or tuple (a new reference), or null.
object fast_sequence(PyObject* obj) {
  if (!is_sequence(obj)) return object();
  PyObject* fast = PySequence_Fast(obj, "");
  if (!fast) PyErr_Clear();
  return reinterpret_steal<object>(fast);
}

}  // namespace

bool type_caster<vantrel::TokenBatch>::load(handle src, bool) {
  object docs = fast_sequence(src.ptr());
  if (!docs) return false;
  const Py_ssize_t doc_count = PySequence_Fast_GET_SIZE(docs.ptr());
  vantrel::TokenBatch batch;
  std::vector<object> doc_sequences;
  doc_sequences.reserve(static_cast<std::size_t>(doc_count));
  std::size_t tokens = 0;
  for (Py_ssize_t d = 0; d < doc_count; ++d) {
    object doc = fast_sequence(PySequence_Fast_GET_ITEM(docs.ptr(), d));
    if (!doc) return false;
    tokens += static_cast<std::size_t>(PySequence_Fast_GET_SIZE(doc.ptr()));
    doc_sequences.push_back(std::move(doc));
  }
  batch.reserve(static_cast<std::size_t>(doc_count), tokens, 8 * tokens);
  for (const object& doc : doc_sequences) {
    PyObject** items = PySequence_Fast_ITEMS(doc.ptr());
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(doc.ptr());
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
  object texts = fast_sequence(src.ptr());
  if (!texts) return false;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(texts.ptr());
  PyObject** items = PySequence_Fast_ITEMS(texts.ptr());
  vantrel::TextViews views;
  views.items.resize(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i)
    if (!vantrel::token_bytes(items[i], views.items[static_cast<std::size_t>(i)])) return false;
  items_ = std::move(texts);
  value = std::move(views);
  return true;
}

}  // namespace pybind11::detail
