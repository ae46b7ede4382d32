#pragma once
// All file input and output goes through the interpreter: builtins.open and
// pickle. Files hold one pickled dict; reading refuses every global
// reference, so a file can only produce plain data.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

// Pickles `contents` to `path` through write_file_atomically, so a failure
// leaves an earlier file intact.
void write_pickled_dict(const std::string& path, const pybind11::dict& contents);

struct StoredDict {
  pybind11::dict contents;
  std::uint64_t file_bytes = 0;  // the file's size when it was opened (0 if it has none)
};

// Unpickles the one object in `path`, closes the file, and returns it as a
// dict (anything else is passed through the interpreter's dict()).
StoredDict read_pickled_dict(const std::string& path);

void save_corpus(const std::string& path, std::span<const std::string_view> corpus);
pybind11::list load_corpus(const std::string& path);

}  // namespace vantrel
