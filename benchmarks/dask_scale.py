#!/usr/bin/env python3
"""A sharded model on local Dask workers beside one model in one process.

    python benchmarks/dask_scale.py                        # 10^6 documents, 2 workers, 4 shards
    python benchmarks/dask_scale.py --docs 20000 --queries 200 --models BM25   # a smoke run

The synthetic corpus (benchmarks/corpus.py) is drawn part by part, each part
with its own seed, on the workers for the sharded model and in this process for
the single one, so both index the same documents. The parts are in worker
memory before the build is timed, and each model gets a new cluster. The
sharded answer is checked against the single model's; the script exits non-zero
if they differ. Memory figures are resident sizes of each worker process: held
is the growth from before the build to after it, peak the process's peak since
it started (its parts' token lists included). CPU seconds are the workers' own,
so they stay comparable on a busy machine where wall times do not.
"""

from __future__ import annotations

import argparse
import importlib
import os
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
from vantrel_ext import _core  # noqa: E402
from vantrel_ext import dask as sharded  # noqa: E402

MiB = 1 << 20


def part(docs: int, seed: int) -> list[list[str]]:
    return gen.generate_corpus(docs, seed=seed)


def part_sizes(docs: int, shards: int) -> list[int]:
    return [docs // shards + (i < docs % shards) for i in range(shards)]


def rss() -> int:
    return psutil.Process().memory_info().rss


def peak_rss() -> int:
    # The high-water mark of this process's own memory (ru_maxrss would
    # carry over the parent's peak from before the worker was started).
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024


def timed(action):
    wall, cpu = time.perf_counter(), time.process_time()
    result = action()
    return result, time.perf_counter() - wall, time.process_time() - cpu


def cpu() -> float:
    return time.process_time()


def per_worker(after: dict, before: dict) -> list:
    return [after[w] - before[w] for w in sorted(after)]


def vocabulary_bytes_per_term(model_class) -> tuple[float, float]:
    """Memory a shard holds per term of the whole vocabulary that none of its documents holds: with that term's
    tf column, and after the column is dropped where it adds nothing. Measured on a one-document model given
    the df of every rank of the generator."""
    df = {gen.word(r): 1.0 for r in range(gen.VOCAB)}
    before = rss()
    shard = model_class()
    shard.init([["a"]])
    shard.df = df
    shard.set_idf()
    shard.set_tf(*sharded.PARAMETERS[model_class].values())
    with_columns = rss()
    _core.drop_columns_adding_nothing(shard)
    return (with_columns - before) / len(df), (rss() - before) / len(df)


def measure(model_class, sizes, seeds, queries, args, corpus):
    """Builds and queries one sharded model on a new cluster, prints its figures and, given the corpus, one model's."""
    with (
        LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address="127.0.0.1:0") as cluster,
        Client(cluster) as client,
    ):
        parts = client.persist([dask.delayed(part)(size, seed) for size, seed in zip(sizes, seeds)])
        wait(futures_of(parts))  # drawn and held before anything is timed
        client.run(importlib.import_module, "vantrel_ext.dask")
        rss_before, cpu_before = client.run(rss), client.run(cpu)
        model, build_wall, _ = timed(lambda: sharded.build(parts, model_class, client))
        rss_after, cpu_after, peaks = client.run(rss), client.run(cpu), client.run(peak_rss)
        answers, shards_wall, _ = timed(lambda: model._ask(sharded._top_of_shard, queries, [(args.n,)] * args.shards))
        merged, _, merge_cpu = timed(lambda: sharded.merge_top(answers, model.offsets, args.n))
        cpu_before_queries = client.run(cpu)
        _, topk_wall, _ = timed(lambda: model.get_topk(queries, args.n))
        query_cpu = sum(per_worker(client.run(cpu), cpu_before_queries))
        shard_placement = client.who_has(model.shards)

    q = len(queries)
    print(model_class.__name__)
    print(
        f"  sharded build           {build_wall:8.2f} s wall; CPU s per worker "
        + ", ".join(f"{c:.2f}" for c in per_worker(cpu_after, cpu_before))
    )
    shards_of = [sum(worker in places for places in shard_placement.values()) for worker in sorted(rss_after)]
    for (held, peak), count in zip(
        zip(per_worker(rss_after, rss_before), [peaks[w] for w in sorted(peaks)]), shards_of
    ):
        print(f"  worker with {count} shards   held {held / MiB:8,.0f} MiB after the build, peak {peak / MiB:,.0f} MiB")
    # Dask may copy a shard to a second worker to balance work; each copy is held, so each counts above.
    copies = sum(len(places) - 1 for places in shard_placement.values())
    if copies:
        print(f"  shard copies            {copies} (shards held by more than one worker, counted once per worker)")
    print(
        f"  sharded get_topk        {q / topk_wall:8,.0f} q/s wall, {q / query_cpu:,.0f} q per worker CPU-second "
        f"(shards alone {q / shards_wall:,.0f} q/s; merge {merge_cpu / max(q, 1) * 1e6:,.1f} us CPU per query)"
    )
    if corpus is None:
        return
    single = model_class()
    _, single_wall, single_cpu = timed(lambda: single.set_model(corpus))
    expected, one_wall, one_cpu = timed(lambda: single.get_topk(queries, args.n))
    _, search_wall, search_cpu = timed(lambda: vantrel_ext.search(single, queries, args.n, threads=args.workers))
    print(f"  one process set_model   {single_wall:8.2f} s wall, {single_cpu:.2f} s CPU")
    print(
        f"  one process get_topk    {q / one_wall:8,.0f} q/s wall, {q / one_cpu:,.0f} q per CPU-second; "
        f"vantrel_ext.search on {args.workers} threads {q / search_wall:,.0f} q/s, "
        f"{q / search_cpu:,.0f} q per CPU-second"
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

    for name in args.models:
        with_column, dropped = vocabulary_bytes_per_term(getattr(vantrel, name))
        print(
            f"{name}: a term of the vocabulary takes {with_column:,.0f} bytes in every shard with its column, "
            f"{dropped:,.0f} where a shard that lacks it drops the column"
        )
    sizes = part_sizes(args.docs, args.shards)
    seeds = [gen.SEED + i for i in range(args.shards)]
    queries = gen.generate_queries(args.queries)
    corpus = None if args.no_single else [doc for size, seed in zip(sizes, seeds) for doc in part(size, seed)]
    print(
        f"{args.docs:,} documents in {args.shards} shards on {args.workers} local workers of 1 thread; "
        f"{args.queries:,} queries, n={args.n}"
    )
    for name in args.models:
        measure(getattr(vantrel, name), sizes, seeds, queries, args, corpus)


if __name__ == "__main__":
    main()
