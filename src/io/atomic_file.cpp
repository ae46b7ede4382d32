#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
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

// Runs a system call that may block (opening a FIFO, flushing to disk)
// without the interpreter lock, so that other threads (a FIFO's reader among
// them) run meanwhile. Interrupted, it runs the signal handlers, letting an
// exception they raise through, and tries again. Returns the call's result,
// errno set as the call left it.
template <class Call>
auto blocking(Call call) {
  for (;;) {
    int error = 0;
    decltype(call()) result{};
    {
      const py::gil_scoped_release unlocked;
      result = call();
      error = errno;
    }
    if (result != -1 || error != EINTR) {
      errno = error;
      return result;
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// A file's name in an opened folder.
struct Place {
  Descriptor folder;
  std::string name;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `folder` is the opened file itself (not a link to it).
bool names_file(const Place& place, const struct stat& opened) {
  struct stat found{};
  return ::fstatat(place.folder.get(), place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(found, opened);
}

// A folder held by a descriptor that serves only as the base of names in
// it: opening one takes no more permissions than looking a name up in it.
Descriptor open_folder(const std::string& folder) {
  return Descriptor(blocking([&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

// The folder that `path` names its last component in, opened, and that
// component; none for a path ending in "/", "." or "..". The folder is
// looked up as open(path) would look it up, and fails as that would.
std::optional<Place> entry_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  Descriptor folder = open_folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  if (!folder) raise_os_error(path);
  return Place{std::move(folder), std::move(name)};
}

struct Target {
  Descriptor fd;
  bool created = false;        // the file did not exist before this call
  std::optional<Place> entry;  // where `path` led when the file was opened
};

// The file open(path, "wb") writes to, opened without emptying it. The
// flags are open()'s but O_TRUNC, so every failure is open()'s own. The last
// component is opened in its folder, opened first: a file this call creates
// is then removed by that name, wherever the folder has moved meanwhile.
Target open_target(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  Target target{Descriptor(), true, entry_of(path)};
  auto open_with = [&](int more_flags) {
    const Place* entry = target.entry ? &*target.entry : nullptr;
    return Descriptor(blocking([&] {
      return entry ? ::openat(entry->folder.get(), entry->name.c_str(), flags | more_flags, 0666)
                   : ::open(path.c_str(), flags | more_flags, 0666);
    }));
  };
  target.fd = open_with(O_EXCL);
  if (!target.fd) {
    // It exists (or cannot be made): open it as open() would, following links.
    target.created = false;
    target.fd = open_with(0);
    if (!target.fd) raise_os_error(path);
  }
  return target;
}

// The folder holding the file behind `path` and the file's name in it, found
// through its resolved path, when that name still leads to the opened file.
std::optional<Place> resolved_place(const std::string& path, const struct stat& opened) {
  std::unique_ptr<char, decltype(&std::free)> resolved(nullptr, &std::free);
  {
    const py::gil_scoped_release unlocked;
    resolved.reset(::realpath(path.c_str(), nullptr));
  }
  if (!resolved) return std::nullopt;
  const std::string full(resolved.get());
  const std::size_t slash = full.rfind('/');
  if (slash == std::string::npos || slash + 1 == full.size()) return std::nullopt;
  Place place{open_folder(slash == 0 ? "/" : full.substr(0, slash)), full.substr(slash + 1)};
  if (!place.folder || !names_file(place, opened)) return std::nullopt;
  return place;
}

// Removes the file this call created, by its name in the folder it was made
// in, while that name still leads to it.
void remove_created(const Target& target) {
  struct stat opened{};
  if (target.entry && ::fstat(target.fd.get(), &opened) == 0 && names_file(*target.entry, opened))
    ::unlinkat(target.entry->folder.get(), target.entry->name.c_str(), 0);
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
  if (blocking([fd] { return ::fsync(fd); }) != 0) raise_os_error(path);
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

void write_at(int fd, std::span<const unsigned char> data, off_t offset, const std::string& path) {
  while (!data.empty()) {
    const ssize_t written = blocking([&] { return ::pwrite(fd, data.data(), data.size(), offset); });
    if (written < 0) raise_os_error(path);
    data = data.subspan(static_cast<std::size_t>(written));
    offset += written;
  }
}

void truncate_or_raise(int fd, off_t size, const std::string& path) {
  if (blocking([&] { return ::ftruncate(fd, size); }) != 0) raise_os_error(path);
}

// Rewrites a regular file through its descriptor, so that every name of it
// sees the new contents. The earlier contents change only once the new ones
// are complete (in memory) and proven to fit: within the file-size limit,
// and with the bytes past the earlier end written first, which takes the
// disk space the file grows by (the earlier blocks are overwritten where
// they are). A failure up to there leaves the earlier file as it was.
void rewrite_in_place(int fd, const struct stat& opened, const std::string& path,
                      const std::function<void(const py::object&)>& fill) {
  const py::object contents = py::module_::import("io").attr("BytesIO")();
  fill(contents);
  const py::buffer_info held = py::buffer(contents.attr("getbuffer")()).request();
  const std::span<const unsigned char> data(static_cast<const unsigned char*>(held.ptr),
                                            static_cast<std::size_t>(held.size));
  const auto earlier = static_cast<std::size_t>(opened.st_size);
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && data.size() > limit.rlim_cur) {
    errno = EFBIG;
    raise_os_error(path);
  }
  if (data.size() > earlier) {
    try {
      write_at(fd, data.subspan(earlier), static_cast<off_t>(earlier), path);
    } catch (...) {
      // Shortening needs no space: the earlier file comes back whole.
      [[maybe_unused]] const int restored = ::ftruncate(fd, static_cast<off_t>(earlier));
      throw;
    }
  }
  write_at(fd, data.first(std::min(data.size(), earlier)), 0, path);
  if (data.size() < earlier) truncate_or_raise(fd, static_cast<off_t>(data.size()), path);
  sync_or_raise(fd, path);
}

// Writes a temporary file in the folder and renames it over the target;
// false (nothing changed) when no temporary file can be made there.
bool replace_through_temporary(const Place& place, const struct stat& opened, const std::string& path,
                               const std::function<void(const py::object&)>& fill) {
  const int folder = place.folder.get();
  // Flushed after the rename, so that the new name reaches the disk.
  const Descriptor listing(blocking([folder] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!listing) return false;
  const std::string temporary = temporary_name(place.name, folder);
  Descriptor file(
      blocking([&] { return ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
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
  sync_or_raise(listing.get(), path);
  return true;
}

}  // namespace

void write_file_atomically(const std::string& path, const std::function<void(const py::object& file)>& fill) {
  Target target = open_target(path);
  try {
    struct stat opened{};
    if (::fstat(target.fd.get(), &opened) != 0) raise_os_error(path);
    if (!S_ISREG(opened.st_mode)) {
      // A FIFO or a device: a stream, with no earlier contents to keep.
      fill_descriptor(target.fd.get(), fill);
      return;
    }
    // A single name is replaced by a new file: by the name the file was
    // opened by, unless that is a link, else by the one its path resolves to.
    const Place* place = nullptr;
    std::optional<Place> resolved;
    if (opened.st_nlink == 1 && target.entry && names_file(*target.entry, opened)) {
      place = &*target.entry;
    } else if (opened.st_nlink == 1 && (resolved = resolved_place(path, opened))) {
      place = &*resolved;
    }
    if (!place || !replace_through_temporary(*place, opened, path, fill))
      rewrite_in_place(target.fd.get(), opened, path, fill);
  } catch (...) {
    if (target.created) remove_created(target);
    throw;
  }
}

}  // namespace vantrel
