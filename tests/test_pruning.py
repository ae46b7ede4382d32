"""Top-n that skips documents returns exactly the exhaustive answer.

Corpora here are long enough for each term's entries to span several blocks of
bounds, and are built for ties: documents of one length over a few words, so
that many documents share the n-th best score. Every answer is compared bit for
bit with the dense oracle and with the order of the module's own full scores.
"""

import copy
import math
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import oracle
import vantrel
from helpers import MODEL_NAMES, PARAMS, assert_same_bits

WORDS = ["a", "b", "c", "d", "e"]
# Parameter sets that change which bounds hold: saturation off (k 0), no or
# full length normalisation (b 0, b 1 with empty documents), negative k and
# delta, and floors that are zero.
PARAM_CASES = [
    {},
    {"k": 0.0},
    {"k": -0.5},
    {"b": 0.0},
    {"b": 1.0},
    {"delta": 0.0},
    {"delta": -2.0},
    {"k": 3.0, "b": 0.3, "delta": 0.5},
    {"max_iter": 0},
]
MODEL_PARAMS = [
    pytest.param(name, case, id=f"{name}-{'-'.join(f'{k}{v}' for k, v in case.items()) or 'defaults'}")
    for name in MODEL_NAMES
    for case in PARAM_CASES
    if set(case) <= set(PARAMS[name])
]


def ranked(scores, n):
    """The n best of a full score list: descending, ties by index, NaN last."""
    order = sorted(range(len(scores)), key=lambda i: (1, 0.0, i) if math.isnan(scores[i]) else (0, -scores[i], i))
    kept = order[:n]
    return [scores[i] for i in kept], kept


def assert_topk_ranks_full_scores(module_obj, batch, ns, full=None):
    """get_topk agrees with the order of the module's own full scores."""
    full = module_obj.get_scores(batch) if full is None else full
    for n in ns:
        got = module_obj.get_topk(batch, n)
        for q, scores in enumerate(full):
            got_scores, got_docs = ranked(scores, n)
            assert_same_bits(got[0][q], got_scores, f"top {n} scores of query {q} against full scores")
            assert got[1][q] == got_docs, f"top {n} of query {q}"


def assert_topk_exact(objs, batch, ns):
    module_obj, oracle_obj = objs
    full = module_obj.get_scores(batch)
    assert_same_bits(full, oracle_obj.get_scores(batch), "scores")
    for n in ns:
        assert_same_bits(module_obj.get_topk(batch, n), oracle_obj.get_topk(batch, n), f"top {n}")
    assert_topk_ranks_full_scores(module_obj, batch, ns, full)


@st.composite
def tied_corpora(draw, min_docs, max_docs):
    """Documents over a few words; all of one length unless drawn otherwise."""
    docs = draw(st.integers(min_docs, max_docs))
    if draw(st.booleans()):
        length = draw(st.integers(1, 3))
        doc = st.lists(st.sampled_from(WORDS), min_size=length, max_size=length)
    else:
        doc = st.lists(st.sampled_from(WORDS), max_size=5)
    return draw(st.lists(doc, min_size=docs, max_size=docs))


# Short queries, ones of up to a dozen terms, and long ones whose repeated
# tokens make more than 64 terms.
query_tokens = st.sampled_from(WORDS + ["zz"])
query_batches = st.lists(
    st.one_of(
        st.lists(query_tokens, max_size=6),
        st.lists(query_tokens, min_size=7, max_size=13),
        st.lists(query_tokens, min_size=60, max_size=140),
    ),
    min_size=1,
    max_size=3,
)


def n_values(doc_n, data):
    drawn = data.draw(st.lists(st.integers(0, doc_n), max_size=3), "n")
    return sorted({0, 1, 10, doc_n} & set(range(doc_n + 1)) | set(drawn))


@pytest.mark.parametrize(("name", "params"), MODEL_PARAMS)
@settings(max_examples=15)
@given(data=st.data())
def test_topk_across_blocks_and_ties(name, params, data):
    corpus = data.draw(tied_corpora(130, 420), "corpus")
    if data.draw(st.booleans(), "with an empty document"):
        corpus = corpus + [[]]
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus, **params)
    assert_topk_exact(objs, data.draw(query_batches, "queries"), n_values(len(corpus), data))


@pytest.mark.parametrize("name", MODEL_NAMES)
@settings(max_examples=10)
@given(data=st.data())
def test_topk_with_assigned_idf_of_any_sign(name, data):
    """Negative idf turns a term's best documents into its worst; NaN and
    infinite idf leave no bound at all."""
    corpus = data.draw(tied_corpora(130, 300), "corpus")
    special = st.sampled_from([-1.5, -0.0, 0.0, 2.0, math.inf, -math.inf, math.nan, 1e308, -1e308])
    idf = data.draw(st.dictionaries(st.sampled_from(WORDS), st.one_of(st.floats(-5, 5), special)), "idf")
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus)
        obj.idf = dict(idf)
    assert_topk_exact(objs, data.draw(query_batches, "queries"), n_values(len(corpus), data))


@pytest.mark.parametrize("name", MODEL_NAMES)
@settings(max_examples=10)
@given(data=st.data())
def test_topk_with_assigned_and_loaded_columns(name, data, tmp_path_factory):
    """Columns a caller wrote, including NaN, infinite and negative weights,
    and the same columns read back from a model file."""
    corpus = data.draw(tied_corpora(130, 300), "corpus")
    doc_n = len(corpus)
    weight = st.one_of(
        st.floats(-3, 3),
        st.sampled_from([0.0, -0.0, 1.0, math.nan, math.inf, -math.inf]),
    )
    sparse = st.dictionaries(st.integers(0, doc_n - 1), weight, max_size=doc_n)
    columns = data.draw(st.dictionaries(st.sampled_from(WORDS), sparse, min_size=1), "columns")
    tf = {word: [entries.get(i, 0.0) for i in range(doc_n)] for word, entries in columns.items()}
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus)
        obj.tf = copy.deepcopy(tf)
    batch = data.draw(query_batches, "queries")
    ns = n_values(doc_n, data)
    assert_topk_exact(objs, batch, ns)

    path = tmp_path_factory.mktemp("model") / "model.pkl"
    objs[0].save_model(str(path))
    loaded = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in loaded:
        obj.load_model(str(path))
    assert_topk_exact(loaded, batch, ns)


# Each reason a query cannot skip anything, on a corpus large enough that it
# otherwise would: the answer must still be the exhaustive one.
NO_BOUND_CASES = [
    # Documents lacking the term weigh 0 / 0 = NaN when k is 0.
    pytest.param("BM25Plus", {"k": 0.0}, None, id="absent-weights-nan"),
    # An empty document with b = 1 has length normaliser 0: its absent weight
    # is NaN while every other document's is 0.
    pytest.param("BM25", {"b": 1.0}, None, id="absent-weights-differ"),
    pytest.param("BM25T", {"k": 0.0}, None, id="per-term-k-absent-weights-nan"),
    pytest.param("BM25", {}, math.inf, id="infinite-idf"),
    pytest.param("BM25L", {}, -math.inf, id="negative-infinite-idf-with-floor"),
    pytest.param("TFIDF", {}, math.nan, id="nan-idf"),
]


@pytest.mark.parametrize(("name", "params", "idf_of_a"), NO_BOUND_CASES)
def test_queries_without_a_safe_bound(name, params, idf_of_a):
    corpus = [["a", "b"] if i % 3 else ["b", "c", "d"] for i in range(300)] + [[]]
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus, **params)
        if idf_of_a is not None:
            obj.idf = {**obj.idf, "a": idf_of_a}
    assert_topk_exact(objs, [["a"], ["b", "a", "c"], ["d", "d"], ["e"]], [0, 1, 10, 150, 301])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_on_a_corpus_past_the_pruning_cutover(name):
    """Mid-sized corpora take the exhaustive selection for most models."""
    corpus = [[WORDS[(i * 7 + j * 3) % 5] for j in range(1 + i % 4)] for i in range(1500)]
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus)
    assert_topk_exact(objs, [["a"], ["b", "c", "b"], ["e", "zz"], []], [0, 1, 10, 100, 1500])


def test_floor_models_score_documents_without_query_terms_once():
    """With floors every document scores, and those holding no query term tie
    and come by ascending index after the better ones."""
    corpus = [["a"]] * 3 + [["b"]] * 400
    module_obj = vantrel.BM25Plus()
    module_obj.set_model(corpus)
    scores, docs = module_obj.get_topk([["a"]], 6)
    assert docs[0] == [0, 1, 2, 3, 4, 5]
    assert scores[0][0] > scores[0][3] == scores[0][5]


def test_topk_where_holding_a_term_weighs_less_than_lacking_it():
    """With b past 1 a short document's length norm is negative: BM25Plus then
    weighs a short document holding a term below the floor that a document
    lacking it gets, though no weight is negative."""
    corpus = [[w] for w in "abcabcabca"] + [list("abcd" * 7 + "ab")] * 2 + [list("deffgh")] * 300
    objs = (vantrel.BM25Plus(), oracle.BM25Plus())
    for obj in objs:
        obj.set_model(corpus, k=4.0, b=2.0, delta=4.0)
    weights = objs[0].get_scores([["a"]])[0]
    assert min(weights) >= 0 and weights[0] < weights[1]  # the corpus shows what it should
    assert_topk_exact(objs, [["a", "b", "c"], ["c", "a", "e", "b"], ["d", "a"]], [0, 1, 2, 5, 50, 312])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_over_many_windows_of_documents(name):
    """Past a hundred thousand documents small n prunes and larger n scans,
    both a window of documents at a time: terms whose entries thin out or only
    start late move between essential and not across window edges."""
    corpus = [
        [WORDS[(i * 7 + j * 3) % 5] for j in range(1 + i % 4)]
        + (["rare"] if i % 997 == 0 else [])
        + (["late"] if i > 90_000 and i % 5 == 0 else [])
        for i in range(100_001)
    ]
    module_obj = getattr(vantrel, name)()
    module_obj.set_model(corpus)
    batch = [["a", "rare"], ["late", "b", "a"], ["rare", "late", "rare"], ["c"], []]
    assert_topk_ranks_full_scores(module_obj, batch, [1, 10, 100, 1000])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_of_a_few_on_a_mid_sized_corpus(name):
    """Below a hundred thousand documents a very small n prunes only where the
    query's strong terms are rare: a query of common words falls back to one
    pass after the bar and the split were computed, and must leave no trace."""
    corpus = [
        [WORDS[(i * 3 + j) % 5] for j in range(1 + i % 3)] + (["rare"] if i % 1999 == 0 else []) for i in range(24_000)
    ]
    module_obj = getattr(vantrel, name)()
    module_obj.set_model(corpus)
    batch = [["rare", "a"], ["a", "b"], ["c", "rare", "d", "e"], ["e"]]
    assert_topk_ranks_full_scores(module_obj, batch, [1, 2, 3])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_of_many_places_among_ties_and_nan(name):
    """A large n on a mid-sized corpus: the selection drops documents by a bar
    estimated from a sample of many tied and some NaN scores, offered in
    document order (a query over most documents) and in order of first touch
    (a query over few, whose later term holds earlier documents: few enough
    for a list of the documents touched, under one posting per 64 documents)."""
    doc_n = 48_000
    corpus = [
        [WORDS[i % 3], WORDS[3 + i % 2]]
        + (["x"] if 2000 <= i < 3000 and i % 3 == 0 else [])
        + (["y"] if i < 1200 and i % 4 == 0 else [])
        for i in range(doc_n)
    ]
    cycle = [1.0, 2.0, math.nan, 1.0, 0.5, 2.0, 1.0]
    x_weights = [cycle[i % len(cycle)] if 2000 <= i < 3000 and i % 3 == 0 else 0.0 for i in range(doc_n)]
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus)
        obj.tf = {**obj.tf, "x": list(x_weights)}
    assert_topk_exact(objs, [["x", "y"], ["y", "x", "y"], ["a", "x", "d"], ["b", "e"]], [64, 100, 300, 700, 1500])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_where_a_sample_of_the_kept_scores_misleads(name):
    """Scores offered alternately high and low by document length, then only
    high ones: an evenly spaced sample of the kept documents sees only high
    scores, and a bar taken from it would leave fewer than n documents."""
    matching = [["p"] + ["f"] * (k // 2) if k % 2 == 0 else ["p"] + ["g"] * (200 + k // 2) for k in range(256)]
    corpus = matching + [["h"]] * 1000
    objs = (getattr(vantrel, name)(), getattr(oracle, name)())
    for obj in objs:
        obj.set_model(corpus)
    assert_topk_exact(objs, [["p"], ["h", "p"]], [64, 100])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_topk_of_many_places_where_an_evenly_spaced_sample_misleads(name):
    """Every other document holds the query's strong term, lengths varying, so
    that a sample of every other document sees only them: a bar taken from it
    leaves fewer than n documents, and the others must still be offered."""
    corpus = [["q"] * (1 + i % 13) + ["w"] if i % 2 else ["w", "v"] * (1 + i % 5) for i in range(4096)]
    module_obj = getattr(vantrel, name)()
    module_obj.set_model(corpus)
    batch = [["q", "w"], ["w", "q", "v"], ["v"]]
    assert_topk_ranks_full_scores(module_obj, batch, [256, 300, 511])


@pytest.mark.parametrize("name", MODEL_NAMES)
def test_an_object_answers_as_a_new_one_whatever_it_answered_before(name):
    """An object keeps its searches' scratch memory from call to call: after
    answers on a corpus of another size, by every path (pruning, one pass, a
    sampled bar, the documents touched, every score), it answers a new corpus
    exactly as a new object does."""
    mid = [
        [WORDS[(i * 3 + j) % 5] for j in range(1 + i % 3)] + (["rare"] if i % 1999 == 0 else []) for i in range(24_000)
    ]
    small = [[WORDS[(i * 7 + j) % 5] for j in range(1 + i % 4)] for i in range(700)]
    batch = [["rare", "a"], ["a", "b", "zz"], ["rare"], ["e"], []]
    used = getattr(vantrel, name)()
    for corpus in (small, mid, small):
        used.set_model(corpus)
        fresh = getattr(vantrel, name)()
        fresh.set_model(corpus)
        for n in (1, 10, 300, len(corpus)):
            assert_same_bits(used.get_topk(batch, n), fresh.get_topk(batch, n), f"top {n} of {len(corpus)}")
        assert_same_bits(used.get_scores(batch), fresh.get_scores(batch), f"scores of {len(corpus)}")


# Weights of an assigned column, each drawn with its share of the documents:
# ties at zero and at other values, scores as close as two subnormals (no
# bucket width between them), infinities and NaN the sample may miss, and
# negative weights.
COLUMN_PALETTES = [
    [0.0, 1.0, 2.0, 3.5],
    [0.0, 0.0, 0.0, 0.0, 0.0, 1.0],
    [1.0, 1.0, 1.0, 2.0],
    [0.0, 5e-324, 1e-323],
    [0.0, 1.0, 2.0, math.inf],
    [0.0, 1.0, 2.0, -math.inf, math.nan],
    [-1.0, -2.0, 0.0, -0.0, 1e-300],
    [1e308, 1.7e308, 0.5],
]


@pytest.mark.parametrize("name", ["BM25", "BM25L", "BM25T"])
@settings(max_examples=20)
@given(data=st.data())
def test_topk_of_many_places_from_every_score(name, data):
    """n from 32 to an eighth of the documents is picked from every score at
    once, above a bar sampled from them: whatever the scores are, the answer
    is their order, ties by index, NaN last."""
    doc_n = data.draw(st.integers(2048, 5000), "documents")
    rng = random.Random(data.draw(st.integers(0, 2**32), "seed"))
    palette = data.draw(st.sampled_from(COLUMN_PALETTES), "palette")
    rare = data.draw(st.sampled_from([0.0005, 0.01]), "share of the last weight")
    weights = [palette[-1] if rng.random() < rare else rng.choice(palette[:-1]) for _ in range(doc_n)]
    corpus = [[WORDS[i % 3]] * (1 + i % 4) + ([WORDS[3]] if i % 5 == 0 else []) for i in range(doc_n)]
    module_obj = getattr(vantrel, name)()
    module_obj.set_model(corpus)
    module_obj.tf = {**module_obj.tf, "x": weights}
    if data.draw(st.booleans(), "negative idf"):
        module_obj.idf = {**module_obj.idf, "x": -2.0}
    most = doc_n // 8
    ns = sorted({32, most} | set(data.draw(st.lists(st.integers(32, most), max_size=2), "n")))
    assert_topk_ranks_full_scores(module_obj, [["x"], ["a", "x"], ["x", "d", "b"], ["d"]], ns)
