"""Opt-in extras for vantrel models, beyond what the vantrel module itself offers."""

import os

import vantrel
from vantrel_ext import _core
from vantrel_ext._snapshot import dumps, enable_pickle, load, loads, register_subclass, save

__all__ = ["dumps", "enable_pickle", "load", "loads", "register_subclass", "save", "search"]


def search(
    model: vantrel.Base, queries: list[list[str]], n: int = 5, threads: int | None = None
) -> tuple[list[list[float]], list[list[int]]]:
    """The top n documents of every query, exactly as ``model.get_topk(queries, n)``.

    The queries are ranked on ``threads`` threads (by default one per core this
    process may run on) without holding the interpreter lock.

    Raises what get_topk raises, after the same idf insertions: TypeError when
    model is not a vantrel model, the queries are not lists of tokens or
    n is not an integer from 0 to 2**32 - 1, and IndexError when n exceeds the
    model's document count. Raises ValueError when threads is below 1, and
    TypeError when it is not an integer.
    """
    if threads is None:
        threads = len(os.sched_getaffinity(0))
    return _core.search(model, queries, n, threads)
