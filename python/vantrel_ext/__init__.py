"""Opt-in extras for vantrel models, beyond what the vantrel module itself offers."""

import vantrel
from vantrel_ext import _core

__all__ = ["search"]


def search(model: vantrel.Base, queries: list[list[str]], n: int = 5) -> tuple[list[list[float]], list[list[int]]]:
    """The top n documents of every query, exactly as ``model.get_topk(queries, n)``."""
    return _core.search(model, queries, n)
