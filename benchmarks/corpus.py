"""Deterministic benchmark corpora, query sets, a Cranfield loader and known-item tasks.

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

import ast
import bisect
import gc
import importlib.util
import io
import itertools
import os
import random
import re
import sysconfig
import tokenize as pytokenize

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


def load_collection_texts(folder: str, name: str = "cranfield"):
    """A test collection in SMART format through its own load.py, as text.

    Returns (doc_ids, texts, queries, gains): queries a list of (query_id, text),
    gains {query_id: {doc_id: gain}} with gain > 0 for a relevant document
    (Cranfield grades mapped to 4..1, its -1 grade to 0).
    """
    module = _load_module(folder, f"_collection_{name}")
    pairs = module.load_docs(folder)
    qrels = module.load_qrels(folder)
    if hasattr(module, "qrels_as_gains"):
        qrels = module.qrels_as_gains(qrels)
    return [d for d, _ in pairs], [text for _, text in pairs], module.load_queries(folder), qrels


def load_collection(folder: str, name: str = "cranfield"):
    """load_collection_texts with the texts of documents and queries tokenised."""
    doc_ids, texts, queries, qrels = load_collection_texts(folder, name)
    return doc_ids, [tokenize(text) for text in texts], [(q, tokenize(text)) for q, text in queries], qrels


def load_cranfield(folder: str):
    return load_collection(folder, "cranfield")


# --------------------------------------------------------------------------- known-item tasks

KNOWN_ITEM_SEED = 7
MIN_QUERY_TOKENS = 3


def known_item_task(pairs, sample: int | None = None, seed: int = KNOWN_ITEM_SEED, min_query_tokens=MIN_QUERY_TOKENS):
    """(docs, queries, relevant) from (text, query text) pairs: each query's one
    relevant document is its own pair's text, both tokenised.

    Every distinct text with a token is a document, in the order given. Its
    query is kept when it has at least `min_query_tokens` tokens and no earlier
    document's query had the same tokens, so that every query has one document
    to find; a query of None asks for nothing (a document no query looks for).
    `sample` queries are drawn by a seeded generator, the same ones for the
    same pairs.
    """
    docs, queries, relevant, seen_texts, seen_queries = [], [], [], set(), set()
    for text, query_text in pairs:
        if text in seen_texts:
            continue
        seen_texts.add(text)
        doc = tokenize(text)
        if not doc:
            continue
        query = tuple(tokenize(query_text or ""))
        if len(query) >= min_query_tokens and query not in seen_queries:
            seen_queries.add(query)
            queries.append(list(query))
            relevant.append(len(docs))
        docs.append(doc)
    picks = range(len(queries))
    if sample is not None and sample < len(queries):
        picks = sorted(random.Random(seed).sample(picks, sample))
    return docs, [queries[i] for i in picks], [relevant[i] for i in picks]


def split_module_docstring(source: str) -> tuple[str, str] | None:
    """(the source with its module docstring cut out, the docstring), or None
    when the module does not start with one. Only the tokens up to the end of the
    docstring are read."""
    tokens = pytokenize.generate_tokens(io.StringIO(source).readline)
    skipped = (pytokenize.COMMENT, pytokenize.NL, pytokenize.NEWLINE)
    try:
        first = next(t for t in tokens if t.type not in skipped)
        after = next(t for t in tokens if t.type != pytokenize.COMMENT)
    except (StopIteration, SyntaxError, pytokenize.TokenError):
        return None
    # A string that is the whole first statement; "..." "..." or "...".join() is not a docstring.
    if first.type != pytokenize.STRING or after.type not in (pytokenize.NEWLINE, pytokenize.ENDMARKER):
        return None
    try:
        value = ast.literal_eval(first.string)
    except (ValueError, SyntaxError):
        return None
    if not isinstance(value, str):  # a bytes literal
        return None
    start, end = (_offset(source, *position) for position in (first.start, first.end))
    return source[:start] + source[end:], value


def _offset(source: str, row: int, column: int) -> int:
    """Where a tokenizer position lies in the source: its rows end at "\\n" alone."""
    line_start = 0
    for _ in range(row - 1):
        line_start = source.index("\n", line_start) + 1
    return line_start + column


def _module_paths():
    """Every .py file of the standard library and of this environment's
    packages, sorted within each folder."""
    paths = sysconfig.get_paths()
    roots = list(dict.fromkeys(os.path.realpath(paths[k]) for k in ("stdlib", "purelib", "platlib")))
    for root in roots:
        for folder, subfolders, files in os.walk(root):
            # another root's packages are walked from that root; pyenv's own site-packages not at all
            subfolders[:] = sorted(
                d
                for d in subfolders
                if d not in ("site-packages", "dist-packages", "__pycache__") and os.path.join(folder, d) not in roots
            )
            yield from (os.path.join(folder, name) for name in sorted(files) if name.endswith(".py"))


def python_module_pairs():
    """(source without its docstring, first line of the docstring) of every
    installed Python module, in path order; a module without a docstring is
    a document no query looks for (None). Text every machine that runs the
    benchmarks has, so nothing is copied into the repository; which modules
    there are depends on the environment, so the runner reports the task's size."""
    pairs = []
    for path in _module_paths():
        try:
            with open(path, "rb") as f:
                raw = f.read()
            encoding, _ = pytokenize.detect_encoding(io.BytesIO(raw).readline)
            source = raw.decode(encoding)
        except (SyntaxError, UnicodeDecodeError, LookupError):  # a broken or test-only file
            continue
        found = split_module_docstring(source)
        if found is None:
            pairs.append((source, None))
        else:
            text, docstring = found
            pairs.append((text, docstring.strip().split("\n", 1)[0]))
    return pairs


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
