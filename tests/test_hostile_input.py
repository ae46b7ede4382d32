"""Arguments whose own Python code changes what is being converted, objects
whose C++ part was never made, values that are not sequences, and model files
that expand far beyond their size.

Each hostile case runs in a child interpreter (a fault shows as a signal),
through the runner of test_robustness.
"""

import collections
import os
import pickle
import subprocess
import sys
import textwrap

import pytest
from test_robustness import assert_outcome, run_children

import vantrel

PRELUDE = """
from mischief import Hostile, Number, emptied

model = built("BM25", [["a", "b"], ["b", "c"], ["c", "é"]])
QUERIES = [["a"], ["é", "b"], ["c", "zz"]]
"""


def hostile(source, expected):
    return (PRELUDE + textwrap.dedent(source), expected)


def returns_true():
    return ("result", "True")


def raises(kind):
    return ("error", kind, ())


CASES = {
    # A batch whose item empties the outer list (and the lists read before it) gives
    # the batch as it was.
    "init, an item empties the corpus": hostile(
        """
        corpus = [["a"], ["x", "y"], ["b", "c"]]
        corpus.append(Hostile(["d", "e"], emptied(corpus, corpus[1])))
        corpus.append(["f"])
        obj = vantrel.BM25()
        obj.init(corpus)
        result = (obj.dl, list(obj.df), corpus) == ([1, 2, 2, 2, 1], list("axybcdef"), [])
        """,
        returns_true(),
    ),
    "set_model, an item empties the corpus": hostile(
        """
        corpus = [["a", "b"], ["b"]]
        corpus.insert(1, Hostile(["c"], emptied(corpus)))
        obj = vantrel.BM25T()
        obj.set_model(corpus)
        plain = built("BM25T", [["a", "b"], ["c"], ["b"]])
        result = (obj.tf, obj.optk_set) == (plain.tf, plain.optk_set)
        """,
        returns_true(),
    ),
    "get_scores, an item empties the batch": hostile(
        """
        expected = model.get_scores(QUERIES)
        queries = [QUERIES[0]]
        queries += [Hostile(QUERIES[1], emptied(queries)), QUERIES[2]]
        result = model.get_scores(queries) == expected
        """,
        returns_true(),
    ),
    "get_topk, an item empties the batch": hostile(
        """
        expected = model.get_topk(QUERIES, 2)
        queries = [QUERIES[0]]
        queries += [Hostile(QUERIES[1], emptied(queries)), QUERIES[2]]
        result = model.get_topk(queries, 2) == expected
        """,
        returns_true(),
    ),
    "get_topk_docs, an item empties the batch": hostile(
        """
        docs = ["d0", "d1", "d2"]
        expected = model.get_topk_docs(QUERIES, docs, 3)
        queries = [QUERIES[0]]
        queries += [Hostile(QUERIES[1], emptied(queries)), QUERIES[2]]
        result = model.get_topk_docs(queries, docs, 3) == expected
        """,
        returns_true(),
    ),
    # n is converted after docs: its __index__ may empty docs or rewrite the bytes.
    "get_topk_docs, n empties docs": hostile(
        """
        docs = ["d0-é", "d1", "d2"]
        expected = model.get_topk_docs(QUERIES, docs, 3)
        result = model.get_topk_docs(QUERIES, docs, Number(3, emptied(docs))) == expected
        """,
        returns_true(),
    ),
    "get_topk_docs, n resizes bytearray docs": hostile(
        """
        docs = [bytearray(b"d0"), bytearray(b"d1"), bytearray(b"d2")]
        def grow():
            for d in docs:
                d[:] = b"x" * 100000
        expected = model.get_topk_docs(QUERIES, ["d0", "d1", "d2"], 3)
        result = model.get_topk_docs(QUERIES, docs, Number(3, grow)) == expected
        """,
        returns_true(),
    ),
}

# Dict setters convert each key before its value; the value's __float__ or
# __index__ empties the dict (and frees keys that nothing else holds).
for prop, value_of in (
    ("df", "{v}"),
    ("idf", "{v}"),
    ("tf", "[1.0, {v}, 3.0]"),
):
    CASES[f"{prop} setter, a value empties the dict"] = hostile(
        f"""
        keys = ["é" * n for n in range(1, 40)]
        table = {{}}
        for i, key in enumerate(keys):
            table[key] = {value_of.format(v="Number(i, emptied(table))")} if i == 5 else {value_of.format(v="float(i)")}
        expected = {{key: {value_of.format(v="float(i)")} for i, key in enumerate(keys)}}
        model.{prop} = table
        result = model.{prop} == expected and table == {{}}
        """,
        returns_true(),
    )
CASES["optk_set setter, a value empties the dict"] = hostile(
    """
    obj = built("BM25T", [["a"]])
    table = {"é" * n: float(n) for n in range(1, 20)}
    expected = dict(table)
    table["é" * 5] = Number(5.0, emptied(table))
    obj.optk_set = table
    result = obj.optk_set == expected
    """,
    returns_true(),
)
CASES["freq setter, a count empties the list and the dicts"] = hostile(
    """
    freq = [{"a": 1, "é": 2}, {}, {"b": 3}]
    freq[1] = {"c": Number(4, emptied(freq, freq[0], freq[2]))}
    model.freq = freq
    result = model.freq == [{"a": 1, "é": 2}, {"c": 4}, {}]
    """,
    returns_true(),
)
CASES["dl setter, a count empties the list"] = hostile(
    """
    dl = [5, 6, 7]
    dl[1] = Number(6, emptied(dl))
    model.dl = dl
    result = model.dl == [5, 6, 7]
    """,
    returns_true(),
)

# Objects whose C++ part was never made, or Base.__init__ on a model object.
UNMADE_CALLS = {
    "get_scores": "obj.get_scores([['a']])",
    "get_topk": "obj.get_topk([['a']], 1)",
    "init": "obj.init([['a']])",
    "set_tf": "obj.set_tf(1.5, 0.75)",
    "save_model": "obj.save_model('unused.pkl')",
    "read doc_n": "obj.doc_n",
    "write dl": "obj.dl = [1]",
    "read k": "obj.k",
}
for call, source in UNMADE_CALLS.items():
    CASES[f"BM25 made by __new__ alone, {call}"] = (
        f"obj = vantrel.BM25.__new__(vantrel.BM25)\n{source}",
        raises("TypeError"),
    )
CASES["Python subclass that skips __init__, get_scores"] = (
    """
    class Lazy(vantrel.BM25T):
        def __init__(self):
            pass
    obj = Lazy.__new__(Lazy)
    obj.get_scores([["a"]])
    """,
    raises("TypeError"),
)
for name in ("BM25", "TFIDF", "BM25T"):
    CASES[f"Base.__init__ on a {name}"] = (
        f"obj = vantrel.{name}()\nvantrel.Base.__init__(obj)",
        raises("TypeError"),
    )
CASES["super(BM25, obj).__init__()"] = (
    "obj = vantrel.BM25()\nsuper(vantrel.BM25, obj).__init__()",
    raises("TypeError"),
)
CASES["a BM25 subclass calling Base.__init__"] = (
    """
    class Mixed(vantrel.BM25):
        def __init__(self):
            vantrel.Base.__init__(self)
    Mixed()
    """,
    raises("TypeError"),
)
CASES["the object stays usable after a refused Base.__init__"] = (
    """
    obj = built("BM25", [["a"], ["b"]])
    try:
        vantrel.Base.__init__(obj)
    except TypeError:
        pass
    result = obj.get_topk([["a"]], 1)[1]
    """,
    ("result", repr([[0]])),
)
CASES["a Base subclass reaches Base.__init__ through super()"] = (
    """
    class Mine(vantrel.Base):
        def __init__(self):
            super().__init__()
            self.init([["a", "b"]])
    result = Mine().dl
    """,
    ("result", repr([2])),
)

# A pickle can repeat one container by reference: a small file standing for
# tables far larger than memory is refused before anything is converted.
CASES["a model file that repeats one dict by reference"] = (
    """
    import os
    shared = {f"t{i}": 1 for i in range(1000)}
    path = write("expanding.pkl", {"dl": [1], "doc_n": 1, "freq": [shared] * 100000, "df": {}, "tf": {}, "idf": {}})
    obj = built("TFIDF", [["a"]])
    before = (obj.dl, obj.freq)
    try:
        obj.load_model(path)
        result = "loaded"
    except ValueError as e:
        result = ("shared references" in str(e), (obj.dl, obj.freq) == before, os.path.getsize(path) < 10**6)
    """,
    ("result", repr((True, True, True))),
)
CASES["a model file that shares a few small containers loads"] = (
    """
    column = [0.5, 0.25]
    path = write("sharing.pkl", {"dl": [1, 1], "doc_n": 2, "freq": [{"a": 1}] * 2, "df": {"a": 2.0, "b": 1.0},
                                  "tf": {"a": column, "b": column}, "idf": {"a": 1.0, "b": 2.0}})
    obj = vantrel.TFIDF()
    obj.load_model(path)
    result = obj.get_scores([["a", "b"]])
    """,
    ("result", repr([[1.5, 0.75]])),
)


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return run_children(CASES, tmp_path_factory.mktemp("hostile"))


@pytest.mark.parametrize("case", list(CASES))
def test_case(case, outcomes):
    assert_outcome(outcomes[case], CASES[case][1])


# --- values that are not sequences -----------------------------------------------------

NOT_SEQUENCES = {
    "set": set,
    "frozenset": frozenset,
    "dict keys": lambda items: dict.fromkeys(items).keys(),
    "dict values": lambda items: dict(enumerate(items)).values(),
    "generator": lambda items: (v for v in items),
    "iterator": lambda items: iter(list(items)),
}
# Property -> (its value built around one container, that container's items).
PROPERTY_VALUES = {
    "dl": (lambda inner: inner, [1, 2]),
    "tf": (lambda inner: {"a": inner}, [0.5, 1.0]),
    "freq": (lambda inner: inner, [{"a": 1}]),
}
NON_SEQUENCE_CASES = [
    (prop, kind)
    for prop in PROPERTY_VALUES
    for kind in NOT_SEQUENCES
    if not (prop == "freq" and kind in ("set", "frozenset", "dict keys"))  # dicts are unhashable
]


@pytest.mark.parametrize(("prop", "kind"), NON_SEQUENCE_CASES)
def test_property_refuses_non_sequences(prop, kind):
    obj = vantrel.BM25()
    obj.set_model([["a", "b"], ["a"]])
    before = getattr(obj, prop)
    wrap, items = PROPERTY_VALUES[prop]
    with pytest.raises(TypeError):
        setattr(obj, prop, wrap(NOT_SEQUENCES[kind](items)))
    assert getattr(obj, prop) == before


@pytest.mark.parametrize("kind", ["set", "frozenset"])
@pytest.mark.parametrize("key", ["dl", "tf", "freq"])
def test_model_file_refuses_sets(key, kind, tmp_path):
    obj = vantrel.TFIDF()
    obj.set_model([["a", "b"], ["a"]])
    path = tmp_path / "m.pkl"
    obj.save_model(str(path))
    with open(path, "rb") as f:
        stored = pickle.load(f)
    make = NOT_SEQUENCES[kind]
    stored[key] = {"dl": make([1, 2]), "tf": {"a": make([0.5, 1.0])}, "freq": make([1])}[key]
    with open(path, "wb") as f:
        pickle.dump(stored, f)
    before = (obj.dl, obj.tf, obj.freq)
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        obj.load_model(str(path))
    assert (obj.dl, obj.tf, obj.freq) == before


@pytest.mark.parametrize("make", [tuple, collections.UserList, collections.deque], ids=lambda f: f.__name__)
def test_sequences_of_any_kind_are_taken_in_order(make):
    obj = vantrel.Base()
    obj.dl = make([3, 0, 2])
    obj.tf = {"a": make([2.0, 0.0, 1.0])}
    obj.freq = make([{"a": 1}, {}])
    assert (obj.dl, obj.tf, obj.freq) == ([3, 0, 2], {"a": [2.0, 0.0, 1.0]}, [{"a": 1}, {}])
    obj.init(make([make(["x", "y"]), make(["y"])]))
    assert (obj.dl, obj.df) == ([2, 1], {"x": 1.0, "y": 2.0})


# --- tables checked before memory is taken ------------------------------------------------

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")


def run_child(source):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(source)], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, f"child died with code {proc.returncode}:\n{proc.stderr[-3000:]}"
    return proc.stdout.split()


def test_short_tf_is_refused_before_scores_are_allocated(tmp_path):
    # 2^25 documents would take some 300 MB of scores; the one-entry tf is refused first.
    path = tmp_path / "claims.pkl"
    with open(path, "wb") as f:
        pickle.dump(
            {"dl": [1], "doc_n": 2**25, "freq": [{"a": 1}], "df": {"a": 1.0}, "tf": {"a": [1.0]}, "idf": {"a": 1.0}}, f
        )
    out = run_child(f"""
        import resource, vantrel
        obj = vantrel.TFIDF()
        obj.load_model({str(path)!r})
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for call in (lambda: obj.get_scores([["a"]]), lambda: obj.get_topk([["a"]], 1)):
            try:
                call()
                print("scored")
            except ValueError as e:
                print("tf" in str(e))
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)  # MiB
        """)
    assert out[:2] == ["True", "True"]
    assert int(out[2]) < 64


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer reserves address space of its own")
def test_results_that_do_not_fit_in_memory_raise_memory_error():
    out = run_child("""
        import resource, vantrel
        obj = vantrel.Base()
        obj.doc_n = 2**22
        try:  # a first C++ exception loads the unwinder while memory is plenty
            obj.get_topk([], 2**23)
        except IndexError:
            pass
        pages = int(open("/proc/self/statm").read().split()[0])
        # Room for the native result (some 250 MB at its peak), not for its Python lists.
        resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize() + 300 * 2**20, resource.RLIM_INFINITY))
        try:
            obj.get_topk([[]], 2**22)
            print("fits")
        except MemoryError:
            print("MemoryError")
        except TypeError:
            print("TypeError")
        """)
    assert out == ["MemoryError"]


# --- running out of memory while arguments are converted -------------------------------


class OutOfMemoryList(list):
    """A list whose copying runs out of memory, as a large one does when memory is short."""

    def __iter__(self):
        raise MemoryError


# call on a built BM25 -> the property it must leave unchanged
CONVERSIONS = {
    "set_model": (lambda obj: obj.set_model(OutOfMemoryList([["a"]])), "dl"),
    "init": (lambda obj: obj.init([OutOfMemoryList(["a"])]), "freq"),
    "freq": (lambda obj: setattr(obj, "freq", OutOfMemoryList([{"a": 1}])), "freq"),
    "dl": (lambda obj: setattr(obj, "dl", OutOfMemoryList([1])), "dl"),
    "tf": (lambda obj: setattr(obj, "tf", {"a": OutOfMemoryList([1.0])}), "tf"),
    "get_scores": (lambda obj: obj.get_scores(OutOfMemoryList([["a"]])), "idf"),
    "save_corpus": (lambda obj: obj.save_corpus("/nonexistent/c.pkl", OutOfMemoryList(["a"])), "dl"),
}


@pytest.mark.parametrize("call", CONVERSIONS)
def test_memory_error_while_converting_reaches_the_caller(call):
    obj = vantrel.BM25()
    obj.set_model([["a", "b"], ["a"]])
    run, prop = CONVERSIONS[call]
    before = getattr(obj, prop)
    with pytest.raises(MemoryError):
        run(obj)
    assert getattr(obj, prop) == before


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer reserves address space of its own")
def test_memory_running_out_while_arguments_are_converted_raises_memory_error():
    out = run_child("""
        import resource, vantrel
        obj = vantrel.BM25()
        obj.set_model([["a", "b"], ["a"]])
        corpus = [["a"]] * 10**7  # its copy alone takes 80 MB
        freq = [{"a": 1}] * 10**7
        try:  # a first C++ exception loads the unwinder while memory is plenty
            obj.get_topk([], 10)
        except IndexError:
            pass
        pages = int(open("/proc/self/statm").read().split()[0])
        resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize() + 40 * 2**20, resource.RLIM_INFINITY))
        for call in (lambda: obj.set_model(corpus), lambda: setattr(obj, "freq", freq)):
            try:
                call()
                print("fits")
            except MemoryError:
                print("MemoryError")
            except TypeError:
                print("TypeError")
        print(obj.dl == [2, 1] and obj.freq == [{"a": 1, "b": 1}, {"a": 1}])
        """)
    assert out == ["MemoryError", "MemoryError", "True"]
