"""A long query costs about what it reads: linearly in its terms and their postings.

Each model searches 100,000 documents (where the pruned search would be taken at
top 10) with queries of 5,000 and 20,000 distinct terms, each term in about 50
documents. Four times the terms and postings must cost about four times as much
(4.4 to 7.4 measured on quiet cores, up to 11.4 while other processes shared the
caches, as the longer query's postings outgrow them; more than 12 fails), where a
cost quadratic in the terms is sixteen times, and the quadratic search that this
replaced took 16 to 125 times. CPU time, best of five, in a child interpreter
with a deadline: a quadratic search shows there as a timeout. The answers are
checked against the module's own full scores.
"""

import json
import subprocess
import sys

import pytest

CHILD = r"""
import json, math, random, sys, time
import vantrel

rng = random.Random(5)
words = [f"t{i}" for i in range(40_000)]
docs = [rng.choices(words, k=20) for _ in range(100_000)]
model = getattr(vantrel, sys.argv[1])()
model.set_model(docs)
short, long = words[:5_000], words[:20_000]

def seconds(query):
    best = math.inf
    for _ in range(5):
        start = time.process_time()
        model.get_topk([query], 10)
        best = min(best, time.process_time() - start)
    return best

def ranked(scores, n):
    order = sorted(range(len(scores)), key=lambda i: (1, 0.0, i) if math.isnan(scores[i]) else (0, -scores[i], i))
    return [scores[i] for i in order[:n]], order[:n]

top_scores, top_docs = model.get_topk([long], 10)
exact = list(ranked(model.get_scores([long])[0], 10)) == [top_scores[0], top_docs[0]]
print(json.dumps({"short": seconds(short), "long": seconds(long), "exact": exact}))
"""

# Weights shared by every term (BM25), read per term (BM25T), and a floor for
# the documents lacking a term (BM25L): each kind of search.
MODELS = ["BM25", "BM25T", "BM25L"]


@pytest.mark.parametrize("name", MODELS)
def test_long_query_costs_linearly_in_its_terms(name):
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, name], capture_output=True, text=True, timeout=240)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{name}: queries of 5,000 and 20,000 terms did not finish within 240 s")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["exact"], "top 10 of a 20,000-term query differs from the order of its full scores"
    ratio = report["long"] / report["short"]
    print(
        f"{name}: 5,000 terms {report['short'] * 1e3:.1f} ms, 20,000 terms {report['long'] * 1e3:.1f} ms, x{ratio:.2f}"
    )
    assert ratio < 12, f"{name}: four times the terms cost {ratio:.1f} times as much"
