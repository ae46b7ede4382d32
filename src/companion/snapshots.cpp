#include "companion/snapshots.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "io/atomic_file.h"
#include "model/Base.h"
#include "model_caster.h"
#include "py_guard.h"
#include "snapshot/snapshot.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vantrel {

namespace {

// The bytes of any object that exposes one contiguous buffer (bytes,
// bytearray, memoryview, mmap), held for the view's lifetime.
class BufferView {
 public:
  explicit BufferView(const py::object& data) {
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  std::span<const unsigned char> bytes() const {
    return {static_cast<const unsigned char*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_;
};

// A bytes object being filled: resizable while nobody else holds it.
class GrowingBytes {
 public:
  GrowingBytes() : bytes_(PyBytes_FromStringAndSize(nullptr, 1)) {
    if (!bytes_) throw py::error_already_set();
  }
  ~GrowingBytes() { Py_XDECREF(bytes_); }
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  unsigned char* resize(std::size_t size) {
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(size)) != 0) throw py::error_already_set();
    return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes_));
  }
  py::bytes release() { return py::reinterpret_steal<py::bytes>(std::exchange(bytes_, nullptr)); }

 private:
  PyObject* bytes_;
};

// Snapshots from this size on are decoded beside the checksum computation.
constexpr std::size_t kDecodeAsideBytes = std::size_t{1} << 20;

// The interpreter's zlib computes the checksum: nothing to build or link.
std::uint32_t zlib_crc32(std::span<const unsigned char> data) {
  py::object crc32 = py::module_::import("zlib").attr("crc32");
  return py::cast<std::uint32_t>(
      crc32(py::memoryview::from_memory(data.data(), static_cast<py::ssize_t>(data.size()))));
}

// Written straight into the bytes object that is returned, grown and finally
// trimmed in place: no copy of a large snapshot.
py::bytes snapshot_bytes(Base& model, const std::string& class_name) {
  // A search on another thread may be inserting idf entries.
  const WriterCall call(model);
  GrowingBytes bytes;
  ByteWriter out([&bytes](std::size_t capacity) { return bytes.resize(capacity); });
  write_snapshot(model, class_name, zlib_crc32, out);
  bytes.resize(out.written().size());
  return bytes.release();
}

}  // namespace

void register_snapshots(py::module_& m) {
  m.def("dumps", &snapshot_bytes, "model"_a, "class_name"_a,
        "The snapshot of a model, naming class_name as the class to re-create");
  m.attr("SNAPSHOT_FRAME_BYTES") = kSnapshotFrameBytes;
  m.def(
      "snapshot_length", [](const py::object& header) { return snapshot_length(BufferView(header).bytes()); },
      "header"_a, "The whole length of the snapshot whose first SNAPSHOT_FRAME_BYTES bytes (or fewer) are header");
  m.def(
      "save",
      [](Base& model, const std::string& class_name, const std::string& path) {
        // The whole snapshot is made before the file is opened.
        const py::bytes data = snapshot_bytes(model, class_name);
        write_file_atomically(path, [&data](const py::object& file) { file.attr("write")(data); });
      },
      "model"_a, "class_name"_a, "path"_a, "Writes the snapshot of a model to path as save_model writes its file");
  m.def(
      "loads",
      [](const py::object& data, const py::function& new_model) {
        const BufferView buffer(data);
        const SnapshotView snapshot = SnapshotView::open(buffer.bytes());
        // A large body is decoded on a second thread while the checksum is
        // computed here (zlib lets go of the interpreter lock meanwhile); the
        // decoding thread touches neither the interpreter nor any model.
        std::optional<DecodedModel> decoded;
        std::exception_ptr failure;
        auto decode = [&] {
          try {
            decoded.emplace(snapshot.decode());
          } catch (...) {
            failure = std::current_exception();
          }
        };
        std::uint32_t computed = 0;
        if (snapshot.checked().size() >= kDecodeAsideBytes) {
          std::jthread decoding(decode);
          computed = zlib_crc32(snapshot.checked());
        } else {
          computed = zlib_crc32(snapshot.checked());
          if (snapshot.checksum_matches(computed)) decode();
        }
        if (!snapshot.checksum_matches(computed))
          throw std::invalid_argument("damaged snapshot: the checksum does not match its contents");
        if (failure) std::rethrow_exception(failure);
        py::object model =
            new_model(std::string(model_kind_name(snapshot.kind())), py::bytes(std::string(snapshot.class_name())));
        Base& restored = py::cast<Base&>(model);
        const WriterCall call(restored);
        install(std::move(*decoded), restored);
        return model;
      },
      "data"_a, "new_model"_a,
      "The model a snapshot holds; new_model(class, class_name) makes the empty object it is restored into");
}

}  // namespace vantrel
