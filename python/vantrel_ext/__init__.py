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
    """
    if threads is None:
        threads = len(os.sched_getaffinity(0))
    return _core.search(model, queries, n, threads)
