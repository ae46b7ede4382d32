"""Tables that disagree with one another never crash the interpreter.

Every case runs in a child interpreter, so that a crash shows as a signal
instead of taking the test run down. All cases share one child; when a case
kills it, the remaining cases go on in a fresh one.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

CHILD = r"""
import json, os, pickle, sys
import vantrel

sys.path.insert(0, sys.argv[2])  # the tests folder: shared hostile objects

def write(name, stored):
    path = os.path.join(sys.argv[1], name)
    with open(path, "wb") as f:
        pickle.dump(stored, f)
    return path

def built(cls, corpus, *args):
    obj = getattr(vantrel, cls)()
    obj.set_model(corpus, *args)
    return obj

for name, source in json.load(sys.stdin):
    print(json.dumps({"case": name, "started": True}), flush=True)
    scope = {"vantrel": vantrel, "write": write, "built": built}
    try:
        exec(source, scope)
        out = {"case": name, "result": repr(scope.get("result"))}
    except Exception as e:
        out = {"case": name, "error": type(e).__name__, "message": str(e)}
    print(json.dumps(out), flush=True)
"""

TWO_DOCS = '[["a", "b", "a"], ["b", "c"]]'
SET_TF_ARGS = {
    "TFIDF": "",
    "BM25": "1.5, 0.75",
    "BM11": "1.5",
    "BM15": "1.5",
    "BM25L": "1.5, 0.75, 1.0",
    "BM25Plus": "1.5, 0.75, 1.0",
    "BM25T": "1.5, 0.75, 0.05, 100",
}


def raises(kind, *words):
    return ("error", kind, words)


def returns(value_repr):
    return ("result", value_repr)


# name -> (source that sets `result`, expected outcome)
CASES = {
    "tf shorter than doc_n, get_scores": (
        """
        obj = vantrel.Base()
        obj.doc_n = 3
        obj.tf = {"zeta": [1.0, 2.0]}
        obj.idf = {"zeta": 1.0}
        result = obj.get_scores([["zeta"]])
        """,
        raises("ValueError", "tf", "zeta"),
    ),
    "tf shorter than doc_n, get_topk after a good term": (
        """
        obj = built("BM25", [["a"], ["b"], ["c"]])
        obj.tf = {**obj.tf, "short": [1.0]}
        obj.idf = {**obj.idf, "short": 1.0}
        result = obj.get_topk([["a", "short"]], 1)
        """,
        raises("ValueError", "tf", "short"),
    ),
    "tf longer than doc_n is used up to doc_n": (
        """
        obj = vantrel.Base()
        obj.doc_n = 2
        obj.tf = {"a": [1.0, 2.0, 3.0]}
        obj.idf = {"a": 2.0}
        result = (obj.get_scores([["a"]]), obj.get_topk([["a"]], 2))
        """,
        returns(repr(([[2.0, 4.0]], ([[4.0, 2.0]], [[1, 0]])))),
    ),
    "get_topk_docs with too few docs": (
        """
        obj = built("BM15", [["a"], ["b"], ["c"]])
        result = obj.get_topk_docs([["c"]], ["d0", "d1"], 2)
        """,
        raises("ValueError", "docs"),
    ),
    "get_topk_docs with few docs, none of them missing from the result": (
        """
        obj = built("BM15", [["a"], ["b"], ["c"]])
        result = obj.get_topk_docs([["a"]], ["d0"], 1)
        """,
        returns(repr([["d0"]])),
    ),
    "huge doc_n with empty tables, empty batch": (
        """
        obj = vantrel.BM25()
        obj.doc_n = 2**32 - 1
        result = (obj.get_scores([]), obj.get_topk([], 0), obj.get_topk([], 2**32 - 1), obj.get_topk_docs([], [], 3))
        """,
        returns(repr(([], ([], []), ([], []), []))),
    ),
    "doc_n above empty tables, unknown tokens": (
        """
        obj = vantrel.Base()
        obj.doc_n = 4
        result = (obj.get_scores([["x"], []]), obj.get_topk([["x"]], 4))
        """,
        returns(repr(([[0.0] * 4, [0.0] * 4], ([[0.0] * 4], [[0, 1, 2, 3]])))),
    ),
    "non-finite idf": (
        """
        inf = float("inf")
        obj = vantrel.Base()
        obj.init([["a"], ["b"], ["a", "b"]])
        obj.tf = {"a": [1.0, 0.0, 0.5], "b": [0.0, 2.0, -1.0]}
        obj.idf = {"a": inf, "b": float("nan")}
        result = (obj.get_scores([["a"], ["b"]]), obj.get_topk([["a"], ["b"]], 3))
        """,
        returns(
            repr(
                (
                    [[float("inf"), float("nan"), float("inf")], [float("nan")] * 3],
                    ([[float("inf"), float("inf"), float("nan")], [float("nan")] * 3], [[0, 2, 1], [0, 1, 2]]),
                )
            )
        ),
    ),
    "TFIDF set_idf with doc_n 0 and a non-empty df": (
        """
        obj = vantrel.TFIDF()
        obj.df = {"a": 1.0}
        obj.set_idf()
        obj.set_tf()
        result = (obj.idf, obj.tf)
        """,
        returns(repr(({"a": float("-inf")}, {"a": []}))),
    ),
    "doc_n below the table sizes": (
        """
        obj = built("BM25", [["a", "b", "a"], ["b", "c"], ["c"]])
        obj.doc_n = 1
        obj.set_tf(1.5, 0.75)
        result = ({t: len(v) for t, v in obj.tf.items()}, len(obj.get_scores([["b"]])[0]))
        """,
        returns(repr(({"a": 1, "b": 1, "c": 1}, 1))),
    ),
}

for cls, args in SET_TF_ARGS.items():
    CASES[f"{cls} set_tf, dl short"] = (
        f"""
        obj = built("{cls}", {TWO_DOCS})
        obj.doc_n = 3
        obj.freq = obj.freq + [{{"a": 1}}]
        obj.set_tf({args})
        result = obj.tf
        """,
        raises("ValueError", "dl"),
    )
    CASES[f"{cls} set_tf, freq short"] = (
        f"""
        obj = built("{cls}", {TWO_DOCS})
        obj.doc_n = 3
        obj.dl = obj.dl + [1]
        obj.set_tf({args})
        result = obj.tf
        """,
        raises("ValueError", "freq"),
    )
    # Extra terms in freq are never weighted; a df term found in no document gets the
    # weight of absence everywhere.
    CASES[f"{cls} set_tf, freq and df disagree"] = (
        f"""
        obj = built("{cls}", {TWO_DOCS})
        before = dict(obj.tf)
        obj.freq = [{{"a": 2, "b": 1, "stray": 4}}, {{"b": 1, "c": 1, "other": 1}}]
        obj.df = {{**obj.df, "ghost": 1.0}}
        obj.set_tf({args})
        after = obj.tf
        result = (sorted(after), repr(after["ghost"]) == repr([after["c"][0]] * 2),
                  repr({{t: after[t] for t in before}}) == repr(before))
        """,
        returns(repr((["a", "b", "c", "ghost"], True, True))),
    )

CASES["model file disagreeing with doc_n, get_topk"] = (
    """
    path = write("short.pkl", {"k": 1.5, "b": 0.75, "dl": [2], "avgdl": 2.0, "doc_n": 3, "freq": [{}],
                               "df": {"a": 2.0}, "tf": {"a": [1.0, 0.5, 0.0]}, "idf": {"a": 1.0}})
    obj = vantrel.BM25()
    obj.load_model(path)
    result = obj.get_topk([["a"], ["zz"]], 3)
    """,
    returns(repr(([[1.0, 0.5, 0.0], [0.0, 0.0, 0.0]], [[0, 1, 2], [0, 1, 2]]))),
)
CASES["model file disagreeing with doc_n, set_tf"] = (
    """
    path = write("short.pkl", {"k": 1.5, "b": 0.75, "dl": [2], "avgdl": 2.0, "doc_n": 3, "freq": [{}],
                               "df": {"a": 2.0}, "tf": {"a": [1.0, 0.5, 0.0]}, "idf": {"a": 1.0}})
    obj = vantrel.BM25()
    obj.load_model(path)
    obj.set_tf(1.5, 0.75)
    """,
    raises("ValueError"),
)
CASES["model file with short tf, get_topk"] = (
    """
    path = write("shorttf.pkl", {"dl": [1, 1, 1], "doc_n": 3, "freq": [{"a": 1}, {}, {}],
                                 "df": {"alpha": 1.0}, "tf": {"alpha": [1.0]}, "idf": {"alpha": 1.0}})
    obj = vantrel.TFIDF()
    obj.load_model(path)
    result = obj.get_topk([["alpha"]], 1)
    """,
    raises("ValueError", "tf", "alpha"),
)


def run_children(cases, tmp_dir):
    """Run the cases, restarting the child after a crash; returns case -> outcome."""
    outcomes = {}
    pending = list(cases.items())
    while pending:
        payload = json.dumps([(name, textwrap.dedent(source)) for name, (source, _) in pending])
        proc = subprocess.run(
            [sys.executable, "-c", CHILD, str(tmp_dir), os.path.dirname(__file__)],
            input=payload,
            capture_output=True,
            text=True,
            timeout=300,
        )
        started = None
        for line in proc.stdout.splitlines():
            record = json.loads(line)
            if record.get("started"):
                started = record["case"]
            else:
                outcomes[record["case"]] = record
                started = None
        left = [name for name, _ in pending if name not in outcomes]
        if left:
            # The child ended early: blame the case it was in (or the first not run).
            victim = started or left[0]
            outcomes[victim] = {"crash": proc.returncode, "stderr": proc.stderr[-2000:]}
        pending = [(name, case) for name, case in pending if name not in outcomes]
    return outcomes


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return run_children(CASES, tmp_path_factory.mktemp("robustness"))


def assert_outcome(got, expected):
    """A child's outcome is the expected result, or the expected error naming every word."""
    assert "crash" not in got, f"child died with code {got['crash']}:\n{got['stderr']}"
    if expected[0] == "error":
        _, kind, words = expected
        assert got.get("error") == kind, got
        for word in words:
            assert word in got["message"], got
    else:
        assert "error" not in got, got
        assert got["result"] == expected[1], got


@pytest.mark.parametrize("case", list(CASES))
def test_case(case, outcomes):
    assert_outcome(outcomes[case], CASES[case][1])
