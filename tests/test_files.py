"""Stored corpora and model files: the pickle bridge, cross-class loads, failing reads and saves."""

import os
import pickle
import stat

import pytest

import vantrel
from helpers import BUILD_ARGS, CORPUS, FILE_KEYS, MODEL_NAMES, assert_same_bits, bits, built, state

OTHER_CORPUS = [["x"], ["y", "x", "z", "z"]]
QUERIES = [["a", "b"], ["c"], ["é", "zz"], []]

models = pytest.mark.parametrize("name", MODEL_NAMES)


def read_raw(path):
    with open(path, "rb") as f:
        return pickle.load(f)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_raw(path, obj, protocol=None):
    with open(path, "wb") as f:
        pickle.dump(obj, f, protocol)
    return str(path)


def model_dict(name, **changes):
    """A consistent model file of the class, as plain Python values."""
    full = {
        "k": 1.5, "b": 0.75, "delta": 1.0, "eps": 0.05, "max_iter": 100, "optk_set": {"a": 1.25, "b": 1.5},
        "dl": [2, 1], "avgdl": 1.5, "doc_n": 2,
        "freq": [{"a": 1, "b": 1}, {"b": 1}],
        "df": {"a": 1.0, "b": 2.0},
        "tf": {"a": [0.75, 0.0], "b": [0.5, 1.25]},
        "idf": {"a": 0.5, "b": 0.25},
    }  # fmt: skip
    out = {key: full[key] for key in FILE_KEYS[name]}
    out.update(changes)
    return out


def unchanged(obj, before):
    assert repr(state(obj)) == before


# --- corpus files ----------------------------------------------------------------

CORPORA = [
    [],
    [""],
    ["the quick fox", "b", "a b  c"],
    ["é ✓ 日本語", "\x00nul", "line\nbreak", "\U0001f600"],
]


@pytest.mark.parametrize("corpus", CORPORA, ids=repr)
def test_corpus_round_trip(corpus, tmp_path):
    path = str(tmp_path / "corpus.pkl")
    assert vantrel.Base().save_corpus(path, corpus) is None
    stored = read_raw(path)
    assert type(stored) is dict and list(stored) == ["corpus"]
    assert type(stored["corpus"]) is list and stored["corpus"] == corpus
    loaded = vantrel.BM25().load_corpus(path)
    assert type(loaded) is list and loaded == corpus


def test_save_corpus_converts_items(tmp_path):
    path = str(tmp_path / "corpus.pkl")
    vantrel.Base().save_corpus(filepath=path, corpus=("a", b"b", bytearray("é".encode())))
    assert read_raw(path) == {"corpus": ["a", "b", "é"]}


@pytest.mark.parametrize("corpus", ["abc", [["a"]], ["a", None], [1], None], ids=repr)
def test_save_corpus_refuses_non_texts_and_creates_nothing(corpus, tmp_path):
    with pytest.raises(TypeError):
        vantrel.Base().save_corpus(str(tmp_path / "corpus.pkl"), corpus)
    assert list(tmp_path.iterdir()) == []


# (object stored in the file, expected result or exception type)
LOAD_CORPUS_CASES = [
    ({"corpus": ("a b", "c")}, ["a b", "c"]),
    ({"corpus": "abc"}, ["a", "b", "c"]),
    ({"corpus": {"x": 1, "y": 2}}, ["x", "y"]),
    ({"corpus": ["x", 3, None, ["nested"]]}, ["x", 3, None, ["nested"]]),
    ({"corpus": 5}, TypeError),
    ({"corpus": None}, TypeError),
    ({"corpora": ["a"]}, KeyError),
    ({}, KeyError),
    ([("corpus", ["a b"])], ["a b"]),
    ((("other", 1), ("corpus", ("x",))), ["x"]),
    (5, TypeError),
    (["abc"], ValueError),
    ("corpus", ValueError),
]


@pytest.mark.parametrize(("stored", "expected"), LOAD_CORPUS_CASES, ids=repr)
def test_load_corpus_conversions(stored, expected, tmp_path):
    path = write_raw(tmp_path / "corpus.pkl", stored)
    obj = built("BM25")
    before = repr(state(obj))
    if isinstance(expected, type):
        with pytest.raises(expected) as info:
            obj.load_corpus(path)
        if expected is KeyError:
            assert info.value.args == ("corpus",)
    else:
        result = obj.load_corpus(path)
        assert type(result) is list and result == expected
    unchanged(obj, before)


def test_load_corpus_missing_file_and_directory(tmp_path):
    obj = vantrel.Base()
    with pytest.raises(FileNotFoundError):
        obj.load_corpus(str(tmp_path / "missing.pkl"))
    with pytest.raises(OSError):
        obj.load_corpus(str(tmp_path))


@pytest.mark.parametrize("name", ("Base", *MODEL_NAMES))
def test_corpus_operations_leave_the_object_unchanged(name, tmp_path):
    obj = built(name) if name != "Base" else vantrel.Base()
    if name == "Base":
        obj.init(CORPUS)
        obj.set_idf()
    before = repr(state(obj))
    path = str(tmp_path / "corpus.pkl")
    obj.save_corpus(path, ["x y", "z"])
    assert obj.load_corpus(path) == ["x y", "z"]
    unchanged(obj, before)


# --- files written by pickle itself ----------------------------------------------


def superset_dict(as_tuples):
    out = model_dict("BM25T", delta=0.5)
    if as_tuples:
        out.update(
            dl=(2, 1),
            avgdl=3,  # an int is a real number too
            freq=({"a": 1, "b": 1}, {"b": 1}),
            tf={"a": (0.75, 0), "b": (0.5, 1.25)},
            k=2,
        )
    return out


@pytest.mark.parametrize("as_tuples", [False, True], ids=["lists", "tuples-and-ints"])
@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
def test_plain_pickle_files_are_read(as_tuples, protocol, tmp_path):
    stored = superset_dict(as_tuples)
    stored["corpus"] = ["d0", "d1"]
    path = write_raw(tmp_path / "plain.pkl", stored, protocol)
    assert vantrel.Base().load_corpus(path) == ["d0", "d1"]
    for name in MODEL_NAMES:
        obj = getattr(vantrel, name)()
        obj.load_model(path)
        expected = {
            key: (float(v) if key in ("k", "b", "delta", "eps", "avgdl") else v)
            for key, v in stored.items()
            if key in FILE_KEYS[name]
        }
        expected["dl"] = list(expected["dl"])
        expected["freq"] = list(expected["freq"])
        expected["tf"] = {t: [float(x) for x in col] for t, col in expected["tf"].items()}
        got = {key: getattr(obj, key) for key in FILE_KEYS[name]}
        assert_same_bits(got, expected, name)
        assert obj.get_scores([["a"], ["b"]]) == [[0.375, 0.0], [0.125, 0.3125]]


# --- refused globals and broken files --------------------------------------------


class UserDefined:
    pass


class UserDict(dict):
    pass


class RunsCommand:
    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, (f"touch {self.marker}",))


def evil_files(tmp_path):
    marker = tmp_path / "executed"
    files = {
        "user class instance": pickle.dumps({"corpus": [UserDefined()], **model_dict("BM25T")}),
        "os.system by reduce": pickle.dumps({"corpus": RunsCommand(marker), "k": RunsCommand(marker)}),
        "os.system by GLOBAL": b"cos\nsystem\n(S'touch " + str(marker).encode() + b"'\ntR.",
        "builtins.eval": b"cbuiltins\neval\n(S'open(\"" + str(marker).encode() + b'", "w")\'\ntR.',
        "class in dict value": pickle.dumps({**model_dict("BM25T"), "tf": {"a": UserDefined}}),
        "dict subclass": pickle.dumps(UserDict(corpus=["a"], **model_dict("BM25T"))),
    }
    return marker, files


@pytest.mark.parametrize("reader", ("Base", *MODEL_NAMES))
def test_global_references_are_refused(reader, tmp_path):
    marker, files = evil_files(tmp_path)
    obj = vantrel.Base() if reader == "Base" else built(reader)
    before = repr(state(obj))
    for label, data in files.items():
        path = tmp_path / "evil.pkl"
        path.write_bytes(data)
        with pytest.raises(pickle.UnpicklingError):
            obj.load_corpus(str(path))
        if reader != "Base":
            with pytest.raises(pickle.UnpicklingError):
                obj.load_model(str(path))
        assert not marker.exists(), label
        unchanged(obj, before)


def broken_files(tmp_path):
    good = built("BM25")
    path = str(tmp_path / "good.pkl")
    good.save_model(path)
    with open(path, "rb") as f:
        data = f.read()
    return {
        "empty": b"",
        "half a model": data[: len(data) // 2],
        "all but the STOP opcode": data[:-1],
        "text": b"not a pickle at all\n",
        "zeros": bytes(64),
    }


@models
def test_broken_files_raise_the_unpickler_error(name, tmp_path):
    obj = built(name)
    before = repr(state(obj))
    for data in broken_files(tmp_path).values():
        path = tmp_path / "broken.pkl"
        path.write_bytes(data)
        for call in (obj.load_model, obj.load_corpus):
            with pytest.raises((pickle.UnpicklingError, EOFError)):
                call(str(path))
        unchanged(obj, before)


# --- model files -------------------------------------------------------------------


@models
def test_model_file_keys_in_order(name, tmp_path):
    path = str(tmp_path / "m.pkl")
    built(name).save_model(path)
    stored = read_raw(path)
    assert type(stored) is dict and list(stored) == FILE_KEYS[name]
    assert [list(d) for d in stored["freq"]] == [["a", "b"], ["b", "c"], ["c", "d", "é"]]


@models
def test_model_saved_right_after_construction(name, tmp_path):
    path = str(tmp_path / "m.pkl")
    getattr(vantrel, name)().save_model(path)
    expected = {
        "k": 0.0, "b": 0.0, "delta": 0.0, "eps": 0.0, "max_iter": 0, "optk_set": {},
        "dl": [], "avgdl": 0.0, "doc_n": 0, "freq": [], "df": {}, "tf": {}, "idf": {},
    }  # fmt: skip
    expected = {key: expected[key] for key in FILE_KEYS[name]}
    assert_same_bits(read_raw(path), expected)
    other = built(name)
    avgdl = other.avgdl
    other.load_model(path)
    assert_same_bits(state(other), {"avgdl": avgdl, **expected})


@models
def test_save_then_load_reproduces_the_model(name, tmp_path):
    obj = built(name)
    path = str(tmp_path / "m.pkl")
    obj.save_model(path)
    fresh = getattr(vantrel, name)()
    fresh.load_model(path)
    expected = state(obj)
    if name == "TFIDF":
        expected["avgdl"] = 0.0  # not in its file: a new object keeps its 0.0
    assert_same_bits(state(fresh), expected)
    assert repr(fresh.get_scores(QUERIES)) == repr(obj.get_scores(QUERIES))
    assert repr(fresh.get_topk(QUERIES, 3)) == repr(obj.get_topk(QUERIES, 3))
    # and the stored dict is the model's state, value for value
    assert_same_bits(read_raw(path), {key: state(obj)[key] for key in FILE_KEYS[name]})


@pytest.mark.parametrize("name", [n for n in MODEL_NAMES if n != "TFIDF"])
def test_nan_avgdl_round_trips(name, tmp_path):
    obj = getattr(vantrel, name)()
    obj.set_model([], *BUILD_ARGS[name])
    assert obj.avgdl != obj.avgdl
    path = str(tmp_path / "m.pkl")
    obj.save_model(path)
    assert read_raw(path)["avgdl"] != read_raw(path)["avgdl"]
    fresh = getattr(vantrel, name)()
    fresh.load_model(path)
    assert fresh.avgdl != fresh.avgdl and fresh.doc_n == 0


def test_special_floats_round_trip_bit_for_bit(tmp_path):
    obj = vantrel.BM25Plus()
    values = [float("nan"), float("inf"), -float("inf"), -0.0, 5e-324]
    obj.k, obj.b, obj.delta, obj.avgdl = values[:4]
    obj.doc_n = 5
    obj.tf = {"a": values}
    obj.idf = {"a": -0.0, "b": float("nan")}
    obj.df = {"a": float("inf")}
    path = str(tmp_path / "m.pkl")
    obj.save_model(path)
    fresh = vantrel.BM25Plus()
    fresh.load_model(path)
    assert [bits(x) for x in fresh.tf["a"][1:]] == [bits(x) for x in values[1:]]
    assert fresh.tf["a"][0] != fresh.tf["a"][0]
    assert [bits(x) for x in (fresh.b, fresh.delta, fresh.idf["a"], fresh.df["a"])] == [
        bits(x) for x in (float("inf"), -float("inf"), -0.0, float("inf"))
    ]
    assert bits(fresh.avgdl) == bits(-0.0)


# --- loading one class's file into another -------------------------------------------


def first_missing_key(reader, writer):
    missing = [key for key in FILE_KEYS[reader] if key not in FILE_KEYS[writer]]
    return missing[0] if missing else None


CROSS = [(reader, writer) for reader in MODEL_NAMES for writer in MODEL_NAMES]


def test_cross_class_table_matches_the_documented_cases():
    documented = {
        ("BM11", "TFIDF"): "k",
        ("BM25L", "BM25"): "delta",
        ("BM25Plus", "BM25"): "delta",
        ("BM25L", "BM25T"): "delta",
        ("BM25Plus", "BM25T"): "delta",
        ("BM25T", "BM25"): "eps",
        ("BM25", "TFIDF"): "k",
    }
    for pair, key in documented.items():
        assert first_missing_key(*pair) == key
    for writer in MODEL_NAMES:
        assert first_missing_key("TFIDF", writer) is None
    for reader in ("BM11", "BM15"):
        for writer in ("BM25", "BM25L", "BM25Plus", "BM25T", "BM11", "BM15"):
            assert first_missing_key(reader, writer) is None
    for writer in ("BM25L", "BM25Plus", "BM25T"):
        assert first_missing_key("BM25", writer) is None
    assert first_missing_key("BM25L", "BM25Plus") is None and first_missing_key("BM25Plus", "BM25L") is None


@pytest.mark.parametrize(("reader", "writer"), CROSS, ids=[f"{r}<-{w}" for r, w in CROSS])
def test_cross_class_load(reader, writer, tmp_path):
    path = str(tmp_path / "m.pkl")
    built(writer, CORPUS).save_model(path)
    stored = read_raw(path)
    obj = built(reader, OTHER_CORPUS)
    before = state(obj)
    missing = first_missing_key(reader, writer)
    if missing is None:
        obj.load_model(path)
        expected = {key: stored[key] for key in FILE_KEYS[reader]}
        if reader == "TFIDF":
            expected["avgdl"] = before["avgdl"]  # TF-IDF never reads avgdl
        assert_same_bits(state(obj), expected)
        assert obj.get_scores(QUERIES) == built(writer, CORPUS).get_scores(QUERIES)
    else:
        with pytest.raises(KeyError) as info:
            obj.load_model(path)
        assert info.value.args == (missing,)
        assert_same_bits(state(obj), before)


# --- values that do not convert --------------------------------------------------

BAD_VALUES = [
    ("doc_n", -1),
    ("doc_n", "2"),
    ("doc_n", 2**32),
    ("doc_n", 2.0),
    ("doc_n", None),
    ("dl", [2, 1.5]),
    ("dl", [2, -1]),
    ("dl", "21"),
    ("avgdl", "1.5"),
    ("k", "1.5"),
    ("b", None),
    ("freq", [{"a": 1}, {"b": -1}]),
    ("freq", [{"a": 1}, {"b": "1"}]),
    ("freq", [{"a": 1}, "b"]),
    ("df", {"a": 1.0, "b": "2"}),
    ("tf", {"a": [0.75, 0.0], "b": "ab"}),
    ("tf", {"a": [0.75, 0.0], "b": [0.5, "x"]}),
    ("tf", {"a": [0.75, 0.0], 3: [0.5, 0.5]}),
    ("tf", "ab"),
    ("idf", {"a": 0.5, "b": None}),
    ("idf", [0.5]),
]
BAD_CASES = [(name, key, value) for name in ("BM25", "TFIDF") for key, value in BAD_VALUES if key in FILE_KEYS[name]]
BAD_CASES += [
    ("BM25T", "max_iter", -1),
    ("BM25T", "max_iter", 1.5),
    ("BM25T", "optk_set", {"a": "x"}),
    ("BM25L", "delta", [1.0]),
    ("BM11", "k", None),
]


@pytest.mark.parametrize(("name", "key", "value"), BAD_CASES, ids=repr)
def test_value_that_does_not_convert(name, key, value, tmp_path):
    path = write_raw(tmp_path / "bad.pkl", model_dict(name, **{key: value}))
    obj = built(name, OTHER_CORPUS)
    before = repr(state(obj))
    with pytest.raises(RuntimeError) as info:
        obj.load_model(path)
    message = str(info.value)
    assert message.startswith("Unable to cast Python instance of type "), message
    assert type(value).__name__ in message
    unchanged(obj, before)


def test_missing_key_late_in_the_file_changes_nothing(tmp_path):
    for name in MODEL_NAMES:
        for key in FILE_KEYS[name]:
            stored = model_dict(name)
            del stored[key]
            path = write_raw(tmp_path / "m.pkl", stored)
            obj = built(name, OTHER_CORPUS)
            before = repr(state(obj))
            with pytest.raises(KeyError) as info:
                obj.load_model(path)
            assert info.value.args == (key,)
            unchanged(obj, before)


def test_tables_shorter_than_doc_n_load(tmp_path):
    stored = model_dict("BM25", doc_n=4, tf={"a": [1.0], "b": []}, dl=[1], freq=[])
    path = write_raw(tmp_path / "m.pkl", stored)
    obj = built("BM25")
    obj.load_model(path)
    assert (obj.doc_n, obj.tf, obj.dl, obj.freq) == (4, {"a": [1.0], "b": []}, [1], [])


def test_unread_keys_are_ignored(tmp_path):
    stored = {"junk": [1, 2], **model_dict("BM25"), "extra": {"x": None}}
    path = write_raw(tmp_path / "m.pkl", stored)
    obj = vantrel.BM25()
    obj.load_model(path)
    assert obj.k == 1.5 and obj.df == {"a": 1.0, "b": 2.0}


# --- saves that fail -----------------------------------------------------------------


def not_utf8_model(name):
    obj = getattr(vantrel, name)()
    obj.set_model([[b"\xff", "a"], ["a"]], *BUILD_ARGS[name])
    return obj


@models
def test_failing_save_keeps_the_earlier_file(name, tmp_path):
    path = str(tmp_path / "m.pkl")
    good = built(name)
    good.save_model(path)
    before = read_bytes(path)
    with pytest.raises(UnicodeDecodeError):
        not_utf8_model(name).save_model(path)
    assert read_bytes(path) == before
    assert os.listdir(tmp_path) == ["m.pkl"]
    fresh = getattr(vantrel, name)()
    fresh.load_model(path)
    assert fresh.tf == good.tf


def test_failing_saves_create_nothing(tmp_path):
    with pytest.raises(UnicodeDecodeError):
        not_utf8_model("BM25").save_model(str(tmp_path / "m.pkl"))
    with pytest.raises(UnicodeDecodeError):
        vantrel.Base().save_corpus(str(tmp_path / "c.pkl"), ["ok", b"\xff"])
    assert os.listdir(tmp_path) == []


def test_failing_save_corpus_keeps_the_earlier_file(tmp_path):
    path = str(tmp_path / "c.pkl")
    obj = vantrel.Base()
    obj.save_corpus(path, ["first"])
    with pytest.raises(UnicodeDecodeError):
        obj.save_corpus(path, ["second", b"\xc3"])
    assert obj.load_corpus(path) == ["first"]
    assert os.listdir(tmp_path) == ["c.pkl"]


@pytest.mark.parametrize("name", ("Base", *MODEL_NAMES))
def test_save_into_a_missing_directory(name, tmp_path):
    obj = built(name) if name != "Base" else vantrel.Base()
    target = tmp_path / "no-such-dir" / "m.pkl"
    with pytest.raises(FileNotFoundError):
        obj.save_corpus(str(target), ["a"])
    if name != "Base":
        with pytest.raises(FileNotFoundError):
            obj.save_model(str(target))
    with pytest.raises(OSError):
        obj.save_corpus(str(tmp_path), ["a"])
    assert os.listdir(tmp_path) == []


def test_save_overwrites_an_earlier_file(tmp_path):
    path = str(tmp_path / "m.pkl")
    built("BM25").save_model(path)
    other = built("BM25", OTHER_CORPUS)
    other.save_model(path)
    assert read_raw(path)["dl"] == [1, 4]
    assert os.listdir(tmp_path) == ["m.pkl"]


def test_save_to_a_pipe_writes_through_it(tmp_path):
    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)
    # A reader that is already open lets the writer's open() return at once.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        vantrel.Base().save_corpus(fifo, ["through the pipe"])
        data = os.read(reader, 1 << 16)
    finally:
        os.close(reader)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert pickle.loads(data) == {"corpus": ["through the pipe"]}
    assert os.listdir(tmp_path) == ["pipe"]


def test_save_through_a_link_replaces_its_target(tmp_path):
    target = tmp_path / "real.pkl"
    link = tmp_path / "link.pkl"
    vantrel.Base().save_corpus(str(target), ["old"])
    link.symlink_to(target)
    vantrel.Base().save_corpus(str(link), ["new"])
    assert link.is_symlink()
    assert vantrel.Base().load_corpus(str(target)) == ["new"]
    assert sorted(os.listdir(tmp_path)) == ["link.pkl", "real.pkl"]


def test_save_keeps_the_permissions_of_the_file_it_replaces(tmp_path):
    path = tmp_path / "private.pkl"
    vantrel.Base().save_corpus(str(path), ["old"])
    path.chmod(0o600)
    vantrel.Base().save_corpus(str(path), ["new"])
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert vantrel.Base().load_corpus(str(path)) == ["new"]
