"""Text to model: vantrel_ext's tokenizer against Python's own expression and bm25s.

    python benchmarks/tokenizer.py ../shared/data/debian-descriptions
    python benchmarks/tokenizer.py DIR --generated 100000 --repeat 5

CPU time of one thread (process time, threads=1), every contender taking its
turn in each run, best run each: figures from one process on a busy machine
still compare. Prints, per corpus, tokenising alone (ns per token), text to
model, memory of the token lists, and with --queries the text queries' answers.
"""

from __future__ import annotations

import argparse
import gc
import re
import sys
import time
import tracemalloc
from functools import partial

import corpus as gen
import vantrel
import vantrel_ext

WORD = re.compile(r"\w+")


def python_rule(texts):
    """The default rule as its own Python expression."""
    return [WORD.findall(t.casefold()) for t in texts]


def best_in_turns(repeat: int, calls: dict) -> dict:
    """Best CPU seconds of each call, the calls taking turns in every run."""
    best = dict.fromkeys(calls, float("inf"))
    for _ in range(repeat):
        for label, call in calls.items():
            gc.collect()
            start = time.process_time()
            result = call()
            best[label] = min(best[label], time.process_time() - start)
            del result  # freed outside the timed part
    return best


def retained_bytes(make) -> int:
    """Bytes that the result of make() keeps allocated through Python's allocator."""
    gc.collect()
    tracemalloc.start()
    base = tracemalloc.get_traced_memory()[0]
    result = make()
    held = tracemalloc.get_traced_memory()[0] - base
    tracemalloc.stop()
    del result
    return held


def set_model_from(tokenize, texts):
    model = vantrel.BM25()
    model.set_model(tokenize(texts))
    return model


def bm25s_index(texts, **options):
    import bm25s

    retriever = bm25s.BM25()
    retriever.index(bm25s.tokenize(texts, show_progress=False, **options), show_progress=False)
    return retriever


def measure(name: str, texts: list[str], queries: list[str], repeat: int) -> None:
    plain = vantrel_ext.Tokenizer()
    stemmed = vantrel_ext.Tokenizer(stopwords="en", stemmer="english")
    tokens = plain(texts, threads=1)
    if tokens != python_rule(texts):
        raise SystemExit(f"{name}: the tokenizer differs from its expression")
    count = sum(map(len, tokens))
    print(f"{name}: {len(texts):,} texts, {count:,} tokens (default rule), best of {repeat}, CPU seconds, one thread")

    calls = {
        "python rule": partial(python_rule, texts),
        "Tokenizer": partial(plain, texts, threads=1),
        "set_model on ready tokens": partial(set_model_from, lambda _: tokens, texts),
        "python rule + set_model": partial(set_model_from, python_rule, texts),
        "build": partial(vantrel_ext.build, vantrel.BM25, texts, plain, threads=1),
        "build, stopwords + stems": partial(vantrel_ext.build, vantrel.BM25, texts, stemmed, threads=1),
    }
    try:
        import bm25s  # noqa: F401
        import Stemmer

        english = Stemmer.Stemmer("english")
        calls["bm25s tokenize + index"] = partial(bm25s_index, texts, stopwords=None, stemmer=None)
        calls["bm25s, stopwords + stems"] = partial(bm25s_index, texts, stopwords="en", stemmer=english)
    except ImportError as exc:
        print(f"  (no bm25s figures: {exc})")
    best = best_in_turns(repeat, calls)
    for label, seconds in best.items():
        print(f"  {label:<28} {seconds:8.3f} s  {seconds / count * 1e9:8.1f} ns per token")

    def ratio(slow, fast):
        if slow in best and fast in best:
            print(f"  {slow} / {fast}: {best[slow] / best[fast]:.2f}x")

    ratio("python rule", "Tokenizer")
    ratio("build", "set_model on ready tokens")
    ratio("python rule + set_model", "build")
    ratio("bm25s, stopwords + stems", "build, stopwords + stems")
    ratio("bm25s tokenize + index", "build")
    ours, theirs = retained_bytes(partial(plain, texts, threads=1)), retained_bytes(partial(python_rule, texts))
    print(f"  token lists held: Tokenizer {ours / 2**20:,.1f} MiB, python rule {theirs / 2**20:,.1f} MiB")

    if queries:
        model = vantrel_ext.build(vantrel.BM25, texts, plain, threads=1)
        expected = model.get_topk(python_rule(queries), 10)
        if vantrel_ext.search(model, queries, 10, threads=1, tokenizer=plain) != expected:
            raise SystemExit(f"{name}: search of texts differs from get_topk of their tokens")
        qcalls = {
            "queries: python rule + get_topk": lambda: model.get_topk(python_rule(queries), 10),
            "queries: search with tokenizer": partial(vantrel_ext.search, model, queries, 10, 1, plain),
        }
        for label, seconds in best_in_turns(repeat, qcalls).items():
            print(f"  {label:<34} {len(queries) / seconds:10,.0f} queries per CPU-second")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("debian", nargs="?", help="the debian-descriptions folder (with its load.py)")
    p.add_argument("--generated", type=int, default=0, help="also a generated corpus of this many documents, as text")
    p.add_argument("--queries", type=int, default=3000, help="Debian summaries as text queries (default: 3000)")
    p.add_argument("--repeat", type=int, default=3, help="runs per figure; the best counts (default: 3)")
    args = p.parse_args(argv)
    if args.debian:
        raw = gen._load_module(args.debian, "_debian").raw()
        measure("Debian descriptions", raw["docs"], raw["queries"][: args.queries], args.repeat)
    if args.generated:
        texts = [" ".join(doc) for doc in gen.generate_corpus(args.generated)]
        measure(f"generated {args.generated:,} documents as text", texts, [], args.repeat)
    if not args.debian and not args.generated:
        sys.exit("nothing to measure: give the Debian folder or --generated N")


if __name__ == "__main__":
    main()
