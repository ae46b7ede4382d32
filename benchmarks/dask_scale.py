#!/usr/bin/env python3
"""A sharded model on local Dask workers beside one model in one process.

    python benchmarks/dask_scale.py                        # 10^6 documents, 2 workers, 4 shards
    python benchmarks/dask_scale.py --docs 20000 --queries 200 --models BM25   # a smoke run

The synthetic corpus (benchmarks/corpus.py) is drawn part by part, each part
with its own seed, on the workers for the sharded model and in this process for
the single one, so both index the same documents. The parts are in worker
memory before the build is timed. Every answer of the sharded model is checked
against the single model's, bit for bit; the script exits non-zero if one
differs. Memory figures are resident sizes of each worker process: held is the
growth from before the build to after it, peak the process's peak since it
started (its part's token lists included).
"""

from __future__ import annotations

import argparse
import os
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The workers import the corpus generator as this process does.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")]))

import dask  # noqa: E402
import psutil  # noqa: E402
from distributed import Client, LocalCluster, futures_of, wait  # noqa: E402

import corpus as gen  # noqa: E402
import vantrel  # noqa: E402
import vantrel_ext  # noqa: E402
from vantrel_ext import dask as sharded  # noqa: E402

MiB = 1 << 20


def part(docs: int, seed: int) -> list[list[str]]:
    return gen.generate_corpus(docs, seed=seed)


def part_sizes(docs: int, shards: int) -> list[int]:
    return [docs // shards + (i < docs % shards) for i in range(shards)]


def rss() -> int:
    return psutil.Process().memory_info().rss


def peak_rss() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def timed(action):
    wall, cpu = time.perf_counter(), time.process_time()
    result = action()
    return result, time.perf_counter() - wall, time.process_time() - cpu


def measure(client, parts, model_class, queries, args, corpus):
    """Builds and queries one sharded model, prints its figures and, given the corpus, those of one model."""
    before = client.run(rss)
    model, build_wall, _ = timed(lambda: sharded.build(parts, model_class, client))
    after = client.run(rss)
    peaks = client.run(peak_rss)
    answers, shards_wall, _ = timed(lambda: model._ask(sharded._top_of_shard, queries, [(args.n,)] * args.shards))
    merged, _, merge_cpu = timed(lambda: sharded.merge_top(answers, model.offsets, args.n))
    _, topk_wall, _ = timed(lambda: model.get_topk(queries, args.n))
    print(model_class.__name__)
    print(f"  sharded build           {build_wall:8.2f} s wall")
    for worker in sorted(after):
        print(
            f"  worker {worker.rsplit(':', 1)[-1]:>6}: held {(after[worker] - before[worker]) / MiB:8,.0f} MiB, "
            f"peak {peaks[worker] / MiB:,.0f} MiB"
        )
    print(
        f"  sharded get_topk        {len(queries) / topk_wall:8,.0f} q/s wall "
        f"(shards alone {len(queries) / shards_wall:,.0f} q/s; "
        f"merge {merge_cpu / max(len(queries), 1) * 1e6:,.1f} us CPU per query)"
    )
    if corpus is None:
        return
    single = model_class()
    _, single_wall, single_cpu = timed(lambda: single.set_model(corpus))
    expected, one_wall, one_cpu = timed(lambda: single.get_topk(queries, args.n))
    _, search_wall, _ = timed(lambda: vantrel_ext.search(single, queries, args.n))
    print(f"  one process set_model   {single_wall:8.2f} s wall, {single_cpu:.2f} s CPU")
    print(
        f"  one process get_topk    {len(queries) / one_wall:8,.0f} q/s wall, "
        f"{len(queries) / one_cpu:,.0f} q per CPU-second; vantrel_ext.search {len(queries) / search_wall:,.0f} q/s"
    )
    if merged != expected:
        sys.exit(f"{model_class.__name__}: the sharded answer differs from the single model's")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--docs", type=int, default=1_000_000)
    p.add_argument("--shards", type=int, default=4)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--queries", type=int, default=1000)
    p.add_argument("--n", type=int, default=10)
    p.add_argument("--models", nargs="+", default=["BM25", "BM25T"], choices=[c.__name__ for c in sharded.PARAMETERS])
    p.add_argument("--no-single", action="store_true", help="skip the single-process model (and the check)")
    args = p.parse_args(argv)

    sizes = part_sizes(args.docs, args.shards)
    seeds = [gen.SEED + i for i in range(args.shards)]
    queries = gen.generate_queries(args.queries)
    corpus = None if args.no_single else [doc for size, seed in zip(sizes, seeds) for doc in part(size, seed)]

    with (
        LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster,
        Client(cluster) as client,
    ):
        parts = client.persist([dask.delayed(part)(size, seed) for size, seed in zip(sizes, seeds)])
        wait(futures_of(parts))  # drawn and held before anything is timed
        print(
            f"{args.docs:,} documents in {args.shards} shards on {args.workers} local workers of 1 thread; "
            f"{args.queries:,} queries, n={args.n}"
        )
        for name in args.models:
            measure(client, parts, getattr(vantrel, name), queries, args, corpus)


if __name__ == "__main__":
    main()
