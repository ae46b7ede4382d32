/*
 * Stores dicts as pickle files and reads them back. Writing runs pickle.dump inside
 * write_file_atomically; reading uses an Unpickler subclass that resolves no global, so a pickle
 * naming a class or function fails to load. The corpus functions wrap a list of texts in a one-key
 * dict on top of both.
 */
#include "io/pickle_bridge.h"

#include "io/atomic_file.h"
#include "io/py_tables.h"

namespace py = pybind11;

namespace vantrel {

namespace {

// Best effort while another error is already on its way out.
void close_quietly(const py::object& file) {
  try {
    file.attr("close")();
  } catch (py::error_already_set&) {
  }
}

// An Unpickler whose find_class refuses every module and name.
py::object refusing_unpickler(const py::module_& pickle, const py::module_& builtins) {
  py::object error = pickle.attr("UnpicklingError");
  // A built-in function does not bind as a method: the unpickler calls it
  // with (module, name) alone.
  py::cpp_function find_class([error](const py::object& module, const py::object& name) -> py::object {
    PyErr_Format(error.ptr(), "global '%S.%S' is forbidden", module.ptr(), name.ptr());
    throw py::error_already_set();
  });
  py::dict members;
  members["find_class"] = find_class;
  return builtins.attr("type")("RefusingUnpickler", py::make_tuple(pickle.attr("Unpickler")), members);
}

}  // namespace

void write_pickled_dict(const std::string& path, const py::dict& contents) {
  py::module_ pickle = py::module_::import("pickle");
  py::module_::import("builtins");
  write_file_atomically(path, [&](const py::object& file) { pickle.attr("dump")(contents, file); });
}

StoredDict read_pickled_dict(const std::string& path) {
  py::module_ pickle = py::module_::import("pickle");
  py::module_ builtins = py::module_::import("builtins");
  py::object file = builtins.attr("open")(token_str(path), "rb");
  py::object stored;
  std::uint64_t file_bytes = 0;
  try {
    // Sized through the open descriptor, not the path, so the count belongs to the file being read
    // even if the path is replaced meanwhile.
    file_bytes =
        py::cast<std::uint64_t>(py::module_::import("os").attr("fstat")(file.attr("fileno")()).attr("st_size"));
    stored = refusing_unpickler(pickle, builtins)(file).attr("load")();
    // A list of pairs such as [("a", 1)] becomes {"a": 1}; a value dict() rejects raises here,
    // while the handler can still close the file.
    if (!PyDict_Check(stored.ptr())) stored = builtins.attr("dict")(stored);
  } catch (...) {
    close_quietly(file);
    throw;
  }
  file.attr("close")();
  return {py::reinterpret_borrow<py::dict>(stored), file_bytes};
}

void save_corpus(const std::string& path, std::span<const std::string_view> corpus) {
  py::list texts(corpus.size());
  // The list is created with unfilled slots, so every index must be set before pickling.
  for (std::size_t i = 0; i < corpus.size(); ++i) texts[i] = token_str(corpus[i]);
  py::dict contents;
  contents["corpus"] = texts;
  write_pickled_dict(path, contents);
}

py::list load_corpus(const std::string& path) {
  // A missing key raises KeyError.
  py::object stored = read_pickled_dict(path).contents[py::str("corpus")];
  // release() gives up the reference that steal takes over, keeping the count balanced.
  if (PyList_Check(stored.ptr())) return py::reinterpret_steal<py::list>(stored.release());
  return py::module_::import("builtins").attr("list")(stored);
}

}  // namespace vantrel
