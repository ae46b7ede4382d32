#include "index/vocabulary.h"

#include <functional>
#include <limits>
#include <stdexcept>

namespace vantrel {

Vocabulary::Vocabulary() : slots_(16, kEmpty), mask_(15) {}

std::uint64_t Vocabulary::hash(std::string_view token) {
  // Mixed once more so that both the low (slot) and high (tag) bits spread.
  std::uint64_t h = std::hash<std::string_view>{}(token);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// The slot holding `token`, or the empty slot where it would go.
std::size_t Vocabulary::slot_for(std::string_view token, std::uint64_t h) const {
  const std::uint64_t tag = h & ~std::uint64_t{0xffffffff};
  for (std::size_t slot = h & mask_;; slot = (slot + 1) & mask_) {
    const std::uint64_t e = slots_[slot];
    if (e == kEmpty) return slot;
    if ((e & ~std::uint64_t{0xffffffff}) == tag && term(static_cast<TermId>(e)) == token) return slot;
  }
}

std::optional<TermId> Vocabulary::find(std::string_view token) const {
  const std::uint64_t e = slots_[slot_for(token, hash(token))];
  if (e == kEmpty) return std::nullopt;
  return static_cast<TermId>(e);
}

TermId Vocabulary::intern(std::string_view token) {
  const std::uint64_t h = hash(token);
  std::size_t slot = slot_for(token, h);
  if (slots_[slot] != kEmpty) return static_cast<TermId>(slots_[slot]);
  // Ids are 32-bit and the all-ones id is reserved so no entry equals kEmpty.
  if (size() >= std::numeric_limits<TermId>::max() - 1) throw std::length_error("vocabulary holds too many terms");
  const auto id = static_cast<TermId>(size());
  arena_.append(token);
  key_begin_.push_back(arena_.size());
  slots_[slot] = entry(h, id);
  if (2 * size() > mask_) grow();
  return id;
}

void Vocabulary::grow() {
  std::vector<std::uint64_t> old(2 * slots_.size(), kEmpty);
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (std::uint64_t e : old) {
    if (e == kEmpty) continue;
    const std::uint64_t h = hash(term(static_cast<TermId>(e)));
    std::size_t slot = h & mask_;
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask_;
    slots_[slot] = entry(h, static_cast<TermId>(e));
  }
}

}  // namespace vantrel
