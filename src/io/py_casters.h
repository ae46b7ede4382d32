#pragma once
// Conversions from Python arguments into core values. Tokens accept str
// (as UTF-8), bytes and bytearray; sequences accept anything but str/bytes.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <vector>

#include "index/corpus_index.h"
#include "index/token_batch.h"

namespace vantrel {

// A str or bytes-like object viewed as bytes; false when it is neither (or a
// str that has no UTF-8 form, such as one holding a lone surrogate).
bool token_bytes(PyObject* item, std::string_view& out);

// Document texts viewed in place: a text is copied only when it is returned.
struct TextViews {
  std::vector<std::string_view> items;
};

// A dict with str keys, read in its own order.
template <class Value>
struct TermDict {
  KeyedValues<Value> entries;
};

}  // namespace vantrel

namespace pybind11::detail {

template <>
struct type_caster<vantrel::TokenBatch> {
  PYBIND11_TYPE_CASTER(vantrel::TokenBatch, const_name("list[list[str]]"));
  bool load(handle src, bool convert);
};

template <>
struct type_caster<vantrel::TextViews> {
  PYBIND11_TYPE_CASTER(vantrel::TextViews, const_name("list[str]"));
  bool load(handle src, bool convert);

 private:
  object items_;  // holds the texts alive while the views are used
};

template <class Value>
struct type_caster<vantrel::TermDict<Value>> {
  PYBIND11_TYPE_CASTER(vantrel::TermDict<Value>, const_name("dict[str, ") + make_caster<Value>::name + const_name("]"));

  bool load(handle src, bool convert) {
    if (!PyDict_Check(src.ptr())) return false;
    vantrel::KeyedValues<Value> entries;
    entries.reserve(static_cast<std::size_t>(PyDict_Size(src.ptr())));
    for (auto [key, item] : reinterpret_borrow<dict>(src)) {
      std::string_view token;
      make_caster<Value> item_caster;
      if (!vantrel::token_bytes(key.ptr(), token) || !item_caster.load(item, convert)) return false;
      entries.emplace_back(std::string(token), cast_op<Value&&>(std::move(item_caster)));
    }
    value.entries = std::move(entries);
    return true;
  }
};

}  // namespace pybind11::detail
