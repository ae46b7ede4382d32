#pragma once
/// Splits text into words by one of two rules, each exactly a Python expression:
///   unicode: re.findall(r"\w+", text.casefold())
///   ascii:   re.findall(r"[a-z0-9]+", text.lower())
/// Both map each character on its own (casefold has no context, and the one
/// context of lower, a final capital sigma, only chooses between two
/// characters that [a-z0-9] does not match), so a rule is a table from a
/// character to the word characters it becomes, with separators between.
/// The tables are made at build time from the interpreter's own str and re.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantrel {

enum class WordRule : std::uint8_t { unicode, ascii };

// How a text's characters are stored: Python's str kinds, or UTF-8 bytes.
enum class TextKind : std::uint8_t { utf8 = 0, latin1 = 1, ucs2 = 2, ucs4 = 4 };

struct TextRef {
  const void* data = nullptr;
  std::size_t length = 0;  // in code units
  TextKind kind = TextKind::utf8;
};

// The words read so far and the word being read at the end. Bytes are
// written after asking for room once for a stretch of them; a word handed
// out stays in place until drop_taken(), and 8 readable bytes start it.
class WordBuffer {
 public:
  // Room for `bytes` more bytes, and 8 after them: where they go.
  char* room(std::size_t bytes) {
    if (size_ + bytes + 8 > bytes_.size()) bytes_.resize(2 * bytes_.size() + bytes + 64);
    return bytes_.data() + size_;
  }
  // Bytes written from room() are held up to `end`; the word being read
  // starts at `word_begin`.
  void hold_until(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.data()); }
  void hold_until(const char* end, const char* word_begin) {
    hold_until(end);
    start_ = static_cast<std::size_t>(word_begin - bytes_.data());
  }
  void push(char byte) { bytes_[size_++] = byte; }
  bool empty() const { return size_ == start_; }
  const char* word_begin() const { return bytes_.data() + start_; }
  std::string_view take() {
    const std::string_view word(bytes_.data() + start_, size_ - start_);
    start_ = size_;
    return word;
  }
  // Every word taken since the last drop_taken() lies here, in order (with
  // other bytes between some of them).
  const char* words() const { return bytes_.data(); }
  // Forgets the words taken; the word being read moves to the front.
  void drop_taken() {
    std::memmove(bytes_.data(), bytes_.data() + start_, size_ - start_);
    size_ -= start_;
    start_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

// Calls word(std::string_view) with every word of text, in order, as UTF-8,
// each taken from `scratch`; calls rest() now and then between words, when
// it may call scratch.drop_taken(). Returns false, having stopped, where
// UTF-8 text is not valid UTF-8 (as Python's strict decoder judges it).
template <class Word, class Rest>
bool split_words(const TextRef& text, WordRule rule, WordBuffer& scratch, Word&& word, Rest&& rest);

namespace detail {

struct RuleTables {
  const std::uint16_t* stage1;
  const std::uint16_t* stage2;
  const std::uint32_t* record_begin;
  const char32_t* items;
  const unsigned char* ascii;  // the byte an ASCII character becomes, 0 for a separator
};

const RuleTables& tables_of(WordRule rule);

inline void append_utf8(WordBuffer& out, char32_t c) {
  if (c < 0x80) {
    out.push(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push(static_cast<char>(0xC0 | (c >> 6)));
    out.push(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push(static_cast<char>(0xE0 | (c >> 12)));
    out.push(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push(static_cast<char>(0xF0 | (c >> 18)));
    out.push(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes the code point starting at text[at], or returns false for a
// sequence Python's strict UTF-8 decoder refuses (overlong forms,
// surrogates, values past U+10FFFF, cut sequences).
inline bool decode_utf8(const unsigned char* text, std::size_t length, std::size_t& at, char32_t& out) {
  const unsigned char lead = text[at];
  std::size_t extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0xC2) {
    return false;  // a continuation byte, or an overlong two-byte lead
  } else if (lead < 0xE0) {
    extra = 1, c = lead & 0x1Fu, least = 0x80;
  } else if (lead < 0xF0) {
    extra = 2, c = lead & 0x0Fu, least = 0x800;
  } else if (lead < 0xF5) {
    extra = 3, c = lead & 0x07u, least = 0x10000;
  } else {
    return false;
  }
  if (length - at <= extra) return false;
  for (std::size_t i = 1; i <= extra; ++i) {
    const unsigned char next = text[at + i];
    if ((next & 0xC0u) != 0x80u) return false;
    c = (c << 6) | (next & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  at += extra + 1;
  out = c;
  return true;
}

// Runs one character past ASCII through the rule: its word characters
// are appended to `current`, and a separator hands the word so far to `word`.
// Out of line, so that the ASCII loops stay small.
template <class Word>
[[gnu::noinline]] void step_beyond_ascii(const RuleTables& t, char32_t c, WordBuffer& current, Word& word) {
  current.room(12);  // at most 3 characters of 4 bytes
  // Records 0 and 1 (a separator, the character as it is) hold no items.
  const std::uint16_t record = t.stage2[(std::size_t{t.stage1[c >> 8]} << 8) | (c & 0xFFu)];
  if (record == 1) {
    append_utf8(current, c);
  } else if (record == 0) {
    if (!current.empty()) word(current.take());
  } else {
    for (std::uint32_t i = t.record_begin[record]; i < t.record_begin[record + 1]; ++i) {
      if (t.items[i])
        append_utf8(current, t.items[i]);
      else if (!current.empty())
        word(current.take());
    }
  }
}

template <TextKind kind>
using Unit = std::conditional_t<kind == TextKind::ucs4, std::uint32_t,
                                std::conditional_t<kind == TextKind::ucs2, std::uint16_t, unsigned char>>;

// Reads the character past ASCII at units[at], moving at past it; false
// where UTF-8 is invalid.
template <TextKind kind>
bool read_beyond_ascii(const Unit<kind>* units, std::size_t length, std::size_t& at, char32_t& c) {
  if constexpr (kind == TextKind::utf8) {
    return decode_utf8(units, length, at, c);
  } else {
    c = units[at++];
    return true;
  }
}

// A stretch of ASCII characters up to the next one beyond ASCII (or
// `stretch_end`), read through a local cursor: stores to the buffer's bytes
// may alias its own fields, which would otherwise be reloaded after every byte.
template <TextKind kind, class Word>
std::size_t split_ascii(const unsigned char* ascii, const Unit<kind>* units, std::size_t at, std::size_t stretch_end,
                        WordBuffer& current, Word& word) {
  char* out = current.room(stretch_end - at);  // one byte per ASCII character
  for (; at < stretch_end && units[at] < 0x80; ++at) {
    if (const unsigned char b = ascii[units[at]]) {
      *out++ = static_cast<char>(b);
    } else if (out != current.word_begin()) {
      current.hold_until(out);
      word(current.take());
      out = current.room(0);
    }
  }
  current.hold_until(out);
  return at;
}

constexpr std::size_t kBlock = 64;

// The next 64 characters when all are ASCII, read without a branch per
// character: each one's byte (0 for a separator) lands at its own place,
// the word characters' places are marked in a 64-bit mask, and the words
// are then the runs of marks. False, having handed out no word, when a
// character is beyond ASCII.
template <TextKind kind, class Word>
bool split_ascii_block(const unsigned char* ascii, const Unit<kind>* units, WordBuffer& current, Word& word) {
  char* const out = current.room(kBlock);
  std::uint64_t marks = 0;
  Unit<kind> beyond = 0;
  for (std::size_t j = 0; j < kBlock; ++j) {
    const Unit<kind> c = units[j];
    beyond = static_cast<Unit<kind>>(beyond | c);
    const unsigned char b = ascii[c & 0x7F];
    out[j] = static_cast<char>(b);
    marks |= std::uint64_t{b != 0} << j;
  }
  if (beyond >= 0x80) return false;
  const char* begin = current.empty() ? nullptr : current.word_begin();  // of a word that runs on
  for (std::size_t j = 0; j < kBlock;) {
    if (!begin) {
      if ((marks >> j) == 0) break;
      j += static_cast<std::size_t>(std::countr_zero(marks >> j));
      begin = out + j;
    }
    const std::uint64_t rest = ~marks >> j;
    if (rest == 0) break;  // the word runs on into the next characters
    j += static_cast<std::size_t>(std::countr_zero(rest));
    word(std::string_view(begin, static_cast<std::size_t>(out + j - begin)));
    begin = nullptr;
  }
  current.hold_until(out + kBlock, begin ? begin : out + kBlock);
  return true;
}

template <TextKind kind, class Word, class Rest>
bool split_units(const RuleTables& t, const Unit<kind>* units, std::size_t length, WordBuffer& current, Word& word,
                 Rest& rest) {
  for (std::size_t at = 0; at < length;) {
    rest();
    if (length - at >= kBlock && split_ascii_block<kind>(t.ascii, units + at, current, word)) {
      at += kBlock;
      continue;
    }
    const std::size_t stretch_end = length - at >= kBlock ? at + kBlock : length;
    while (at < stretch_end) {
      at = split_ascii<kind>(t.ascii, units, at, stretch_end, current, word);
      if (at == stretch_end) break;
      char32_t c = 0;
      if (!read_beyond_ascii<kind>(units, length, at, c)) return false;
      step_beyond_ascii(t, c, current, word);
    }
  }
  return true;
}

}  // namespace detail

template <class Word, class Rest>
bool split_words(const TextRef& text, WordRule rule, WordBuffer& scratch, Word&& word, Rest&& rest) {
  const detail::RuleTables& t = detail::tables_of(rule);
  scratch.take();
  bool valid = true;
  switch (text.kind) {
    case TextKind::latin1:
      detail::split_units<TextKind::latin1>(t, static_cast<const unsigned char*>(text.data), text.length, scratch, word,
                                            rest);
      break;
    case TextKind::ucs2:
      detail::split_units<TextKind::ucs2>(t, static_cast<const std::uint16_t*>(text.data), text.length, scratch, word,
                                          rest);
      break;
    case TextKind::ucs4:
      detail::split_units<TextKind::ucs4>(t, static_cast<const std::uint32_t*>(text.data), text.length, scratch, word,
                                          rest);
      break;
    case TextKind::utf8:
      valid = detail::split_units<TextKind::utf8>(t, static_cast<const unsigned char*>(text.data), text.length, scratch,
                                                  word, rest);
      break;
  }
  if (!valid) return false;
  if (!scratch.empty()) word(scratch.take());
  return true;
}

}  // namespace vantrel
