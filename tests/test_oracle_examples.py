"""Hand-worked examples, checked against both the dense oracle and the module."""

import math

import pytest

import oracle
import vantrel

IMPLS = pytest.mark.parametrize("impl", [oracle, vantrel], ids=["oracle", "vantrel"])

QUERIES = [["a", "b"], ["c"]]


def approx4(x):
    return pytest.approx(x, abs=5e-5)


@IMPLS
def test_statistics_and_idf(impl, worked_corpus):
    obj = impl.Base()
    obj.init(worked_corpus)
    assert obj.doc_n == 2
    assert obj.dl == [3, 2]
    assert obj.avgdl == 2.5
    assert obj.freq == [{"a": 2, "b": 1}, {"b": 1, "c": 1}]
    assert obj.df == {"a": 1.0, "b": 2.0, "c": 1.0}
    assert obj.idf == {} and obj.tf == {}
    obj.set_idf()
    assert obj.idf == {"a": approx4(0.6931), "b": approx4(0.1823), "c": approx4(0.6931)}
    assert obj.idf["a"] == math.log(3) - math.log(1.5)


# class, set_model arguments, tf, idf (None: the Base formula), scores of QUERIES
SCORE_EXAMPLES = [
    (
        "BM25",
        (1.5, 0.75),
        {"a": [0.9174, 0.0], "b": [0.9174, 1.0989], "c": [0.0, 1.0989]},
        None,
        [[0.8032, 0.2004], [0.0, 0.7617]],
    ),
    (
        "BM11",
        (1.5,),
        {"a": [0.8929, 0.0], "b": [0.8929, 1.1364], "c": [0.0, 1.1364]},
        None,
        [[0.7817, 0.2072], [0.0, 0.7877]],
    ),
    (
        "BM15",
        (1.5,),
        {"a": [1.0, 0.0], "b": [1.0, 1.0], "c": [0.0, 1.0]},
        None,
        [[0.8755, 0.1823], [0.0, 0.6931]],
    ),
    (
        "TFIDF",
        (),
        {"a": [1 / 3, 0.0], "b": [1 / 3, 0.5], "c": [0.0, 0.5]},
        {"a": 0.0, "b": -0.4055, "c": 0.0},
        [[-0.1352, -0.2027], [0.0, 0.0]],
    ),
]


@IMPLS
@pytest.mark.parametrize(
    ("name", "args", "tf", "idf", "scores"), SCORE_EXAMPLES, ids=[case[0] for case in SCORE_EXAMPLES]
)
def test_worked_scores(impl, worked_corpus, name, args, tf, idf, scores):
    obj = getattr(impl, name)()
    obj.set_model(worked_corpus, *args)
    assert obj.tf == {term: [approx4(w) for w in column] for term, column in tf.items()}
    if idf is None:
        idf = {"a": 0.6931, "b": 0.1823, "c": 0.6931}
    assert obj.idf == {term: approx4(v) for term, v in idf.items()}
    assert obj.get_scores(QUERIES) == [[approx4(s) for s in row] for row in scores]

    top_scores, top_index = obj.get_topk(QUERIES, 1)
    best = [max(range(2), key=lambda i: (row[i], -i)) for row in scores]
    assert top_index == [[i] for i in best]
    assert top_scores == [[approx4(row[i])] for row, i in zip(scores, best)]


@IMPLS
def test_tfidf_idf_signs(impl, worked_corpus):
    # A term in all but one document gets exactly 0, one in every document a negative idf.
    obj = impl.TFIDF()
    obj.set_model(worked_corpus)
    assert math.copysign(1.0, obj.idf["a"]) == 1.0 and obj.idf["a"] == 0.0
    assert obj.idf["b"] == math.log(2) - math.log(3)


# class, (k, b, delta), weight where the term occurs in document 0, where it does not
DELTA_EXAMPLES = [
    pytest.param("BM25L", (1.5, 0.75, 1.0), 1.3871, 1.0, id="BM25L-defaults"),
    pytest.param("BM25Plus", (1.5, 0.75, 1.0), 1.9174, 1.0, id="BM25Plus-defaults"),
    pytest.param("BM25L", (1.5, 0.0, 1.0), 1.428571, 1.0, id="BM25L-b0"),
    pytest.param("BM25Plus", (1.5, 0.0, 1.0), 2.0, 1.0, id="BM25Plus-b0"),
    pytest.param("BM25Plus", (1.5, 0.75, 0.0), 0.9174, 0.0, id="BM25Plus-delta0"),
    pytest.param("BM25L", (0.0, 0.75, 1.0), 1.0, 1.0, id="BM25L-k0"),
]


@IMPLS
@pytest.mark.parametrize(("name", "params", "present", "absent"), DELTA_EXAMPLES)
def test_delta_weights(impl, worked_corpus, name, params, present, absent):
    obj = getattr(impl, name)()
    obj.set_model(worked_corpus, *params)
    assert obj.tf["a"][0] == pytest.approx(present, abs=5e-5)
    assert obj.tf["a"][1] == absent
    # The floor raises every document's score, also where the term is missing.
    assert obj.get_scores([["a"]])[0][1] == pytest.approx(absent * obj.idf["a"])


# (k, sum_log_c, eps, max_iter) for the term "a" (df 1), expected optk
OPTIMAL_K_EXAMPLES = [
    pytest.param((1.5, 0.0, 0.05, 100), 1.09980, id="two-full-steps"),
    pytest.param((1.5, 0.0, 0.05, 1), 1.21387, id="one-step"),
    pytest.param((18.0, 0.0, 0.05, 100), 18.0, id="k18-flat"),
    pytest.param((1.5, 0.0, 0.5, 100), 1.5, id="eps-half"),
    pytest.param((1.5, 1.0, 0.05, 100), 1.5, id="target-above-g"),
    pytest.param((1.5, 0.0, 0.05, 0), 1.5, id="max-iter-0"),
    pytest.param((0.9, 0.0, 0.05, 100), 0.9, id="k-below-1"),
]


@IMPLS
@pytest.mark.parametrize(("args", "expected"), OPTIMAL_K_EXAMPLES)
def test_compute_optimal_k(impl, worked_corpus, args, expected):
    obj = impl.BM25T()
    obj.set_model(worked_corpus)
    optk = obj.compute_optimal_k("a", *args)
    assert optk == pytest.approx(expected, abs=5e-6)
    if expected in (18.0, 1.5, 0.9):
        assert optk == expected


@IMPLS
def test_compute_optimal_k_moves_from_17(impl, worked_corpus):
    obj = impl.BM25T()
    obj.set_model(worked_corpus)
    assert obj.compute_optimal_k("a", 17.0, 0.0, 0.05, 100) < 17.0


@IMPLS
def test_compute_optimal_k_unknown_word(impl, worked_corpus):
    obj = impl.BM25T()
    obj.set_model(worked_corpus)
    assert obj.compute_optimal_k("zz", 1.5, 0.0, 0.05, 100) == 1.5
    assert "zz" not in obj.df


@IMPLS
def test_bm25t_set_model(impl, worked_corpus):
    obj = impl.BM25T()
    obj.set_model(worked_corpus)
    assert obj.optk_set.keys() == {"a", "b", "c"}
    # a (only in the longer document): T = 1 + ln(1 / 1.15) < 1, so k runs down below 1.
    assert obj.optk_set["a"] < 1.0
    # c (only in the shorter one): f_prime at k = 1.5 is already below eps.
    assert obj.optk_set["c"] == 1.5
    assert obj.tf["a"][1] == 0.0 and obj.tf["c"][0] == 0.0
    assert obj.tf["c"][1] == pytest.approx(2.5 / 2.275)
