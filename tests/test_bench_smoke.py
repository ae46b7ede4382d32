"""The benchmark runner still runs and still prints what it promises.

Only the shape of the report is checked: timings vary from machine to machine
and are never asserted.
"""

import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
RUNNER = ROOT / "benchmarks" / "run.py"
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


def test_real_text_task_table_quality_and_plot(tmp_path):
    (tmp_path / "load.py").write_text(KNOWN_ITEM_TASK)
    plot, figures = tmp_path / "qps.png", tmp_path / "figures.json"
    text = run_bench(
        "--sizes", "--repeat", "2", "--debian", str(tmp_path), "--debian-queries", "40",
        "--plot", str(plot), "--json", str(figures), quick=False,
    )  # fmt: skip
    assert "== Debian descriptions: 150 documents, 40 summaries as queries" in text
    assert re.search(r"ranker\s+n=10 q/s\s+n=100 q/s\s+n=1000 q/s\s+MRR@10\s+recall@100", text)
    for name in MODELS:
        assert re.search(rf"^  {name}(\s+{NUMBER}){{5}}$", text, re.M), name
    quality = json.loads(figures.read_text())["debian"]["quality"]
    assert set(quality) == set(MODELS)
    # Each query holds its document's unique name token: BM25 ranks it first nearly always.
    assert quality["BM25"]["mrr10"] > 0.9 and quality["BM25"]["recall100"] == 1.0, quality["BM25"]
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
