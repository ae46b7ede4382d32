"""The benchmark runner still runs and still prints what it promises.

Only the shape of the report is checked: timings vary from machine to machine
and are never asserted.
"""

import importlib.util
import json
import os
import random
import re
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
RUNNER = ROOT / "benchmarks" / "run.py"
sys.path.insert(0, str(ROOT / "benchmarks"))

import corpus  # noqa: E402
import libraries  # noqa: E402

CRANFIELD = ROOT.parent / "shared" / "data" / "cranfield"
MODELS = ("TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T")
NUMBER = r"[0-9][0-9,.]*"


def run_bench(*args, quick=True):
    proc = subprocess.run(
        [sys.executable, str(RUNNER), *(["--quick"] if quick else []), "--no-peers", *args],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=ROOT,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


@pytest.fixture(scope="module")
def report():
    return run_bench()


def test_init_section(report):
    assert re.search(
        rf"documents {NUMBER}\s+tokens {NUMBER}\s+avgdl {NUMBER}\s+"
        rf"distinct terms {NUMBER}\s+\(document, term\) pairs {NUMBER}",
        report,
    )
    assert re.search(r"^init \+ set_idf \(median of \d+\)$", report, re.M)
    assert re.search(rf"^  init\s+{NUMBER} s\s+{NUMBER} ns/token$", report, re.M)
    assert re.search(rf"^  total\s+{NUMBER} s\s+{NUMBER} ns/token$", report, re.M)
    assert re.search(
        rf"memory held after init {NUMBER} MiB above RSS before, "
        rf"{NUMBER} bytes per \(document, term\) pair",
        report,
    )
    assert re.search(rf"peak memory\s+{NUMBER} MiB above RSS before", report)
    assert re.search(rf"postings visited {NUMBER}", report)


def test_every_model_is_built_and_queried(report):
    build, topk = report.split("\nget_topk", 1)
    assert re.search(r"model\s+time s\s+ns/token\s+runs\s+peak MiB\s+held MiB", build)
    assert re.search(r"model\s+n\s+queries/s\s+ns/posting\s+timed", topk)
    for name in MODELS:
        assert re.search(rf"^  {name}\s+{NUMBER}\s+{NUMBER}\s+\d+\s+{NUMBER}\s+{NUMBER}$", build, re.M), name
        rows = re.findall(rf"^  {name}\s+(\d+)\s+{NUMBER}\s+{NUMBER}\s+(\d+)$", topk, re.M)
        # n 10 and n 1000 (capped at the document count); a slow build may time fewer queries
        assert len(rows) == 2 and rows[0][0] == "10", (name, rows)
        assert int(rows[1][0]) > 10, (name, rows)
        assert all(1 <= int(timed) <= 200 for _, timed in rows), (name, rows)


def test_no_peers_means_no_peer_rows(report):
    assert "(peer)" not in report
    assert "vantrel BM25 / peer" not in report


def test_model_subset_and_json(tmp_path):
    out = tmp_path / "figures.json"
    text = run_bench("--models", "BM25", "BM25T", "--json", str(out))
    assert re.search(r"^  BM25T\s", text, re.M) and not re.search(r"^  TFIDF\s", text, re.M)
    figures = json.loads(out.read_text())
    (size,) = figures["sizes"].values()
    assert set(size["models"]) == {"BM25", "BM25T"}
    assert size["index"]["pairs"] >= size["index"]["terms"] > 0
    assert len(size["index"]["postings"]) == 200


@pytest.mark.skipif(not CRANFIELD.is_dir(), reason="Cranfield collection not present")
def test_cranfield_quality_is_sensible():
    text = run_bench("--models", "BM25", "TFIDF", "--cranfield", str(CRANFIELD))
    assert "Cranfield: 1,400 documents, 225 judged queries" in text
    scores = {
        m: (float(a), float(b)) for m, a, b in re.findall(r"^  (BM25|TFIDF)\s+([0-9.]+)\s+([0-9.]+)$", text, re.M)
    }
    # A scorer that ignored the query would sit near 0.01 on this collection.
    assert scores["BM25"][0] > 0.15 and scores["BM25"][1] > 0.2, scores
    assert scores["TFIDF"][0] > 0.1, scores


# A known-item task in the Debian folder's shape: each query is a few tokens of
# its one relevant document, so every sensible ranker finds most of them.
KNOWN_ITEM_TASK = """
import random

def task(sample=None, seed=7):
    rng = random.Random(seed)
    words = [f"w{i}" for i in range(300)]
    docs = [rng.choices(words, k=rng.randint(0, 30)) + [f"name{i}"] for i in range(150)]
    picks = sorted(rng.sample(range(len(docs)), sample or len(docs)))
    return docs, [docs[i][-3:] for i in picks], picks
"""


# A long-document task kept aside, in the shape --long-task DIR reads: (text, query) pairs.
LONG_TASK = """
import random

def pairs():
    rng = random.Random(3)
    words = [f"w{i}" for i in range(400)]
    texts = [" ".join(rng.choices(words, k=300)) + f" name{i}" for i in range(60)]
    return [(t, " ".join(t.split()[-4:])) for t in texts]
"""


def test_real_text_tasks_table_quality_and_plot(tmp_path):
    for name, loader in (("debian", KNOWN_ITEM_TASK), ("long", LONG_TASK)):
        (tmp_path / name).mkdir()
        (tmp_path / name / "load.py").write_text(loader)
    plot, figures = tmp_path / "qps.png", tmp_path / "figures.json"
    text = run_bench(
        "--sizes", "--repeat", "2", "--debian", str(tmp_path / "debian"), "--debian-queries", "40",
        "--long-task", str(tmp_path / "long"), "--long-queries", "20",
        "--plot", str(plot), "--json", str(figures), quick=False,
    )  # fmt: skip
    assert "== Debian descriptions: 150 documents, 40 summaries as queries (" in text
    assert f"== {tmp_path / 'long'}: 60 documents, 20 paired texts as queries (301.0 and 4.0 tokens on average)" in text
    heads = r"ranker\s+n=10 q/s\s+n=100 q/s\s+n=1000 q/s\s+MRR@10\s+recall@100\s+top-10 ~BM25\s+top-10 ~bm25s"
    assert len(re.findall(heads, text)) == 2
    for name in MODELS:
        # BM25 has no agreement with itself, and without peers none with bm25s
        row = rf"^  {name}(\s+{NUMBER}){{5}}\s+({NUMBER}|-)\s+-$"
        assert len(re.findall(row, text, re.M)) == 2, name
    tasks = json.loads(figures.read_text())["tasks"]
    assert set(tasks) == {"debian", "long"}
    for task in tasks.values():
        assert set(task["quality"]) == set(MODELS)
        # Each query holds its document's unique name token: BM25 ranks it first nearly always.
        assert task["quality"]["BM25"]["mrr10"] > 0.9 and task["quality"]["BM25"]["recall100"] == 1.0, task
        assert "BM25" not in task["agreement"]
        assert 0.5 < task["agreement"]["BM15"]["BM25"] <= 1.0, task["agreement"]
    assert plot.read_bytes().startswith(b"\x89PNG")


DEBIAN = ROOT.parent / "shared" / "data" / "debian-descriptions"


@pytest.mark.skipif(not DEBIAN.is_dir(), reason="Debian descriptions not present")
def test_companion_bench_reports_every_thread_count():
    proc = subprocess.run(
        [
            sys.executable,
            str(ROOT / "benchmarks" / "companion.py"),
            str(DEBIAN),
            "--queries",
            "30",
            "--repeat",
            "1",
            "--threads",
            "1",
            "3",
        ],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=ROOT,
    )
    # The runner itself exits non-zero when a search differs from get_topk.
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "61,856 documents, 30 queries" in proc.stdout
    for threads in (1, 3):
        assert re.search(
            rf"^  n=10\s+search, threads={threads}\s+{NUMBER} q/s\s+"
            rf"{NUMBER} q per CPU-second\s+{NUMBER}x of threads=1$",
            proc.stdout,
            re.M,
        ), proc.stdout


def test_dask_bench_builds_queries_and_checks_a_small_corpus():
    proc = subprocess.run(
        [sys.executable, str(ROOT / "benchmarks" / "dask_scale.py"), "--docs", "2000", "--queries", "50"]
        + ["--models", "BM25T"],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=ROOT,
    )
    # The runner exits non-zero when the sharded answer differs from the single model's.
    assert proc.returncode == 0, proc.stdout + proc.stderr
    out = proc.stdout
    assert re.search(
        rf"^BM25T: a term of the vocabulary takes {NUMBER} bytes in every shard with its column, "
        rf"-?{NUMBER} where",
        out,
        re.M,
    ), out
    assert re.search(rf"^  sharded build\s+{NUMBER} s wall; CPU s per worker {NUMBER}, {NUMBER}$", out, re.M), out
    workers = re.findall(
        rf"^  worker with (\d) shards\s+held\s+-?{NUMBER} MiB after the build, peak {NUMBER} MiB$", out, re.M
    )
    copies = re.search(r"^  shard copies\s+(\d+) ", out, re.M)
    assert sum(map(int, workers)) == 4 + (int(copies.group(1)) if copies else 0), out
    assert re.search(
        rf"sharded get_topk\s+{NUMBER} q/s wall, {NUMBER} q per worker CPU-second .*merge {NUMBER} us", out
    )
    assert re.search(rf"^  one process get_topk\s+{NUMBER} q/s wall, {NUMBER} q per CPU-second", out, re.M), out


# --------------------------------------------------------------------------- the long-document task

DOCSTRING_CASES = [
    ('"""Doc."""\nx = 1\n', ("\nx = 1\n", "Doc.")),
    # comments and blank lines may come first and stay; a form feed is no line break to the tokenizer
    (
        '#!/usr/bin/env python\n# a\x0cb\n\n"""Doc\nmore."""  # note\nimport os\n',
        ("#!/usr/bin/env python\n# a\x0cb\n\n  # note\nimport os\n", "Doc\nmore."),
    ),
    ("r'''Raw \\d.'''\n", ("\n", "Raw \\d.")),
    ('"""Only."""', ("", "Only.")),
    ('x = 1\n"""Not the first statement."""\n', None),
    ('"a" "b"\n', None),
    ('"abc".join(x)\n', None),
    ('b"bytes"\n', None),
    ('"""unterminated\n', None),
    ("", None),
]


@pytest.mark.parametrize(("source", "expected"), DOCSTRING_CASES)
def test_split_module_docstring(source, expected):
    assert corpus.split_module_docstring(source) == expected


def test_known_item_task_keeps_what_can_be_found_once():
    pairs = [
        ("alpha beta gamma", "the first one"),
        ("alpha beta gamma", "a copy of the first text"),  # the same text: dropped
        ("delta epsilon", "The First One!"),  # the same query tokens: a document alone
        ("zeta eta", "too short"),  # fewer than 3 query tokens: a document alone
        ("  ", "an empty document here"),  # no tokens to find: dropped
        ("theta iota", None),  # no query: a document alone
        ("kappa", "the third one"),
    ]
    docs, queries, relevant = corpus.known_item_task(pairs)
    assert docs == [["alpha", "beta", "gamma"], ["delta", "epsilon"], ["zeta", "eta"], ["theta", "iota"], ["kappa"]]
    assert queries == [["the", "first", "one"], ["the", "third", "one"]]
    assert relevant == [0, 4]
    more = pairs + [(f"text {i}", f"query number {i}") for i in range(20)]
    sampled = corpus.known_item_task(more, sample=5)
    assert sampled == corpus.known_item_task(more, sample=5)  # the same sample every time
    docs, queries, relevant = sampled
    assert len(docs) == 25 and len(queries) == 5
    for query, doc in zip(queries, relevant):
        assert docs[doc] == {"first": ["alpha", "beta", "gamma"], "third": ["kappa"]}.get(query[1], ["text", query[-1]])


def test_python_module_pairs_come_from_this_interpreter():
    pairs = corpus.python_module_pairs()
    # The standard library's json package, found by its docstring's first line, without its docstring.
    text = next(text for text, query in pairs if (query or "").startswith("JSON (JavaScript Object Notation)"))
    assert "import" in text and "JSON (JavaScript Object Notation)" not in text
    # modules without a docstring come too, asked for by no query
    assert len(pairs) > 1000 and any(query is None for _, query in pairs)


# --------------------------------------------------------------------------- peers


def installed(dist):
    return importlib.util.find_spec({"pyterrier-pisa": "pyterrier_pisa"}.get(dist, dist.replace("-", "_")))


PEER_CASES = [
    pytest.param(label, marks=pytest.mark.skipif(not installed(dist), reason=f"{dist} not installed"))
    for dist, labels in libraries.PEER_LABELS.items()
    for label in labels
]


@pytest.fixture(scope="module")
def named_corpus():
    """Documents of common words, each with a name of its own; each query asks
    for one name among common words, so any BM25 ranks its document first."""
    rng = random.Random(11)
    words = [f"w{i}" for i in range(50)]
    docs = [rng.choices(words, k=rng.randint(1, 40)) + [f"name{i}"] * rng.randint(1, 3) for i in range(120)]
    named = list(range(0, 120, 7))
    queries = [rng.sample(words, 2) + [f"name{i}"] for i in named]
    return docs, queries, named


@pytest.mark.parametrize("label", PEER_CASES)
def test_peer_finds_the_named_document_first(label, named_corpus):
    docs, queries, named = named_corpus
    library = libraries.make(label, docs)
    found = library.documents(library.search(library.prepare(queries), 5))
    assert [ranked[0] for ranked in found] == named
    assert all(len(set(ranked)) == 5 and all(0 <= d < len(docs) for d in ranked) for ranked in found), found


@pytest.mark.skipif(not installed("numpy") or not installed("pyterrier-pisa"), reason="pyterrier-pisa not installed")
def test_pisa_collection_holds_every_term_count_and_length(tmp_path, named_corpus):
    import numpy as np

    docs = named_corpus[0] + [[], ["z\u00e9ta", "a"]]  # an empty document, a term past ASCII
    libraries.write_pisa_collection(docs, str(tmp_path), libraries.pisa_engine())
    terms = sorted({t for d in docs for t in d})
    assert (tmp_path / "fwd.terms").read_text(encoding="utf-8").splitlines() == terms

    def lists(name):
        values, out, i = np.fromfile(tmp_path / name, dtype=np.uint32).tolist(), [], 0
        while i < len(values):
            out.append(values[i + 1 : i + 1 + values[i]])
            i += 1 + values[i]
        return out

    header, *postings = lists("inv.docs")
    assert header == [len(docs)]
    counts = [Counter(d) for d in docs]
    assert postings == [[i for i, c in enumerate(counts) if t in c] for t in terms]
    assert lists("inv.freqs") == [[c[t] for c in counts if t in c] for t in terms]
    assert lists("inv.sizes") == [[len(d) for d in docs]]
    assert all(os.path.getsize(tmp_path / f"fwd.{name}lex") > 0 for name in ("term", "doc"))


# Texts in the shapes of the real collections' loaders. Each query names its one
# relevant document, so every text-in pipeline ranks that document first: a
# quality row far below 1 means a pipeline's answers were matched to the wrong
# documents. Cranfield's document and query ids are not positions, and one query
# is judged for nothing.
TEXT_COLLECTIONS = {
    "debian": """
import random

def raw():
    rng = random.Random(5)
    words = ["the", "running", "runs", "Stra\u00dfe", "caf\u00e9", "over", "dogs", "x_y", "2024"]
    docs = [" ".join(rng.choices(words, k=rng.randint(0, 20)) + [f"Name{i}"]) for i in range(80)]
    return {"docs": docs, "queries": [f"the running name{i}" for i in range(80)], "qrels": list(range(80))}
""",
    "cranfield": """
import random

def load_docs(dir):
    rng = random.Random(6)
    words = ["flow", "flows", "wing", "the", "of", "boundary", "layer"]
    return [(10 + i, " ".join(rng.choices(words, k=rng.randint(1, 30)) + [f"item{i}"])) for i in range(60)]

def load_queries(dir):
    return [(q, f"the flow of item{2 * q}") for q in range(1, 25)]

def load_qrels(dir):
    return {q: {10 + 2 * q: 1} for q in range(1, 25) if q != 5}
""",
}


def test_tokenizer_benchmark_prints_text_to_model_queries_and_quality(tmp_path):
    for name, loader in TEXT_COLLECTIONS.items():
        (tmp_path / name).mkdir()
        (tmp_path / name / "load.py").write_text(loader)
    proc = subprocess.run(
        [sys.executable, str(ROOT / "benchmarks" / "tokenizer.py"), "--debian", str(tmp_path / "debian")]
        + ["--cranfield", str(tmp_path / "cranfield"), "--generated", "300", "--queries", "20", "--repeat", "1"],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=ROOT,
    )
    # The runner itself exits non-zero when a tokenizer or a search of texts differs from its Python expression.
    assert proc.returncode == 0, proc.stdout + proc.stderr
    out = proc.stdout
    assert "Debian descriptions: 80 texts" in out and "generated 300 documents as text: 300 texts" in out, out
    peers = bool(installed("bm25s"))
    builds = ["python rule + set_model", "build"] + ["bm25s tokenize + index"] * peers
    searches = ["python rule + get_topk", "search with tokenizer"] + ["bm25s tokenize + retrieve"] * peers
    for variant in ("", ", stopwords + stems"):
        for label in ["python rule", "Tokenizer", *builds]:
            row = rf"^  {re.escape(label + variant)} +{NUMBER} s +{NUMBER} ns per token$"
            assert len(re.findall(row, out, re.M)) == 2, (label + variant, out)
    for variant in ("", ", stopwords + stems", ", one query per call"):
        for label in searches:
            row = rf"^  {re.escape(label + variant)} +{NUMBER} queries per CPU-second$"
            assert len(re.findall(row, out, re.M)) == 2, (label + variant, out)
    assert len(re.findall(rf"^  set_model on ready tokens +{NUMBER} s", out, re.M)) == 2, out
    assert len(re.findall(rf"python rule / Tokenizer: {NUMBER}x", out)) == 2, out
    assert len(re.findall(rf"token lists held: Tokenizer {NUMBER} MiB, python rule {NUMBER} MiB", out)) == 2, out
    assert len(re.findall(r"^  20 text queries to their top 10", out, re.M)) == 2, out

    pipelines = ["Tokenizer", "Tokenizer, stopwords + stems", "Tokenizer, rule 'ascii' (the runner's tokens)"]
    pipelines += ["bm25s", "bm25s, stopwords + stems"] * peers
    for heading, measures in (
        ("Debian descriptions, text in: 80 documents, 20 queries", ("RR@10", "R@100")),
        ("Cranfield, text in: 60 documents, 23 queries", ("AP@1000", "nDCG@10")),
    ):
        table = out.split(f"== {heading} ==\n", 1)[1].split("\n\n", 1)[0]
        assert re.match(r"  pipeline .*" + r"\s+".join(map(re.escape, measures)) + "$", table, re.M), table
        rows = dict(re.findall(r"^  (\S.*?)\s+([0-9.]+\s+[0-9.]+)$", table, re.M))
        assert set(rows) == set(pipelines), table
        assert all(float(v) > 0.9 for values in rows.values() for v in values.split()), table


@pytest.mark.skipif(not installed("bm25s"), reason="bm25s not installed")
def test_bm25s_text_pipeline_answers_a_first_query_without_tokens():
    import tokenizer as text_bench

    for pipeline in text_bench.contenders().bm25s:
        index = pipeline.build(["hello world", "a b c", "world peace"])
        # bm25s's tokenize keeps words of two characters or more, so "a b" has none
        alone, batch = (
            pipeline.documents(pipeline.search(index, queries, 2)) for queries in (["a b"], ["a b", "world"])
        )
        assert batch[0] == alone[0] and len(alone[0]) == 2, (alone, batch)
        assert sorted(batch[1]) == [0, 2], batch
