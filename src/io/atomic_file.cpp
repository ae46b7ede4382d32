#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <utility>

namespace py = pybind11;
using namespace pybind11::literals;

namespace vantrel {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

[[noreturn]] void raise_os_error(const std::string& path) {
  const int error = errno;
  py::object name = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name ? name.ptr() : nullptr);
  throw py::error_already_set();
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

struct Target {
  Descriptor fd;
  bool created = false;  // the file did not exist before this call
};

// The file open(path, "wb") writes to, opened without emptying it. The
// flags are open()'s but O_TRUNC, so every failure is open()'s own.
Target open_target(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  Target target{Descriptor(open_retrying(path.c_str(), flags | O_EXCL, 0666)), true};
  if (!target.fd) {
    // It exists (or cannot be made): open it as open() would, following links.
    target = {Descriptor(open_retrying(path.c_str(), flags, 0666)), false};
    if (!target.fd) raise_os_error(path);
  }
  return target;
}

// The folder holding the file behind `path` and the file's name in it, when
// that name still leads to the opened file.
struct Place {
  Descriptor folder;
  std::string name;
};

std::optional<Place> place_of(const std::string& path, const struct stat& opened) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  const std::string full(resolved.get());
  const std::size_t slash = full.rfind('/');
  if (slash == std::string::npos || slash + 1 == full.size()) return std::nullopt;
  Place place{
      Descriptor(open_retrying(slash == 0 ? "/" : full.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      full.substr(slash + 1)};
  struct stat found{};
  if (!place.folder || ::fstatat(place.folder.get(), place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
      found.st_dev != opened.st_dev || found.st_ino != opened.st_ino)
    return std::nullopt;
  return place;
}

// ".<name>.<12 hex digits>.tmp", the name cut (at a character boundary) so
// that the whole stays within the folder's limit on name length.
std::string temporary_name(const std::string& name, int folder) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string suffix = ".";
  std::random_device random;
  for (int i = 0; i < 12; ++i) suffix += hex[random() & 15];
  suffix += ".tmp";
  long limit = ::fpathconf(folder, _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const std::size_t room = static_cast<std::size_t>(limit) - suffix.size() - 1;
  std::size_t keep = std::min(name.size(), room);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + suffix;
}

void sync_or_raise(int fd, const std::string& path) {
  if (::fsync(fd) != 0) raise_os_error(path);
}

// Calls fill with a file object over fd that does not own it, then flushes.
void fill_descriptor(int fd, const std::function<void(const py::object&)>& fill) {
  py::object file = py::module_::import("builtins").attr("open")(fd, "wb", "closefd"_a = false);
  try {
    fill(file);
  } catch (...) {
    try {
      file.attr("close")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
  file.attr("close")();
}

void write_in_place(const Target& target, const struct stat& opened, const std::string& path,
                    const std::function<void(const py::object&)>& fill) {
  if (S_ISREG(opened.st_mode) && ::ftruncate(target.fd.get(), 0) != 0) raise_os_error(path);
  fill_descriptor(target.fd.get(), fill);
  if (S_ISREG(opened.st_mode)) sync_or_raise(target.fd.get(), path);
}

// Writes a temporary file in the folder and renames it over the target;
// false (nothing changed) when no temporary file can be made there.
bool replace_through_temporary(const Place& place, const struct stat& opened, const std::string& path,
                               const std::function<void(const py::object&)>& fill) {
  const int folder = place.folder.get();
  const std::string temporary = temporary_name(place.name, folder);
  Descriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return false;
  try {
    // Owner first: changing it clears set-id bits that the mode then restores.
    if (opened.st_uid != ::geteuid() || opened.st_gid != ::getegid()) {
      // Only a privileged process may give a file away; otherwise it stays ours.
      if (::fchown(file.get(), opened.st_uid, opened.st_gid) != 0) errno = 0;
    }
    if (::fchmod(file.get(), opened.st_mode & 07777) != 0) raise_os_error(path);
    fill_descriptor(file.get(), fill);
    sync_or_raise(file.get(), path);
    if (::renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0) raise_os_error(path);
  } catch (...) {
    ::unlinkat(folder, temporary.c_str(), 0);
    throw;
  }
  sync_or_raise(folder, path);
  return true;
}

}  // namespace

void write_file_atomically(const std::string& path, const std::function<void(const py::object& file)>& fill) {
  Target target = open_target(path);
  try {
    struct stat opened{};
    if (::fstat(target.fd.get(), &opened) != 0) raise_os_error(path);
    std::optional<Place> place;
    if (S_ISREG(opened.st_mode) && opened.st_nlink == 1) place = place_of(path, opened);
    if (!place || !replace_through_temporary(*place, opened, path, fill)) write_in_place(target, opened, path, fill);
  } catch (...) {
    if (target.created) ::unlink(path.c_str());
    throw;
  }
}

}  // namespace vantrel
