"""Top-n on documents of many lengths returns exactly the exhaustive answer.

The order by length differs from the order by index, with runs of equal
lengths whose ties go by index; parameters that keep a present weight falling
with the length and ones that break it; assigned idf of every sign; assigned,
loaded and snapshot columns. Every answer is compared bit for bit with the
dense oracle.
"""

import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from test_pruning import assert_topk_exact, assert_topk_ranks_full_scores, n_values

import oracle
import vantrel
import vantrel_ext
from helpers import MODEL_NAMES, PARAMS

COMMON = ["a", "b", "c"]
RARE = ["r", "s", "t", "u"]
# Usual ranges, their edges, and every way out of them: saturation off or
# negative, no, full or overfull length normalisation, negative floors, and
# BM25T's k iterations stopped at once.
PARAM_CASES = [
    {},
    {"k": 0.0},
    {"k": -0.5},
    {"k": -3.0},
    {"b": 0.0},
    {"b": 1.0},
    {"b": 1.7},
    {"b": -0.4},
    {"delta": 0.0},
    {"delta": -1.0},
    {"k": 30.0, "b": 0.9, "delta": 2.0},
    {"max_iter": 0},
    {"eps": 0.5, "max_iter": 1},
]
MODEL_PARAMS = [
    pytest.param(name, case, id=f"{name}-{'-'.join(f'{k}{v}' for k, v in case.items()) or 'defaults'}")
    for name in MODEL_NAMES
    for case in PARAM_CASES
    if set(case) <= set(PARAMS[name])
]


@st.composite
def corpora_of_many_lengths(draw, min_docs=150, max_docs=500):
    """Lengths from 0 to 40 with runs of equal ones; rare words among common ones."""
    docs = draw(st.integers(min_docs, max_docs))
    lengths = draw(st.lists(st.sampled_from([0, 1, 2, 3, 5, 8, 13, 21, 40]), min_size=1, max_size=9))
    word = st.one_of(st.sampled_from(COMMON), st.sampled_from(RARE))
    seed_docs = [draw(st.lists(word, min_size=n, max_size=n)) for n in lengths]
    # Repeating a few drawn documents makes equal lengths and equal scores.
    return [
        seed_docs[(i * 7 + i // 3) % len(seed_docs)] if i % 2 else seed_docs[i % len(seed_docs)][::-1]
        for i in range(docs)
    ]


query_batches = st.lists(
    st.one_of(
        st.lists(st.sampled_from(COMMON + RARE + ["zz"]), max_size=6),
        st.lists(st.sampled_from(COMMON + RARE), min_size=20, max_size=70),
    ),
    min_size=1,
    max_size=3,
)


# Assigned idf: zero, negative, mixed, huge, infinite and NaN.
any_idf = st.one_of(st.floats(-5, 5), st.sampled_from([-1.5, -0.0, 0.0, 2.0, math.inf, math.nan, 1e308, -1e308]))


@pytest.mark.parametrize(("name", "params"), MODEL_PARAMS)
@settings(max_examples=10)
@given(data=st.data())
def test_topk_over_many_lengths(name, params, data):
    corpus = data.draw(corpora_of_many_lengths(), "corpus")
    idf = data.draw(st.dictionaries(st.sampled_from(COMMON + RARE), any_idf), "assigned idf")
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus, **params)
        obj.idf = {**obj.idf, **idf}
    assert_topk_exact(objs, data.draw(query_batches, "queries"), n_values(len(corpus), data))


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_over_many_lengths_after_column_writes_and_loads(name, tmp_path):
    """A loaded model or a snapshot answers as the model it came from, and an
    assigned column whose weights rise with the length as the oracle does."""
    corpus = [["a"] * (i % 9) + ["b", "r"][: 1 + i % 2] + ["s"] * (i % 5 == 0) for i in range(400)]
    queries = [["a", "r"], ["s", "b", "a"], ["r", "zz", "r"], ["b"]]
    ns = [0, 1, 10, 57, 399, 400]
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus)
    assert_topk_exact(objs, queries, ns)
    snapshot = vantrel_ext.loads(vantrel_ext.dumps(objs[0]))
    assert_topk_exact((snapshot, objs[1]), queries, ns)
    path = tmp_path / "model.pkl"
    objs[0].save_model(str(path))
    loaded = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in loaded:
        obj.load_model(str(path))
    assert_topk_exact(loaded, queries, ns)
    # Weights that rise with the length in one column, the others untouched.
    for obj in objs:
        tf = obj.tf
        tf["r"] = [float(len(doc)) if "r" in doc else 0.0 for doc in corpus]
        obj.tf = tf
    assert_topk_exact(objs, queries, ns)


@pytest.mark.parametrize("name", ["BM25", "BM25T", "TFIDF"])
def test_topk_over_many_lengths_with_ties_at_the_nth(name):
    """A corpus large enough to skip documents, where many documents of one
    length tie at the n-th best."""
    corpus = [["r"] * (1 + i % 3) + ["a"] * (i % 50) + ["b"] * (i % 7 == 0) for i in range(3000)]
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus)
    assert_topk_exact(objs, [["r"], ["r", "b"], ["b", "a", "r"], ["a"]], [1, 2, 10, 61, 1000, 3000])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_in_length_order_over_many_windows(name):
    """Thousands of documents of lengths 0 to 256, many of each: a small n is
    searched in order of falling weight, a window of ranks at a time. Rare
    terms spread over every window, common terms looked up by bitmap and
    sparse ones (under one document in 128) by their lists, also where such
    a term is the weaker one that rare terms' documents hold, queries that
    repeat a token, and one term held by fewer documents than n."""
    terms = {
        "d1": (3, 0),
        "d2": (5, 1),
        "s1": (41, 0),
        "s2": (67, 3),
        "s3": (211, 2),
        "m": (150, 0),
        "r3": (450, 0),
        "r4": (450, 150),
        "r1": (613, 5),
        "r2": (1499, 7),
    }
    corpus = [
        ["f"] * ((i * 7919) % 257) + [term for term, (every, at) in terms.items() if i % every == at]
        for i in range(6000)
    ]
    module_obj = getattr(vantrel, name)()
    module_obj.set_model(corpus)
    batch = [
        ["r1", "d1"],
        ["r1", "s1", "d2"],
        ["r1", "s3", "d1", "d2"],
        ["s3", "s1", "d2", "r2"],
        ["r3", "m"],
        ["m", "r4", "r3", "d2"],
        ["r2", "r1", "s2", "s1", "d1", "d2"],
        ["s1", "s2"],
        ["r2", "r2", "d1"],
        ["d1", "d2", "f"],
        ["r2"],
        ["r1", "zz"],
    ]
    assert_topk_ranks_full_scores(module_obj, batch, [1, 2, 10, 32, 33, 64])
