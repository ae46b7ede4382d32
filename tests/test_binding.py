"""The Python surface: registration, members, argument conversion, properties, docstrings."""

import glob
import importlib
import math
import os
import re
import shutil
import subprocess
import sys

import pytest

import vantrel
from helpers import (
    BUILD_ARGS,
    CLASS_NAMES,
    CORPUS,
    FILE_KEYS,
    MODEL_NAMES,
    OWN_PROPS,
    assert_same_bits,
    bits,
    built,
    props,
    state,
)

all_classes = pytest.mark.parametrize("name", CLASS_NAMES)
model_classes = pytest.mark.parametrize("name", MODEL_NAMES)


# --- module and registration -------------------------------------------------


def test_module_imports_under_this_interpreter():
    assert sys.version_info[:2] == (3, 12)
    assert vantrel.__name__ == "vantrel"
    assert vantrel.__file__.endswith(".so")
    assert vantrel.__doc__ is None


def test_module_holds_exactly_the_eight_classes():
    public = {n for n in dir(vantrel) if not (n.startswith("__") and n.endswith("__"))}
    assert public == set(CLASS_NAMES)
    for name in CLASS_NAMES:
        cls = getattr(vantrel, name)
        assert isinstance(cls, type) and cls.__name__ == name and cls.__module__ == "vantrel"


@model_classes
def test_model_classes_derive_from_base_alone(name):
    assert getattr(vantrel, name).__bases__ == (vantrel.Base,)


def test_base_derives_from_no_other_vantrel_class():
    assert not any(b.__module__ == "vantrel" for b in vantrel.Base.__mro__[1:])


@all_classes
def test_python_subclass_works(name):
    cls = getattr(vantrel, name)

    class Sub(cls):
        def __init__(self):
            super().__init__()
            self.note = "subclass attributes live in its own __dict__"

    sub = Sub()
    assert isinstance(sub, vantrel.Base)
    if name == "Base":
        sub.init(CORPUS)
        assert sub.doc_n == 3
    else:
        sub.set_model(CORPUS, *BUILD_ARGS[name])
        ref = built(name)
        assert sub.tf == ref.tf
    # Base's own bindings accept an instance of a Python subclass as self.
    vantrel.Base.init(sub, [["x"], []])
    assert (sub.doc_n, sub.dl) == (2, [1, 0])
    assert sub.note.startswith("subclass")


@all_classes
def test_instances_have_no_attribute_dict(name):
    obj = getattr(vantrel, name)()
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.unknown_attribute = 1
    with pytest.raises(AttributeError):
        obj.kk = 1.5


@all_classes
def test_deleting_a_property_fails(name):
    obj = built(name)
    before = state(obj)
    for prop in props(name):
        with pytest.raises(AttributeError):
            delattr(obj, prop)
    assert repr(state(obj)) == repr(before)


# Every way of pickling or copying a model, with its outcome. A crash would end
# the child, so each attempt's outcome is printed as it happens.
PICKLING_CHILD = r"""
import copy, pickle, sys
sys.path.insert(0, sys.argv[1])
import vantrel
from helpers import CLASS_NAMES, built


class Plain(vantrel.BM25):
    pass


class OwnReduce(vantrel.BM25L):
    def __reduce__(self):
        return OwnReduce, ()


models = [built(name) for name in CLASS_NAMES]
models += [vantrel.BM25.__new__(vantrel.BM25), Plain(), OwnReduce()]
attempts = [(f"protocol {p}", lambda m, p=p: pickle.dumps(m, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
attempts += [("copy", copy.copy), ("deepcopy", copy.deepcopy)]
for model in models:
    for how, attempt in attempts:
        try:
            result = attempt(model)
            outcome = "copied" if not isinstance(result, bytes) else type(pickle.loads(result)).__name__
        except TypeError as e:
            outcome = str(e)
        print(type(model).__name__, how, outcome, sep="|", flush=True)
"""


def test_models_refuse_every_pickle_protocol_and_copy(tmp_path):
    # Protocols 0 and 1 once aborted the interpreter inside pybind11.
    run = subprocess.run(
        [sys.executable, "-c", PICKLING_CHILD, os.path.dirname(__file__)], capture_output=True, text=True, timeout=120
    )
    assert run.returncode == 0, run.stdout[-500:] + run.stderr[-2000:]
    outcomes = {}
    for line in run.stdout.splitlines():
        cls, how, outcome = line.split("|")
        outcomes.setdefault(cls, {})[how] = outcome
    assert len(outcomes) == len(CLASS_NAMES) + 2
    for cls, by_way in outcomes.items():
        assert len(by_way) == 8, by_way
        if cls == "OwnReduce":  # a subclass's own __reduce__ serves every protocol, as on any object
            assert set(by_way.values()) == {"OwnReduce", "copied"}, by_way
        else:
            name = cls if cls == "Plain" else f"vantrel.{cls}"
            assert set(by_way.values()) == {f"cannot pickle '{name}' object"}, by_way


# --- construction --------------------------------------------------------------

BASE_DEFAULTS = {"doc_n": 0, "avgdl": 0.0, "dl": [], "df": {}, "idf": {}, "tf": {}, "freq": []}
PARAM_DEFAULTS = {"k": 0.0, "b": 0.0, "delta": 0.0, "eps": 0.0, "max_iter": 0, "optk_set": {}}


@all_classes
def test_construction_defaults(name):
    obj = getattr(vantrel, name)()
    expected = dict(BASE_DEFAULTS)
    expected.update({p: PARAM_DEFAULTS[p] for p in OWN_PROPS[name]})
    assert_same_bits(state(obj), expected)
    # +0.0, not -0.0
    assert math.copysign(1.0, obj.avgdl) == 1.0


@all_classes
def test_constructor_takes_no_arguments(name):
    cls = getattr(vantrel, name)
    with pytest.raises(TypeError):
        cls(CORPUS)
    with pytest.raises(TypeError):
        cls(k=1.5)


# --- members and hiding --------------------------------------------------------

OWN_MEMBERS = {
    "Base": (
        "init", "set_idf", "get_scores", "get_topk", "get_topk_docs", "save_corpus",
        "load_corpus", "set_tf", "set_model", "save_model", "load_model",
        "doc_n", "avgdl", "dl", "df", "idf", "tf", "freq",
    ),
    "TFIDF": ("set_tf", "set_idf", "set_model", "save_model", "load_model"),
    "BM25": ("set_tf", "set_model", "save_model", "load_model", "k", "b"),
    "BM11": ("set_tf", "set_model", "save_model", "load_model", "k"),
    "BM15": ("set_tf", "set_model", "save_model", "load_model", "k"),
    "BM25L": ("set_tf", "set_model", "save_model", "load_model", "k", "b", "delta"),
    "BM25Plus": ("set_tf", "set_model", "save_model", "load_model", "k", "b", "delta"),
    "BM25T": (
        "set_tf", "compute_optimal_k", "set_model", "save_model", "load_model",
        "k", "b", "eps", "max_iter", "optk_set",
    ),
}  # fmt: skip


@all_classes
def test_each_class_defines_its_own_members_in_order(name):
    cls = getattr(vantrel, name)
    own = [n for n in vars(cls) if not n.startswith("_")]
    assert own == list(OWN_MEMBERS[name])
    for prop in props(name):
        assert hasattr(cls, prop)


# Calls with another class's parameter list: the class's own binding hides Base's.
HIDDEN_CALLS = [
    ("TFIDF", "set_tf", (1.2, 0.75)),
    ("TFIDF", "set_tf", (1.2,)),
    ("TFIDF", "set_model", (CORPUS, 1.2, 0.75)),
    ("TFIDF", "set_idf", (1.0,)),
    ("BM25", "set_tf", (1.2,)),
    ("BM11", "set_tf", (1.2, 0.75)),
    ("BM15", "set_tf", (1.2, 0.75)),
    ("BM11", "set_model", (CORPUS, 1.2, 0.75)),
    ("BM15", "set_model", (CORPUS, 1.2, 0.75)),
    ("BM25L", "set_tf", (1.2, 0.75)),
    ("BM25Plus", "set_tf", (1.2, 0.75)),
    ("BM25T", "set_tf", (1.2, 0.75)),
    ("BM25T", "set_tf", (1.2, 0.75, 0.05)),
    ("Base", "set_tf", (1.2,)),
    ("Base", "set_model", (CORPUS,)),
]


@pytest.mark.parametrize(("name", "method", "args"), HIDDEN_CALLS)
def test_call_with_a_foreign_parameter_list_is_refused(name, method, args):
    obj = built(name)
    before = state(obj)
    with pytest.raises(TypeError):
        getattr(obj, method)(*args)
    assert repr(state(obj)) == repr(before)


def test_base_set_model_on_bm25_builds_a_bm25_model():
    obj = vantrel.BM25()
    assert vantrel.Base.set_model(obj, CORPUS, 1.2, 0.5) is None
    ref = vantrel.BM25()
    ref.set_model(CORPUS, 1.2, 0.5)
    assert repr(state(obj)) == repr(state(ref))
    assert (obj.k, obj.b) == (1.2, 0.5)


def test_base_set_tf_on_bm25_reweights_without_storing():
    obj = vantrel.BM25()
    obj.set_model(CORPUS)
    vantrel.Base.set_tf(obj, 1.2, 0.5)
    ref = vantrel.BM25()
    ref.set_model(CORPUS, 1.2, 0.5)
    assert obj.tf == ref.tf
    default = vantrel.BM25()
    default.set_model(CORPUS)
    assert obj.tf != default.tf
    assert (obj.k, obj.b) == (1.5, 0.75)


@pytest.mark.parametrize("name", [n for n in CLASS_NAMES if n != "BM25"])
@pytest.mark.parametrize("method", ["set_model", "set_tf"])
def test_base_set_model_and_set_tf_do_nothing_elsewhere(name, method):
    obj = built(name)
    before = repr(state(obj))
    args = (CORPUS[:1], 2.5, 0.1) if method == "set_model" else (2.5, 0.1)
    assert getattr(vantrel.Base, method)(obj, *args) is None
    assert repr(state(obj)) == before


def test_base_object_ignores_model_operations(tmp_path):
    obj = vantrel.Base()
    before = repr(state(obj))
    obj.set_model(CORPUS, 1.5, 0.75)
    obj.set_tf(1.5, 0.75)
    obj.save_model(str(tmp_path / "m.pkl"))
    obj.load_model(str(tmp_path / "missing.pkl"))  # reads no file, so no error
    assert repr(state(obj)) == before
    assert list(tmp_path.iterdir()) == []


@model_classes
def test_base_save_and_load_model_reach_the_object_class(name, tmp_path):
    import pickle

    obj = built(name)
    path = str(tmp_path / "m.pkl")
    assert vantrel.Base.save_model(obj, path) is None
    with open(path, "rb") as f:
        stored = pickle.load(f)
    assert list(stored) == FILE_KEYS[name]
    fresh = getattr(vantrel, name)()
    vantrel.Base.load_model(fresh, path)
    expected = state(obj)
    if name == "TFIDF":
        expected["avgdl"] = 0.0  # not stored in its file
    assert repr(state(fresh)) == repr(expected)


def test_base_set_idf_on_tfidf_uses_the_base_formula():
    obj = vantrel.TFIDF()
    obj.set_model(CORPUS)
    vantrel.Base.set_idf(obj)
    n = obj.doc_n
    assert obj.idf == {t: math.log(n + 1) - math.log(df + 0.5) for t, df in obj.df.items()}
    obj.set_idf()
    assert obj.idf == {t: math.log(n) - math.log(1.0 + df) for t, df in obj.df.items()}


# --- argument conversion -------------------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    def __float__(self):
        return 0.25


# n of get_topk: accepted values and how many results they give.
N_ACCEPTED = [(True, 1), (False, 0), (Index(2), 2), (2, 2)]
N_REFUSED = [-1, 2**32, 2**64, 3.0, 1.0, None, "3", b"1", [1]]


@pytest.mark.parametrize(("n", "count"), N_ACCEPTED, ids=repr)
def test_n_accepted(n, count):
    obj = built("BM25")
    scores, indices = obj.get_topk([["c"]], n)
    assert len(scores[0]) == len(indices[0]) == count
    assert obj.get_topk([["c"]], n=n) == (scores, indices)


@pytest.mark.parametrize("n", N_REFUSED, ids=repr)
def test_n_refused(n):
    obj = built("BM25")
    with pytest.raises(TypeError):
        obj.get_topk([["c"]], n)
    with pytest.raises(TypeError):
        obj.get_topk_docs([["c"]], ["x", "y", "z"], n=n)


def test_get_topk_default_n_is_five():
    obj = vantrel.BM15()
    obj.set_model([["a"], ["b"], ["c"], ["d"], ["e"], ["f"]])
    scores, indices = obj.get_topk([["a"]])
    assert len(scores[0]) == len(indices[0]) == 5
    with pytest.raises(IndexError, match=re.escape("Parameter 'n' exceeds the document length.")):
        built("BM25").get_topk([["a"]])


@pytest.mark.parametrize(
    ("value", "expected"),
    [(1, 1.0), (True, 1.0), (Real(), 0.25), (Index(3), 3.0), (-0.0, -0.0), (float("inf"), float("inf"))],
    ids=repr,
)
def test_float_parameter_accepts_numbers(value, expected):
    obj = vantrel.BM25()
    obj.set_model(CORPUS, value, 0.5)
    assert type(obj.k) is float and bits(obj.k) == bits(expected)


@pytest.mark.parametrize("value", ["1.5", None, [1.5], b"1"], ids=repr)
def test_float_parameter_refuses_non_numbers(value):
    obj = built("BM25")
    before = repr(state(obj))
    with pytest.raises(TypeError):
        obj.set_model(CORPUS, value, 0.5)
    with pytest.raises(TypeError):
        obj.set_tf(0.5, value)
    assert repr(state(obj)) == before


CORPUS_REFUSED = [
    "ab",
    b"ab",
    5,
    None,
    ["ab"],
    [["a"], None],
    [["a", None]],
    [["a", 1]],
    [["a", 1.5]],
    [["a", ["b"]]],
    [["a", "\ud800"]],
    [[b"a"], "b"],
]


@pytest.mark.parametrize("corpus", CORPUS_REFUSED, ids=repr)
def test_corpus_refused(corpus):
    obj = built("BM25")
    before = repr(state(obj))
    with pytest.raises(TypeError):
        obj.init(corpus)
    with pytest.raises(TypeError):
        obj.set_model(corpus)
    with pytest.raises(TypeError):
        obj.get_scores(corpus)
    assert repr(state(obj)) == before


def test_corpus_as_tuples_and_bytes_gives_the_same_terms():
    ref = vantrel.BM25()
    ref.set_model(CORPUS)
    for corpus in (
        tuple(tuple(doc) for doc in CORPUS),
        [[t.encode() for t in doc] for doc in CORPUS],
        [[bytearray(t.encode()) for t in doc] for doc in CORPUS],
        [doc[:1] + [doc[1].encode()] + doc[2:] for doc in CORPUS],
    ):
        obj = vantrel.BM25()
        obj.set_model(corpus)
        assert repr(state(obj)) == repr(state(ref))
    queries = [[b"a", "b"], (bytearray(b"c"),), ["\u00e9".encode()]]
    assert ref.get_scores(queries) == ref.get_scores([["a", "b"], ["c"], ["é"]])
    assert ref.get_topk_docs(queries, (b"x", "y", bytearray(b"z")), 1) == ref.get_topk_docs(
        [["a", "b"], ["c"], ["é"]], ["x", "y", "z"], 1
    )


def test_tokens_are_compared_byte_for_byte():
    obj = vantrel.Base()
    # composed and decomposed forms of the same letter are different terms
    obj.init([["\u00e9", "e\u0301", "E"], ["e"]])
    assert obj.df == {"\u00e9": 1.0, "e\u0301": 1.0, "E": 1.0, "e": 1.0}


def test_arguments_by_keyword():
    obj = vantrel.BM25()
    obj.set_model(corpus=CORPUS, b=0.5, k=1.2)
    assert (obj.k, obj.b) == (1.2, 0.5)
    assert obj.get_topk(n=1, queries=[["c"]]) == obj.get_topk([["c"]], 1)
    assert obj.get_topk_docs(docs=["x", "y", "z"], queries=[["c"]], n=1) == [["y"]]
    t = vantrel.BM25T()
    t.set_model(CORPUS, max_iter=3)
    assert (t.k, t.b, t.eps, t.max_iter) == (1.5, 0.75, 0.05, 3)
    assert t.compute_optimal_k(word="a", k=1.5, sum_log_c=0.0, eps=0.05, max_iter=0) == 1.5


BAD_CALLS = [
    ("get_topk", ([["c"]],), {"m": 1}),  # unknown keyword
    ("get_topk", ([["c"]], 1, 2), {}),  # surplus argument
    ("get_topk", ([["c"]], 1), {"n": 1}),  # repeated parameter
    ("get_topk", (), {"n": 1}),  # missing argument
    ("init", (), {}),
    ("init", (CORPUS, CORPUS), {}),
    ("set_model", (CORPUS,), {"delta": 1.0}),
    ("save_model", (None,), {}),
    ("load_corpus", (5,), {}),
]


@pytest.mark.parametrize(("method", "args", "kwargs"), BAD_CALLS)
def test_badly_matched_call_is_refused(method, args, kwargs):
    obj = built("BM25")
    before = repr(state(obj))
    with pytest.raises(TypeError):
        getattr(obj, method)(*args, **kwargs)
    assert repr(state(obj)) == before


def test_self_must_be_an_instance_of_the_binding_class():
    with pytest.raises(TypeError):
        vantrel.Base.init(None, CORPUS)
    with pytest.raises(TypeError):
        vantrel.BM25.set_tf(vantrel.BM11(), 1.2, 0.5)
    with pytest.raises(TypeError):
        vantrel.BM25.k.__get__(vantrel.Base())


# --- properties ----------------------------------------------------------------

KIND = {
    "doc_n": "uint", "max_iter": "uint",
    "avgdl": "float", "k": "float", "b": "float", "delta": "float", "eps": "float",
    "dl": "uints", "df": "floatmap", "idf": "floatmap", "optk_set": "floatmap",
    "tf": "vectormap", "freq": "countmaps",
}  # fmt: skip

NAN, INF = float("nan"), float("inf")
# (assigned value, value read back)
GOOD_VALUES = {
    "uint": [(0, 0), (3, 3), (2**32 - 1, 2**32 - 1), (True, 1), (Index(7), 7)],
    "float": [
        (0.0, 0.0), (-0.0, -0.0), (1.5, 1.5), (NAN, NAN), (INF, INF), (-INF, -INF),
        (5e-324, 5e-324), (2, 2.0), (Real(), 0.25),
    ],
    "uints": [([], []), ([0, 2**32 - 1, 7], [0, 2**32 - 1, 7]), ((1, 2), [1, 2]), ([True], [1])],
    "floatmap": [
        ({}, {}),
        ({"z": NAN, "é": -0.0, "a": INF, "": 1.5}, {"z": NAN, "é": -0.0, "a": INF, "": 1.5}),
        ({"x": 3}, {"x": 3.0}),
        ({b"q": 1.0}, {"q": 1.0}),
    ],
    "vectormap": [
        ({}, {}),
        ({"z": [NAN, -0.0, INF], "a": [], "é": [1.0]}, {"z": [NAN, -0.0, INF], "a": [], "é": [1.0]}),
        ({"x": (1, 2.5)}, {"x": [1.0, 2.5]}),
    ],
    "countmaps": [
        ([], []),
        ([{"z": 2**32 - 1, "é": 0, "a": 1}, {}], [{"z": 2**32 - 1, "é": 0, "a": 1}, {}]),
        (({"x": True},), [{"x": 1}]),
    ],
}  # fmt: skip
BAD_VALUES = {
    "uint": [-1, 2**32, 1.5, "3", None, [1]],
    "float": ["1.0", None, [1.0], b"1"],
    "uints": [[1, -1], [1, 2**32], [1, 1.5], "12", b"12", None, [1, None], 5, {"a": 1}],
    "floatmap": [
        {"a": 1.0, "b": "x"},
        {"a": 1.0, 2: 1.0},
        {"a": 1.0, "b": None},
        {"a": 1.0, "\ud800": 1.0},
        [("a", 1.0)],
        None,
    ],
    "vectormap": [
        {"a": [1.0], "b": [1.0, "x"]},
        {"a": [1.0], "b": "xy"},
        {"a": [1.0], "b": 1.0},
        {"a": [1.0], "b": None},
        {"a": [1.0], 3: [1.0]},
        None,
    ],
    "countmaps": [
        [{"a": 1}, {"b": "x"}],
        [{"a": 1}, {"b": -1}],
        [{"a": 1}, {"b": 2**32}],
        [{"a": 1}, {"b": 1.5}],
        [{"a": 1}, "ab"],
        [{"a": 1}, None],
        {"a": 1},
        "ab",
        None,
    ],
}

PROP_CASES = [(name, prop) for name in CLASS_NAMES for prop in props(name)]


@pytest.mark.parametrize(("name", "prop"), PROP_CASES)
def test_property_round_trip(name, prop):
    obj = built(name)
    for assigned, expected in GOOD_VALUES[KIND[prop]]:
        setattr(obj, prop, assigned)
        got = getattr(obj, prop)
        assert_same_bits(got, expected, f"{name}.{prop}")
        if isinstance(expected, dict):
            assert list(got) == list(expected)
        if isinstance(expected, list) and expected and isinstance(expected[0], dict):
            assert [list(d) for d in got] == [list(d) for d in expected]


@pytest.mark.parametrize(("name", "prop"), PROP_CASES)
def test_property_write_is_all_or_nothing(name, prop):
    obj = built(name)
    for bad in BAD_VALUES[KIND[prop]]:
        before = repr(state(obj))
        with pytest.raises(TypeError):
            setattr(obj, prop, bad)
        assert repr(state(obj)) == before, (prop, bad)


@all_classes
def test_property_reads_are_copies(name):
    obj = built(name)
    before = repr(state(obj))
    for prop in props(name):
        value = getattr(obj, prop)
        if isinstance(value, dict):
            for key in list(value):
                if isinstance(value[key], list):
                    value[key].append(9.0)
                    value[key][0] = -1.0
                else:
                    value[key] = -1.0
            value["new"] = 1.0
        elif isinstance(value, list):
            for item in value:
                if isinstance(item, dict):
                    item["new"] = 5
            value.append(value[0] if value else 1)
    assert repr(state(obj)) == before


def test_property_write_replaces_the_whole_field():
    obj = built("BM25")
    obj.idf = {"z": 1.0}
    obj.freq = [{"q": 1}]
    obj.tf = {"z": [1.0, 2.0, 3.0]}
    obj.dl = [9]
    obj.df = {"q": 4.0}
    assert (obj.idf, obj.freq, obj.tf, obj.dl, obj.df) == (
        {"z": 1.0}, [{"q": 1}], {"z": [1.0, 2.0, 3.0]}, [9], {"q": 4.0}
    )  # fmt: skip
    assert obj.get_scores([["a"], ["z"]]) == [[0.0, 0.0, 0.0], [1.0, 2.0, 3.0]]
    # a property write stores the value and recomputes nothing
    obj.k = 9.0
    assert obj.tf == {"z": [1.0, 2.0, 3.0]}


def test_doc_n_assignment():
    obj = built("Base")
    obj.doc_n = 3
    assert obj.doc_n == 3
    for bad in (-1, 2**32):
        with pytest.raises(TypeError):
            obj.doc_n = bad
        assert obj.doc_n == 3
    obj.doc_n = 7
    assert obj.doc_n == 7
    # Only the counter changes: the other tables stay as they were.
    assert obj.dl == [3, 2, 4]


def test_bytes_token_that_is_not_utf8_fails_only_on_the_way_out():
    obj = vantrel.Base()
    obj.init([[b"\xff", "a"], ["a"]])
    assert obj.doc_n == 2 and obj.dl == [2, 1]
    with pytest.raises(UnicodeDecodeError):
        obj.df
    with pytest.raises(UnicodeDecodeError):
        obj.freq
    obj.set_idf()
    obj.tf = {"a": [1.0, 1.0]}
    assert obj.get_scores([[b"\xff"], ["a"]])[0] == [0.0, 0.0]
    with pytest.raises(UnicodeDecodeError):
        obj.get_topk_docs([["a"]], [b"\xfe", b"\xfe"], 1)


# --- docstrings ----------------------------------------------------------------

DOCS = [
    ("Base", "init", "Initialize the corpus"),
    ("Base", "set_idf", "Calculate the IDF values"),
    ("Base", "get_scores", "Get scores for queries"),
    ("Base", "get_topk", "Get top-k scores and indices"),
    ("Base", "get_topk_docs", "Get top-k documents"),
    ("Base", "save_corpus", "Save a corpus"),
    ("Base", "set_tf", "Set term frequency values"),
    ("Base", "set_model", "Set a model"),
    ("Base", "save_model", "Save a model"),
    ("Base", "load_model", "Load a model"),
    ("TFIDF", "set_tf", "Set term frequency values"),
    ("TFIDF", "set_idf", "Calculate the IDF values"),
    ("TFIDF", "set_model", "Set a TF-IDF model"),
    ("TFIDF", "save_model", "Save a TF-IDF model"),
    ("TFIDF", "load_model", "Load a TF-IDF model"),
    ("BM25T", "compute_optimal_k", "Compute the optimal k"),
] + [
    (name, method, text.format(name))
    for name in ("BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T")
    for method, text in (
        ("set_tf", "Set term frequency values"),
        ("set_model", "Set a {} model"),
        ("save_model", "Save a {} model"),
        ("load_model", "Load a {} model"),
    )
]


def doc_lines(name, method):
    doc = vars(getattr(vantrel, name))[method].__doc__
    assert doc, f"{name}.{method} has no docstring"
    return doc.strip("\n").split("\n")


@pytest.mark.parametrize(("name", "method", "text"), DOCS)
def test_docstring(name, method, text):
    lines = doc_lines(name, method)
    assert lines[0].startswith(method + "(")
    assert lines[1:] == ["", text]


def test_load_corpus_docstring_is_one_line_about_loading_a_corpus():
    lines = doc_lines("Base", "load_corpus")
    assert lines[0].startswith("load_corpus(")
    assert len(lines) == 3 and lines[1] == ""
    assert re.search(r"\bload", lines[2], re.I) and "corpus" in lines[2].lower()
    assert not lines[2].endswith(".")


RETURNS = [
    ("Base", "get_scores", "list[list[float]]"),
    ("Base", "get_topk", "tuple[list[list[float]], list[list[int]]]"),
    ("Base", "get_topk_docs", "list[list[str]]"),
    ("Base", "load_corpus", "list"),
    ("BM25T", "compute_optimal_k", "float"),
    ("BM25", "set_model", "None"),
]


@pytest.mark.parametrize(("name", "method", "returns"), RETURNS)
def test_signature_line_shows_the_return_type(name, method, returns):
    sig = doc_lines(name, method)[0]
    assert sig.endswith(f") -> {returns}"), sig


def test_get_topk_signature_shows_default_n():
    sig = doc_lines("Base", "get_topk")[0]
    assert re.search(r"\bn\b[^,()]*=\s*5\)", sig), sig
    assert re.search(r"\bn\b[^,()]*=\s*5\)", doc_lines("Base", "get_topk_docs")[0])


# --- init is all or nothing ----------------------------------------------------


@all_classes
@pytest.mark.parametrize("bad_token", [None, 5, "\ud800", ["x"]], ids=repr)
def test_failed_init_changes_nothing(name, bad_token):
    obj = built(name)
    before = repr(state(obj))
    corpus = [["x", "y"], ["y", "z"], ["z", "w", bad_token]]
    with pytest.raises(TypeError):
        obj.init(corpus)
    assert repr(state(obj)) == before
    if name != "Base":
        with pytest.raises(TypeError):
            obj.set_model(corpus, *BUILD_ARGS[name])
        assert repr(state(obj)) == before


# --- the refusal of other interpreters -----------------------------------------


def other_interpreter():
    """A working python3.13, or None; the version check runs only at import."""
    candidates = sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.13*/bin/python3.13")))
    candidates.append(shutil.which("python3.13"))
    for exe in filter(None, candidates):
        try:
            ok = subprocess.run([exe, "-c", "pass"], capture_output=True, timeout=60).returncode == 0
        except OSError:
            ok = False
        if ok:
            return exe
    return None


@pytest.mark.parametrize("module", ["vantrel", "vantrel_ext._core"])
def test_other_minor_version_is_refused(module, tmp_path):
    exe = other_interpreter()
    if exe is None:
        pytest.skip("no python3.13 on this machine")
    # A plain ".so" suffix is importable by any CPython version. The interpreter's
    # own eager binding stays in force (LD_BIND_NOW makes sure of it), so every
    # symbol the module refers to must resolve before its version check can run.
    name = module.rpartition(".")[2]
    shutil.copy(importlib.import_module(module).__file__, tmp_path / f"{name}.so")
    code = (
        "import os, sys; print(sys.version, end=''); assert sys.getdlopenflags() & os.RTLD_NOW; "
        f"sys.path.insert(0, sys.argv[1]); import {name}"
    )
    env = {**os.environ, "LD_BIND_NOW": "1"}
    proc = subprocess.run(
        [exe, "-c", code, str(tmp_path)], capture_output=True, text=True, timeout=60, cwd=tmp_path, env=env
    )
    assert proc.returncode == 1, proc.stderr
    version = proc.stdout
    assert version.startswith("3.13")
    expected = (
        "ImportError: Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {version}."
    )
    assert proc.stderr.rstrip("\n").endswith(expected), proc.stderr
