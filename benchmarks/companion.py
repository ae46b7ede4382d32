#!/usr/bin/env python3
"""Queries per second of vantrel_ext.search on one thread and on more, on real queries.

    python benchmarks/companion.py ../shared/data/debian-descriptions
    python benchmarks/companion.py ../shared/data/debian-descriptions --threads 1 2 4 --n 10 100

The Debian package descriptions are the documents and a fixed sample of their
summaries the queries, read through the folder's own load.py. Every figure is
the best of --repeat runs in this one process, so ratios between thread counts
compare like with like; get_topk's own rate on one thread is shown beside them.
"""

from __future__ import annotations

import argparse
import time

import corpus as gen
import vantrel
import vantrel_ext


def best_rates(repeat: int, queries: int, call, *args, **kwargs) -> tuple[float, float]:
    """Queries per second and per CPU-second of call(*args, **kwargs), which answers
    `queries` queries: its fastest of `repeat` runs. On a machine shared with other
    work the threads may get less than a core each; the CPU figure shows whether
    more threads make each query cost more."""
    best = (float("inf"), float("inf"))
    for _ in range(repeat):
        wall, cpu = time.perf_counter(), time.process_time()
        call(*args, **kwargs)
        best = min(best, (time.perf_counter() - wall, time.process_time() - cpu))
    return queries / best[0], queries / best[1]


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("folder", help="the debian-descriptions folder (with its load.py)")
    p.add_argument("--queries", type=int, default=1000, help="sampled summaries (default: 1000)")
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
        single, single_cpu = best_rates(args.repeat, len(queries), model.get_topk, queries, n)
        print(f"  n={n:<5} get_topk           {single:>10,.0f} q/s  {single_cpu:>10,.0f} q per CPU-second")
        first = None
        for threads in args.threads:
            if vantrel_ext.search(model, queries, n, threads=threads) != expected:
                raise SystemExit(f"search on {threads} threads differs from get_topk")
            rate, cpu_rate = best_rates(
                args.repeat, len(queries), vantrel_ext.search, model, queries, n, threads=threads
            )
            first = first or rate
            ratio = f"{rate / first:.2f}x of threads={args.threads[0]}"
            figures = f"{rate:>10,.0f} q/s  {cpu_rate:>10,.0f} q per CPU-second  {ratio}"
            print(f"  n={n:<5} search, threads={threads:<3} {figures}")


if __name__ == "__main__":
    main()
