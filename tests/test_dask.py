"""A model sharded over a Dask cluster answers exactly as one model over the whole corpus."""

import contextlib
import os
import random
import re
import signal
import time
from pathlib import Path

import dask
import dask.bag
import pytest
from distributed import Client, LocalCluster
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from test_differential import TOPK_ERROR, corpora, params_for
from test_differential import queries as query_batches

import vantrel
from helpers import BUILD_ARGS, MODEL_NAMES, PARAMS, assert_same_bits, in_background, result_within, wait_until
from vantrel_ext import _core
from vantrel_ext import dask as sharded

# A generous bound on every wait of these tests on a busy machine; a wait that
# reaches it fails, saying what did not happen.
DEADLINE = 300


@contextlib.contextmanager
def cluster_client():
    # One thread per worker, so a busy worker runs nothing else; no stealing,
    # so a task waits on the worker that holds its shard.
    with (
        dask.config.set({"distributed.scheduler.work-stealing": False}),
        LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address="127.0.0.1:0") as cluster,
        Client(cluster) as client,
    ):
        client.wait_for_workers(2, timeout=DEADLINE)
        yield client


@pytest.fixture(scope="module")
def client():
    with cluster_client() as client:
        yield client


@pytest.fixture
def own_client():
    """A cluster of the test's own: a worker it kills leaves no other test short of one."""
    with cluster_client() as client:
        yield client


def shards_of(model):
    return [shard.result(timeout=DEADLINE) for shard in model.shards]


def parts_of(corpus, cuts):
    """The corpus cut at the given document positions, each part a delayed list."""
    bounds = [0, *sorted(cuts), len(corpus)]
    return [dask.delayed(corpus[a:b], traverse=False) for a, b in zip(bounds, bounds[1:])]


def single_model(name, corpus, params):
    model = getattr(vantrel, name)()
    model.set_model(corpus, *(params[p] for p in PARAMS[name]))
    return model


def assert_answers_equal(model, single, corpus, queries):
    docs = [" ".join(map(str, doc)) for doc in corpus]
    for n in sorted({0, 1, 3, single.doc_n} & set(range(single.doc_n + 1))):
        assert_same_bits(model.get_topk(queries, n), single.get_topk(queries, n), f"get_topk n={n}")
    assert_same_bits(
        model.get_topk_docs(queries, docs, single.doc_n), single.get_topk_docs(queries, docs, single.doc_n)
    )
    assert_same_bits(model.get_scores(queries), single.get_scores(queries), "get_scores")
    with pytest.raises(IndexError, match=re.escape(TOPK_ERROR)):
        model.get_topk(queries, single.doc_n + 1)


def assert_shards_hold_their_slices(model, single):
    """Each shard holds the whole corpus's statistics and its own documents' slice of every tf column, except
    the columns of terms it lacks that would add nothing (every weight a zero)."""
    whole_tf, whole_idf = single.tf, single.idf
    name = type(single).__name__
    for shard, offset, count in zip(shards_of(model), model.offsets, model.doc_counts):
        assert shard.doc_n == count
        for prop in ("avgdl", "df", *PARAMS[name]):
            assert_same_bits(getattr(shard, prop), getattr(single, prop), prop)
        if name == "BM25T":
            assert_same_bits(shard.optk_set, single.optk_set, "optk_set")
        tf, idf = shard.tf, shard.idf
        assert tf.keys() == idf.keys() <= whole_tf.keys()
        for term, column in whole_tf.items():
            piece = column[offset : offset + count]
            if term in tf:
                assert_same_bits((tf[term], idf[term]), (piece, whole_idf[term]), f"tf and idf of {term!r}")
            else:
                assert all(weight == 0.0 for weight in piece), f"{term!r} was dropped from a shard it scores in"
        if name in ("BM25L", "BM25Plus") and count:
            assert tf.keys() == whole_tf.keys()  # floors: every column adds to every document


def random_corpus(rng, shards):
    """Documents of a few shared terms, empty ones among them, plus terms each found in one shard only."""
    shared = ["a", "b", "c", "d", "é", "日本"]
    corpus, cuts = [], []
    for shard in range(shards):
        for _ in range(rng.randint(0, 6)):
            doc = [rng.choice(shared) for _ in range(rng.choice([0, 0, 1, 2, 3, 5]))]
            if doc and rng.random() < 0.4:
                doc.append(f"only-{shard}")
            corpus.append(doc)
        cuts.append(len(corpus))
    return corpus, cuts[:-1]


QUERIES = [
    ["a"],
    ["b", "b", "c"],
    ["only-0", "zz", "a"],
    [],
    ["only-1", "only-2", "d", "only-1"],
    ["é", "日本"],
    ["zz"],
]


@pytest.mark.parametrize("shards", range(1, 6))
@pytest.mark.parametrize("name", MODEL_NAMES)
def test_sharded_model_equals_one_model(client, name, shards):
    rng = random.Random(f"{name}-{shards}")
    corpus, cuts = random_corpus(rng, shards)
    params = dict(zip(PARAMS[name], BUILD_ARGS[name]))
    single = single_model(name, corpus, params)
    model = sharded.build(parts_of(corpus, cuts), getattr(vantrel, name), client, **params)
    assert model.doc_n == len(corpus) and len(model.shards) == shards
    assert_answers_equal(model, single, corpus, QUERIES)
    assert_shards_hold_their_slices(model, single)


@pytest.mark.parametrize(
    ("model_class", "params", "kept"),
    [
        (vantrel.BM25, {}, [{"a", "x"}, {"b", "y"}]),
        (vantrel.BM25T, {}, [{"a", "x"}, {"b", "y"}]),
        (vantrel.BM25, {"k": 0.0}, [{"a", "x", "b", "y"}] * 2),  # 0 / 0: NaN for documents lacking a term
        (vantrel.BM25Plus, {}, [{"a", "x", "b", "y"}] * 2),  # the floor delta
    ],
    ids=["BM25", "BM25T", "BM25-k0", "BM25Plus"],
)
def test_shards_keep_the_columns_of_terms_they_lack_only_where_those_add_something(client, model_class, params, kept):
    corpus = [["a", "x"], ["a"], ["b"], ["b", "y"]]
    model = sharded.build(parts_of(corpus, [2]), model_class, client, **params)
    assert [set(shard.tf) for shard in shards_of(model)] == kept
    single = single_model(model_class.__name__, corpus, {**sharded.PARAMETERS[model_class], **params})
    assert_answers_equal(model, single, corpus, [["a", "y"], ["x", "b", "x"]])


@settings(max_examples=30, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_sharded_model_equals_one_model_on_generated_input(client, data):
    name = data.draw(st.sampled_from(MODEL_NAMES), "model")
    corpus = data.draw(corpora, "corpus")
    cuts = data.draw(st.lists(st.integers(0, len(corpus)), max_size=4), "cuts")
    params = data.draw(params_for(name), "params")
    queries = data.draw(query_batches, "queries")
    single = single_model(name, corpus, params)
    model = sharded.build(parts_of(corpus, cuts), getattr(vantrel, name), client, **params)
    assert_answers_equal(model, single, corpus, queries)


def test_a_bag_gives_one_shard_per_partition(client):
    corpus, _ = random_corpus(random.Random(7), 4)
    bag = dask.bag.from_sequence(corpus, partition_size=3)
    model = sharded.build(bag, vantrel.BM25T, client)
    assert len(model.shards) == bag.npartitions
    assert_answers_equal(model, single_model("BM25T", corpus, sharded.PARAMETERS[vantrel.BM25T]), corpus, QUERIES)


@pytest.mark.parametrize(
    ("model_class", "params", "error"),
    [
        (vantrel.Base, {}, "seven model classes"),
        (vantrel.BM25, {"delta": 1.0}, "no parameter delta"),
        (vantrel.BM25T, {"max_iter": -1}, "incompatible"),
        (vantrel.BM11, {"k": "1"}, "incompatible"),
    ],
)
def test_build_refuses_what_set_model_refuses(client, model_class, params, error):
    with pytest.raises(TypeError, match=error):
        sharded.build(parts_of([["a"]], []), model_class, client, **params)


# -- a sharded model refuses what one model refuses, before any task is sent -------------------

FOX_CORPUS = [["fox", "dog"], ["dog"], ["cat", "fox"]]
FOX_DOCS = ["fox dog", "dog", "cat fox"]


class OnlyInt:
    def __int__(self):
        return 1


class Text(str):
    pass


# (queries, n, docs): every one but the last few refused by one model as it converts its arguments.
BAD_ARGUMENTS = {
    "a str for a query": (["fox dog"], 2, FOX_DOCS),
    "a str for the queries": ("fox", 2, FOX_DOCS),
    "bytes for a query": ([b"fox"], 2, FOX_DOCS),
    "a set for a query": ([{"fox"}], 2, FOX_DOCS),
    "a set of queries": ({("fox",)}, 2, FOX_DOCS),
    "a dict of tokens": ([{"fox": 1}], 2, FOX_DOCS),
    "dict keys for a query": ([{"fox": 1}.keys()], 2, FOX_DOCS),
    "a generator of queries": ((q for q in [["fox"]]), 2, FOX_DOCS),
    "an int for a token": ([["fox", 3]], 2, FOX_DOCS),
    "None for a query": ([None], 2, FOX_DOCS),
    "None for the queries": (None, 2, FOX_DOCS),
    "a lone surrogate": ([["\ud800"]], 2, FOX_DOCS),
    "a negative n": ([["fox"]], -1, FOX_DOCS),
    "a float n": ([["fox"]], 1.0, FOX_DOCS),
    "a str n": ([["fox"]], "2", FOX_DOCS),
    "an n past 32 bits": ([["fox"]], 2**32, FOX_DOCS),
    "an int for a doc": ([["fox"]], 2, ["fox dog", 7, "cat fox"]),
    "a str for the docs": ([["fox"]], 2, "abc"),
    "an n beyond the documents": ([["fox"]], 4, FOX_DOCS),
    "too few docs": ([["cat"]], 1, ["x", "y"]),
    "docs as bytes, not UTF-8": ([["cat"]], 1, [b"x", b"y", b"\xfe"]),
    "accepted: docs as bytes and a str subclass": ([["fox"], ["dog"]], 3, [b"x", Text("y"), bytearray(b"z")]),
    "accepted: tuples, bytes tokens, a bool n": (((b"fox", bytearray(b"dog")), ("cat",)), True, FOX_DOCS),
    "accepted: an n with __int__ only": ([["fox"]], OnlyInt(), FOX_DOCS),
}


def outcome(call, *args):
    """What a call returned, or its error's type and message (object addresses aside)."""
    try:
        return ("returned", call(*args))
    except Exception as error:  # compared, never hidden
        return (type(error), re.sub(r" at 0x[0-9a-f]+", "", str(error)))


@pytest.fixture(scope="module")
def fox_models(client):
    one = single_model("BM25", FOX_CORPUS, sharded.PARAMETERS[vantrel.BM25])
    return one, sharded.build(parts_of(FOX_CORPUS, [1]), vantrel.BM25, client)


@pytest.mark.parametrize("case", BAD_ARGUMENTS)
def test_sharded_model_refuses_what_one_model_refuses(fox_models, case):
    one, model = fox_models
    queries, n, docs = BAD_ARGUMENTS[case]
    refused = []
    for method, args in (("get_topk", (n,)), ("get_topk_docs", (docs, n)), ("get_scores", ())):
        expected = outcome(getattr(one, method), queries, *args)
        assert outcome(getattr(model, method), queries, *args) == expected, method
        refused.append(expected[0] != "returned")
    assert any(refused) != case.startswith("accepted"), refused


def test_bytes_tokens_that_are_not_utf8_are_indexed_as_one_model_indexes_them(client):
    corpus = [[b"\xff", "a"], ["a", b"\xfe\xff"], [], [b"\xff", b"\xff", "b"], ["b"]]
    queries = [[b"\xff"], [b"\xfe\xff", "a"], ["b", b"\xff", b"\xc3"]]
    for name in ("BM25", "BM25T"):
        model_class = getattr(vantrel, name)
        model = sharded.build(parts_of(corpus, [2, 3]), model_class, client)
        assert_answers_equal(model, single_model(name, corpus, sharded.PARAMETERS[model_class]), corpus, queries)


# -- a worker lost mid-batch: Dask recomputes its shards, the answer stays exact ---------------


def kill_worker_during(client, victim, run, task_prefix, keep_busy):
    """Runs run() on a thread and SIGKILLs the victim worker's process once it holds a result (or, with
    keep_busy, a waiting task) whose key starts with task_prefix; returns what run() returned. The other
    worker carries on alone: nothing waits for the nanny to start a new one. keep_busy holds the
    worker's only thread with a sleep, so that its tasks wait there."""
    pid = client.run(os.getpid, workers=[victim])[victim]
    busy = client.submit(time.sleep, 10, workers=[victim], pure=False) if keep_busy else None
    tasks_of = client.processing if keep_busy else client.has_what
    if busy:
        wait_until(lambda: client.processing().get(victim), DEADLINE, "the sleep starting on the victim worker")
    running = in_background(run)

    def victim_holds_a_task():
        assert not running.done(), f"the batch ended before a {task_prefix} task reached the worker"
        return any(str(key).startswith(task_prefix) for key in tasks_of().get(victim, ()))

    wait_until(victim_holds_a_task, DEADLINE, f"a {task_prefix} task reaching the victim worker")
    if busy:
        client.cancel(busy)  # or Dask would run the sleep again elsewhere
    os.kill(pid, signal.SIGKILL)
    return result_within(running, DEADLINE, "the batch on the worker left after the kill")


KILL_CORPUS_SIZE = 3000


@pytest.fixture(scope="module", params=["BM25T", "BM25L"])
def kill_case(request):
    """A model class, a corpus, queries and the answer of one model."""
    name = request.param
    rng = random.Random(name)
    vocabulary = [f"t{i}" for i in range(300)]
    corpus = [[rng.choice(vocabulary) for _ in range(rng.randint(0, 30))] for _ in range(KILL_CORPUS_SIZE)]
    queries = [rng.sample(vocabulary, 4) for _ in range(2000)]
    model_class = getattr(vantrel, name)
    expected = single_model(name, corpus, sharded.PARAMETERS[model_class]).get_topk(queries, 10)
    return model_class, parts_of(corpus, range(500, KILL_CORPUS_SIZE, 500)), queries, expected


def test_a_worker_killed_mid_build(own_client, kill_case):
    model_class, parts, queries, expected = kill_case
    victim = next(iter(own_client.scheduler_info()["workers"]))
    model = kill_worker_during(
        own_client, victim, lambda: sharded.build(parts, model_class, own_client), "_indexed", keep_busy=False
    )
    answer = result_within(in_background(lambda: model.get_topk(queries, 10)), DEADLINE, "the query after the kill")
    assert_same_bits(answer, expected)


def test_a_worker_killed_mid_query(own_client, kill_case):
    model_class, parts, queries, expected = kill_case
    model = result_within(in_background(lambda: sharded.build(parts, model_class, own_client)), DEADLINE, "the build")
    (victim,) = next(iter(own_client.who_has(model.shards[0]).values()))
    answer = kill_worker_during(
        own_client, victim, lambda: model.get_topk(queries, 10), "_top_of_shard", keep_busy=True
    )
    assert_same_bits(answer, expected)


# -- nothing listens beyond this machine ---------------------------------------------------------

LOOPBACK = {"0100007F", "00000000000000000000000001000000", "0000000000000000FFFF00000100007F"}


def addresses_listened_on():
    """The local addresses of this process's listening TCP sockets, as /proc/net spells them."""
    sockets = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.add(target[len("socket:[") : -1])
    for table in ("/proc/self/net/tcp", "/proc/self/net/tcp6"):
        for row in Path(table).read_text().splitlines()[1:]:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in sockets:  # 0A: listening
                yield fields[1].rsplit(":", 1)[0]


@pytest.mark.skipif(not Path("/proc/self/net/tcp").exists(), reason="reads Linux's socket tables")
def test_the_scheduler_and_its_dashboard_listen_on_this_machine_only(client):
    listened = set(addresses_listened_on())
    assert listened and listened <= LOOPBACK, listened


# -- BM25T's running sums through the companion ------------------------------------------------


@pytest.mark.parametrize("sums", [b"", bytes(7), bytes(16), bytes(32)], ids=["none", "partial", "too-few", "too-many"])
def test_bm25t_sums_hold_one_double_per_key_of_df(sums):
    model = vantrel.BM25T()
    model.set_model([["a", "b"], ["b", "c"]])  # three keys of df: 24 bytes
    before = model.tf
    with pytest.raises(ValueError, match="sums"):
        _core.bm25t_add_log_c(model, 0.75, sums)
    with pytest.raises(ValueError, match="sums"):
        _core.bm25t_set_tf_from_sums(model, 1.5, 0.75, 0.05, 100, sums)
    assert_same_bits(model.tf, before)


def test_bm25t_sums_only_for_bm25t():
    model = vantrel.BM25()
    model.set_model([["a"]])
    with pytest.raises(TypeError):
        _core.bm25t_add_log_c(model, 0.75, bytes(8))
