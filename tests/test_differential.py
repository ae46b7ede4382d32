"""The module against the dense oracle, bit for bit, on generated inputs."""

import copy
import math
import os
import pickle
import tempfile

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import oracle
import vantrel
from helpers import MODEL_NAMES, PARAMS, assert_same_bits, state

TOPK_ERROR = "Parameter 'n' exceeds the document length."

IMPLS = (vantrel, oracle)


def assert_same_state(module_obj, oracle_obj, name):
    assert_same_bits(state(module_obj), state(oracle_obj), name)


def pair(name):
    return getattr(vantrel, name)(), getattr(oracle, name)()


def both(objs, method, *args, **kwargs):
    """Call a method on the module object and the oracle object; results must agree."""
    results = [getattr(obj, method)(*args, **kwargs) for obj in objs]
    assert_same_bits(results[0], results[1], method)
    return results[0]


# -- strategies ----------------------------------------------------------------

SMALL = ["a", "b", "c"]
ALPHABET = SMALL + ["", "A", "é", "e\u0301", "日本", "🙂", "a b", "long-" * 8]
UNKNOWN = ["zz", "ä", "b\x00"]

term = st.one_of(
    st.sampled_from(SMALL),
    st.sampled_from(ALPHABET),
    st.text(st.characters(codec="utf-8"), max_size=3),
)
# A token given as bytes is the same term as the str it encodes.
token = st.tuples(term, st.booleans()).map(lambda tb: tb[0].encode() if tb[1] else tb[0])
document = st.lists(token, max_size=7)
corpora = st.lists(document, max_size=7)
queries = st.lists(st.lists(st.one_of(token, st.sampled_from(UNKNOWN)), max_size=5), max_size=4)

SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, math.inf, -math.inf, math.nan, 5e-324, 1e-300, 1e300]
special_float = st.one_of(st.sampled_from(SPECIAL), st.floats(allow_nan=True, allow_infinity=True))
param_float = st.one_of(
    st.floats(-3.0, 30.0),
    st.sampled_from(SPECIAL),
    st.floats(allow_nan=True, allow_infinity=True),
)
# max_iter stays small: with eps <= 0 or NaNs the iteration can run to the end.
param_values = {
    "k": param_float,
    "b": param_float,
    "delta": param_float,
    "eps": st.one_of(st.floats(-0.1, 0.6), st.sampled_from(SPECIAL)),
    "max_iter": st.one_of(st.integers(0, 5), st.integers(0, 300)),
}


def params_for(name):
    return st.fixed_dictionaries({p: param_values[p] for p in PARAMS[name]})


DEFAULTS = {"k": 1.5, "b": 0.75, "delta": 1.0, "eps": 0.05, "max_iter": 100}


def set_tf_args(name, params):
    return [params.get(p, DEFAULTS[p]) for p in PARAMS[name]]


model_names = pytest.mark.parametrize("name", MODEL_NAMES)


# -- corpus index ----------------------------------------------------------------

IDF_STEPS = [
    pytest.param("Base", lambda impl: impl.Base.set_idf, id="Base"),
    pytest.param("TFIDF", lambda impl: impl.TFIDF.set_idf, id="TFIDF"),
    pytest.param("TFIDF", lambda impl: impl.Base.set_idf, id="Base.set_idf-on-TFIDF"),
    pytest.param("BM25", lambda impl: impl.Base.set_idf, id="BM25"),
]


@pytest.mark.parametrize(("name", "idf_step"), IDF_STEPS)
@given(corpus_list=st.lists(corpora, min_size=1, max_size=3))
@example(corpus_list=[[], [[], []], [["a", "a", "a"]], [["é", "é".encode()], ["e\u0301"]]])
def test_init_and_idf(name, idf_step, corpus_list):
    objs = pair(name)
    for corpus in corpus_list:
        for obj in objs:
            obj.init(corpus)
        assert_same_state(*objs, name)
        for impl, obj in zip(IMPLS, objs):
            idf_step(impl)(obj)
        assert_same_state(*objs, name)


@pytest.mark.parametrize("doc_n", [0, 1, 2**32 - 2, 2**32 - 1])
@pytest.mark.parametrize(("name", "idf_step"), IDF_STEPS[:2])
def test_idf_counter_edges(name, idf_step, doc_n):
    # doc_n + 1 is formed in 32 bits: the last count wraps to 0 (log 0 = -inf).
    objs = pair(name)
    for impl, obj in zip(IMPLS, objs):
        obj.doc_n = doc_n
        obj.df = {"a": 1.0, "b": 0.0, "c": -0.5, "d": math.inf}
        obj.idf = {"kept": 7.0}
        idf_step(impl)(obj)
    assert_same_state(*objs, name)


# -- building models ---------------------------------------------------------------

PARAM_CASES = [
    ("defaults", {}),
    ("b0", {"b": 0.0}),
    ("b1", {"b": 1.0}),
    ("k0", {"k": 0.0}),
    ("k-negative", {"k": -0.5}),
    ("k-minus-1", {"k": -1.0}),
    ("k18", {"k": 18.0}),
    ("delta0", {"delta": 0.0}),
    ("delta-negative", {"delta": -2.0}),
    ("max-iter-0", {"max_iter": 0}),
    ("eps0", {"eps": 0.0}),
    ("eps-half", {"eps": 0.5}),
    ("eps-negative", {"eps": -1.0, "max_iter": 20}),
]
MODEL_PARAM_CASES = [
    pytest.param(name, overrides, id=f"{name}-{case}")
    for name in MODEL_NAMES
    for case, overrides in PARAM_CASES
    if set(overrides) <= set(PARAMS[name]) and (overrides or case == "defaults")
]


@pytest.mark.parametrize(("name", "overrides"), MODEL_PARAM_CASES)
@settings(max_examples=30)
@given(corpus=corpora, with_empty=st.booleans())
@example(corpus=[], with_empty=False)
@example(corpus=[["a", "a", "b"]], with_empty=False)
@example(corpus=[["a", "b", "a"], ["b", "c"]], with_empty=True)
def test_set_model_parameter_table(name, overrides, corpus, with_empty):
    if with_empty:  # an empty document: 0/0 weights with b = 1
        corpus = corpus + [[]]
    objs = pair(name)
    for obj in objs:
        obj.set_model(corpus, **overrides)
    assert_same_state(*objs, name)


@model_names
@given(data=st.data())
def test_set_model_drawn_parameters(name, data):
    corpus = data.draw(corpora, "corpus")
    params = data.draw(params_for(name), "params")
    objs = pair(name)
    for obj in objs:
        obj.set_model(corpus, **params)
    assert_same_state(*objs, name)


@model_names
@given(data=st.data())
def test_rebuild_sequences(name, data):
    """set_model, set_tf with other parameters, set_idf and init again, in any order."""
    objs = pair(name)
    corpus = data.draw(corpora, "corpus")
    params = data.draw(params_for(name), "params")
    for obj in objs:
        obj.set_model(corpus, **params)
    assert_same_state(*objs, name)
    steps = data.draw(st.lists(st.sampled_from(["set_model", "set_tf", "set_idf", "init"]), max_size=4), "steps")
    for step in steps:
        if step == "set_model":
            # BM25T keeps optk_set entries of terms the new corpus lacks.
            corpus = data.draw(corpora, "corpus")
            params = data.draw(params_for(name), "params")
            for obj in objs:
                obj.set_model(corpus, **params)
        elif step == "set_tf":
            args = set_tf_args(name, data.draw(params_for(name), "set_tf params"))
            for obj in objs:
                obj.set_tf(*args)
        elif step == "init":
            corpus = data.draw(corpora, "corpus")
            for obj in objs:
                obj.init(corpus)
        else:
            for obj in objs:
                obj.set_idf()
        assert_same_state(*objs, name)


@pytest.mark.parametrize("name", ("Base",) + MODEL_NAMES)
@given(corpus=corpora, k=param_float, b=param_float)
def test_base_virtuals_explicitly(name, corpus, k, b):
    # Base.set_model / Base.set_tf reach BM25's override and nothing else.
    objs = pair(name)
    for impl, obj in zip(IMPLS, objs):
        obj.init(corpus)
        impl.Base.set_tf(obj, k, b)
    assert_same_state(*objs, name)
    for impl, obj in zip(IMPLS, objs):
        impl.Base.set_model(obj, corpus[::-1], k, b)
    assert_same_state(*objs, name)


@given(
    in_df=st.booleans(),
    df=special_float,
    k=param_float,
    sum_log_c=param_float,
    eps=param_values["eps"],
    max_iter=param_values["max_iter"],
)
def test_compute_optimal_k(in_df, df, k, sum_log_c, eps, max_iter):
    objs = pair("BM25T")
    for obj in objs:
        obj.df = {"w": df} if in_df else {"other": 1.0}
    both(objs, "compute_optimal_k", "w", k, sum_log_c, eps, max_iter)
    assert_same_state(*objs, "BM25T")


# -- statistics and tables assigned through the properties -----------------------------

counts = st.dictionaries(st.sampled_from(ALPHABET), st.integers(0, 3), max_size=4)


@st.composite
def assigned_statistics(draw):
    doc_n = draw(st.integers(0, 5))
    dl = draw(st.lists(st.integers(0, 6), min_size=doc_n, max_size=doc_n + 2))
    freq = draw(st.lists(counts, min_size=doc_n, max_size=doc_n + 2))
    df = draw(st.dictionaries(st.sampled_from(ALPHABET), special_float, max_size=5))
    avgdl = draw(st.one_of(special_float, st.floats(0.5, 6.0)))
    return {"doc_n": doc_n, "dl": dl, "freq": freq, "df": df, "avgdl": avgdl}


@model_names
@given(data=st.data())
def test_models_on_assigned_statistics(name, data):
    """Weights from statistics that no corpus produces (zero counts, df keys without
    postings, longer tables, odd avgdl), then scoring over them."""
    stats = data.draw(assigned_statistics(), "statistics")
    args = set_tf_args(name, data.draw(params_for(name), "params"))
    objs = pair(name)
    for obj in objs:
        for field, value in stats.items():
            setattr(obj, field, copy.deepcopy(value))
        obj.set_idf()
        obj.set_tf(*args)
    assert_same_state(*objs, name)
    both(objs, "get_scores", data.draw(queries, "queries"))
    assert_same_state(*objs, name)


# Documents that lack a term weigh NaN here (0 / NaN or 0 / 0), so scoring must
# not skip them: an infinite length normaliser (avgdl 0) times k 0, and k 0 alone.
DEGENERATE_ABSENT_WEIGHTS = [
    (
        "BM25T",
        {"doc_n": 1, "dl": [1], "freq": [{}], "df": {"a": 0.0}, "avgdl": 0.0},
        {"k": 0.0, "b": 1.0, "eps": 0.0, "max_iter": 0},
    ),
    (
        "BM25T",
        {"doc_n": 2, "dl": [1, 2], "freq": [{"a": 1}, {}], "df": {"a": 1.0}, "avgdl": 1.5},
        {"k": 0.0, "b": 0.75, "eps": 0.05, "max_iter": 0},
    ),
    ("BM25", {"doc_n": 2, "dl": [1, 2], "freq": [{"a": 1}, {}], "df": {"a": 1.0}, "avgdl": 0.0}, {"k": 0.0, "b": 1.0}),
    ("TFIDF", {"doc_n": 2, "dl": [1, 0], "freq": [{"a": 1}, {}], "df": {"a": 1.0}, "avgdl": 0.5}, {}),
]


@pytest.mark.parametrize("name, stats, params", DEGENERATE_ABSENT_WEIGHTS)
def test_nan_weights_of_absent_documents_are_scored(name, stats, params):
    objs = pair(name)
    for obj in objs:
        for field, value in stats.items():
            setattr(obj, field, copy.deepcopy(value))
        obj.set_idf()
        obj.set_tf(*set_tf_args(name, params))
    assert_same_state(*objs, name)
    both(objs, "get_scores", [["a"], ["a", "a"], []])
    both(objs, "get_topk", [["a"]], stats["doc_n"])


@st.composite
def assigned_tables(draw):
    doc_n = draw(st.integers(0, 5))
    # Columns at least doc_n long; the entries past doc_n are never read.
    column = st.lists(special_float, min_size=doc_n, max_size=doc_n + 2)
    tf = draw(st.dictionaries(st.sampled_from(ALPHABET), column, max_size=5))
    idf = draw(st.dictionaries(st.sampled_from(ALPHABET), special_float, max_size=5))
    return doc_n, tf, idf


@pytest.mark.parametrize("name", ("Base",) + MODEL_NAMES)
@given(tables=assigned_tables(), batch=queries)
def test_scores_on_assigned_tables(name, tables, batch):
    doc_n, tf, idf = tables
    objs = pair(name)
    for obj in objs:
        obj.doc_n = doc_n
        obj.tf = copy.deepcopy(tf)
        obj.idf = dict(idf)
    both(objs, "get_scores", batch)
    assert_same_state(*objs, name)
    for n in range(doc_n + 1):
        both(objs, "get_topk", batch, n)


# -- scoring and top-n -----------------------------------------------------------------


def build(name, objs, corpus, params, with_idf):
    for obj in objs:
        if with_idf:
            obj.set_model(corpus, **params)
        else:
            # No idf step: scoring inserts every tf term it meets into idf with 0.0.
            obj.init(corpus)
            if name != "Base":
                obj.set_tf(*set_tf_args(name, params))


@pytest.mark.parametrize("with_idf", [True, False], ids=["set_model", "no-idf"])
@model_names
@given(data=st.data())
def test_scores_and_topk(name, with_idf, data):
    corpus = data.draw(corpora, "corpus")
    params = data.draw(st.one_of(st.just({}), params_for(name)), "params")
    batch = data.draw(queries, "queries")
    objs = pair(name)
    build(name, objs, corpus, params, with_idf)
    doc_n = objs[0].doc_n
    docs = [f"text {i} é" for i in range(doc_n + 1)]  # one spare entry is never returned

    both(objs, "get_scores", batch)
    assert_same_state(*objs, name)
    for n in range(doc_n + 1):
        both(objs, "get_topk", batch, n)
        both(objs, "get_topk_docs", batch, docs, n=n)
    for method, args in (("get_topk", (batch, doc_n + 1)), ("get_topk_docs", (batch, docs, doc_n + 1))):
        for obj in objs:
            with pytest.raises(IndexError) as info:
                getattr(obj, method)(*args)
            assert str(info.value) == TOPK_ERROR
    # The idf insertions happen before the n check.
    assert_same_state(*objs, name)
    # With no text to give, every query is still ranked, with its idf
    # insertions, before the missing document is reported.
    outcomes = []
    for obj in objs:
        try:
            outcomes.append(obj.get_topk_docs(batch, [], min(doc_n, 1)))
        except ValueError:
            outcomes.append(ValueError)
    assert outcomes[0] == outcomes[1]
    assert_same_state(*objs, name)


# -- model files -------------------------------------------------------------------------


def fresh_path(directory):
    fd, path = tempfile.mkstemp(suffix=".pkl", dir=directory)
    os.close(fd)
    return path


@model_names
@settings(suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_save_load_round_trip(name, tmp_path, data):
    corpus = data.draw(corpora, "corpus")
    params = data.draw(st.one_of(st.just({}), params_for(name)), "params")
    batch = data.draw(queries, "queries")
    objs = pair(name)
    for obj in objs:
        obj.set_model(corpus, **params)
    if data.draw(st.booleans(), "odd tables"):
        tables = data.draw(assigned_tables(), "tables")
        for obj in objs:
            obj.doc_n, obj.tf, obj.idf = copy.deepcopy(tables)

    path = fresh_path(tmp_path)
    objs[0].save_model(path)
    with open(path, "rb") as f:
        stored = pickle.load(f)
    expected = objs[1].model_dict()
    assert_same_bits(stored, expected, "file")
    assert list(stored) == list(expected)  # the documented key order

    loaded = getattr(vantrel, name)()
    loaded.load_model(path)
    restored = state(loaded)
    if name == "TFIDF":
        # avgdl is not stored: a fresh object keeps its own.
        assert_same_bits(restored.pop("avgdl"), 0.0, "avgdl")
    assert_same_bits(restored, {f: v for f, v in state(objs[1]).items() if f in restored}, name)
    # The file also reads into the oracle, and both then score alike.
    reread = getattr(oracle, name)()
    reread.load_model(path)
    assert_same_state(loaded, reread, name)
    both((loaded, reread), "get_scores", batch)
    assert_same_bits(loaded.get_scores(batch), objs[0].get_scores(batch), "scores after reload")


large_corpora = st.lists(st.lists(st.sampled_from(SMALL + ["d"]), max_size=6), min_size=20, max_size=90)


@model_names
@settings(max_examples=20)
@given(data=st.data())
def test_topk_on_larger_corpora(name, data):
    """Many documents over four terms: long runs of equal scores to select from."""
    corpus = data.draw(large_corpora, "corpus")
    batch = data.draw(st.lists(st.lists(st.sampled_from(SMALL + ["d", "zz"]), max_size=4), max_size=3), "queries")
    objs = pair(name)
    for obj in objs:
        obj.set_model(corpus)
    doc_n = len(corpus)
    docs = [str(i) for i in range(doc_n)]
    both(objs, "get_scores", batch)
    for n in sorted({0, 1, 2, 5, doc_n // 2, doc_n - 1, doc_n}):
        both(objs, "get_topk", batch, n)
        both(objs, "get_topk_docs", batch, docs, n)


@model_names
@given(data=st.data())
def test_tables_after_property_writes(name, data):
    """Weights stay as set_tf computed them when the statistics are overwritten
    afterwards, and scoring follows the assigned doc_n and idf."""
    corpus = data.draw(corpora, "corpus")
    params = data.draw(st.one_of(st.just({}), params_for(name)), "params")
    objs = pair(name)
    for obj in objs:
        obj.set_model(corpus, **params)
    doc_n = objs[0].doc_n
    writes = {}
    if data.draw(st.booleans(), "write doc_n"):
        writes["doc_n"] = data.draw(st.integers(0, doc_n), "doc_n")
    if data.draw(st.booleans(), "write statistics"):
        stats = data.draw(assigned_statistics(), "statistics")
        del stats["doc_n"]
        writes.update(stats)
    if data.draw(st.booleans(), "write idf"):
        # Non-finite idf values turn the zero weights of absent documents into NaN.
        keys = st.sampled_from(ALPHABET + UNKNOWN)
        writes["idf"] = data.draw(st.dictionaries(keys, special_float, max_size=6), "idf")
    for obj in objs:
        for field, value in writes.items():
            setattr(obj, field, copy.deepcopy(value))
    assert_same_state(*objs, name)
    batch = data.draw(queries, "queries")
    both(objs, "get_scores", batch)
    assert_same_state(*objs, name)
    for n in range(objs[0].doc_n + 1):
        both(objs, "get_topk", batch, n)


# Counts from 254 on: pairs of one document turning large in an order other
# than their own, counts either side of the edge, and one far past it.
LARGE_COUNTS = [
    ["p", "q"] + ["q"] * 300 + ["p"] * 300 + ["r"] * 253 + ["s"] * 254,
    ["p"] * 70_000,
    ["q", "s", "s"],
]


@model_names
def test_large_term_counts(name, tmp_path):
    objs = pair(name)
    for obj in objs:
        obj.set_model(LARGE_COUNTS)
    assert_same_state(*objs, name)
    both(objs, "get_scores", [["p", "r"], ["s", "q", "q"]])
    path = fresh_path(tmp_path)
    objs[0].save_model(path)
    loaded = getattr(vantrel, name)()
    loaded.load_model(path)
    assert_same_bits(loaded.freq, objs[1].freq, "freq after reload")
    for obj in objs:
        obj.freq = [{"a": 300, "b": 255, "c": 254}, {"a": 2**32 - 1, "b": 1}]
    assert_same_state(*objs, name)
