"""Fixtures and helpers shared by the test suite."""

import math
import os
import struct

import pytest
from hypothesis import settings

import oracle
import vantrel

# deadline None: the first example of a test pays for imports and warm-up.
settings.register_profile("vantrel", deadline=None, max_examples=60, print_blob=False)
settings.register_profile("vantrel-thorough", parent=settings.get_profile("vantrel"), max_examples=1000)
settings.load_profile(os.environ.get("VANTREL_HYPOTHESIS_PROFILE", "vantrel"))

MODEL_NAMES = ("TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T")

WORKED_CORPUS = (("a", "b", "a"), ("b", "c"))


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


@pytest.fixture(name="bits", scope="session")
def _bits_fixture():
    return bits


@pytest.fixture(name="assert_same_bits", scope="session")
def _assert_same_bits_fixture():
    return assert_same_bits


# Session scope keeps hypothesis from warning about function-scoped fixtures.
@pytest.fixture(params=MODEL_NAMES, ids=MODEL_NAMES, scope="session")
def model_class(request):
    return getattr(vantrel, request.param)


@pytest.fixture(scope="session")
def oracle_class(model_class):
    return getattr(oracle, model_class.__name__)


@pytest.fixture
def worked_corpus():
    return [list(doc) for doc in WORKED_CORPUS]
