#!/usr/bin/env python3
"""Keeping a BM25 model: vantrel_ext snapshots beside bm25s's own save and load.

    python benchmarks/snapshots.py                      # 10^4, 10^5 and 10^6 documents
    python benchmarks/snapshots.py --sizes 10000 --no-peers

For every size the synthetic corpus (benchmarks/corpus.py) is generated once;
each library then builds its model in a forked child, which measures the memory
the model holds (resident size above the process with the corpus), then times
writing the model to bytes or a folder and reading it back (best of --repeat),
and vantrel's pickles through vantrel_ext.enable_pickle: protocol 4, and
protocol 5 with the snapshot out of band. MB/s is model memory per second of wall time, /cpu-s per second of CPU time of
all the process's threads (the fairer figure on a busy machine), so a larger
figure means the same model moved in less time.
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
    """The best wall time and the best CPU time (every thread of the process) of repeat runs, and the last result."""
    wall, cpu, result = float("inf"), float("inf"), None
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        result = action()
        cpu = min(cpu, time.process_time() - start_cpu)
        wall = min(wall, time.perf_counter() - start)
    return (wall, cpu), result


def folder_size(path):
    return sum(os.path.getsize(os.path.join(root, f)) for root, _, files in os.walk(path) for f in files)


def row(label, held, stored, write, read, same):
    return {"label": label, "held": held, "stored": stored, "write": write, "read": read, "same": same}


def pickle_round_trip(model, protocol, out_of_band, repeat):
    """Times pickle.dumps and pickle.loads; out of band, the large buffers go to a buffer_callback."""
    import pickle

    buffers = []

    def write():
        buffers.clear()
        return pickle.dumps(model, protocol, buffer_callback=buffers.append if out_of_band else None)

    write_s, data = best_time(write, repeat)
    read_s, again = best_time(lambda: pickle.loads(data, buffers=buffers), repeat)
    return write_s, read_s, len(data) + sum(len(b.raw()) for b in buffers), again


def measure_vantrel(docs, queries, repeat):
    import vantrel
    import vantrel_ext

    meter = Meter()
    model = vantrel.BM25()
    model.set_model(docs)
    held = meter.held()
    expected = model.get_topk(queries, 10)
    dumps_s, data = best_time(lambda: vantrel_ext.dumps(model), repeat)
    loads_s, again = best_time(lambda: vantrel_ext.loads(data), repeat)
    rows = [row("vantrel_ext dumps/loads", held, len(data), dumps_s, loads_s, again.get_topk(queries, 10) == expected)]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.snapshot")
        save_s, _ = best_time(lambda: vantrel_ext.save(model, path), repeat)
        load_s, again = best_time(lambda: vantrel_ext.load(path), repeat)
    rows.append(row("vantrel_ext save/load", held, len(data), save_s, load_s, again.get_topk(queries, 10) == expected))
    vantrel_ext.enable_pickle()
    for label, protocol, out_of_band in (("pickle protocol 4", 4, False), ("pickle protocol 5, out of band", 5, True)):
        write_s, read_s, stored, again = pickle_round_trip(model, protocol, out_of_band, repeat)
        rows.append(row(label, held, stored, write_s, read_s, again.get_topk(queries, 10) == expected))
    return rows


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
    return [row("bm25s save/load", held, stored, save_s, load_s, same)]


def rate(held, seconds):
    return f"{held / seconds / 1e6:,.0f}" if seconds else "-"


def timing(held, times):
    """Wall seconds, then MB of model memory per second and per CPU-second."""
    wall, cpu = times
    return f"{wall:>9.3f}{rate(held, wall):>7}{rate(held, cpu):>7}"


def print_rows(size, rows):
    print(f"{size:,} documents, BM25")
    print(
        f"  {'library':<31}{'model MiB':>10}{'kept MiB':>10}{'write s':>9}{'MB/s':>7}{'/cpu-s':>7}"
        f"{'read s':>9}{'MB/s':>7}{'/cpu-s':>7}  same answers"
    )
    for r in rows:
        print(
            f"  {r['label']:<31}{r['held'] / MiB:>10,.1f}{r['stored'] / MiB:>10,.1f}"
            f"{timing(r['held'], r['write'])}{timing(r['held'], r['read'])}  {'yes' if r['same'] else 'NO'}"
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
        "  write and read of bytes (dumps/loads, pickle) or of files (save/load, bm25s: a folder);"
        " MB/s = model memory per second of wall time, /cpu-s per CPU-second\n"
    )
    for size in args.sizes:
        docs = gen.generate_corpus(size)
        queries = gen.generate_queries(100)
        rows = in_child(measure_vantrel, docs, queries, args.repeat)
        if peers:
            rows += in_child(measure_bm25s, docs, queries, args.repeat)
        print_rows(size, rows)
        del docs
    return 0


if __name__ == "__main__":
    sys.exit(main())
