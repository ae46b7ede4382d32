"""The companion package works on the very objects of the vantrel module."""

import copy
import statistics
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st
from test_differential import assigned_tables, build, corpora, params_for
from test_differential import queries as query_batches

import oracle
import vantrel
import vantrel_ext
from helpers import MODEL_NAMES, assert_same_bits

CORPUS = [["a", "b", "a"], ["b", "c"], ["c", "d", "d", "e"], []]


def built(name):
    model = getattr(vantrel, name)()
    if name == "Base":
        model.init(CORPUS)
        model.set_idf()
    else:
        model.set_model(CORPUS)
    return model


class Subclassed(vantrel.BM25):
    pass


@pytest.mark.parametrize("name", ("Base",) + MODEL_NAMES)
def test_search_reaches_the_core_object(name):
    model, twin = built(name), built(name)
    queries = [["b", "e"], ["c", "zz"], []]
    # "e" lacks an idf once removed, so a search must insert it into this very object.
    model.idf = {t: v for t, v in model.idf.items() if t != "e"}
    twin.idf = {t: v for t, v in twin.idf.items() if t != "e"}
    assert_same_bits(vantrel_ext.search(model, queries, n=3), twin.get_topk(queries, n=3))
    assert_same_bits(model.idf, twin.idf)


def test_search_takes_python_subclasses():
    model = Subclassed()
    model.set_model(CORPUS)
    assert_same_bits(vantrel_ext.search(model, [["d"]], n=2), model.get_topk([["d"]], n=2))


@pytest.mark.parametrize("not_a_model", [None, "BM25", vantrel.BM25, oracle.BM25()], ids=repr)
def test_search_refuses_other_objects(not_a_model):
    with pytest.raises(TypeError):
        vantrel_ext.search(not_a_model, [["a"]])


# -- every thread count gives get_topk's answer ---------------------------------------------

# Enough queries that every thread gets several.
many_queries = st.lists(query_batches, max_size=4).map(lambda batches: [q for b in batches for q in b])


def outcome(call, *args, **kwargs):
    """What a call returned or raised, comparable across objects."""
    try:
        return ("returned", call(*args, **kwargs))
    except (IndexError, ValueError) as e:
        return ("raised", type(e).__name__, str(e))


@pytest.mark.parametrize("name", MODEL_NAMES)
@pytest.mark.parametrize("with_idf", [True, False], ids=["set_model", "no-idf"])
@given(data=st.data())
def test_search_on_any_thread_count_equals_get_topk(name, with_idf, data):
    corpus = data.draw(corpora, "corpus")
    params = data.draw(st.one_of(st.just({}), params_for(name)), "params")
    tables = data.draw(st.one_of(st.none(), assigned_tables()), "assigned tables")
    batch = data.draw(many_queries, "queries")
    n = data.draw(st.integers(0, 8), "n")
    for threads in (1, 2, 4):
        model, twin = getattr(vantrel, name)(), getattr(vantrel, name)()
        build(name, (model, twin), corpus, params, with_idf)
        if tables is not None:
            for obj in (model, twin):
                obj.doc_n, obj.tf, obj.idf = copy.deepcopy(tables)
        expected = outcome(twin.get_topk, batch, n)
        assert_same_bits(outcome(vantrel_ext.search, model, batch, n, threads=threads), expected)
        # The same idf insertions, in the same order, whatever the outcome.
        assert_same_bits(list(model.idf.items()), list(twin.idf.items()))


def test_a_failing_query_fails_after_the_idf_insertions_of_those_before():
    # Query 0 inserts the idf of "a"; query 1, on the other thread, fails on a short column.
    def prepared():
        model = built("BM25")
        model.tf = {**model.tf, "b": [1.0]}
        model.idf = {t: v for t, v in model.idf.items() if t != "a"}
        return model

    model, twin = prepared(), prepared()
    expected = outcome(twin.get_topk, [["a"], ["b"]], 1)
    assert expected[0] == "raised" and "a" in twin.idf
    assert outcome(vantrel_ext.search, model, [["a"], ["b"]], 1, threads=2) == expected
    assert_same_bits(list(model.idf.items()), list(twin.idf.items()))


@pytest.mark.parametrize(
    ("threads", "error"),
    [(0, ValueError), (-1, ValueError), (-(2**40), ValueError), (1.5, TypeError), ("2", TypeError)],
)
def test_search_refuses_bad_thread_counts(threads, error):
    model = built("BM25")
    with pytest.raises(error):
        vantrel_ext.search(model, [["a"]], threads=threads)


# -- searches beside calls that change the model ---------------------------------------------
# These run in a child interpreter: a crash shows as a signal, a deadlock as a timeout.

CONCURRENT_CHILD = r"""
import os, sys, tempfile, threading, time
import vantrel, vantrel_ext

name = sys.argv[1]
corpora = [
    [["a", "b", "a"], ["b", "c"], ["c", "d", "d"], [], ["a", "d"]] * 40,
    [["b", "d"], ["a"], ["c", "c", "e"], ["e", "a", "b"], ["d"]] * 60,
    [["e", "c"], ["a", "b", "c", "d"], ["b"], ["d", "d"], ["a", "e"]] * 50,
]
queries = [["a", "d"], ["c", "zz"], ["b", "b", "e"], ["d"], ["e", "a", "c"]] * 20
n = 10

folder = tempfile.mkdtemp()
saved = getattr(vantrel, name)()
saved.set_model(corpora[1])
model_file = os.path.join(folder, "model.pkl")
saved.save_model(model_file)

def scaled_idf(model):
    return {t: v * 2.0 for t, v in model.idf.items()}

# Every change the writer makes, in its order; each leaves one known state.
steps = [
    lambda m: m.set_model(corpora[0]),
    lambda m: setattr(m, "idf", scaled_idf(m)),
    lambda m: m.load_model(model_file),
    lambda m: m.set_model(corpora[2]),
    lambda m: setattr(m, "doc_n", m.doc_n - 1),
]
if hasattr(saved, "k"):
    steps.append(lambda m: setattr(m, "k", m.k + 0.5))

reference = getattr(vantrel, name)()
answers = set()
for _ in range(2):
    for step in steps:
        step(reference)
        answers.add(repr(reference.get_topk(queries, n)))

model = getattr(vantrel, name)()
steps[0](model)
stop = time.monotonic() + 1.5
failures, calls = [], [0]

def writer():
    while time.monotonic() < stop:
        for step in steps:
            step(model)

def reader(search):
    while time.monotonic() < stop:
        answer = repr(search())
        calls[0] += 1
        if answer not in answers:
            failures.append(answer[:200])

# Daemons, so that a thread that never ends cannot keep this process from reporting it.
threads = [threading.Thread(target=writer, daemon=True)]
threads += [threading.Thread(target=reader, args=(lambda: vantrel_ext.search(model, queries, n, threads=t),),
                             daemon=True) for t in (1, 2, 4)]
threads.append(threading.Thread(target=reader, args=(lambda: model.get_topk(queries, n),), daemon=True))
for t in threads:
    t.start()
for t in threads:
    t.join(60)
    assert not t.is_alive(), f"{t.name} did not end within 60 s of the 1.5 s run"
assert len(answers) >= 4, answers
assert calls[0] > 10, calls
assert not failures, failures[:3]
print("ok", calls[0])
"""


def run_child(source, *args, timeout=120):
    try:
        proc = subprocess.run(
            [sys.executable, "-W", "error", "-c", source, *args], capture_output=True, text=True, timeout=timeout
        )
    except subprocess.TimeoutExpired as expired:
        # Its output so far says where it stopped.
        raise AssertionError(f"the child did not end within {timeout} s\n{expired.stdout}\n{expired.stderr}") from None
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    return proc.stdout


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_searches_beside_changes_see_only_whole_states(name):
    assert run_child(CONCURRENT_CHILD, name).startswith("ok")


OVERLAP_CHILD = r"""
import threading, time
import vantrel, vantrel_ext

model = vantrel.BM25()
model.set_model([["a", "b", "c"], ["a", "c"], ["b", "d"], []] * 15000)
short = [["d", "a"]]
expected = model.get_topk(short, 3)
ended = {}

def long_search():  # a few seconds
    vantrel_ext.search(model, [["a", "b", "c", "d"]] * 40000, 3, threads=1)
    ended["long"] = time.monotonic()

first = threading.Thread(target=long_search, daemon=True)
first.start()
time.sleep(0.2)  # the long search holds the model by now
got = vantrel_ext.search(model, short, 3, threads=1)
ended["short"] = time.monotonic()
first.join(60)
assert not first.is_alive(), "the long search did not end within 60 s"
assert got == expected
# Searches share the model: the short one did not wait for the long one.
assert ended["long"] - ended["short"] > 0.5, ended
print("ok")
"""


def test_searches_of_one_model_run_side_by_side():
    assert run_child(OVERLAP_CHILD) == "ok\n"


STREAM_CHILD = r"""
import threading, time
import vantrel, vantrel_ext

def built():
    model = vantrel.BM25()
    model.set_model([[f"w{(i * 7 + j) % 300}" for j in range(i % 40)] for i in range(30000)])
    return model

model, twin = built(), built()
batch = [["w1", "w2", "w3"]] * 20  # a few milliseconds a call
stop = threading.Event()
ends = time.monotonic() + 90  # far beyond the searches, unless they starve
calls = [0] * 4

def get_topk_stream(i):
    while not stop.is_set() and time.monotonic() < ends:
        model.get_topk(batch, 10)
        calls[i] += 1

def search_stream():  # a search in turn sends the get_topk to wait for the model
    while not stop.is_set() and time.monotonic() < ends:
        vantrel_ext.search(model, batch, 10, threads=1)

threads = [threading.Thread(target=get_topk_stream, args=(i,), daemon=True) for i in range(4)]
threads.append(threading.Thread(target=search_stream, daemon=True))
for t in threads:
    t.start()
while min(calls) == 0:
    assert time.monotonic() < ends, "the four streams of get_topk did not all start"
    time.sleep(0.01)
during, waits = [], []
for k in range(15):
    # Every other search inserts the idf of a new term, and so plans as a writer.
    probe = [["w5", "w6"]] if k % 2 else [["w5", f"new{k}"]]
    before, started = sum(calls), time.monotonic()
    got = vantrel_ext.search(model, probe, 10, threads=1)
    waits.append(time.monotonic() - started)
    during.append(sum(calls) - before)
    assert got == twin.get_topk(probe, 10)
    time.sleep(0.02)
streaming = all(t.is_alive() for t in threads)
stop.set()
for t in threads:
    t.join(60)
    assert not t.is_alive(), "a stream did not stop within 60 s"
assert streaming, "the streams ended before the searches did"
print(" ".join(str(n) for n in during))
waits.sort()
print(f"search took {waits[len(waits) // 2] * 1e3:.2f} ms (median), {waits[-1] * 1e3:.2f} ms (longest)")
"""


def test_searches_are_not_starved_by_a_stream_of_other_calls():
    # A search waits for the one get_topk that holds or awaits the model, not
    # for a moment when none does. In a run of searches, the get_topk calls
    # that end during one are mostly the one it waited for (a few more where
    # the interpreter lock, once freed, went to the stream first); a search
    # starved by them saw a hundred or more. The median is immune to a search
    # that a busy machine left unscheduled for a while.
    counts, timing = run_child(STREAM_CHILD).splitlines()
    print(f"get_topk calls ended during each search: {counts}; {timing}")
    assert statistics.median(map(int, counts.split())) <= 10, counts


FORK_CHILD = r"""
import os, signal, time
import vantrel, vantrel_ext

model = vantrel.BM25()
model.set_model([["a", "b"], ["b", "c"], ["c"], ["a", "c", "c"]] * 50)
queries = [["a"], ["c", "b"], ["b"]] * 10
expected = model.get_topk(queries, 3)
assert vantrel_ext.search(model, queries, 3, threads=4) == expected
# No thread outlives the call. A joined thread's task may stay listed for a
# moment after its join returns, until the kernel has reaped it.
deadline = time.monotonic() + 5
while len(os.listdir("/proc/self/task")) > 1 and time.monotonic() < deadline:
    time.sleep(0.001)
assert len(os.listdir("/proc/self/task")) == 1, os.listdir("/proc/self/task")
pid = os.fork()
if pid == 0:
    signal.alarm(30)  # a model left held would make the child wait forever
    ok = vantrel_ext.search(model, queries, 3, threads=4) == expected and model.get_topk(queries, 3) == expected
    os._exit(0 if ok else 1)
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, status
print("ok")
"""


def test_fork_after_a_search():
    # -W error also turns the interpreter's warning about forking a threaded process into a failure.
    assert run_child(FORK_CHILD) == "ok\n"


FORK_DURING_SEARCH_CHILD = r"""
import os, signal, threading, time, warnings
import vantrel, vantrel_ext

warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
model = vantrel.BM25()
model.set_model([[f"w{(i * 7 + j) % 50}" for j in range(20)] for i in range(20000)])
long_batch = [["w1", "w2", "w3"]] * 20000
small = [["w1"], ["w2", "w3"]]
expected = model.get_topk(small, 3)
search = threading.Thread(target=vantrel_ext.search, args=(model, long_batch, 3), kwargs={"threads": 2}, daemon=True)
search.start()
time.sleep(0.1)
pid = os.fork()
if pid == 0:
    signal.alarm(30)  # a model left held would make the child wait forever
    # The search's threads did not come along: the model is free here.
    ok = model.get_topk(small, 3) == expected
    model.set_model([["w1"], ["w2"]])
    ok = ok and vantrel_ext.search(model, small, 1, threads=2) == model.get_topk(small, 1)
    os._exit(0 if ok else 1)
forked_during_search = search.is_alive()
_, status = os.waitpid(pid, 0)
search.join(60)
assert not search.is_alive(), "the search did not end within 60 s"
assert forked_during_search, "the search ended before the fork: make it longer"
assert os.waitstatus_to_exitcode(status) == 0, status
print("ok")
"""


def test_fork_during_a_search():
    assert run_child(FORK_DURING_SEARCH_CHILD) == "ok\n"


NESTED_CALL_CHILD = r"""
import os, sys, tempfile
import vantrel

model = vantrel.BM25()
model.set_model([["a", "b"], ["b", "c"]])
path = os.path.join(tempfile.mkdtemp(), "model.pkl")
seen = []

def hook(frame, event, arg):
    # save_model runs Python code (os.path) while it holds the model: a
    # debugger or a signal handler could call the model from there.
    if event == "call" and not seen:
        try:
            seen.append(model.doc_n)
        except RuntimeError as e:
            seen.append(str(e))

sys.setprofile(hook)
model.save_model(path)
sys.setprofile(None)
print(seen[0])
print(model.doc_n)
"""


def test_a_call_made_inside_a_call_on_the_same_model_is_refused():
    # Waiting for the guard would wait forever for the call that holds it.
    assert run_child(NESTED_CALL_CHILD, timeout=60).splitlines() == [
        "this model is in use by an unfinished call on the same thread",
        "2",
    ]


UNMADE_CHILD = """
import sys
import vantrel, vantrel_ext
obj = vantrel.BM25.__new__(vantrel.BM25)
for call in (lambda: vantrel_ext.search(obj, [["a"]], n=1), lambda: vantrel_ext.dumps(obj)):
    try:
        call()
    except TypeError:
        print("TypeError")
"""


def test_objects_never_made_are_refused():
    assert run_child(UNMADE_CHILD).splitlines() == ["TypeError", "TypeError"]
