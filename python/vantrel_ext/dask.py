"""Sharded vantrel models on a Dask cluster: exactly the answers of one model.

``build`` turns a Dask bag (or a list of delayed partitions) of tokenised
documents into one vantrel model per partition, held by the workers. Every
shard is weighed with the statistics of the whole corpus (document count,
average length, df and idf of every term), so its documents get exactly the
weights one model over the concatenated corpus gives them, and the merged top n
of the shards is that model's top n, bit for bit.

Every step is a pure task (its inputs are never changed), so Dask recomputes a
shard lost with its worker from the partition it came from. Importing this
module enables pickling of vantrel models (``vantrel_ext.enable_pickle``):
shards move between processes as snapshots.
"""

from __future__ import annotations

import heapq
import itertools
import math
import operator
from collections.abc import Callable, Iterable, Sequence
from typing import Any, NamedTuple

import dask.bag
import distributed
from dask.delayed import Delayed, delayed

import vantrel
import vantrel_ext
from vantrel_ext import _core

__all__ = ["ShardedModel", "build"]

vantrel_ext.enable_pickle()

# Each model's set_model parameters after the corpus, in order, with their defaults.
PARAMETERS: dict[type, dict[str, Any]] = {
    vantrel.TFIDF: {},
    vantrel.BM25: {"k": 1.5, "b": 0.75},
    vantrel.BM11: {"k": 1.5},
    vantrel.BM15: {"k": 1.5},
    vantrel.BM25L: {"k": 1.5, "b": 0.75, "delta": 1.0},
    vantrel.BM25Plus: {"k": 1.5, "b": 0.75, "delta": 1.0},
    vantrel.BM25T: {"k": 1.5, "b": 0.75, "eps": 0.05, "max_iter": 100},
}

MAX_DOCUMENTS = 2**32 - 1


class CorpusStats(NamedTuple):
    """What the shards' weights need to know of the whole corpus."""

    doc_counts: tuple[int, ...]  # documents per partition, in order
    total_length: int
    df: dict[bytes, float]  # every term by its bytes, in first-seen order over the whole corpus


class ShardedModel:
    """One vantrel model per partition, on the workers of a Dask cluster.

    Answers get_topk, get_topk_docs and get_scores as one model of the same
    class and parameters would over the concatenated partitions, bit for bit;
    document indices count across the partitions in order. Each call raises
    the errors one model's raises; a worker's failure that Dask cannot recover
    from comes out of the call as Dask raises it.
    """

    def __init__(self, client: distributed.Client, model_class: type, shards: list[distributed.Future], doc_counts):
        self.client = client
        self.model_class = model_class
        self.shards = shards
        self.doc_counts = tuple(doc_counts)
        self.offsets = tuple(itertools.accumulate(self.doc_counts, initial=0))[:-1]
        self.doc_n = sum(self.doc_counts)

    def get_topk(self, queries: list[list[str]], n: int = 5) -> tuple[list[list[float]], list[list[int]]]:
        """The n best scores and their document indices for every query, as get_topk returns them.

        Raises what one model raises: TypeError for queries or an n of the
        wrong type, IndexError for an n beyond the documents.
        """
        self._refuse_as_one_model("get_topk", queries, n)
        return self._top(queries, _as_int(n))

    def get_topk_docs(self, queries: list[list[str]], docs: Sequence[str], n: int = 5) -> list[list[str]]:
        """The texts of the n best documents for every query, taken from docs, as get_topk_docs returns them.

        Raises what one model raises: TypeError for arguments of the wrong
        type, IndexError for an n beyond the documents, ValueError for too
        few docs, UnicodeDecodeError for docs given as bytes that are not UTF-8.
        """
        self._refuse_as_one_model("get_topk_docs", queries, docs, n)
        docs = tuple(docs)
        _, indices = self._top(queries, _as_int(n))
        out = []
        for query_indices in indices:
            for doc in query_indices:
                if doc >= len(docs):
                    raise ValueError(f"docs holds {len(docs)} entries, too few for document index {doc}")
            out.append([_text(docs[doc]) for doc in query_indices])
        return out

    def get_scores(self, queries: list[list[str]]) -> list[list[float]]:
        """The score of every document for every query, as get_scores returns them (small corpora).

        Raises TypeError for queries of the wrong type, as one model does.
        """
        self._refuse_as_one_model("get_scores", queries)
        parts = self._ask(_scores_of_shard, queries, [()] * len(self.shards))
        return [list(itertools.chain.from_iterable(per_query)) for per_query in zip(*parts)]

    def _refuse_as_one_model(self, method: str, *args) -> None:
        """Raises the error that one model of this class raises for these arguments, before anything is sent
        to the workers: an empty model's own method converts them exactly as this model's would."""
        try:
            getattr(self.model_class(), method)(*args)
        except IndexError:
            if _as_int(args[-1]) > self.doc_n:  # n beyond the empty model's documents, and beyond these
                raise

    def _top(self, queries, n: int) -> tuple[list[list[float]], list[list[int]]]:
        answers = self._ask(_top_of_shard, queries, [(min(n, count),) for count in self.doc_counts])
        return merge_top(answers, self.offsets, n)

    def _ask(self, task: Callable, queries, args_per_shard: list[tuple]) -> list:
        """task(shard, queries, *args) on every shard, answers in shard order."""
        queries = [list(query) for query in queries]
        futures = [
            self.client.submit(task, shard, queries, *args, pure=False)
            for shard, args in zip(self.shards, args_per_shard)
        ]
        return self.client.gather(futures)


def build(
    partitions: dask.bag.Bag | Iterable[Delayed],
    model_class: type,
    client: distributed.Client | None = None,
    **params: float,
) -> ShardedModel:
    """Builds a sharded model of model_class, one shard per partition, and waits until every shard is in memory.

    partitions is a Dask bag of token lists (one per document) or a list of
    delayed objects, each a list of token lists. params are model_class's
    set_model parameters by name; the missing ones take set_model's defaults.
    client defaults to the current Dask client.

    Raises TypeError when model_class is not one of vantrel's seven model
    classes, or a parameter is unknown to it or of the wrong type; ValueError
    when there is no partition, no client was given and none is current, or
    the corpus holds more than 2**32 - 1 documents; and, from the workers, what
    init raises for a partition that is not a list of token lists.
    """
    settings = _settings(model_class, params)
    client = client or distributed.default_client()
    parts = partitions.to_delayed() if isinstance(partitions, dask.bag.Bag) else list(partitions)
    if not parts:
        raise ValueError("build() needs at least one partition")

    indexed = [delayed(_indexed, pure=True)(model_class, part) for part in parts]
    stats = _reduce_in_order(delayed(_merged_stats, pure=True), [delayed(_stats, pure=True)(m) for m in indexed])
    if model_class is vantrel.BM25T:
        # ln c is summed over the documents in corpus order: each part's sums
        # continue from those of the parts before it.
        prepared = [delayed(_with_corpus_stats, pure=True)(m, stats, settings) for m in indexed]
        sums = delayed(_no_sums, pure=True)(stats)
        for model in prepared:
            sums = delayed(_sums_of_log_c, pure=True)(model, settings["b"], sums)
        shards = [delayed(_weighed, pure=True)(m, settings, None, sums) for m in prepared]
    else:
        shards = [delayed(_weighed, pure=True)(m, settings, stats) for m in indexed]

    futures = client.compute([*shards, delayed(operator.attrgetter("doc_counts"))(stats)])
    distributed.wait(futures)
    return ShardedModel(client, model_class, futures[:-1], futures[-1].result())


def merge_top(
    answers: list[tuple[list[list[float]], list[list[int]]]], offsets: Sequence[int], n: int
) -> tuple[list[list[float]], list[list[int]]]:
    """Merges the shards' (scores, indices) answers into the global top n of every query.

    Each shard's lists are already in rank order: descending score, equal
    scores by ascending index, NaN last. Global indices count from each
    shard's offset, so that order carries over to the merge.
    """
    scores_out: list[list[float]] = []
    docs_out: list[list[int]] = []
    for per_shard in zip(*(zip(*answer) for answer in answers)):
        runs = [zip(scores, [offset + doc for doc in docs]) for (scores, docs), offset in zip(per_shard, offsets)]
        best = list(itertools.islice(heapq.merge(*runs, key=_rank), n))
        scores_out.append([score for score, _ in best])
        docs_out.append([doc for _, doc in best])
    return scores_out, docs_out


def _rank(scored):
    score, doc = scored
    # NaN after every number; -0.0 and 0.0 compare equal and fall to the index.
    return (True, 0.0, doc) if math.isnan(score) else (False, -score, doc)


def _as_int(n) -> int:
    # As the binding took it: by __index__, else by __int__.
    return operator.index(n) if hasattr(type(n), "__index__") else int(n)


def _text(doc: str | bytes | bytearray) -> str:
    """A document's text as one model returns it: a plain str, bytes decoded as UTF-8."""
    return str.__str__(doc) if isinstance(doc, str) else bytes(doc).decode()


def _settings(model_class, params) -> dict[str, Any]:
    if model_class not in PARAMETERS:
        raise TypeError(f"build() takes one of vantrel's seven model classes, not {model_class!r}")
    unknown = params.keys() - PARAMETERS[model_class].keys()
    if unknown:
        raise TypeError(f"{model_class.__name__} has no parameter {', '.join(sorted(unknown))}")
    settings = {**PARAMETERS[model_class], **params}
    # The binding checks the values' types as set_model would, before any work.
    model_class().set_model([], *settings.values())
    return settings


def _reduce_in_order(combine, items: list):
    """Combines neighbours pairwise until one is left: a tree of depth log2(len(items)), in order."""
    while len(items) > 1:
        items = [combine(*items[i : i + 2]) if i + 1 < len(items) else items[i] for i in range(0, len(items), 2)]
    return items[0]


# ---- tasks: each takes its inputs as they are and returns a new value ----


def _indexed(model_class, part):
    model = model_class()
    model.init(part if isinstance(part, list) else list(part))
    return model


def _stats(model) -> CorpusStats:
    # Terms by their bytes: tokens given as bytes need not be UTF-8.
    return CorpusStats((model.doc_n,), sum(model.dl), _core.df_by_bytes(model))


def _merged_stats(first: CorpusStats, second: CorpusStats) -> CorpusStats:
    df = dict(first.df)
    for term, count in second.df.items():
        df[term] = df.get(term, 0.0) + count  # whole numbers: exact in any order
    return CorpusStats(first.doc_counts + second.doc_counts, first.total_length + second.total_length, df)


def _copy(model):
    return vantrel_ext.loads(vantrel_ext.dumps(model))


def _with_corpus_stats(indexed, stats: CorpusStats, settings):
    """A copy of a part's model that knows the whole corpus: df and idf of every term, avgdl, and set_model's fields."""
    doc_n = sum(stats.doc_counts)
    if doc_n > MAX_DOCUMENTS:
        raise ValueError(f"a corpus holds at most {MAX_DOCUMENTS} documents")
    model = _copy(indexed)
    own_doc_n = model.doc_n
    model.df = stats.df
    if doc_n:
        # As init computes it: the total length and the count, each as a double.
        model.avgdl = float(stats.total_length) / float(doc_n)
    model.doc_n = doc_n  # idf counts every document...
    model.set_idf()
    model.doc_n = own_doc_n  # ...tf has one weight per document of this part
    for name, value in settings.items():
        setattr(model, name, value)
    return model


def _no_sums(stats: CorpusStats) -> bytes:
    return bytes(8 * len(stats.df))


def _sums_of_log_c(model, b, sums: bytes) -> bytes:
    return _core.bm25t_add_log_c(model, b, sums)


def _weighed(model, settings, stats: CorpusStats | None = None, sums: bytes | None = None):
    """A copy of model (made to know the whole corpus first when stats are given) with its tf set."""
    shard = _with_corpus_stats(model, stats, settings) if stats is not None else _copy(model)
    if sums is None:
        shard.set_tf(*settings.values())
    else:
        _core.bm25t_set_tf_from_sums(shard, **settings, sums=sums)
    # Terms this part lacks keep their columns only where they add something
    # (floors, NaN): the whole vocabulary's columns would otherwise dominate
    # a shard's memory.
    _core.drop_columns_adding_nothing(shard)
    return shard


def _worker_threads() -> int:
    return distributed.get_worker().state.nthreads


def _top_of_shard(shard, queries, n):
    return vantrel_ext.search(shard, queries, n, threads=_worker_threads())


def _scores_of_shard(shard, queries):
    return shard.get_scores(queries)
