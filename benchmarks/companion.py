#!/usr/bin/env python3
"""Queries per second of vantrel_ext.search on one thread and on more, on real queries.

    python benchmarks/companion.py ../shared/data/debian-descriptions
    python benchmarks/companion.py ../shared/data/debian-descriptions --threads 1 2 4 --n 10 100

The Debian package descriptions are the documents and a fixed sample of their
summaries the queries, read through the folder's own load.py. Every figure is
the best of --repeat runs in this one process, the thread counts taking turns in
each run, so ratios between them compare like with like; get_topk's own rate on
one thread is shown beside them.
"""

from __future__ import annotations

import argparse
import time
from functools import partial

import corpus as gen
import vantrel
import vantrel_ext


def best_rates_in_turns(repeat: int, queries: int, calls: dict) -> dict:
    """Queries per second and per CPU-second of each call in `calls` (label ->
    function answering `queries` queries): its fastest of `repeat` runs, the calls
    taking turns in every run, so that a busy spell of a shared machine falls on
    all of them alike. On such a machine the threads may get less than a core
    each; the CPU figure shows whether more threads make each query cost more."""
    best = {label: (float("inf"), float("inf")) for label in calls}
    for _ in range(repeat):
        for label, call in calls.items():
            wall, cpu = time.perf_counter(), time.process_time()
            call()
            best[label] = min(best[label], (time.perf_counter() - wall, time.process_time() - cpu))
    return {label: (queries / wall, queries / cpu) for label, (wall, cpu) in best.items()}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("folder", help="the debian-descriptions folder (with its load.py)")
    p.add_argument(
        "--queries", type=int, default=3000, help="sampled summaries, as many as run.py's Debian task (default: 3000)"
    )
    p.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    p.add_argument("--n", type=int, nargs="+", default=[10])
    p.add_argument("--repeat", type=int, default=3, help="runs per figure; the best counts (default: 3)")
    args = p.parse_args(argv)

    docs, queries, _ = gen._load_module(args.folder, "_debian").task(sample=args.queries)
    model = vantrel.BM25()
    model.set_model(docs)
    print(f"vantrel_ext.search, BM25, {len(docs):,} documents, {len(queries):,} queries (best of {args.repeat})")
    for n in args.n:
        expected = model.get_topk(queries, n)
        for threads in args.threads:
            if vantrel_ext.search(model, queries, n, threads=threads) != expected:
                raise SystemExit(f"search on {threads} threads differs from get_topk")
        calls = {"get_topk": partial(model.get_topk, queries, n)}
        for threads in args.threads:
            calls[threads] = partial(vantrel_ext.search, model, queries, n, threads=threads)
        rates = best_rates_in_turns(args.repeat, len(queries), calls)
        single, single_cpu = rates["get_topk"]
        print(f"  n={n:<5} get_topk           {single:>10,.0f} q/s  {single_cpu:>10,.0f} q per CPU-second")
        first = rates[args.threads[0]][0]
        for threads in args.threads:
            rate, cpu_rate = rates[threads]
            ratio = f"{rate / first:.2f}x of threads={args.threads[0]}"
            figures = f"{rate:>10,.0f} q/s  {cpu_rate:>10,.0f} q per CPU-second  {ratio}"
            print(f"  n={n:<5} search, threads={threads:<3} {figures}")


if __name__ == "__main__":
    main()
