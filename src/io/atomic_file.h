#pragma once
// Writing a whole file so that a failure or a power loss leaves the earlier
// file or the new one, never a mix, at exactly the file that
// `open(path, "wb")` would write.

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace vantrel {

// Opens `path` as `open(path, "wb")` would (raising the same OSError
// subclass where that fails), then calls `fill` with a binary file object
// and makes its contents the file's. A regular file with a single link is
// replaced through a temporary file beside it that is flushed to disk and
// renamed over it, keeping its mode (and owner where permitted); the folder
// is flushed after. Another regular file (several links, or a folder where
// no temporary file can be made) is rewritten in place once its new
// contents are complete and proven to fit, so that a failure leaves it as
// it was. Anything else (a FIFO, a device) is written as open() would. A
// file this call created is removed again when the call fails. Blocking
// calls run without the interpreter lock, and signal handlers run when they
// are interrupted. `fill` must not close the file.
void write_file_atomically(const std::string& path, const std::function<void(const pybind11::object& file)>& fill);

}  // namespace vantrel
