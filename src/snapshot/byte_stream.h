#pragma once
// Little-endian fixed-width fields, LEB128 varints (seven bits a byte, low
// groups first, high bit set on every byte but the last) and streams of u32,
// written into a growing buffer and read back from a span with every length
// checked first.
//
// A stream of n u32 (n known from context) is ceil(n / 4) control bytes, then
// the data bytes. Each value is stored in its shortest 1 to 4 little-endian
// bytes; value i's byte count minus one is the 2-bit field at bit 2 * (i % 4)
// of control byte i / 4. Unlike a varint, a value's length is known before
// its bytes are read, so neither writing nor reading branches on it.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantrel {

namespace varint_detail {

// Writes v at `at`; returns the byte after it.
inline unsigned char* put(unsigned char* at, std::uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<unsigned char>(v | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<unsigned char>(v);
  return at;
}

}  // namespace varint_detail

class ByteWriter {
 public:
  // Storage the caller owns: resize(capacity) returns the start of a block of
  // at least that many bytes that keeps the bytes written so far.
  using Resize = std::function<unsigned char*(std::size_t capacity)>;

  // Writes into memory of its own.
  ByteWriter() = default;
  explicit ByteWriter(Resize resize) : resize_(std::move(resize)) {}
  ByteWriter(ByteWriter&& other) noexcept
      : resize_(std::move(other.resize_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;
  ~ByteWriter() {
    if (!resize_) std::free(data_);
  }

  void u8(std::uint8_t v) { fixed(v); }
  void u32(std::uint32_t v) { fixed(v); }
  void u64(std::uint64_t v) { fixed(v); }
  void f64(double v) { fixed(std::bit_cast<std::uint64_t>(v)); }
  void varint(std::uint64_t v) { size_ = end_of(varint_detail::put(room(10), v)); }
  void bytes(std::string_view data) {
    if (!data.empty()) std::memcpy(room(data.size()), data.data(), data.size());
    size_ += data.size();
  }

  void u32s(std::span<const std::uint32_t> values) {
    u32s(values.size(), [values](std::size_t i) { return values[i]; });
  }
  // The n values value_at(0), value_at(1), ..., as one stream.
  template <class ValueAt>
  void u32s(std::size_t n, ValueAt value_at) {
    stream(n, value_at);
  }
  // Strictly ascending values as a stream of the first, then each gap minus one.
  void ascending(std::span<const std::uint32_t> values) {
    stream(values.size(), [values](std::size_t i) { return i == 0 ? values[0] : values[i] - values[i - 1] - 1; });
  }
  void f64s(std::span<const double> values) {
    if constexpr (std::endian::native == std::endian::little) {
      bytes(std::string_view(reinterpret_cast<const char*>(values.data()), values.size_bytes()));
    } else {
      for (double v : values) f64(v);
    }
  }

  // Overwrites a field written earlier (one known only at the end).
  void patch_u64(std::size_t offset, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) data_[offset + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  std::span<const unsigned char> written() const { return {data_, size_}; }

 private:
  template <class Int>
  void fixed(Int v) {
    unsigned char* at = room(sizeof(Int));
    for (std::size_t i = 0; i < sizeof(Int); ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
    size_ += sizeof(Int);
  }
  // The stream of value(0), ..., value(n - 1).
  template <class Value>
  void stream(std::size_t n, Value value) {
    const std::size_t control_bytes = (n + 3) / 4;
    unsigned char* control = room(control_bytes + 4 * n);
    unsigned char* data = control + control_bytes;
    // Each value is stored as all four bytes; the next one overwrites the surplus.
    auto put = [&data](std::uint32_t v) {
      const unsigned key = unsigned{v > 0xffu} + unsigned{v > 0xffffu} + unsigned{v > 0xffffffu};
      store_u32(data, v);
      data += key + 1;
      return key;
    };
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const unsigned k0 = put(value(i)), k1 = put(value(i + 1)), k2 = put(value(i + 2)), k3 = put(value(i + 3));
      *control++ = static_cast<unsigned char>(k0 | k1 << 2 | k2 << 4 | k3 << 6);
    }
    if (i < n) {
      unsigned keys = 0;
      for (unsigned shift = 0; i < n; ++i, shift += 2) keys |= put(value(i)) << shift;
      *control = static_cast<unsigned char>(keys);
    }
    size_ = end_of(data);
  }
  static void store_u32(unsigned char* at, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, &v, 4);
    } else {
      for (std::size_t i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
    }
  }
  // Room for `most` more bytes, left unfilled; large buffers grow by
  // realloc, which moves pages instead of copying them.
  unsigned char* room(std::size_t most) {
    if (capacity_ - size_ < most) {
      const std::size_t want = std::max(2 * capacity_, size_ + most);
      if (resize_) {
        data_ = resize_(want);
      } else {
        void* grown = std::realloc(data_, want);
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<unsigned char*>(grown);
      }
      capacity_ = want;
    }
    return data_ + size_;
  }
  std::size_t end_of(const unsigned char* at) const { return static_cast<std::size_t>(at - data_); }

  Resize resize_;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads what ByteWriter wrote. Every failure is std::invalid_argument naming
// the field (`what`) and what is wrong with it.
class ByteReader {
 public:
  explicit ByteReader(std::span<const unsigned char> data) : at_(data.data()), end_(data.data() + data.size()) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }

  std::uint8_t u8(const char* what) { return fixed<std::uint8_t>(what); }
  std::uint32_t u32(const char* what) { return fixed<std::uint32_t>(what); }
  std::uint64_t u64(const char* what) { return fixed<std::uint64_t>(what); }
  double f64(const char* what) { return std::bit_cast<double>(fixed<std::uint64_t>(what)); }

  std::uint64_t varint(const char* what) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == end_) fail(what, "runs past the end of the data");
      const unsigned char byte = *at_++;
      if (shift == 63 && byte > 1) break;
      v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) return v;
    }
    fail(what, "is a varint longer than 64 bits");
  }
  std::uint32_t varint32(const char* what) {
    const std::uint64_t v = varint(what);
    if (v > UINT32_MAX) fail(what, "holds " + std::to_string(v) + ", more than 32 bits");
    return static_cast<std::uint32_t>(v);
  }
  // A count of items that take at least `min_bytes` each: refused when the
  // rest of the data could not hold them, before anything is allocated.
  std::size_t count(const char* what, std::size_t min_bytes) {
    const std::uint64_t n = varint(what);
    if (n > remaining() / min_bytes)
      fail(what, "says " + std::to_string(n) + " items but only " + std::to_string(remaining()) + " bytes remain");
    return static_cast<std::size_t>(n);
  }

  std::string_view bytes(std::size_t n, const char* what) {
    need(n, what);
    std::string_view out(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return out;
  }
  // Appends n doubles to `out`.
  void f64s(std::vector<double>& out, std::size_t n, const char* what) {
    if (n > remaining() / 8) fail(what, "needs " + std::to_string(n) + " doubles but fewer remain");
    const std::size_t first = out.size();
    out.resize(first + n);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + first, at_, 8 * n);
      at_ += 8 * n;
    } else {
      for (std::size_t i = 0; i < n; ++i) out[first + i] = f64(what);
    }
  }
  // Skips a stream of n u32, returning its bytes for another reader.
  std::span<const unsigned char> skip_u32s(std::size_t n, const char* what) {
    const std::span<const unsigned char> out(at_, stream_bytes(n, what));
    at_ += out.size();
    return out;
  }
  // Appends a stream of n u32 to `out`.
  void u32s(std::vector<std::uint32_t>& out, std::size_t n, const char* what) {
    const std::size_t control_bytes = (n + 3) / 4;
    const unsigned char* control = at_;
    const std::size_t data_bytes = stream_bytes(n, what) - control_bytes;
    const unsigned char* data = control + control_bytes;
    const unsigned char* const data_end = data + data_bytes;
    const std::size_t first = out.size();
    out.reserve(first + n);
    // The vector grows a chunk at a time, so that the zeros it writes are
    // still in the cache when the values overwrite them.
    for (std::size_t i = 0; i < n;) {
      const std::size_t end = std::min(n, i + kChunkValues);
      out.resize(first + end);
      std::uint32_t* values = out.data() + first;
      i += 4 * decode_groups(control + i / 4, (end - i) / 4, data, data_end, values + i);
      for (; i < end; ++i) {
        const unsigned key = key_of(control, i);
        std::uint32_t v = 0;
        for (unsigned b = 0; b <= key; ++b) v |= static_cast<std::uint32_t>(data[b]) << (8 * b);
        values[i] = v;
        data += key + 1;
      }
    }
    at_ = data_end;
  }

  [[noreturn]] static void fail(const char* what, const std::string& problem) {
    throw std::invalid_argument("damaged snapshot: " + std::string(what) + " " + problem);
  }

 private:
  void need(std::size_t n, const char* what) {
    if (n > remaining())
      fail(what, "needs " + std::to_string(n) + " bytes but only " + std::to_string(remaining()) + " remain");
  }
  template <class Int>
  Int fixed(const char* what) {
    need(sizeof(Int), what);
    Int v = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i) v |= static_cast<Int>(static_cast<Int>(at_[i]) << (8 * i));
    at_ += sizeof(Int);
    return v;
  }

  // The length of the stream of n u32 that starts here, checked to fit.
  std::size_t stream_bytes(std::size_t n, const char* what) {
    if (n > remaining())
      fail(what, "says " + std::to_string(n) + " values but only " + std::to_string(remaining()) + " bytes remain");
    const std::size_t control_bytes = (n + 3) / 4;
    // A value takes one byte plus its 2-bit field.
    std::size_t data_bytes = n + field_sum(at_, n / 4);
    for (std::size_t i = n / 4 * 4; i < n; ++i) data_bytes += key_of(at_, i);
    need(control_bytes + data_bytes, what);
    return control_bytes + data_bytes;
  }
  static unsigned key_of(const unsigned char* control, std::size_t i) { return (control[i / 4] >> (2 * (i % 4))) & 3u; }
  // The sum of every 2-bit field of `bytes` control bytes, eight bytes at a
  // time: fields added in pairs, then in fours (a byte holds at most 12),
  // then the eight bytes at once.
  static std::size_t field_sum(const unsigned char* control, std::size_t bytes) {
    std::size_t sum = 0;
    std::size_t j = 0;
    for (; j + 8 <= bytes; j += 8) {
      std::uint64_t word;
      std::memcpy(&word, control + j, 8);
      word = (word & 0x3333333333333333u) + (word >> 2 & 0x3333333333333333u);
      word = (word & 0x0f0f0f0f0f0f0f0fu) + (word >> 4 & 0x0f0f0f0f0f0f0f0fu);
      sum += static_cast<std::size_t>(word * 0x0101010101010101u >> 56);
    }
    for (; j < bytes; ++j) sum += kGroups.bytes[control[j]] - 4u;
    return sum;
  }
  // Decodes whole groups of four values, where the processor has a byte
  // shuffle, while a group's 16-byte load stays inside the data; returns how
  // many, with `data` after them. The value-by-value loop does the rest.
  static std::size_t decode_groups(const unsigned char* control, std::size_t groups, const unsigned char*& data,
                                   const unsigned char* data_end, std::uint32_t* values) {
#if defined(__x86_64__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) return decode_groups_by_shuffle(control, groups, data, data_end, values);
#endif
    return 0;
  }
#if defined(__x86_64__)
  __attribute__((target("ssse3"))) static std::size_t decode_groups_by_shuffle(const unsigned char* control,
                                                                               std::size_t groups,
                                                                               const unsigned char*& data,
                                                                               const unsigned char* data_end,
                                                                               std::uint32_t* values) {
    std::size_t g = 0;
    for (; g < groups && data_end - data >= 16; ++g) {
      const unsigned keys = control[g];
      const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
      const __m128i spread = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGroups.spread[keys].data()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4 * g), _mm_shuffle_epi8(packed, spread));
      data += kGroups.bytes[keys];
    }
    return g;
  }
#endif
  static constexpr std::size_t kChunkValues = std::size_t{1} << 14;  // a multiple of 4
  // For each control byte, the bytes its group takes and the byte shuffle
  // that moves them into four u32 (an index with the high bit set gives 0).
  struct GroupLayouts {
    std::array<std::array<unsigned char, 16>, 256> spread;
    std::array<unsigned char, 256> bytes;
  };
  static constexpr GroupLayouts kGroups = [] {
    GroupLayouts out{};
    for (unsigned c = 0; c < 256; ++c) {
      unsigned at = 0;
      for (unsigned j = 0; j < 4; ++j) {
        const unsigned length = (c >> (2 * j) & 3u) + 1;
        for (unsigned b = 0; b < 4; ++b)
          out.spread[c][4 * j + b] = static_cast<unsigned char>(b < length ? at + b : 0x80);
        at += length;
      }
      out.bytes[c] = static_cast<unsigned char>(at);
    }
    return out;
  }();

  const unsigned char* at_;
  const unsigned char* end_;
};

}  // namespace vantrel
