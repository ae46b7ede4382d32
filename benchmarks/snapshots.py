#!/usr/bin/env python3
"""Keeping a BM25 model: vantrel_ext snapshots beside bm25s's own save and load.

    python benchmarks/snapshots.py                      # 10^4, 10^5 and 10^6 documents
    python benchmarks/snapshots.py --sizes 10000 --no-peers

For every size the synthetic corpus (benchmarks/corpus.py) is generated once;
each library then builds its model in a forked child, which measures the memory
the model holds (resident size above the process with the corpus), then times
writing the model to bytes or a folder and reading it back (best of --repeat).
MB/s is model memory per second, so a faster figure means the same model moved
in less time.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time

from run import Meter, in_child, version_of

import corpus as gen

MiB = 1 << 20


def best_time(action, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = action()
        best = min(best, time.perf_counter() - start)
    return best, result


def folder_size(path):
    return sum(os.path.getsize(os.path.join(root, f)) for root, _, files in os.walk(path) for f in files)


def measure_vantrel(docs, queries, repeat):
    import vantrel
    import vantrel_ext

    meter = Meter()
    model = vantrel.BM25()
    model.set_model(docs)
    held = meter.held()
    dumps_s, data = best_time(lambda: vantrel_ext.dumps(model), repeat)
    loads_s, again = best_time(lambda: vantrel_ext.loads(data), repeat)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.snapshot")
        save_s, _ = best_time(lambda: vantrel_ext.save(model, path), repeat)
        load_s, again = best_time(lambda: vantrel_ext.load(path), repeat)
    same = again.get_topk(queries, 10) == model.get_topk(queries, 10)
    return {
        "held": held,
        "stored": len(data),
        "write": dumps_s,
        "read": loads_s,
        "write_file": save_s,
        "read_file": load_s,
        "same": same,
    }


def measure_bm25s(docs, queries, repeat):
    import bm25s

    meter = Meter()
    model = bm25s.BM25(k1=1.5, b=0.75)
    model.index(docs, show_progress=False)
    held = meter.held()
    folder = tempfile.mkdtemp()
    try:
        path = os.path.join(folder, "model")
        save_s, _ = best_time(lambda: model.save(path), repeat)
        load_s, again = best_time(lambda: bm25s.BM25.load(path), repeat)
        stored = folder_size(path)
    finally:
        shutil.rmtree(folder)
    first = lambda m: m.retrieve(queries, k=10, show_progress=False, n_threads=0)  # noqa: E731
    same = bool((first(again).documents == first(model).documents).all())
    return {
        "held": held,
        "stored": stored,
        "write": None,
        "read": None,
        "write_file": save_s,
        "read_file": load_s,
        "same": same,
    }


def rate(held, seconds):
    return f"{held / seconds / 1e6:,.0f}" if seconds else "-"


def seconds(value):
    return f"{value:.3f}" if value is not None else "-"


def print_rows(size, rows):
    print(f"{size:,} documents, BM25")
    print(
        f"  {'library':<28}{'model MiB':>10}{'kept MiB':>10}{'write s':>9}{'MB/s':>7}"
        f"{'read s':>9}{'MB/s':>7}  same answers"
    )
    for label, r in rows:
        write = r["write"] if r["write"] is not None else r["write_file"]
        read = r["read"] if r["read"] is not None else r["read_file"]
        print(
            f"  {label:<28}{r['held'] / MiB:>10,.1f}{r['stored'] / MiB:>10,.1f}"
            f"{seconds(write):>9}{rate(r['held'], write):>7}{seconds(read):>9}{rate(r['held'], read):>7}"
            f"  {'yes' if r['same'] else 'NO'}"
        )
    print()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--sizes", type=int, nargs="+", default=list(gen.SIZES), help="documents per corpus")
    p.add_argument("--repeat", type=int, default=3, help="runs per timing, best kept (default: 3)")
    p.add_argument("--peers", action=argparse.BooleanOptionalAction, default=True, help="also measure bm25s")
    args = p.parse_args(argv)
    peers = args.peers and version_of("bm25s") is not None
    print("keeping a model: vantrel_ext snapshots" + (f" beside bm25s {version_of('bm25s')}" if peers else ""))
    print(
        "  write and read of bytes (dumps/loads) or of files (save/load, bm25s: a folder);"
        " MB/s = model memory per second\n"
    )
    for size in args.sizes:
        docs = gen.generate_corpus(size)
        queries = gen.generate_queries(100)
        rows = []
        for label, measure in (("vantrel_ext dumps/loads", measure_vantrel), ("bm25s save/load", measure_bm25s)):
            if measure is measure_bm25s and not peers:
                continue
            result = in_child(measure, docs, queries, args.repeat)
            rows.append((label, result))
            if measure is measure_vantrel:
                rows.append(("vantrel_ext save/load", {**result, "write": None, "read": None}))
        print_rows(size, rows)
        del docs
    return 0


if __name__ == "__main__":
    sys.exit(main())
