"""Snapshots of vantrel models, and pickling through them for those who opt in.

A snapshot holds a model's whole state, exactly, in a compact checked byte
string. Loading one builds only vantrel objects: it imports nothing and calls
no code named by the data, and damaged data raises ValueError.
"""

import copyreg
import os
import pickle

import vantrel
from vantrel_ext import _core

# Registration order: a snapshot records its class by position here.
MODEL_CLASSES = (
    vantrel.Base,
    vantrel.TFIDF,
    vantrel.BM25,
    vantrel.BM11,
    vantrel.BM15,
    vantrel.BM25L,
    vantrel.BM25Plus,
    vantrel.BM25T,
)

_subclass_by_name: dict[str, type] = {}
_name_of_subclass: dict[type, str] = {}
_pickling_enabled = False


def _module_class(cls):
    """The vantrel class that cls is or derives from, or None."""
    return next((base for base in cls.__mro__ if base in MODEL_CLASSES), None)


def register_subclass(cls):
    """Lets instances of a Python subclass of a vantrel class come back as that subclass.

    Without it, a subclass's snapshot loads as the vantrel class it derives
    from. A registered subclass is re-created without calling its __init__,
    under the name "module.qualname", which must be registered again (by
    importing the module that registers it) in the process that loads the
    snapshot. Usable as a class decorator.
    """
    if not isinstance(cls, type) or cls in MODEL_CLASSES or _module_class(cls) is None:
        raise TypeError(f"register_subclass() takes a Python subclass of a vantrel class, not {cls!r}")
    name = f"{cls.__module__}.{cls.__qualname__}"
    previous = _subclass_by_name.get(name)
    if previous is not None:
        del _name_of_subclass[previous]
    _subclass_by_name[name] = cls
    _name_of_subclass[cls] = name
    if _pickling_enabled:
        copyreg.pickle(cls, _reduce)
    return cls


def _class_name(model, caller):
    """The name a model's snapshot records for its class: empty unless a registered subclass."""
    if not isinstance(model, vantrel.Base):
        raise TypeError(f"{caller}() takes a vantrel model, not {type(model).__name__}")
    return _name_of_subclass.get(type(model), "")


def dumps(model):
    """The snapshot of a model, as bytes.

    Raises TypeError when model is not a vantrel model.
    """
    return _core.dumps(model, _class_name(model, "dumps"))


def loads(data):
    """The model a snapshot (bytes or any contiguous buffer) holds.

    Raises ValueError saying what is wrong when the data is not an intact
    snapshot this version can read (or names a subclass not registered in this
    process), and TypeError when data is not a contiguous buffer.
    """
    return _core.loads(data, _new_model)


def save(model, path):
    """Writes a model's snapshot to path as save_model writes a model file.

    The file is written in full to a temporary file beside it, flushed to disk
    and renamed over path; a file with several links (or in a folder that
    takes no new file) is rewritten in place once the new contents are proven
    to fit. A failure leaves any earlier file intact.

    Raises TypeError when model is not a vantrel model or path is not a str,
    bytes or os.PathLike, ValueError when path holds a NUL character, OSError
    where open(path, "wb") fails or the write fails, and what a signal
    handler raises while the save waits (for a FIFO's reader, say).
    """
    _core.save(model, _class_name(model, "save"), os.fsencode(path))


def load(path):
    """The model whose snapshot is in the file at path.

    Raises OSError where open(path, "rb") fails, TypeError when path is not a
    str, bytes or os.PathLike, and ValueError as loads does. The file is read
    only as far as its snapshot's header announces, once that header has
    been checked.
    """
    with open(os.fspath(path), "rb") as file:
        return loads(_read_snapshot(file))


def _read_snapshot(file):
    header = file.read(_core.SNAPSHOT_FRAME_BYTES)
    total = _core.snapshot_length(header)
    # Room for what the file holds, doubled as more arrives: memory follows
    # the bytes read, never the length the header announces.
    data = bytearray(min(total, max(os.fstat(file.fileno()).st_size, 2 * len(header))))
    data[: len(header)] = header
    filled = len(header)
    while filled < total:
        if filled == len(data):
            data.extend(bytes(min(total, 2 * filled) - filled))
        with memoryview(data) as view:
            read = file.readinto(view[filled:])
        if not read:
            break
        filled += read
    del data[filled:]
    if filled == total and file.read(1):
        raise ValueError(f"damaged snapshot: bytes follow the end of the {total} bytes its header announces")
    return data


def _new_model(kind, class_name):
    module_class = getattr(vantrel, kind)
    cls = module_class
    if class_name:
        name = class_name.decode("utf-8", "backslashreplace")
        cls = _subclass_by_name.get(name)
        if cls is None:
            raise ValueError(
                f"the snapshot holds a {name}, a class not registered with "
                "vantrel_ext.register_subclass in this process"
            )
        if _module_class(cls) is not module_class:
            raise ValueError(
                f"the snapshot holds a {kind} model, but {name} derives from {_module_class(cls).__name__}"
            )
    return _empty(cls, module_class)


def _empty(cls, module_class):
    model = cls.__new__(cls)
    module_class.__init__(model)
    return model


# ---- pickling ----


def enable_pickle():
    """Lets pickle, copy.copy, copy.deepcopy and libraries built on pickle handle vantrel models.

    Registers reducers with copyreg for the eight classes and every registered
    subclass; a model pickles as its snapshot, plus the Python state of a
    subclass as Python pickles any object's (__getstate__ and __setstate__, by
    default its __dict__ and slots). Unpickle only data you trust, as with any
    pickle.
    """
    global _pickling_enabled
    _pickling_enabled = True
    for cls in (*MODEL_CLASSES, *_name_of_subclass):
        copyreg.pickle(cls, _reduce)


class _Snapshot:
    """A snapshot inside a pickle: out of band where the protocol allows it.

    From protocol 5 on it pickles as a pickle.PickleBuffer, which a
    buffer_callback may keep out of the pickle's own bytes; below that, as
    bytes. copy.copy hands the object itself to the loader, which reads it as
    a buffer.
    """

    __slots__ = ("data",)

    def __init__(self, data):
        self.data = data

    def __reduce_ex__(self, protocol):
        if protocol >= 5:
            return memoryview, (pickle.PickleBuffer(self.data),)
        return bytes, (self.data,)

    def __buffer__(self, flags):
        return memoryview(self.data)


def _reduce(model):
    # The vantrel part travels as the snapshot; the Python part is what the
    # object's __getstate__ gives (by default its __dict__ and set slots), which
    # pickle and copy give back to __setstate__ or set as attributes, as they
    # do for any object.
    return _from_pickle, (type(model), _Snapshot(dumps(model))), model.__getstate__()


def _from_pickle(cls, data):
    module_class = _module_class(cls)
    if module_class is None:
        raise TypeError(f"{cls!r} is not a vantrel class")
    return _core.loads(data, lambda kind, class_name: _empty(cls, module_class))
