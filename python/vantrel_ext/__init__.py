"""Opt-in extras for vantrel models, beyond what the vantrel module itself offers."""

from typing import Any

import vantrel
from vantrel_ext import _core
from vantrel_ext._snapshot import dumps, enable_pickle, load, loads, register_subclass, save
from vantrel_ext._tokenizer import Tokenizer, build, threads_or_default, tokenize

__all__ = [
    "Tokenizer",
    "build",
    "dumps",
    "enable_pickle",
    "load",
    "loads",
    "register_subclass",
    "save",
    "search",
    "tokenize",
]


def search(
    model: vantrel.Base,
    queries: Any,
    n: int = 5,
    threads: int | None = None,
    tokenizer: Tokenizer | None = None,
) -> tuple[list[list[float]], list[list[int]]]:
    """The top n documents of every query, exactly as ``model.get_topk(queries, n)``.

    The queries are ranked on ``threads`` threads (by default one per core this
    process may run on) without holding the interpreter lock. With a tokenizer,
    queries are texts (a list of str or bytes), ranked exactly as
    ``model.get_topk(tokenizer(queries), n)``.

    Raises what get_topk raises, after the same idf insertions: TypeError when
    model is not a vantrel model, the queries are not lists of tokens or
    n is not an integer from 0 to 2**32 - 1, and IndexError when n exceeds the
    model's document count. Raises ValueError when threads is below 1, and
    TypeError when it is not an integer. With a tokenizer, also what the
    tokenizer raises for the texts.
    """
    threads = threads_or_default(threads)
    if tokenizer is None:
        return _core.search(model, queries, n, threads)
    return _core.search_texts(model, tokenizer._native, queries, n, threads)
