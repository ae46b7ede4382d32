"""Every library the runner measures, behind one interface.

    library = make("bm25s", docs)           # indexed from the same tokens as vantrel
    prepared = library.prepare(queries)     # the library's own form of the queries
    found = library.search(prepared, 10)    # what the library answers: this is what is timed
    library.documents(found)                # document indices, best first, per query

Every peer gets the tokens as they are (no stemming, no stopwords, nothing
split further), BM25 with k1 = 1.5 and b = 0.75 where the engine lets us set
them, and one thread. Queries are put in each engine's own form before the
timing starts, so that the timings measure the engines' searches.
"""

from __future__ import annotations

import contextlib
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
from collections import Counter

K1, B = 1.5, 0.75
MODELS = ("TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T")
# distribution -> the labels it is measured under (PISA: two ways of searching one collection)
PEER_LABELS = {
    "rank-bm25": ("rank_bm25",),
    "bm25s": ("bm25s",),
    "pyterrier-pisa": ("pisa_exact", "pisa_quantised"),
    "tantivy": ("tantivy",),
}
PEERS = tuple(label for labels in PEER_LABELS.values() for label in labels)


class Vantrel:
    """A vantrel model built by set_model with its defaults (BM25: k 1.5, b 0.75)."""

    def __init__(self, docs, model: str):
        import vantrel

        self.model = getattr(vantrel, model)()
        self.model.set_model(docs)

    def prepare(self, queries):
        return queries

    def search(self, queries, n):
        return self.model.get_topk(queries, n)

    def documents(self, found):
        return found[1]


class RankBM25:
    """rank_bm25's BM25Okapi: it scores every document in Python, so the top n
    are picked as numpy would pick them."""

    def __init__(self, docs):
        from rank_bm25 import BM25Okapi

        self.bm25 = BM25Okapi(docs, k1=K1, b=B)

    def prepare(self, queries):
        return queries

    def search(self, queries, n):
        return [top_of(self.bm25.get_scores(q), n) for q in queries]

    def documents(self, found):
        return [ranked.tolist() for ranked in found]


def top_of(scores, n):
    """Indices of the n best scores, best first, equal scores by ascending index."""
    import numpy as np

    part = np.argpartition(-scores, n - 1)[:n]
    return part[np.lexsort((part, -scores[part]))]


class BM25S:
    """bm25s on its numba backend, searching on one thread."""

    def __init__(self, docs):
        import bm25s

        self.bm25 = bm25s.BM25(k1=K1, b=B, backend="numba")
        self.bm25.index(docs, show_progress=False)

    def prepare(self, queries):
        return queries

    def search(self, queries, n):
        return self.bm25.retrieve(queries, k=n, show_progress=False, n_threads=1)[0]

    def documents(self, found):
        return found.tolist()


def pisa_engine():
    """PISA's compiled engine from pyterrier-pisa, loaded without its package:
    the package imports PyTerrier, which starts Java, where the engine needs none."""
    package = importlib.util.find_spec("pyterrier_pisa")
    if package is None or not package.submodule_search_locations:
        raise ImportError("pyterrier-pisa is not installed")
    folder = package.submodule_search_locations[0]
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(folder, "_pisathon" + suffix)
        if os.path.exists(path):
            loader = importlib.machinery.ExtensionFileLoader("_pisathon", path)
            module = importlib.util.module_from_spec(importlib.util.spec_from_loader("_pisathon", loader))
            loader.exec_module(module)
            return module
    raise ImportError(f"no compiled _pisathon module in {folder}")


@contextlib.contextmanager
def silenced():
    """Nothing written to stdout or stderr gets out, C++ included: PISA logs
    every step of an index build and prints the file it wrote."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = [os.dup(1), os.dup(2)]
    try:
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 1)
            os.dup2(null.fileno(), 2)
            yield
    finally:
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
        for fd in saved:
            os.close(fd)


def write_pisa_collection(docs, folder: str, engine) -> None:
    """The documents as PISA's uncompressed collection in `folder`: every term's
    documents and counts (inv.docs, inv.freqs), the document lengths
    (inv.sizes), and the sorted term and document lexicons. The tokens go in
    as they are, where PISA's own indexer would split and fold them."""
    import numpy as np

    vocabulary: dict[str, int] = {}
    lengths = np.fromiter(map(len, docs), dtype=np.uint32, count=len(docs))
    first_seen = np.fromiter(
        (vocabulary.setdefault(t, len(vocabulary)) for d in docs for t in d), dtype=np.uint32, count=int(lengths.sum())
    )
    terms = sorted(vocabulary)  # PISA finds a term by binary search in its lexicon
    term_rank = np.empty(len(terms), dtype=np.uint64)
    term_rank[np.fromiter((vocabulary[t] for t in terms), dtype=np.int64, count=len(terms))] = np.arange(len(terms))
    doc_n = np.uint64(len(docs))
    keys = term_rank[first_seen] * doc_n + np.repeat(np.arange(len(docs), dtype=np.uint64), lengths)
    pairs, counts = np.unique(keys, return_counts=True)  # by term, then by document
    term_of = (pairs // doc_n).astype(np.int64)
    df = np.bincount(term_of, minlength=len(terms))

    def framed(values):
        """Each term's values after their count, term after term."""
        out = np.empty(len(values) + len(terms), dtype=np.uint32)
        out[np.cumsum(df) - df + np.arange(len(terms))] = df
        out[np.arange(len(values)) + term_of + 1] = values
        return out

    with open(os.path.join(folder, "inv.docs"), "wb") as f:
        f.write(np.array([1, len(docs)], dtype=np.uint32).tobytes())
        f.write(framed(pairs % doc_n).tobytes())
    with open(os.path.join(folder, "inv.freqs"), "wb") as f:
        f.write(framed(counts).tobytes())
    with open(os.path.join(folder, "inv.sizes"), "wb") as f:
        f.write(np.concatenate(([len(docs)], lengths)).astype(np.uint32).tobytes())
    for name, lexicon, lines in (("terms", "termlex", terms), ("documents", "doclex", map(str, range(len(docs))))):
        with open(os.path.join(folder, f"fwd.{name}"), "w", encoding="utf-8") as f:
            f.writelines(line + "\n" for line in lines)
        engine.build_binlex(os.path.join(folder, f"fwd.{name}"), os.path.join(folder, f"fwd.{lexicon}"))


class Pisa:
    """PISA's BM25 on a block_simdbp index: exact scores searched by block-max
    WAND, or scores quantised to 8 bits at build time searched by MaxScore."""

    def __init__(self, docs, quantised: bool):
        import numpy as np

        self.np = np
        self.engine = pisa_engine()
        self.algorithm = "maxscore" if quantised else "block_max_wand"
        self.context = self.engine.RetrievalContext()
        # The engine maps its files, so they may go once it has them open.
        with tempfile.TemporaryDirectory(prefix="pisa-") as folder, silenced():
            write_pisa_collection(docs, folder, self.engine)
            self.engine.prepare_index(
                self.context, folder, "block_simdbp", "bm25", "", quantize=int(quantised), bm25_k1=K1, bm25_b=B
            )

    def prepare(self, queries):
        # A term given weight w is searched w times over, as a repeated query token is scored.
        return [(i, {t: float(c) for t, c in Counter(q).items()}) for i, q in enumerate(queries)]

    def search(self, queries, n):
        np = self.np
        size = len(queries) * n
        query_of, docnos = np.empty(size, dtype=np.int32), np.empty(size, dtype=object)
        ranks, scores = np.empty(size, dtype=np.int32), np.empty(size, dtype=np.float32)
        found = self.engine.retrieve(
            self.context, self.algorithm, queries, k=n, threads=1, pretokenised=1, query_weighted=1,
            result_qidxs=query_of, result_docnos=docnos, result_ranks=ranks, result_scores=scores,
        )  # fmt: skip
        return len(queries), query_of[:found], docnos[:found]

    def documents(self, found):
        count, query_of, docnos = found
        lists = [[] for _ in range(count)]
        for q, d in zip(query_of.tolist(), docnos.tolist()):
            lists[q].append(int(d))
        return lists


class Tantivy:
    """tantivy's BM25 (its k1 1.2 and b 0.75 are fixed in the engine) over the
    tokens joined by spaces and split at spaces only: no lower-casing, no
    stemming, no length limit."""

    def __init__(self, docs):
        import tantivy

        self.tantivy = tantivy
        builder = tantivy.SchemaBuilder()
        builder.add_text_field("body", tokenizer_name="tokens", index_option="freq")
        builder.add_unsigned_field("doc", stored=True)
        self.schema = builder.build()
        index = tantivy.Index(self.schema)
        index.register_tokenizer("tokens", tantivy.TextAnalyzerBuilder(tantivy.Tokenizer.whitespace()).build())
        writer = index.writer(256_000_000, 1)
        for i, d in enumerate(docs):
            writer.add_document(tantivy.Document(body=" ".join(d), doc=i))
        writer.commit()
        writer.wait_merging_threads()
        index.reload()
        self.searcher = index.searcher()

    def prepare(self, queries):
        Query, should = self.tantivy.Query, self.tantivy.Occur.Should
        return [Query.boolean_query([(should, Query.term_query(self.schema, "body", t)) for t in q]) for q in queries]

    def search(self, queries, n):
        return [self.searcher.search(q, n, count=False).hits for q in queries]

    def documents(self, found):
        return [[self.searcher.doc(address)["doc"][0] for _, address in hits] for hits in found]


def make(label: str, docs):
    """The library measured under `label`, indexed from docs."""
    if label in MODELS:
        return Vantrel(docs, label)
    builders = {
        "rank_bm25": RankBM25,
        "bm25s": BM25S,
        "pisa_exact": lambda d: Pisa(d, quantised=False),
        "pisa_quantised": lambda d: Pisa(d, quantised=True),
        "tantivy": Tantivy,
    }
    return builders[label](docs)


def installed_peers(version_of) -> list[str]:
    """The labels of every peer whose distribution is installed."""
    return [label for dist, labels in PEER_LABELS.items() if version_of(dist) for label in labels]
