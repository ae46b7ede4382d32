"""vantrel_ext's tokenizer equals its documented Python expression, token for token."""

import re
import sys
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantrel
import vantrel_ext
from helpers import BUILD_ARGS, MODEL_NAMES, PARAMS, assert_same_bits, state
from vantrel_ext._tokenizer import english_stopwords

RULES = {
    "unicode": lambda text: re.findall(r"\w+", text.casefold()),
    "ascii": lambda text: re.findall(r"[a-z0-9]+", text.lower()),
}


def expected(rule, texts, stopwords=frozenset(), stem=lambda w: w):
    """The documented expression, in plain Python."""
    decoded = [t.decode("utf-8") if isinstance(t, bytes) else t for t in texts]
    return [[stem(w) for w in RULES[rule](t) if w not in stopwords] for t in decoded]


def test_the_rules_are_the_documented_expressions():
    for rule, words in RULES.items():
        assert (
            vantrel_ext.Tokenizer(rule).expression
            == {
                "unicode": 're.findall(r"\\w+", text.casefold())',
                "ascii": 're.findall(r"[a-z0-9]+", text.lower())',
            }[rule]
        )
        assert words("Ab_c ß") == {"unicode": ["ab_c", "ss"], "ascii": ["ab", "c"]}[rule]


@pytest.mark.parametrize("rule", RULES)
def test_every_character_between_word_characters(rule):
    # Each code point, surrogates included, inside a word: what it becomes, and
    # whether it joins or splits words.
    texts = [f"a{chr(c)}b" for c in range(sys.maxunicode + 1)]
    assert vantrel_ext.tokenize(texts, rule, threads=2) == expected(rule, texts)


# Characters where rules go wrong: changed length on folding (ß, ŉ, ﬃ, İ), context
# (Σ), titlecase, combining marks, digits and numbers of other scripts, the
# Kelvin sign that lowers to ASCII, lone surrogates, NUL, and astral characters.
TRICKY = "aZ09_ ßŉﬃİıſΣσςǅ\u0301\u0345\u00b2½Ⅻ٣०๓꣔𝟘\u212a\u212b\ud800\udfff\x00\t\u3000Ääᏸꭰ𐐀𐐨😀中ㄱ-'."
texts_of = st.lists(
    st.text(st.one_of(st.sampled_from(TRICKY), st.characters(codec=None, exclude_categories=())), max_size=40),
    max_size=12,
)


@settings(max_examples=300, deadline=None)
@given(texts=texts_of, rule=st.sampled_from(list(RULES)), threads=st.integers(1, 4))
def test_random_unicode_equals_the_expression(texts, rule, threads):
    assert vantrel_ext.tokenize(texts, rule, threads=threads) == expected(rule, texts)
    encodable = [t.encode("utf-8") for t in texts if not re.search("[\ud800-\udfff]", t)]
    assert vantrel_ext.tokenize(encodable, rule, threads=threads) == expected(rule, encodable)


@settings(max_examples=300, deadline=None)
@given(data=st.binary(max_size=24), rule=st.sampled_from(list(RULES)))
def test_bytes_are_read_as_python_decodes_utf8(data, rule):
    texts = ["first", data]
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        with pytest.raises(ValueError, match=r"^text 1 is not valid UTF-8$"):
            vantrel_ext.tokenize(texts, rule)
    else:
        assert vantrel_ext.tokenize(texts, rule) == expected(rule, texts)


# Long texts of mostly ASCII: words that cross 64-character blocks, words longer
# than a block, and characters beyond ASCII at any place among them.
mostly_ascii = st.text(
    st.one_of(st.sampled_from("aZ_9 ,"), st.sampled_from("ßΣ中😀\u0301İ")), min_size=60, max_size=400
).map(lambda t: t.replace(",", "x" * 70))


@settings(max_examples=200, deadline=None)
@given(texts=st.lists(mostly_ascii, max_size=4), rule=st.sampled_from(list(RULES)))
def test_long_mostly_ascii_texts_equal_the_expression(texts, rule):
    as_bytes = [t.encode("utf-8") for t in texts]
    assert vantrel_ext.tokenize(texts, rule, threads=1) == expected(rule, texts)
    assert vantrel_ext.tokenize(as_bytes, rule, threads=1) == expected(rule, as_bytes)


def test_a_large_text_on_several_threads():
    # About 100 MB of text in a few texts of each string width, split across threads.
    piece = "Ünïcode wörds, ДРУГИЕ буквы, 数字١٢٣ and ASCII_words 42. " * 1000
    texts = [piece * 400, piece.encode("utf-8") * 300, "𝟘𝟙x " * 2_000_000, piece * 400, "", "plain ascii " * 10**6]
    assert vantrel_ext.tokenize(texts, threads=3) == expected("unicode", texts)


def test_equal_tokens_are_one_object():
    tokens = vantrel_ext.tokenize(["Word word WORD", "word Wörd", "wörd"] * 5000, threads=2)
    objects = {}
    for token in (t for doc in tokens for t in doc):
        assert objects.setdefault(token, token) is token
    assert sorted(objects) == ["word", "wörd"]


def test_stopwords_and_any_stemmer():
    texts = ["The cats are running to the Houses", "", "house CATS ran", "ßtraße of the Straßen"]
    stem = lambda w: w.rstrip("s")  # noqa: E731
    en = english_stopwords()
    assert {"the", "are", "to", "of"} <= en
    assert vantrel_ext.tokenize(texts, stopwords="en") == expected("unicode", texts, en)
    assert vantrel_ext.tokenize(texts, stopwords=["cats", "ran"], stemmer=stem) == expected(
        "unicode", texts, {"cats", "ran"}, stem
    )
    assert vantrel_ext.tokenize(texts, "ascii", stopwords=iter(["the"]), stemmer=str.upper) == expected(
        "ascii", texts, {"the"}, str.upper
    )


def test_each_distinct_word_is_stemmed_once():
    seen = []

    def stem(word):
        seen.append(word)
        return word[:3]

    tokens = vantrel_ext.tokenize(["b a c a b", "a d the", "b"] * 1000, stopwords="en", stemmer=stem, threads=2)
    assert seen == ["b", "c", "d"]  # first-seen order; "a" and "the" are stopwords
    assert tokens == [["b", "c", "b"], ["d"], ["b"]] * 1000


def test_snowball_stemmer_through_pystemmer():
    Stemmer = pytest.importorskip("Stemmer")
    english = Stemmer.Stemmer("english")
    texts = ["Running runners ran; the connection CONNECTED connections", "generously generalized"]
    assert vantrel_ext.tokenize(texts, stemmer="english") == expected("unicode", texts, stem=english.stemWord)
    assert vantrel_ext.tokenize(texts, stemmer=english) == expected("unicode", texts, stem=english.stemWord)


class Failed(Exception):
    pass


def raises(word):
    raise Failed(word)


BAD_CALLS = [
    (lambda: vantrel_ext.tokenize(["ok", "fine", 3]), TypeError, r"^text 2 is int, not str or bytes$"),
    (lambda: vantrel_ext.tokenize(["ok", None]), TypeError, r"^text 1 is NoneType"),
    (lambda: vantrel_ext.tokenize(t for t in ["a"]), TypeError, r"not generator"),
    (lambda: vantrel_ext.tokenize("a text"), TypeError, r"not str"),
    (lambda: vantrel_ext.tokenize(["a", b"\xff"]), ValueError, r"^text 1 is not valid UTF-8$"),
    (lambda: vantrel_ext.tokenize(["a"], threads=0), ValueError, r"threads must be at least 1"),
    (lambda: vantrel_ext.tokenize(["a"], threads=-1), ValueError, r"threads must be at least 1"),
    (lambda: vantrel_ext.tokenize(["a"], stemmer=raises), Failed, r"^a$"),
    (lambda: vantrel_ext.tokenize(["a b"], stemmer=len), TypeError, r"^the stemmer gave int for 'a'"),
    (lambda: vantrel_ext.tokenize(["a"], stemmer=lambda w: "\ud800"), TypeError, r"has a UTF-8 form"),
    (lambda: vantrel_ext.tokenize(["a"], stemmer=3), TypeError, r"^stemmer must be"),
    (lambda: vantrel_ext.tokenize(["a"], stopwords="fr"), ValueError, r"^stopwords must be"),
    (lambda: vantrel_ext.tokenize(["a"], stopwords=[1]), TypeError, r"^a stopword must be a str"),
    (lambda: vantrel_ext.tokenize(["a"], "words"), ValueError, r"^rule must be one of"),
]


@pytest.mark.parametrize("call, error, message", BAD_CALLS)
def test_bad_input_gets_a_clear_error(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_texts_changed_by_another_thread_during_calls():
    # The call reads the list once; every result is one whole state of each text.
    texts = ["alpha beta " * 2000] * 64
    stop = threading.Event()

    def mutate():
        i = 0
        while not stop.is_set():
            texts[i % 64] = "gamma " * (i % 7) if i % 2 else "alpha beta " * 2000
            i += 1

    mutator = threading.Thread(target=mutate)
    mutator.start()
    try:
        for _ in range(20):
            for tokens in vantrel_ext.tokenize(texts, threads=2):
                assert tokens in (["alpha", "beta"] * 2000, *(["gamma"] * k for k in range(7)))
    finally:
        stop.set()
        mutator.join(timeout=10)
    assert not mutator.is_alive(), "the mutating thread did not stop"


# ---- text straight to a model, and text queries ----

TEXTS = [
    "The quick brown fox",
    "jumps over the lazy dog",
    "",
    "Quick, QUICK foxes!",
    "dogs and foxes",
    "the the the",
]
QUERIES = ["quick fox", "lazy dogs", "nothing here", "", "THE"]


@pytest.mark.parametrize("name", MODEL_NAMES)
@pytest.mark.parametrize("options", [{}, {"rule": "ascii", "stopwords": "en", "stemmer": lambda w: w.rstrip("s")}])
def test_build_equals_set_model_on_the_tokens(name, options):
    tokenizer = vantrel_ext.Tokenizer(**options)
    params = dict(zip(PARAMS[name], BUILD_ARGS[name]))
    model = vantrel_ext.build(getattr(vantrel, name), TEXTS, tokenizer, **params)
    reference = getattr(vantrel, name)()
    reference.set_model(tokenizer(TEXTS), **params)
    assert type(model) is type(reference)
    assert_same_bits(state(model), state(reference))
    assert list(model.df) == list(reference.df)
    expected_top = reference.get_topk(tokenizer(QUERIES), 3)
    assert_same_bits(vantrel_ext.search(model, QUERIES, 3, threads=2, tokenizer=tokenizer), expected_top)


def test_build_with_defaults_and_integer_parameters():
    model = vantrel_ext.build(vantrel.BM25, [b"caf\xc3\xa9 bar", "Caf\u00e9"], k=2, b=1)
    reference = vantrel.BM25()
    reference.set_model([["café", "bar"], ["café"]], 2, 1)
    assert_same_bits(state(model), state(reference))


class OwnSetModel(vantrel.BM25):
    def set_model(self, corpus, k=1.5, b=0.75):
        self.seen = corpus
        super().set_model(corpus, k, b)


def test_build_gives_a_subclass_its_own_set_model_the_token_lists():
    model = vantrel_ext.build(OwnSetModel, ["a b", "B c"], b=0.5)
    assert model.seen == [["a", "b"], ["b", "c"]]
    assert model.b == 0.5


def search_texts(queries, n):
    model = vantrel_ext.build(vantrel.BM25, ["a"])
    return vantrel_ext.search(model, queries, n, tokenizer=vantrel_ext.Tokenizer())


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vantrel_ext.build(vantrel.BM25, ["a", 1]), TypeError, "^text 1 is int"),
        (lambda: vantrel_ext.build(vantrel.BM25, ["a"], k="x"), TypeError, "incompatible function arguments"),
        (lambda: vantrel_ext.build(vantrel.BM25, ["a"], c=1), TypeError, "incompatible function arguments"),
        (lambda: search_texts([b"\x80"], 1), ValueError, "^text 0 is not valid UTF-8$"),
        (lambda: search_texts(["a"], 2), IndexError, "exceeds the document length"),
    ],
)
def test_bad_build_and_search_calls(call, error, message):
    with pytest.raises(error, match=message):
        call()
