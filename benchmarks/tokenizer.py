"""From text to answers: vantrel_ext's tokenizer against Python's own expression and bm25s.

    python benchmarks/tokenizer.py --debian ../shared/data/debian-descriptions
    python benchmarks/tokenizer.py --generated 100000 --repeat 5
    python benchmarks/tokenizer.py --cranfield ../shared/data/cranfield --cisi ../shared/data/cisi

CPU time of one thread (process time, threads=1), every contender taking its
turn in each run, best run each: figures from one process on a busy machine
still compare. Prints, per corpus (the Debian texts, a generated corpus rendered
as text), tokenising alone (ns per token), text to model, memory of the token
lists, and text queries to their top 10; each with English stopwords and
Snowball stems off and on. Then the quality of each text-in pipeline on every
judged collection given (MRR@10 on Debian, MAP and nDCG@10 on Cranfield and CISI).
"""

from __future__ import annotations

import argparse
import functools
import gc
import random
import re
import sys
import time
import tracemalloc
from collections.abc import Callable
from dataclasses import dataclass

from run import evaluate  # importing run also keeps numba and BLAS on one thread

import corpus as gen
import libraries as lib
import vantrel
import vantrel_ext

WORD = re.compile(r"\w+")
STEMMED = ", stopwords + stems"
ONE_PER_CALL = ", one query per call"
TOP_N = 10
DEBIAN_SAMPLE_SEED = 7  # the runner's Debian queries: load.py's task(sample, seed=7)


def python_rule(texts):
    """The default rule as its own Python expression."""
    return [WORD.findall(t.casefold()) for t in texts]


def python_rule_stemmed(texts, stopwords, stem_word):
    """The rule with stopwords dropped, then stems, each distinct word stemmed once as the Tokenizer does."""
    stem = functools.cache(stem_word)
    return [[stem(w) for w in WORD.findall(t.casefold()) if w not in stopwords] for t in texts]


class PythonRule:
    """vantrel's own set_model and get_topk on lists made by a Python expression."""

    name, build_label, search_label = "python rule", "python rule + set_model", "python rule + get_topk"

    def __init__(self, variant, tokenize):
        self.variant, self.tokenize = variant, tokenize

    def build(self, texts):
        model = vantrel.BM25()
        model.set_model(self.tokenize(texts))
        return model

    def search(self, model, queries, n):
        return model.get_topk(self.tokenize(queries), n)

    def documents(self, found):
        return found[1]


class WithTokenizer(PythonRule):
    """vantrel_ext.build and vantrel_ext.search of texts, on one thread."""

    name, build_label, search_label = "Tokenizer", "build", "search with tokenizer"

    def build(self, texts):
        return vantrel_ext.build(vantrel.BM25, texts, self.tokenize, threads=1)

    def search(self, model, queries, n):
        return vantrel_ext.search(model, queries, n, threads=1, tokenizer=self.tokenize)


class Bm25sText:
    """bm25s's own tokenize, then the runner's bm25s (k1 1.5, b 0.75, numba, one thread)."""

    name, build_label, search_label = "bm25s", "bm25s tokenize + index", "bm25s tokenize + retrieve"

    def __init__(self, variant, **options):
        self.variant, self.options = variant, options

    def tokenize(self, texts, **form):
        import bm25s

        return bm25s.tokenize(texts, show_progress=False, **self.options, **form)

    def build(self, texts):
        return lib.BM25S(self.tokenize(texts))

    def search(self, index, queries, n):
        # bm25s refuses a batch whose first query has no token (and its index's "" token reads
        # past its scores); " ", never one of its tokens, is dropped as a query's unknown words are
        tokens = [query or [" "] for query in self.tokenize(queries, return_ids=False)]
        return index.search(tokens, n)

    def documents(self, found):
        return found.tolist()


@dataclass
class Contenders:
    """The text-in pipelines, stopwords and stems off and on."""

    plain: vantrel_ext.Tokenizer
    stemmed: vantrel_ext.Tokenizer
    stemmed_rule: Callable  # the stemmed Tokenizer's definition as a Python expression
    bm25s: list[Bm25sText]  # bm25s's own pipeline, plain and stemmed; empty without bm25s

    @property
    def python(self) -> list[PythonRule]:
        return [PythonRule("", python_rule), PythonRule(STEMMED, self.stemmed_rule)]

    @property
    def ours(self) -> list[WithTokenizer]:
        return [WithTokenizer("", self.plain), WithTokenizer(STEMMED, self.stemmed)]


def contenders() -> Contenders:
    import Stemmer  # PyStemmer, the stemmer="english" of the stemmed Tokenizer

    stemmed = vantrel_ext.Tokenizer(stopwords="en", stemmer="english")
    english = Stemmer.Stemmer("english")
    try:
        import bm25s  # noqa: F401

        peers = [Bm25sText("", stopwords=None, stemmer=None), Bm25sText(STEMMED, stopwords="en", stemmer=english)]
    except ImportError as exc:
        print(f"(no bm25s figures: {exc})")
        peers = []
    stemmed_rule = functools.partial(python_rule_stemmed, stopwords=stemmed.stopwords, stem_word=english.stemWord)
    return Contenders(vantrel_ext.Tokenizer(), stemmed, stemmed_rule, peers)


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


def print_ratio(best, slow, fast):
    if slow in best and fast in best:
        print(f"  {slow} / {fast}: {best[slow] / best[fast]:.2f}x")


def measure_text_to_model(name: str, texts: list[str], c: Contenders, repeat: int) -> None:
    tokens = c.plain(texts, threads=1)
    if tokens != python_rule(texts) or c.stemmed(texts, threads=1) != c.stemmed_rule(texts):
        raise SystemExit(f"{name}: the tokenizer differs from its expression")
    count = sum(map(len, tokens))
    print(f"{name}: {len(texts):,} texts, {count:,} tokens (default rule), best of {repeat}, CPU seconds, one thread")

    calls = {
        "python rule": functools.partial(python_rule, texts),
        "Tokenizer": functools.partial(c.plain, texts, threads=1),
        "python rule" + STEMMED: functools.partial(c.stemmed_rule, texts),
        "Tokenizer" + STEMMED: functools.partial(c.stemmed, texts, threads=1),
        "set_model on ready tokens": functools.partial(PythonRule("", lambda _texts: tokens).build, texts),
    }
    for pipeline in (*c.python, *c.ours, *c.bm25s):
        calls[pipeline.build_label + pipeline.variant] = functools.partial(pipeline.build, texts)
    best = best_in_turns(repeat, calls)
    for label, seconds in best.items():
        print(f"  {label:<42} {seconds:8.3f} s  {seconds / count * 1e9:8.1f} ns per token")

    print_ratio(best, "python rule", "Tokenizer")
    print_ratio(best, "python rule" + STEMMED, "Tokenizer" + STEMMED)
    print_ratio(best, "build", "set_model on ready tokens")
    for variant in ("", STEMMED):
        print_ratio(best, "python rule + set_model" + variant, "build" + variant)
        print_ratio(best, "bm25s tokenize + index" + variant, "build" + variant)
    ours, theirs = (
        retained_bytes(functools.partial(c.plain, texts, threads=1)),
        retained_bytes(functools.partial(python_rule, texts)),
    )
    print(f"  token lists held: Tokenizer {ours / 2**20:,.1f} MiB, python rule {theirs / 2**20:,.1f} MiB")


def one_query_per_call(pipeline, index, queries):
    """What a service answering one query at a time pays: each call's fixed cost, once per query."""
    return [pipeline.search(index, [query], TOP_N) for query in queries]


def measure_queries(name: str, texts: list[str], queries: list[str], c: Contenders, repeat: int) -> None:
    """Text queries to their top 10 by every pipeline, each on the index it built from the texts:
    all in one call, and without stopwords and stems also one per call."""
    indexes = {pipeline: pipeline.build(texts) for pipeline in (*c.python, *c.ours, *c.bm25s)}
    calls = {
        p.search_label + p.variant: functools.partial(p.search, index, queries, TOP_N) for p, index in indexes.items()
    }
    calls |= {
        p.search_label + ONE_PER_CALL: functools.partial(one_query_per_call, p, index, queries)
        for p, index in indexes.items()
        if not p.variant
    }
    # The first call is the check, and warms up: numba compiles bm25s's search at its first call.
    answers = {label: call() for label, call in calls.items()}
    for variant in ("", STEMMED):
        if answers["search with tokenizer" + variant] != answers["python rule + get_topk" + variant]:
            raise SystemExit(f"{name}: search of texts{variant} differs from get_topk of their tokens")
    print(f"  {len(queries):,} text queries to their top {TOP_N}, best of {repeat}")
    best = best_in_turns(repeat, calls)
    for label, seconds in best.items():
        print(f"  {label:<42} {len(queries) / seconds:10,.0f} queries per CPU-second")
    for variant in ("", STEMMED, ONE_PER_CALL):
        print_ratio(best, "python rule + get_topk" + variant, "search with tokenizer" + variant)
        print_ratio(best, "bm25s tokenize + retrieve" + variant, "search with tokenizer" + variant)


# --------------------------------------------------------------------------- quality


@dataclass
class JudgedTexts:
    """A collection as text: qrels[q] is {doc id: gain} of queries[q]; doc_ids[i] names texts[i]."""

    title: str
    texts: list[str]
    doc_ids: list
    queries: list[str]
    qrels: list[dict]
    measures: tuple[str, ...]
    depth: int


def debian_collection(folder: str, sample: int) -> JudgedTexts:
    """The runner's Debian task as text: its sampled summaries, each finding its own description."""
    raw = gen._load_module(folder, "_debian").raw()
    picks = range(len(raw["queries"]))
    if sample < len(picks):
        picks = sorted(random.Random(DEBIAN_SAMPLE_SEED).sample(picks, sample))
    return JudgedTexts(
        "Debian descriptions",
        raw["docs"],
        list(range(len(raw["docs"]))),
        [raw["queries"][i] for i in picks],
        [{raw["qrels"][i]: 1} for i in picks],
        ("RR@10", "R@100"),
        100,
    )


def judged_collection(folder: str, name: str, title: str) -> JudgedTexts:
    """Cranfield or CISI as text, its judged queries only, as the runner scores them."""
    doc_ids, texts, queries, gains = gen.load_collection_texts(folder, name)
    judged = [(text, gains[q]) for q, text in queries if any(g > 0 for g in gains.get(q, {}).values())]
    return JudgedTexts(
        title, texts, doc_ids, [text for text, _ in judged], [g for _, g in judged], ("AP@1000", "nDCG@10"), 1000
    )


def quality_pipelines(c: Contenders) -> list:
    """The text-in pipelines that rank differently: the Python expressions rank as the Tokenizer does."""
    runners_tokens = WithTokenizer(", rule 'ascii' (the runner's tokens)", vantrel_ext.Tokenizer("ascii"))
    return [*c.ours, runners_tokens, *c.bm25s]


def measure_quality(collection: JudgedTexts, pipelines: list) -> None:
    import ir_measures

    measures = [ir_measures.parse_measure(m) for m in collection.measures]
    depth = min(collection.depth, len(collection.texts))
    qrels = {str(q): {str(d): int(g) for d, g in gains.items()} for q, gains in enumerate(collection.qrels)}
    print(f"== {collection.title}, text in: {len(collection.texts):,} documents, {len(qrels):,} queries ==")
    print(f"  {'pipeline (BM25, k1 1.5, b 0.75)':<52}" + "".join(f"{m:>9}" for m in collection.measures))
    for pipeline in pipelines:
        index = pipeline.build(collection.texts)
        ranked = pipeline.documents(pipeline.search(index, collection.queries, depth))
        rankings = {str(q): [str(collection.doc_ids[i]) for i in docs] for q, docs in enumerate(ranked)}
        found = evaluate(measures, qrels, rankings)
        print(f"  {pipeline.name + pipeline.variant:<52}" + "".join(f"{found[m]:9.4f}" for m in collection.measures))
    print()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--debian", metavar="DIR", help="the debian-descriptions folder (with its load.py)")
    p.add_argument("--cranfield", metavar="DIR", help="the Cranfield folder (with its load.py): quality only")
    p.add_argument("--cisi", metavar="DIR", help="the CISI folder (with its load.py): quality only")
    p.add_argument("--generated", type=int, default=0, help="also a generated corpus of this many documents, as text")
    p.add_argument("--queries", type=int, default=3000, help="text queries per corpus (default: 3000)")
    p.add_argument("--repeat", type=int, default=3, help="runs per figure; the best counts (default: 3)")
    args = p.parse_args(argv)
    if not (args.debian or args.generated or args.cranfield or args.cisi):
        sys.exit("nothing to measure: give --debian DIR, --generated N, --cranfield DIR or --cisi DIR")
    c = contenders()
    collections = []
    if args.debian:
        debian = debian_collection(args.debian, args.queries)
        collections.append(debian)
        measure_text_to_model(debian.title, debian.texts, c, args.repeat)
        measure_queries(debian.title, debian.texts, debian.queries, c, args.repeat)
        print()
    if args.generated:
        name = f"generated {args.generated:,} documents as text"
        texts = [" ".join(doc) for doc in gen.generate_corpus(args.generated)]
        measure_text_to_model(name, texts, c, args.repeat)
        measure_queries(name, texts, [" ".join(q) for q in gen.generate_queries(args.queries)], c, args.repeat)
        print()
    for name, title, folder in (("cranfield", "Cranfield", args.cranfield), ("cisi", "CISI", args.cisi)):
        if folder:
            collections.append(judged_collection(folder, name, title))
    for collection in collections:
        measure_quality(collection, quality_pipelines(c))


if __name__ == "__main__":
    main()
