#pragma once
// Snapshots: a model's whole state as one self-checking byte string, read
// back exactly as it was. The layout is described in snapshot.cpp.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "index/corpus_index.h"
#include "snapshot/byte_stream.h"

namespace vantrel {

class Base;

inline constexpr std::uint32_t kSnapshotVersion = 1;

// CRC-32 with zlib's polynomial, supplied by the caller so that the core
// needs no compression library of its own.
using Crc32 = std::function<std::uint32_t(std::span<const unsigned char>)>;

// The class of a core object: its position in registration order
// (Base, TFIDF, BM25, BM11, BM15, BM25L, BM25Plus, BM25T) and its name.
std::uint8_t model_kind(const Base& model);
std::string_view model_kind_name(std::uint8_t kind);

// Writes the snapshot of `model` into `out`. `class_name` names the Python
// class that loading should re-create, or is empty for the module's own class.
void write_snapshot(Base& model, std::string_view class_name, const Crc32& crc32, ByteWriter& out);

// A model's state read from a snapshot, installed in one step.
struct DecodedModel {
  using ParamValue = std::variant<double, std::uint32_t, TermTable<double>>;

  std::uint8_t kind = 0;
  CorpusIndex index;
  std::vector<ParamValue> params;  // in the class's parameter order
};

// The marker, version and body length come first, then the body, then a
// checksum: this many bytes besides the body.
inline constexpr std::size_t kSnapshotFrameBytes = 24;

// The whole length of the snapshot that `data` starts with, as its header
// announces it; reads no more than the first kSnapshotFrameBytes. Throws
// std::invalid_argument for data that does not start with a snapshot's
// header this version can read.
std::uint64_t snapshot_length(std::span<const unsigned char> data);

// A snapshot whose frame (marker, version, lengths, class) has been checked;
// the checksum is compared separately, so that it can be computed while the
// body is decoded. Failures throw std::invalid_argument saying what is wrong.
class SnapshotView {
 public:
  static SnapshotView open(std::span<const unsigned char> data);

  std::uint8_t kind() const { return kind_; }
  std::string_view class_name() const { return class_name_; }
  // The bytes the stored checksum covers, and whether it is `computed`.
  std::span<const unsigned char> checked() const { return checked_; }
  bool checksum_matches(std::uint32_t computed) const { return computed == stored_checksum_; }

  // Decodes and checks the whole body; touches no model, so any thread may run it.
  DecodedModel decode() const;

 private:
  std::span<const unsigned char> checked_;
  std::span<const unsigned char> body_;  // after the class
  std::uint32_t stored_checksum_ = 0;
  std::uint8_t kind_ = 0;
  std::string_view class_name_;
};

// Replaces every field of `model`, which must be of the decoded class.
void install(DecodedModel&& decoded, Base& model);

}  // namespace vantrel
