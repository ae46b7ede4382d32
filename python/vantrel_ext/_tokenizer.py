"""Text to token lists in C++, exactly as a documented Python expression."""

import os
from collections.abc import Callable, Iterable, Sequence
from importlib import resources
from typing import Any

import vantrel
from vantrel_ext import _core

# Each rule is exactly this expression of one text (bytes are decoded as UTF-8 first).
RULES = {
    "unicode": 're.findall(r"\\w+", text.casefold())',
    "ascii": 're.findall(r"[a-z0-9]+", text.lower())',
}

Texts = Sequence[str | bytes]


def threads_or_default(threads: int | None) -> int:
    """The thread count a call asked for, or one per core this process may run on."""
    return len(os.sched_getaffinity(0)) if threads is None else threads


def english_stopwords() -> frozenset[str]:
    """The "en" list: Snowball's English stop words, those without an apostrophe."""
    text = resources.files("vantrel_ext").joinpath("stopwords_en.txt").read_text(encoding="utf-8")
    return frozenset(text.split())


def _stopwords_of(stopwords: str | Iterable[str] | None) -> frozenset[str]:
    if stopwords is None:
        return frozenset()
    if isinstance(stopwords, str):
        if stopwords != "en":
            raise ValueError(f"stopwords must be None, 'en' or an iterable of words, not {stopwords!r}")
        return english_stopwords()
    words = frozenset(stopwords)
    for word in words:
        if not isinstance(word, str):
            raise TypeError(f"a stopword must be a str, not {type(word).__name__}")
    return words


def _stem_words_of(stemmer: Any) -> Callable[[list[str]], list[str]] | None:
    """A function from a list of words to their stems, or None for no stemming."""
    if stemmer is None:
        return None
    if isinstance(stemmer, str):
        try:
            import Stemmer  # type: ignore[import-not-found]  # PyStemmer, the optional extra vantrel[stem]
        except ImportError as exc:
            raise ImportError(f"stemmer={stemmer!r} needs PyStemmer: pip install 'vantrel[stem]'") from exc
        # Each distinct word of a call reaches the stemmer once, so its own cache would only cost time.
        stemmer = Stemmer.Stemmer(stemmer, 0)
    if hasattr(stemmer, "stemWords"):  # a PyStemmer object stems a whole list in one call
        return stemmer.stemWords
    if callable(stemmer):
        return lambda words: [stemmer(word) for word in words]
    raise TypeError(f"stemmer must be None, a Snowball language name or a callable, not {type(stemmer).__name__}")


class Tokenizer:
    """Splits texts into token lists, each text's list exactly

        [stem(w) for w in WORDS if w not in stopwords]

    where WORDS is ``re.findall(r"\\w+", text.casefold())`` (rule "unicode", the
    default) or ``re.findall(r"[a-z0-9]+", text.lower())`` (rule "ascii"), and
    bytes texts are decoded as UTF-8 first.

    stopwords: None, "en" (Snowball's English list, shipped with the package)
    or any iterable of words. stemmer: None, a Snowball language name such as
    "english" (through PyStemmer: ``pip install 'vantrel[stem]'``), a PyStemmer
    object, or any callable from word to word; each distinct word of a call is
    stemmed once.

    Texts are split in C++ without the interpreter lock, on ``threads``
    threads (by default one per core this process may run on). Equal tokens of
    a result are one str object.
    """

    def __init__(
        self, rule: str = "unicode", *, stopwords: str | Iterable[str] | None = None, stemmer: Any = None
    ) -> None:
        if rule not in RULES:
            raise ValueError(f"rule must be one of {sorted(RULES)}, not {rule!r}")
        self.rule = rule
        self.expression = RULES[rule]
        self.stopwords = _stopwords_of(stopwords)
        self.stemmer = stemmer
        self._native = _core.Tokenizer(rule, sorted(self.stopwords), _stem_words_of(stemmer))

    def __call__(self, texts: Texts, threads: int | None = None) -> list[list[str]]:
        return self._native(texts, threads_or_default(threads))

    def __repr__(self) -> str:
        return f"Tokenizer({self.rule!r}, stopwords={len(self.stopwords)} words, stemmer={self.stemmer!r})"


def tokenize(
    texts: Texts,
    rule: str = "unicode",
    *,
    stopwords: str | Iterable[str] | None = None,
    stemmer: Any = None,
    threads: int | None = None,
) -> list[list[str]]:
    """``Tokenizer(rule, stopwords=..., stemmer=...)(texts, threads)`` in one call."""
    return Tokenizer(rule, stopwords=stopwords, stemmer=stemmer)(texts, threads)


def _has_native_set_model(model_class: type) -> bool:
    native = next(c for c in model_class.__mro__ if c.__module__ == "vantrel")
    return getattr(model_class, "set_model", None) is getattr(native, "set_model", None)


def build(
    model_class: type[vantrel.Base],
    texts: Texts,
    tokenizer: Tokenizer | Callable[[Texts], list[list[str]]] | None = None,
    threads: int | None = None,
    **params: Any,
) -> vantrel.Base:
    """A new model_class() after ``set_model(tokenizer(texts), **params)``, bit for bit.

    With a Tokenizer (the default one when None) the token lists are never made
    in Python: the tokens go from C++ straight to the model's own set_model.
    """
    if tokenizer is None:
        tokenizer = Tokenizer()
    model = model_class()
    if isinstance(tokenizer, Tokenizer) and _has_native_set_model(model_class):
        corpus: Any = tokenizer._native.corpus(texts, threads_or_default(threads))
    else:
        corpus = tokenizer(texts)
    model.set_model(corpus, **params)
    return model
