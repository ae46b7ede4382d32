"""Long queries: CPU time of one query against its distinct terms, at 100,000 documents.

Every term occurs in about 50 of the documents, so a query's postings grow with its
terms; the time should too, and no faster: each doubling of the terms about doubles
the time. One process, best of three per query, top 10.

    python benchmarks/long_queries.py [--docs 100000] [--terms 1250 2500 5000 10000 20000]
"""

from __future__ import annotations

import argparse
import math
import random
import time

import vantrel


def best_seconds(model, query, n, runs=3):
    best = math.inf
    for _ in range(runs):
        start = time.process_time()
        model.get_topk([query], n)
        best = min(best, time.process_time() - start)
    return best


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--docs", type=int, default=100_000)
    p.add_argument("--terms", type=int, nargs="+", default=[1250, 2500, 5000, 10000, 20000])
    p.add_argument("--models", nargs="+", default=["BM25", "BM25T"])
    args = p.parse_args(argv)
    rng = random.Random(5)
    words = [f"t{i}" for i in range(2 * max(args.terms))]
    docs = [rng.choices(words, k=20) for _ in range(args.docs)]
    print(f"{args.docs:,} documents of 20 tokens over {len(words):,} words; one query of the first T words, top 10")
    for name in args.models:
        model = getattr(vantrel, name)()
        model.set_model(docs)
        previous = None  # (terms, seconds) of the query before
        for terms in args.terms:
            seconds = best_seconds(model, words[:terms], 10)
            growth = ""
            if previous:
                growth = f"  x{seconds / previous[1]:.2f} for x{terms / previous[0]:.1f} terms"
            print(f"  {name:6} {terms:6,} terms  {seconds * 1e3:8.1f} ms{growth}")
            previous = (terms, seconds)


if __name__ == "__main__":
    main()
