#pragma once
// A table keyed by term id that remembers insertion order, so the dicts built
// from it read back in the order the terms were first stored.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "index/vocabulary.h"

namespace vantrel {

template <class Value>
class TermTable {
 public:
  const Value* find(TermId term) const {
    if (term >= slot_.size() || slot_[term] == 0) return nullptr;
    return &values_[slot_[term] - 1];
  }
  Value* find(TermId term) { return const_cast<Value*>(static_cast<const TermTable&>(*this).find(term)); }

  // Replaces the value of a present term in place; appends a new one.
  Value& insert_or_assign(TermId term, Value value) {
    if (Value* present = find(term)) return *present = std::move(value);
    if (term >= slot_.size()) slot_.resize(static_cast<std::size_t>(term) + 1, 0);
    keys_.push_back(term);
    values_.push_back(std::move(value));
    slot_[term] = static_cast<std::uint32_t>(keys_.size());
    return values_.back();
  }
  Value& find_or_insert(TermId term, Value value) {
    if (Value* present = find(term)) return *present;
    return insert_or_assign(term, std::move(value));
  }

  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  std::span<const TermId> keys() const { return keys_; }
  std::span<const Value> values() const { return values_; }
  std::span<Value> values() { return values_; }
  void reserve(std::size_t n) {
    keys_.reserve(n);
    values_.reserve(n);
  }

  // Keeps the entries for which keep(term, value) holds, in their order, and
  // gives back the memory of the others.
  template <class Keep>
  void retain(Keep keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (!keep(keys_[i], std::as_const(values_[i]))) {
        slot_[keys_[i]] = 0;
        continue;
      }
      if (kept != i) {
        keys_[kept] = keys_[i];
        values_[kept] = std::move(values_[i]);
      }
      slot_[keys_[kept]] = static_cast<std::uint32_t>(kept + 1);
      ++kept;
    }
    keys_.resize(kept);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(kept), values_.end());
    keys_.shrink_to_fit();
    values_.shrink_to_fit();
  }

  // The same entries keyed by the ids `to` gives their tokens.
  TermTable rekeyed(const Vocabulary& from, Vocabulary& to) const {
    TermTable out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.insert_or_assign(to.intern(from.term(keys_[i])), values_[i]);
    return out;
  }

 private:
  std::vector<TermId> keys_;
  std::vector<Value> values_;
  std::vector<std::uint32_t> slot_;  // term id -> position + 1; 0 when absent
};

}  // namespace vantrel
