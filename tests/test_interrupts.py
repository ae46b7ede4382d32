"""Ctrl-C stops long native calls, and an interrupted build leaves the object as it was.

Each case runs in a child interpreter that gets SIGINT once its long call has started.
"""

import json
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = r"""
import json, sys, time
import vantrel

def state(obj):
    names = ("k", "b", "eps", "max_iter", "optk_set", "doc_n", "dl", "freq", "df", "tf", "idf")
    return repr({n: getattr(obj, n) for n in names if hasattr(obj, n)})

exec(sys.argv[1])  # defines obj and run()
before = state(obj)
print("ready", flush=True)
try:
    run()
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
print(json.dumps({"outcome": outcome, "at": time.monotonic(), "unchanged": state(obj) == before}), flush=True)
"""

# A tiny corpus with eps 0 and a huge max_iter keeps BM25T's search for k going for hours.
ENDLESS_K = "1.5, 0.75, 0.0, 2**32 - 1"
CASES = {
    "BM25T set_model": f"""
        obj = vantrel.BM25T()
        obj.set_model([["x"], ["y", "x"]])
        def run():
            obj.set_model([["a", "b"], ["b", "c", "c"]], {ENDLESS_K})
        """,
    "BM25T set_tf": f"""
        obj = vantrel.BM25T()
        obj.set_model([["a", "b"], ["b", "c", "c"]])
        def run():
            obj.set_tf({ENDLESS_K})
        """,
    # 200,000 query terms of 100,000 documents each: one search of hours.
    "get_topk of one long query": """
        obj = vantrel.BM25()
        obj.set_model([["a", "b"]] * 100000)
        def run():
            obj.get_topk([["a", "b"] * 100000], 10)
        """,
    "get_scores of one long query": """
        obj = vantrel.BM25L()
        obj.set_model([["a", "b"]] * 100000)
        def run():
            obj.get_scores([["a", "b"] * 100000])
        """,
    "vantrel_ext.search of long queries on two threads": """
        import vantrel_ext
        obj = vantrel.BM25()
        obj.set_model([["a", "b"]] * 100000)
        def run():
            vantrel_ext.search(obj, [["a", "b"] * 100000] * 2, 10, 2)
        """,
    "vantrel_ext.search of one long query, on the calling thread": """
        import vantrel_ext
        obj = vantrel.BM25()
        obj.set_model([["a", "b"]] * 100000)
        def run():
            vantrel_ext.search(obj, [["a", "b"] * 100000], 10, 1)
        """,
    "get_topk over a large batch": """
        obj = vantrel.BM25()
        obj.set_model([["a", "b"]] * 100000)
        def run():
            obj.get_topk([["a"]] * 10**7, 1)
        """,
    "vantrel_ext.search of texts, split on another thread": """
        import vantrel_ext
        obj = vantrel.BM25()
        obj.set_model([["a", "b"]])
        def run():  # 50 G characters to split
            vantrel_ext.search(obj, [" " * 10**7 + "a"] * 5000, 1, threads=1, tokenizer=vantrel_ext.Tokenizer())
        """,
}


@pytest.mark.parametrize("case", list(CASES))
def test_ctrl_c_interrupts_and_changes_nothing(case):
    proc = subprocess.Popen(
        [sys.executable, "-c", CHILD, textwrap.dedent(CASES[case])],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        started, _, _ = select.select([proc.stdout], [], [], 120)
        assert started, "the child did not start its long call within 120 s"
        assert proc.stdout.readline() == "ready\n", proc.stderr.read()
        time.sleep(0.5)  # well inside the call, which runs for minutes or more
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == 0, err
    report = json.loads(out)
    assert report["outcome"] == "interrupted"
    assert report["unchanged"]
    print(f"{case}: KeyboardInterrupt {report['at'] - sent:.3f} s after SIGINT")
