#pragma once
// Token bytes to dense term ids, in first-seen order. Keys live in one arena;
// each slot of the open-addressing table also holds the key's first eight
// bytes, its length and hash bits, so a lookup of a short token (most of
// them) touches one cache line and never the arena.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

using TermId = std::uint32_t;

class Vocabulary {
 public:
  Vocabulary();

  // What a lookup needs of a token besides its bytes: its first 8 bytes,
  // zero padded, and its hash.
  struct Key {
    std::uint64_t prefix;
    std::uint64_t hash;
  };
  static Key key_of(std::string_view token) { return key_from(token, prefix_of(token)); }
  // The same, for a token that at least 8 readable bytes start: the prefix
  // is then one load and a mask, with no branch on the length.
  static Key key_of_padded(std::string_view token) {
    const std::size_t n = token.size();
    const std::uint64_t mask = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    return key_from(token, load8(token.data()) & mask);
  }
  // Starts loading the slot where a token with this key is looked for.
  void prefetch(const Key& key) const { __builtin_prefetch(&slots_[key.hash & mask_]); }

  TermId intern(std::string_view token) { return intern(token, key_of(token)); }
  TermId intern(std::string_view token, const Key& key) {
    const std::size_t slot = slot_for(token, key);
    return slots_[slot].id != kNoTerm ? slots_[slot].id : add(slot, token, key);
  }
  // Interns tokens[i] into ids[i]: every slot is loaded before the first
  // lookup, so that the cache misses of a whole document overlap. keys is
  // scratch memory.
  void intern_all(std::span<const std::string_view> tokens, std::vector<Key>& keys, std::vector<TermId>& ids);
  std::optional<TermId> find(std::string_view token) const;
  std::string_view term(TermId id) const {
    return std::string_view(arena_.data() + key_begin_[id],
                            static_cast<std::size_t>(key_begin_[id + 1] - key_begin_[id]));
  }
  std::size_t size() const { return key_begin_.size() - 1; }
  // Room for `terms` terms of `bytes` bytes in all, interned without regrowing.
  void reserve(std::size_t terms, std::size_t bytes);

 private:
  struct Slot {
    std::uint64_t prefix;  // first 8 key bytes, zero padded
    std::uint32_t check;   // see check_of
    TermId id;             // kNoTerm when the slot is empty
  };
  static constexpr TermId kNoTerm = ~TermId{0};

  static constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ULL;
  // The high and low halves of one 128-bit product, folded: every input bit
  // reaches both the slot (low) and the check (high) bits.
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642fULL) * (b ^ 0xe7037ed1a0b428dbULL);
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }
  static Key key_from(std::string_view token, std::uint64_t prefix) {
    const char* p = token.data();
    const std::size_t n = token.size();
    if (n <= 8) return Key{prefix, mix(prefix ^ kSeed, n)};
    // 8-byte chunks, the last one overlapping the one before it
    std::uint64_t h = kSeed ^ n;
    for (std::size_t at = 0; at + 8 < n; at += 8) h = mix(h ^ load8(p + at), at);
    return Key{prefix, mix(h ^ load8(p + n - 8), n)};
  }
  static std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint32_t load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  // The first 8 key bytes, zero padded, read without a loop or a call.
  static std::uint64_t prefix_of(std::string_view token) {
    const char* p = token.data();
    const std::size_t n = token.size();
    if (n >= 8) return load8(p);
    if (n >= 4) return load4(p) | (std::uint64_t{load4(p + n - 4)} << (8 * (n - 4)));  // two overlapping halves
    if (n == 0) return 0;
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    return byte(0) | byte(n / 2) | byte(n - 1);
  }
  // 24 hash bits and the length (255 standing for any longer one).
  static std::uint32_t check_of(std::uint64_t h, std::size_t length) {
    return (static_cast<std::uint32_t>(h >> 32) & 0xffffff00u) |
           static_cast<std::uint32_t>(length < 255 ? length : 255);
  }
  // Equal checks and prefixes settle keys of up to 8 bytes; up to 16, the
  // last 8 bytes settle the rest (the check holds the length).
  bool holds(const Slot& slot, std::string_view token, const Key& key, std::uint32_t check) const {
    if (slot.check != check || slot.prefix != key.prefix) return false;
    const std::size_t n = token.size();
    if (n <= 8) return true;
    if (n <= 16) return load8(arena_.data() + key_begin_[slot.id] + n - 8) == load8(token.data() + n - 8);
    return term(slot.id) == token;
  }
  // The slot holding `token`, or the empty slot where it would go.
  std::size_t slot_for(std::string_view token, const Key& key) const {
    const std::uint32_t check = check_of(key.hash, token.size());
    for (std::size_t slot = key.hash & mask_;; slot = (slot + 1) & mask_) {
      const Slot& s = slots_[slot];
      if (s.id == kNoTerm || holds(s, token, key, check)) return slot;
    }
  }
  // Past 3/4 full, the table grows: a smaller table misses the cache less
  // often, which outweighs its longer probes (measured on 350,000 terms).
  static bool too_full(std::size_t terms, std::size_t mask) { return 4 * terms > 3 * mask; }
  // Stores a new token in the empty slot `slot`: its id.
  TermId add(std::size_t slot, std::string_view token, const Key& key);
  void grow();

  std::string arena_;
  std::vector<std::uint64_t> key_begin_{0};
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace vantrel
