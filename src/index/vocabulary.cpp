/*
 * Gives each distinct token the next free id, appending its bytes to arena_ and recording it in a
 * linearly probed hash table. Interning finds a slot first and adds only if that slot is empty;
 * growth moves slots but never changes an id.
 */
#include "index/vocabulary.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace vantrel {

Vocabulary::Vocabulary() : slots_(16, Slot{0, 0, kNoTerm}), mask_(15) {}

std::optional<TermId> Vocabulary::find(std::string_view token) const {
  const Slot& s = slots_[slot_for(token, key_of(token))];
  if (s.id == kNoTerm) return std::nullopt;
  return s.id;
}

TermId Vocabulary::add(std::size_t slot, std::string_view token, const Key& key) {
  if (size() >= kNoTerm - 1) throw std::length_error("vocabulary holds too many terms");
  const auto id = static_cast<TermId>(size());
  arena_.append(token);
  key_begin_.push_back(arena_.size());
  slots_[slot] = Slot{key.prefix, check_of(key.hash, token.size()), id};
  // With 16 slots the twelfth term triggers growth (48 > 45), so an empty slot is always left to
  // end a probe.
  if (too_full(size(), mask_)) grow();
  return id;
}

void Vocabulary::intern_all(std::span<const std::string_view> tokens, std::vector<Key>& keys,
                            std::vector<TermId>& ids) {
  keys.resize(tokens.size());
  ids.resize(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    keys[i] = key_of(tokens[i]);
    prefetch(keys[i]);
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) ids[i] = intern(tokens[i], keys[i]);
}

void Vocabulary::reserve(std::size_t terms, std::size_t bytes) {
  arena_.reserve(bytes);
  key_begin_.reserve(terms + 1);
  while (too_full(terms, mask_)) grow();
}

void Vocabulary::grow() {
  std::vector<Slot> old(2 * slots_.size(), Slot{0, 0, kNoTerm});
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.id == kNoTerm) continue;
    // A slot keeps only part of the hash, so it is computed again from the arena; the terms are
    // distinct, so no keys are compared.
    std::size_t slot = key_of(term(s.id)).hash & mask_;
    while (slots_[slot].id != kNoTerm) slot = (slot + 1) & mask_;
    slots_[slot] = s;
  }
}

}  // namespace vantrel
