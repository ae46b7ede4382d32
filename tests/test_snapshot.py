"""Snapshots bring a model back exactly: every table in its order, every bit, every score."""

import json
import math
import os
import pickle
import platform
import shutil
import struct
import subprocess
import sys
import textwrap
import zlib
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import vantrel
import vantrel_ext
from helpers import BUILD_ARGS, CLASS_NAMES, CORPUS, MODEL_NAMES, PARAMS, assert_same_bits, built, props

QUERIES = [["a", "b"], ["c", "zz"], ["é", "d", "d"], [], ["a", "a", "b"]]
NAN_PAYLOAD = struct.unpack("<d", bytes.fromhex("0100000000f8ff7f"))[0]
GOLDEN = Path(__file__).with_name("data") / "snapshot-v1-bm25t.bin"


def ordered(value):
    """Dicts as lists of items, so that comparing also compares their order."""
    if isinstance(value, dict):
        return [(key, ordered(item)) for key, item in value.items()]
    if isinstance(value, list):
        return [ordered(item) for item in value]
    return value


def outcome(call, *args):
    """The result of a call, or its exception's type and message."""
    try:
        return call(*args)
    except Exception as e:  # noqa: BLE001 - the failure is what is compared
        return (type(e).__name__, str(e))


def model_file(model, path):
    model.save_model(str(path))
    return path.read_bytes()


def assert_same_model(loaded, original, tmp_path):
    """Every property, score, top n, model file and snapshot of the two models agree bit for bit."""
    assert type(loaded) is type(original)
    for prop in props(type(original).__name__):
        assert_same_bits(ordered(getattr(loaded, prop)), ordered(getattr(original, prop)), prop)
    n = min(original.doc_n, 2)
    assert_same_bits(outcome(loaded.get_scores, QUERIES), outcome(original.get_scores, QUERIES), "scores")
    assert_same_bits(outcome(loaded.get_topk, QUERIES, n), outcome(original.get_topk, QUERIES, n), "top n")
    if type(original) is not vantrel.Base:
        assert model_file(loaded, tmp_path / "loaded.pkl") == model_file(original, tmp_path / "original.pkl")
    assert vantrel_ext.dumps(loaded) == vantrel_ext.dumps(original)


def step_by_step(name):
    model = getattr(vantrel, name)()
    model.init(CORPUS)
    model.set_idf()
    model.set_tf(*BUILD_ARGS[name][: len(PARAMS.get(name, ("k", "b")))])
    return model


def assigned_tables(name):
    model = built(name)
    model.tf = {"a": [-0.0, NAN_PAYLOAD, math.inf], "zz": [0.0, 1e-300], "b": []}
    model.idf = {"b": -math.nan, "a": 0.25}
    model.df = {"c": 7.0, "a": -0.0}
    model.dl = [4, 0]
    model.doc_n = 5
    model.avgdl = math.nan
    return model


def columns_longer_than_the_corpus(name):
    """Given columns beyond the documents that dl and freq list, which a snapshot stores in full."""
    model = built(name)
    model.tf = {**model.tf, "long": [0.0] * 1000 + [2.0], "zeros": [0.0] * 50, "short": [1.5]}
    model.dl = [1]
    model.freq = []
    return model


def loaded_from_file(name, tmp_path):
    model = built(name)
    model.save_model(str(tmp_path / "model.pkl"))
    again = getattr(vantrel, name)()
    again.load_model(str(tmp_path / "model.pkl"))
    return again


def two_weight_rules(name):
    """Columns of two set_tf calls over different postings, beside one a caller assigned."""
    model = built(name)
    model.freq = [{"b": 1, "new": 2}, {"a": 1}, {"é": 1, "new": 1}]
    model.df = {"new": 2.0, "a": 1.0}
    model.dl = [3, 1, 2]
    model.avgdl = 2.0
    if name == "Base":
        model.set_tf(1.5, 0.75)  # does nothing: Base has no weights of its own
    else:
        model.set_tf(*BUILD_ARGS[name][: len(PARAMS[name])])
    return model


STATES = {
    "empty": lambda name, tmp_path: getattr(vantrel, name)(),
    "set_model": lambda name, tmp_path: built(name),
    "step by step": lambda name, tmp_path: step_by_step(name) if name != "Base" else built(name),
    "assigned tables": lambda name, tmp_path: assigned_tables(name),
    "columns longer than the corpus": lambda name, tmp_path: columns_longer_than_the_corpus(name),
    "after load_model": lambda name, tmp_path: loaded_from_file(name, tmp_path) if name != "Base" else built(name),
    "two weight rules": lambda name, tmp_path: two_weight_rules(name),
    "corpus with empty documents": lambda name, tmp_path: built(name, [[], ["a"], []]),
    "counts past a byte": lambda name, tmp_path: built(name, [["a"] * 300 + ["b"] * 255 + ["a", "c"], ["b"]]),
}


@pytest.mark.parametrize("state", STATES)
@pytest.mark.parametrize("name", CLASS_NAMES)
def test_round_trip_keeps_everything(name, state, tmp_path):
    original = STATES[state](name, tmp_path)
    assert_same_model(vantrel_ext.loads(vantrel_ext.dumps(original)), original, tmp_path)


def test_round_trip_keeps_bytes_tokens_that_are_not_text():
    model = vantrel.BM25()
    model.set_model([[b"\xff", b"a"], [b"a"]])
    data = vantrel_ext.dumps(model)
    loaded = vantrel_ext.loads(data)
    assert vantrel_ext.dumps(loaded) == data
    assert_same_bits(loaded.get_scores([[b"\xff"], [b"a"]]), model.get_scores([[b"\xff"], [b"a"]]))
    with pytest.raises(UnicodeDecodeError):
        loaded.df  # noqa: B018 - the token keeps its bytes


@given(
    name=st.sampled_from(MODEL_NAMES),
    corpus=st.lists(st.lists(st.sampled_from(["a", "b", "c", "d", "é", ""]), max_size=6), max_size=6),
    params=st.lists(st.sampled_from([0.0, -0.0, 0.5, 1.0, 1.5, math.inf, math.nan]), min_size=4, max_size=4),
    doc_n=st.none() | st.integers(0, 8),
)
def test_round_trip_of_random_models(name, corpus, params, doc_n):
    model = getattr(vantrel, name)()
    model.set_model(corpus, *[3 if arg == "max_iter" else p for p, arg in zip(params, PARAMS[name])])
    if doc_n is not None:
        model.doc_n = doc_n
    data = vantrel_ext.dumps(model)
    loaded = vantrel_ext.loads(data)
    assert vantrel_ext.dumps(loaded) == data
    for prop in props(name):
        assert_same_bits(ordered(getattr(loaded, prop)), ordered(getattr(model, prop)), prop)
    assert_same_bits(outcome(loaded.get_scores, QUERIES), outcome(model.get_scores, QUERIES))


LARGE_MODEL = """
import vantrel
words = [f"w{i}" for i in range(5000)]
# 60 distinct terms in each of 20,000 documents: over 2^20 freq pairs, a snapshot of several MiB.
corpus = [[words[(d * 7 + t * t) % 5000] for t in range(60)] for d in range(20000)]
model = vantrel.BM25T()
model.set_model(corpus, 1.2, 0.5, 0.05, 5)
"""


def test_large_snapshot_decoded_on_two_threads():
    scope = {}
    exec(LARGE_MODEL, scope)
    model = scope["model"]
    data = vantrel_ext.dumps(model)
    assert len(data) > 1 << 20
    loaded = vantrel_ext.loads(data)
    assert vantrel_ext.dumps(loaded) == data
    queries = [["w1", "w2"], ["w4999", "w7", "w7"]]
    assert_same_bits(loaded.get_topk(queries, 10), model.get_topk(queries, 10))
    assert_same_bits(ordered(loaded.freq[:50]), ordered(model.freq[:50]))


EMULATOR = shutil.which("qemu-x86_64")


@pytest.mark.skipif(platform.machine() != "x86_64" or EMULATOR is None, reason="needs qemu-user on x86-64")
def test_large_snapshot_decoded_without_byte_shuffles(tmp_path):
    """A processor without SSSE3 decodes every value one at a time: this same
    interpreter, run by an emulator of such a processor, loads a snapshot to
    the same tables, scores and bytes."""
    scope = {}
    exec(LARGE_MODEL, scope)
    model = scope["model"]
    path = tmp_path / "large.snapshot"
    vantrel_ext.save(model, path)
    queries = [["w1", "w2"], ["w4999", "w7", "w7"]]
    child = textwrap.dedent(
        f"""
        import pickle, sys, zlib, vantrel_ext
        loaded = vantrel_ext.load({str(path)!r})
        found = (loaded.freq[:50], loaded.get_topk({queries!r}, 10), zlib.crc32(vantrel_ext.dumps(loaded)))
        sys.stdout.buffer.write(pickle.dumps(found))
        """
    )
    # qemu64 is an x86-64 processor without SSSE3.
    run = subprocess.run([EMULATOR, "-cpu", "qemu64", sys.executable, "-c", child], capture_output=True, timeout=600)
    assert run.returncode == 0, run.stderr.decode()
    freq, top, checksum = pickle.loads(run.stdout)
    assert_same_bits(ordered(freq), ordered(model.freq[:50]))
    assert_same_bits(top, model.get_topk(queries, 10))
    assert checksum == zlib.crc32(path.read_bytes())


LARGE_DAMAGE_CHILD = (
    LARGE_MODEL
    + """
import json, struct, zlib, vantrel_ext
data = vantrel_ext.dumps(model)
outcomes = []
for at in range(64, len(data) - 4, len(data) // 24):  # every part of the body, each thread's share
    broken = bytearray(data)
    broken[at : at + 4] = b"\\xff\\xff\\xff\\xff"
    try:
        vantrel_ext.loads(bytes(broken))
        outcomes.append("loaded")
    except ValueError as e:
        outcomes.append("checksum" if "checksum" in str(e) else "other")
    broken[-4:] = struct.pack("<I", zlib.crc32(bytes(broken[:-4])))
    try:
        vantrel_ext.loads(bytes(broken))
        outcomes.append("loaded")
    except ValueError:
        outcomes.append("ValueError")
print(json.dumps(outcomes))
"""
)


def test_large_damaged_snapshots_never_crash():
    run = subprocess.run([sys.executable, "-c", LARGE_DAMAGE_CHILD], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    outcomes = json.loads(run.stdout)
    assert len(outcomes) >= 40
    assert set(outcomes[0::2]) == {"checksum"}  # the stored checksum catches each change
    assert set(outcomes[1::2]) <= {"ValueError", "loaded"}
    assert "ValueError" in outcomes[1::2]


def test_loads_takes_any_buffer():
    data = vantrel_ext.dumps(built("BM25"))
    for buffer in (bytearray(data), memoryview(data)):
        assert vantrel_ext.dumps(vantrel_ext.loads(buffer)) == data


def test_save_and_load_a_file(tmp_path):
    model = built("BM25T")
    path = tmp_path / "model.snapshot"
    vantrel_ext.save(model, path)
    assert path.read_bytes() == vantrel_ext.dumps(model)
    assert_same_model(vantrel_ext.load(path), model, tmp_path)
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".tmp")] == []


def test_save_through_a_link_replaces_its_target(tmp_path):
    target = tmp_path / "target.snapshot"
    target.write_bytes(b"old")
    link = tmp_path / "link.snapshot"
    link.symlink_to(target)
    model = built("BM25")
    vantrel_ext.save(model, link)
    assert link.is_symlink() and target.read_bytes() == vantrel_ext.dumps(model)


def test_failed_save_keeps_the_old_file(tmp_path):
    path = tmp_path / "model.snapshot"
    path.write_bytes(b"old")
    with pytest.raises(TypeError):
        vantrel_ext.save("not a model", path)
    assert path.read_bytes() == b"old"
    with pytest.raises(FileNotFoundError):
        vantrel_ext.save(built("BM25"), tmp_path / "missing" / "model.snapshot")


@pytest.mark.parametrize("not_a_model", [None, "BM25", vantrel.BM25, object()], ids=repr)
def test_dumps_refuses_other_objects(not_a_model):
    with pytest.raises(TypeError):
        vantrel_ext.dumps(not_a_model)


# ---- subclasses ----


class PlainSubclass(vantrel.BM25):
    pass


@vantrel_ext.register_subclass
class KeptSubclass(vantrel.BM25T):
    def __init__(self, label):
        super().__init__()
        self.label = label


def test_subclass_comes_back_as_its_module_class_unless_registered(tmp_path):
    plain = PlainSubclass()
    plain.set_model(CORPUS)
    loaded = vantrel_ext.loads(vantrel_ext.dumps(plain))
    assert type(loaded) is vantrel.BM25
    assert_same_bits(loaded.get_scores(QUERIES), plain.get_scores(QUERIES))

    kept = KeptSubclass("x")
    kept.set_model(CORPUS, *BUILD_ARGS["BM25T"])
    loaded = vantrel_ext.loads(vantrel_ext.dumps(kept))
    assert type(loaded) is KeptSubclass
    assert not hasattr(loaded, "label")  # made without calling __init__
    assert_same_bits(ordered(loaded.optk_set), ordered(kept.optk_set))
    assert_same_bits(loaded.get_scores(QUERIES), kept.get_scores(QUERIES))


def test_snapshot_of_an_unregistered_class_name_is_refused():
    data = vantrel_ext.dumps(KeptSubclass("x"))
    renamed = data.replace(b"KeptSubclass", b"GoneSubclass")
    with pytest.raises(ValueError, match="GoneSubclass.*not registered"):
        vantrel_ext.loads(fix_checksum(renamed))


@pytest.mark.parametrize("not_a_subclass", [vantrel.BM25, int, "BM25", None], ids=repr)
def test_register_subclass_takes_only_python_subclasses(not_a_subclass):
    with pytest.raises(TypeError):
        vantrel_ext.register_subclass(not_a_subclass)


# ---- versions and damage ----


def fix_checksum(data):
    data = bytearray(data)
    data[-4:] = struct.pack("<I", zlib.crc32(data[:-4]))
    return bytes(data)


def test_earlier_version_still_loads(tmp_path):
    # Written by format version 1 from exactly this model; it must load in every later release.
    model = built("BM25T")
    model.tf = {**model.tf, "given": [-0.0, NAN_PAYLOAD, 2.5]}
    assert_same_model(vantrel_ext.loads(GOLDEN.read_bytes()), model, tmp_path)


def test_newer_version_is_refused_naming_both_versions():
    data = bytearray(vantrel_ext.dumps(built("BM25")))
    data[8:12] = struct.pack("<I", 7)
    with pytest.raises(ValueError, match=r"version 7 .*versions 1 to 1"):
        vantrel_ext.loads(fix_checksum(data))


def damaged(change):
    data = bytearray(vantrel_ext.dumps(built("BM25")))
    change(data)
    return bytes(data)


def set_byte(at, value):
    def change(data):
        data[at] = value

    return change


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    return bytes(out + bytes([value]))


def claiming_column_length(length):
    """A one-document model's snapshot whose one given tf column says it is `length` long."""
    model = vantrel.Base()
    model.dl = [1]
    model.tf = {"a": [1.0]}
    data = bytearray(vantrel_ext.dumps(model))
    # The column ends the body: length 1, one entry, its index (2 bytes), its value (8).
    at = len(data) - 4 - 8 - 2 - 1 - 1
    assert data[at : at + 2] == b"\x01\x01"
    data[at : at + 1] = varint(length)
    data[12:20] = struct.pack("<Q", len(data) - 24)
    return fix_checksum(data)


DAMAGE = {
    "empty": (b"", "truncated"),
    "a pickle": (pickle.dumps({"k": 1.5}), "not a vantrel snapshot"),
    "cut short": (damaged(lambda d: d.__delitem__(slice(-9, None))), "truncated"),
    "bytes appended": (damaged(lambda d: d.extend(b"\0\0")), "follow the end"),
    "flipped bit": (damaged(lambda d: d.__setitem__(40, d[40] ^ 4)), "checksum"),
    "version 0": (fix_checksum(damaged(set_byte(8, 0))), "version 0"),
    "unknown class": (fix_checksum(damaged(set_byte(20, 9))), "class is 9"),
    "another class's body": (fix_checksum(damaged(set_byte(20, 3))), "damaged snapshot"),
    "body length too large": (fix_checksum(damaged(set_byte(19, 1))), "truncated"),
    "tf column beyond its documents": (claiming_column_length(2), "given tf column is 2 long, beyond the 1 documents"),
    "tf column of 2^32 - 1": (claiming_column_length(2**32 - 1), "given tf column is 4294967295 long"),
}


@pytest.mark.parametrize("case", DAMAGE)
def test_damaged_data_says_what_is_wrong(case):
    data, words = DAMAGE[case]
    with pytest.raises(ValueError, match=words):
        vantrel_ext.loads(data)


def test_small_input_never_asks_for_much_memory(tmp_path):
    announcing = bytearray(vantrel_ext.dumps(built("BM25")))
    announcing[12:20] = struct.pack("<Q", 2**40)
    files = {"column.snap": claiming_column_length(2**32 - 1), "announcing.snap": bytes(announcing)}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    script = f"""
        import resource, vantrel_ext
        pages = int(open("/proc/self/statm").read().split()[0])
        resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize() + 2**28, resource.RLIM_INFINITY))
        sources = [
            lambda: vantrel_ext.loads({files["column.snap"]!r}),
            lambda: vantrel_ext.load({str(tmp_path / "column.snap")!r}),
            lambda: vantrel_ext.load({str(tmp_path / "announcing.snap")!r}),
            lambda: vantrel_ext.load("/dev/zero"),
        ]
        for source in sources:
            try:
                model = source()
                print("loaded", len(model.tf))
            except ValueError as e:
                print(str(e).split(":")[0].replace(" ", "_"))
        """
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stdout.split() == [
        "damaged_snapshot",
        "damaged_snapshot",
        "truncated_snapshot",
        "not_a_vantrel_snapshot",
    ], proc.stderr


@pytest.mark.parametrize("data", [b"", b"VTRL", b"not a snapshot at all, longer than a frame"])
def test_load_of_a_short_or_foreign_file_says_what_it_is(data, tmp_path):
    path = tmp_path / "m.snap"
    path.write_bytes(data)
    with pytest.raises(ValueError) as from_file:
        vantrel_ext.load(path)
    with pytest.raises(ValueError) as from_bytes:
        vantrel_ext.loads(data)
    assert str(from_file.value) == str(from_bytes.value)


FUZZ_CHILD = r"""
import json, random, struct, sys, zlib
import vantrel, vantrel_ext

def fixed(data):
    data[-4:] = struct.pack("<I", zlib.crc32(bytes(data[:-4])))
    return bytes(data)

model = vantrel.BM25T()
model.set_model([["a", "b", "a"], ["b", "c"], [], ["c", "d", "d"]], 1.2, 0.5, 0.01, 5)
model.tf = {**model.tf, "given": [-0.0, float("nan"), 2.5, 0.0]}
good = vantrel_ext.dumps(model)
rng = random.Random(int(sys.argv[1]))
mode = sys.argv[2]
outcomes = {}
for case in range(int(sys.argv[3]) or len(good)):
    data = bytearray(good)
    if mode == "truncate":
        data = bytes(data[:case % len(good)])
    elif mode == "flip":
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        data = bytes(data)
    elif mode == "flip fixed":
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(20, len(data) - 4)] ^= 1 << rng.randrange(8)
        data = fixed(data)
    elif mode == "lengths fixed":
        # A random 1 to 5 byte value over a random place: counts, lengths and indices that contradict.
        at = rng.randrange(20, len(data) - 4)
        width = rng.randint(1, 5)
        data[at:at + width] = rng.getrandbits(8 * width).to_bytes(width, "little")
        data = fixed(data)
    print(case, flush=True, file=sys.stderr)
    try:
        loaded = vantrel_ext.loads(data)
        outcome = "loaded"
    except ValueError:
        outcome = "ValueError"
    else:  # a well-formed but odd model: it must still score (or refuse to) and snapshot again
        if loaded.doc_n <= 1000:
            try:
                loaded.get_scores([["a", "b"], ["given"], ["zz"]])
            except ValueError:
                pass
        vantrel_ext.dumps(loaded)
    outcomes[outcome] = outcomes.get(outcome, 0) + 1
print(json.dumps(outcomes))
"""

FUZZ = {
    # mode: (cases, outcomes allowed)
    "truncate": (0, {"ValueError"}),  # every truncation
    "flip": (300, {"ValueError"}),
    "flip fixed": (300, {"ValueError", "loaded"}),
    "lengths fixed": (300, {"ValueError", "loaded"}),
}


@pytest.mark.parametrize("mode", FUZZ)
def test_fuzzed_snapshots_never_crash(mode):
    cases, allowed = FUZZ[mode]
    run = subprocess.run(
        [sys.executable, "-c", FUZZ_CHILD, "20261215", mode, str(cases)], capture_output=True, text=True, timeout=300
    )
    last = run.stderr.strip().splitlines()[-1:] if run.stderr else []
    assert run.returncode == 0, f"child died ({run.returncode}) at case {last}: {run.stderr[-2000:]}"
    outcomes = json.loads(run.stdout)
    assert sum(outcomes.values()) == (cases or int(last[0]) + 1)
    assert set(outcomes) <= allowed, outcomes


# ---- pickling ----

PICKLE_CHILD = r"""
import copy, pickle, sys
import vantrel, vantrel_ext
sys.path.insert(0, sys.argv[1])
from helpers import CLASS_NAMES, built
import snapshot_subclass

models = [built(name) for name in CLASS_NAMES]
sub = snapshot_subclass.Labelled("kept")
sub.set_model([["a", "b"], ["b"]], 1.2, 0.5)
failures = []
for model in models + [sub]:
    for attempt in (pickle.dumps, copy.copy, copy.deepcopy):
        try:
            attempt(model)
            failures.append("no error")
        except TypeError:
            failures.append("TypeError")
print(sorted(set(failures)))

vantrel_ext.enable_pickle()
for model in models + [sub]:
    data = vantrel_ext.dumps(model)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(model, protocol))
        assert type(again) is type(model) and vantrel_ext.dumps(again) == data, (type(model), protocol)
    # Protocol 5 hands the snapshot to buffer_callback and leaves it out of the pickle.
    buffers = []
    pickled = pickle.dumps(model, 5, buffer_callback=buffers.append)
    assert [bytes(b.raw()) for b in buffers] == [data] and data not in pickled
    for given in (buffers, [bytearray(data)], [memoryview(data)]):
        again = pickle.loads(pickled, buffers=given)
        assert type(again) is type(model) and vantrel_ext.dumps(again) == data
    for copied in (copy.copy(model), copy.deepcopy(model)):
        assert copied is not model and vantrel_ext.dumps(copied) == data
deep = copy.deepcopy(sub)
assert deep.label == "kept" and deep.tags is not sub.tags and deep.tags == sub.tags
deep.set_model([["z"]])
assert vantrel_ext.dumps(sub) != vantrel_ext.dumps(deep)
print("pickled")
"""


def test_pickling_only_after_enable_pickle():
    # enable_pickle changes the process for good: a child of its own.
    tests = os.path.dirname(__file__)
    run = subprocess.run([sys.executable, "-c", PICKLE_CHILD, tests], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.split("\n")[:2] == ["['TypeError']", "pickled"]


SUBCLASS_STATE_CHILD = r"""
import copy, json, pickle, sys, threading
import vantrel_ext
sys.path.insert(0, sys.argv[1])
import snapshot_subclass

vantrel_ext.enable_pickle()
model = getattr(snapshot_subclass, sys.argv[2])("kept")
model.set_model([["a", "b"], ["b"]])
if hasattr(model, "lock"):
    assert model.lock.acquire(timeout=5)  # held while copied: each copy gets a free lock of its own
data = vantrel_ext.dumps(model)
WAYS = {f"pickle protocol {p}": lambda m, p=p: pickle.loads(pickle.dumps(m, p)) for p in range(6)}
WAYS.update({"copy.copy": copy.copy, "copy.deepcopy": copy.deepcopy})


def attributes(m):
    slots = {name for cls in type(m).__mro__ for name in vars(cls).get("__slots__", ())}
    names = sorted(slots | set(getattr(m, "__dict__", ())))
    return {name: getattr(m, name) for name in names if hasattr(m, name)}


expected = attributes(model)
lock = expected.pop("lock", None)
failures = {}
for way, duplicate in WAYS.items():
    try:
        again = duplicate(model)
    except Exception as e:
        failures[way] = repr(e)
        continue
    got = attributes(again)
    got_lock = got.pop("lock", None)
    if type(again) is not type(model) or vantrel_ext.dumps(again) != data:
        failures[way] = f"the vantrel part: a {type(again).__name__}"
    elif got != expected:
        failures[way] = f"attributes {got}, not {expected}"
    elif (again.tags is model.tags) != (way == "copy.copy"):
        failures[way] = "the attributes are shared" if way != "copy.copy" else "a shallow copy copied them"
    elif lock is not None and (type(got_lock) is not type(lock) or got_lock.locked()):
        failures[way] = f"the lock came back as {got_lock!r}"
print(json.dumps(failures))
"""


@pytest.mark.parametrize("subclass", ["Labelled", "Slotted", "SlottedWithDict", "Guarded"])
def test_registered_subclasses_keep_their_python_state_as_python_objects_do(subclass):
    # Each way: every pickle protocol, copy and deepcopy, in a child (enable_pickle is for good).
    run = subprocess.run(
        [sys.executable, "-c", SUBCLASS_STATE_CHILD, os.path.dirname(__file__), subclass],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stderr[-3000:]
    assert json.loads(run.stdout) == {}


def test_joblib_round_trip(tmp_path):
    child = textwrap.dedent("""
        import sys, joblib, vantrel_ext
        sys.path.insert(0, sys.argv[1])
        from helpers import built
        vantrel_ext.enable_pickle()
        model = built("BM25L")
        joblib.dump(model, sys.argv[2])
        assert vantrel_ext.dumps(joblib.load(sys.argv[2])) == vantrel_ext.dumps(model)
    """)
    run = subprocess.run(
        [sys.executable, "-c", child, os.path.dirname(__file__), str(tmp_path / "m.joblib")],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stderr[-3000:]


def test_benchmark_still_runs():
    root = Path(__file__).resolve().parent.parent
    run = subprocess.run(
        [sys.executable, "benchmarks/snapshots.py", "--sizes", "300", "--repeat", "1", "--no-peers"],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=root,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    labels = ("vantrel_ext dumps/loads", "vantrel_ext save/load", "pickle protocol 4", "pickle protocol 5, out of band")
    rows = [line for line in run.stdout.splitlines() if line.startswith(tuple(f"  {label} " for label in labels))]
    assert len(rows) == len(labels) and all(row.endswith("yes") for row in rows), run.stdout
