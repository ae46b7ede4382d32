"""Deterministic benchmark corpora, query sets and a Cranfield loader.

Tokens follow a Zipf-Mandelbrot law, p(r) proportional to 1 / (r + Q) ** S over a
vocabulary of VOCAB ranks: at 10^6 documents of about 60 tokens almost all of the
500,000 ranks occur, at 10^4 documents about 100,000 do. Rank r is spelled as a
short lower-case word (bijective base 26: "a" .. "z", "aa", ...), so the most
frequent terms are the shortest, as in real text.

numpy makes the large sizes fast (it is in the ``bench`` extra); without it a
pure-Python path draws the same kind of corpus, which is fine for the few hundred
documents of a smoke run. The two paths use different generators, so their
corpora differ; each is deterministic on its own.
"""

from __future__ import annotations

import bisect
import gc
import importlib.util
import itertools
import os
import random
import re

try:
    import numpy as np
except ImportError:  # the test environment has no numpy
    np = None

SEED = 20240611
VOCAB = 500_000
S = 1.1
Q = 2.7
MIN_LEN, MAX_LEN = 30, 90  # uniform, so documents average 60 tokens
QUERY_MIN, QUERY_MAX = 2, 8
SIZES = (10_000, 100_000, 1_000_000)

_CHUNK = 50_000  # documents drawn per numpy step; bounds the temporary arrays

_WORD = re.compile(r"[^\W_]+")


def tokenize(text: str) -> list[str]:
    """Lower-case and split on anything that is not a letter or digit."""
    return _WORD.findall(text.lower())


def word(rank: int) -> str:
    """The token that spells a 0-based rank: 0 -> 'a', 25 -> 'z', 26 -> 'aa'."""
    letters = []
    rank += 1
    while rank:
        rank, rem = divmod(rank - 1, 26)
        letters.append(chr(97 + rem))
    return "".join(reversed(letters))


def _weights() -> list[float]:
    return [(r + Q) ** -S for r in range(1, VOCAB + 1)]


class _PyDraw:
    """Pure-Python sampler: bisect over the cumulative weights."""

    def __init__(self, seed: int):
        self.rng = random.Random(seed)
        self.cum = list(itertools.accumulate(_weights()))
        self.words: dict[int, str] = {}

    def tokens(self, count: int) -> list[str]:
        total, cum, words = self.cum[-1], self.cum, self.words
        out = []
        for _ in range(count):
            r = bisect.bisect_right(cum, self.rng.random() * total)
            r = min(r, VOCAB - 1)
            w = words.get(r)
            if w is None:
                w = words[r] = word(r)
            out.append(w)
        return out

    def length(self, lo: int, hi: int) -> int:
        return self.rng.randint(lo, hi)


_NP_TABLES = None


def _np_tables():
    global _NP_TABLES
    if _NP_TABLES is None:
        p = (np.arange(1, VOCAB + 1, dtype=np.float64) + Q) ** -S
        p /= p.sum()
        words = np.array([word(r) for r in range(VOCAB)], dtype=object)
        _NP_TABLES = (p, np.arange(VOCAB, dtype=np.int32), words)
    return _NP_TABLES


def _np_lists(rng, lengths):
    """Draw len(lengths) token lists of the given lengths with numpy."""
    p, ranks, words = _np_tables()
    ends = np.cumsum(lengths)
    # How often each rank occurs, then a random order: the same law as drawing
    # token by token, without a binary search per token.
    drawn = rng.permuted(np.repeat(ranks, rng.multinomial(int(ends[-1]), p)))
    flat = words[drawn].tolist()
    starts = itertools.chain((0,), ends[:-1].tolist())
    return [flat[a:b] for a, b in zip(starts, ends.tolist())]


def generate_corpus(n_docs: int, seed: int = SEED, use_numpy: bool | None = None) -> list[list[str]]:
    """n_docs documents of 30 to 90 tokens (60 on average), the same for the same arguments."""
    if use_numpy is None:
        use_numpy = np is not None
    if use_numpy and np is None:
        raise RuntimeError("numpy is not installed; install the bench extra")
    # A million new lists would otherwise set off collections that walk every
    # list made so far.
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        if not use_numpy:
            draw = _PyDraw(seed)
            return [draw.tokens(draw.length(MIN_LEN, MAX_LEN)) for _ in range(n_docs)]
        rng = np.random.default_rng(seed)
        corpus: list[list[str]] = []
        for start in range(0, n_docs, _CHUNK):
            count = min(_CHUNK, n_docs - start)
            lengths = rng.integers(MIN_LEN, MAX_LEN + 1, size=count)
            corpus.extend(_np_lists(rng, lengths))
        return corpus
    finally:
        if was_enabled:
            gc.enable()


def generate_queries(n_queries: int = 1000, seed: int = SEED + 1, use_numpy: bool | None = None) -> list[list[str]]:
    """n_queries queries of 2 to 8 tokens from the corpus distribution."""
    if use_numpy is None:
        use_numpy = np is not None
    if not use_numpy:
        draw = _PyDraw(seed)
        return [draw.tokens(draw.length(QUERY_MIN, QUERY_MAX)) for _ in range(n_queries)]
    rng = np.random.default_rng(seed)
    lengths = rng.integers(QUERY_MIN, QUERY_MAX + 1, size=n_queries)
    return _np_lists(rng, lengths)


def _load_module(folder: str, name: str):
    path = os.path.join(folder, "load.py")
    found = importlib.util.spec_from_file_location(name, path)
    if found is None or found.loader is None:
        raise FileNotFoundError(path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def load_collection(folder: str, name: str = "cranfield"):
    """A test collection in SMART format through its own load.py.

    Returns (doc_ids, docs, queries, gains): docs and queries tokenised, queries a
    list of (query_id, tokens), gains {query_id: {doc_id: gain}} with gain > 0 for
    a relevant document (Cranfield grades mapped to 4..1, its -1 grade to 0).
    """
    module = _load_module(folder, f"_collection_{name}")
    pairs = module.load_docs(folder)
    doc_ids = [d for d, _ in pairs]
    docs = [tokenize(text) for _, text in pairs]
    queries = [(q, tokenize(text)) for q, text in module.load_queries(folder)]
    qrels = module.load_qrels(folder)
    if hasattr(module, "qrels_as_gains"):
        qrels = module.qrels_as_gains(qrels)
    return doc_ids, docs, queries, qrels


def load_cranfield(folder: str):
    return load_collection(folder, "cranfield")


if __name__ == "__main__":
    import sys
    import time

    for n in [int(a) for a in sys.argv[1:]] or [10_000]:
        t = time.perf_counter()
        docs = generate_corpus(n)
        took = time.perf_counter() - t
        tokens = sum(map(len, docs))
        terms = len({w for d in docs for w in d})
        print(f"{n} documents, {tokens} tokens, {terms} distinct terms, {took:.1f} s")
