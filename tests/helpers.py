"""Names, fixtures and comparisons shared by the test modules."""

import copy
import math
import struct
import threading
import time
from concurrent.futures import Future

import vantrel

CLASS_NAMES = ("Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T")
MODEL_NAMES = CLASS_NAMES[1:]

BASE_PROPS = ("doc_n", "avgdl", "dl", "df", "idf", "tf", "freq")
# The parameters of each model's set_tf, and of its set_model after the corpus, in order.
PARAMS = {
    "TFIDF": (),
    "BM25": ("k", "b"),
    "BM11": ("k",),
    "BM15": ("k",),
    "BM25L": ("k", "b", "delta"),
    "BM25Plus": ("k", "b", "delta"),
    "BM25T": ("k", "b", "eps", "max_iter"),
}
# The properties each class adds to Base's: its parameters, and BM25T's optk_set.
OWN_PROPS = {"Base": (), **PARAMS}
OWN_PROPS["BM25T"] += ("optk_set",)
# Non-default set_model arguments, so a rebuilt model shows in its parameters.
BUILD_ARGS = {
    "Base": (1.2, 0.5),
    "TFIDF": (),
    "BM25": (1.2, 0.5),
    "BM11": (1.25,),
    "BM15": (1.3,),
    "BM25L": (1.2, 0.5, 0.7),
    "BM25Plus": (1.1, 0.4, 0.6),
    "BM25T": (1.4, 0.6, 0.01, 7),
}
SHARED_FILE_KEYS = ["dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]
# The keys of each model's file, in the order they are written.
FILE_KEYS = {
    "TFIDF": ["dl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25": ["k", "b", *SHARED_FILE_KEYS],
    "BM11": ["k", *SHARED_FILE_KEYS],
    "BM15": ["k", *SHARED_FILE_KEYS],
    "BM25L": ["k", "b", "delta", *SHARED_FILE_KEYS],
    "BM25Plus": ["k", "b", "delta", *SHARED_FILE_KEYS],
    "BM25T": ["k", "b", "eps", "max_iter", "optk_set", *SHARED_FILE_KEYS],
}
CORPUS = [["a", "b", "a"], ["b", "c"], ["c", "d", "é", "d"]]


def props(name):
    return BASE_PROPS + OWN_PROPS[name]


def state(obj):
    """Every property of a module or oracle object; deep copies, since the oracle hands out its live tables."""
    return {p: copy.deepcopy(getattr(obj, p)) for p in props(type(obj).__name__)}


def built(name, corpus=CORPUS):
    """An object of the class with every table filled from corpus."""
    obj = getattr(vantrel, name)()
    if name == "Base":
        obj.init(corpus)
        obj.set_idf()
        obj.tf = {"a": [1.0, 0.0, 0.0], "b": [0.5, 0.5, 0.0]}
    else:
        obj.set_model(corpus, *BUILD_ARGS[name])
    return obj


def bits(x):
    """The eight bytes of a double, so that -0.0 differs from 0.0."""
    return struct.pack("<d", x)


def same_float(a, b):
    # Any NaN matches any NaN: IEEE leaves the sign and payload of a NaN result
    # open, and the compiler may commute the operands of + and *.
    if math.isnan(a) and math.isnan(b):
        return True
    return bits(a) == bits(b)


def assert_same_bits(actual, expected, path="value"):
    """Compare nested lists, tuples and dicts of floats, ints and strs exactly.

    Floats must match bit for bit (NaN matches NaN); dicts are compared by key
    set and per key, not by order.
    """
    if isinstance(expected, float):
        assert type(actual) is float, f"{path}: {actual!r} is not a float (expected {expected!r})"
        assert same_float(actual, expected), (
            f"{path}: {actual!r} ({bits(actual).hex()}) != {expected!r} ({bits(expected).hex()})"
        )
    elif isinstance(expected, dict):
        assert isinstance(actual, dict), f"{path}: {type(actual).__name__} is not a dict"
        missing = expected.keys() - actual.keys()
        extra = actual.keys() - expected.keys()
        assert not missing and not extra, f"{path}: keys missing {sorted(missing)!r}, extra {sorted(extra)!r}"
        for key in expected:
            assert_same_bits(actual[key], expected[key], f"{path}[{key!r}]")
    elif isinstance(expected, (list, tuple)):
        assert type(actual) is type(expected), f"{path}: {type(actual).__name__} is not a {type(expected).__name__}"
        assert len(actual) == len(expected), f"{path}: length {len(actual)} != {len(expected)}"
        for i, (a, e) in enumerate(zip(actual, expected)):
            assert_same_bits(a, e, f"{path}[{i}]")
    else:
        assert type(actual) is type(expected) and actual == expected, f"{path}: {actual!r} != {expected!r}"


# -- waits with deadlines: a test that waits fails with what did not happen, never hangs ---------


def wait_until(condition, seconds, what):
    """Polls condition() until it is true; fails saying that `what` did not happen within seconds."""
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"{what} did not happen within {seconds} s"
        time.sleep(0.005)


def in_background(call) -> Future:
    """call() on a daemon thread, which a hung call cannot keep alive past the test run."""
    future: Future = Future()

    def run():
        try:
            future.set_result(call())
        except BaseException as error:
            future.set_exception(error)

    threading.Thread(target=run, daemon=True).start()
    return future


def result_within(future: Future, seconds, what):
    """The future's value, or its error; fails saying that `what` did not finish within seconds."""
    try:
        return future.result(timeout=seconds)
    except TimeoutError:
        if future.done():
            raise  # the call's own TimeoutError
        raise AssertionError(f"{what} did not finish within {seconds} s") from None
