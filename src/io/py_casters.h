#pragma once
// Conversions from Python arguments into core values. Tokens accept str
// (as UTF-8), bytes and bytearray; sequences accept anything that supports
// indexing but str and bytes (sets, dict views and generators are refused).
//
// Converting can run the caller's Python code (__iter__, __getitem__,
// __index__, __float__), and that code may change any container. So every
// container is first copied into a tuple or list the call owns, each key is
// copied before its value is converted, and no view into a caller's object
// outlives the step that made it.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // names of list values in signatures

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "index/corpus_index.h"
#include "index/token_batch.h"

namespace vantrel {

// A str or bytes-like object viewed as bytes; false when it is neither (or a
// str that has no UTF-8 form, such as one holding a lone surrogate). The view
// of a bytearray lasts only until Python code runs.
bool token_bytes(PyObject* item, std::string_view& out);

// Document texts viewed inside str and bytes objects that the value holds
// (a bytearray is held as a bytes copy), so no caller code can move them.
struct TextViews {
  std::vector<std::string_view> items;
  std::vector<pybind11::object> owners;
};

// A list argument: any sequence but str and bytes.
template <class Item>
struct Sequence {
  std::vector<Item> items;
};

// A dict with str keys, read in its own order.
template <class Value>
struct TermDict {
  KeyedValues<Value> entries;
};

// The per-document count tables of a converted freq value.
std::vector<KeyedValues<std::uint32_t>> counts_of(Sequence<TermDict<std::uint32_t>>&& freq);

// A corpus made in C++ (the companion's tokenizer) handed to a model's own
// set_model, so that its arguments, defaults and guard are exactly those of
// a call with token lists. The TokenBatch caster takes it as such a list;
// Python code cannot make one.
pybind11::capsule make_token_capsule(TokenBatch&& corpus);

// The items of a sequence other than str and bytes in a tuple the caller
// owns, or null (no error set) for anything else.
pybind11::object owned_items(pybind11::handle src);

template <class T>
struct is_keyed_values : std::false_type {};
template <class Value>
struct is_keyed_values<KeyedValues<Value>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class Item>
struct is_vector<std::vector<Item>> : std::true_type {};

// Converts src into out: KeyedValues from a dict, other vectors from a
// sequence, scalars by the binding's own casters. False when a value has the
// wrong type.
template <class T>
bool load_value(pybind11::handle src, bool convert, T& out);

template <class Value>
bool load_keyed_values(pybind11::handle src, bool convert, KeyedValues<Value>& out) {
  if (!PyDict_Check(src.ptr())) return false;
  // A list of (key, value) pairs made in one step; the pairs keep every key
  // and value alive whatever __float__ or __index__ does to the dict.
  auto pairs = pybind11::reinterpret_steal<pybind11::list>(PyDict_Items(src.ptr()));
  if (!pairs) throw pybind11::error_already_set();
  const Py_ssize_t size = PyList_GET_SIZE(pairs.ptr());
  KeyedValues<Value> entries;
  entries.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* pair = PyList_GET_ITEM(pairs.ptr(), i);
    std::string_view token;
    if (!token_bytes(PyTuple_GET_ITEM(pair, 0), token)) return false;
    auto& entry = entries.emplace_back(std::string(token), Value{});
    if (!load_value(PyTuple_GET_ITEM(pair, 1), convert, entry.second)) return false;
  }
  out = std::move(entries);
  return true;
}

template <class Item>
bool load_sequence(pybind11::handle src, bool convert, std::vector<Item>& out) {
  pybind11::object items = owned_items(src);
  if (!items) return false;
  const Py_ssize_t size = PyTuple_GET_SIZE(items.ptr());
  std::vector<Item> values(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i)
    if (!load_value(PyTuple_GET_ITEM(items.ptr(), i), convert, values[static_cast<std::size_t>(i)])) return false;
  out = std::move(values);
  return true;
}

template <class T>
bool load_value(pybind11::handle src, bool convert, T& out) {
  if constexpr (is_keyed_values<T>::value) {
    return load_keyed_values(src, convert, out);
  } else if constexpr (is_vector<T>::value) {
    return load_sequence(src, convert, out);
  } else {
    pybind11::detail::make_caster<T> caster;
    if (!caster.load(src, convert)) return false;
    out = pybind11::detail::cast_op<T&&>(std::move(caster));
    return true;
  }
}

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
};

template <class Item>
struct type_caster<vantrel::Sequence<Item>> {
  PYBIND11_TYPE_CASTER(vantrel::Sequence<Item>, const_name("list[") + make_caster<Item>::name + const_name("]"));
  bool load(handle src, bool convert) { return vantrel::load_sequence(src, convert, value.items); }
};

template <class Value>
struct type_caster<vantrel::TermDict<Value>> {
  PYBIND11_TYPE_CASTER(vantrel::TermDict<Value>, const_name("dict[str, ") + make_caster<Value>::name + const_name("]"));
  bool load(handle src, bool convert) { return vantrel::load_keyed_values(src, convert, value.entries); }
};

}  // namespace pybind11::detail
