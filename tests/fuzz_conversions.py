"""Random arguments whose Python methods change what is being converted.

Run as a script (in a child interpreter, since a fault kills it): every
scenario is built twice from one seed; vantrel converts one copy while a
plain Python model of the conversion (each container copied when first read,
each key before its value) converts the other, and the results must match.
Prints a JSON summary of what was tried.
"""

import collections
import gc
import json
import operator
import random
import sys

from mischief import Hostile, Number

import vantrel

TOKENS = ["a", "b", "é", "日本", "zz", b"a", b"q"]


class Scenario:
    """Builds containers, some hostile, and remembers every container made."""

    def __init__(self, seed, tried):
        self.rng = random.Random(seed)
        self.containers = []
        self.tried = tried

    def mischief(self):
        rng, containers = self.rng, self.containers
        kind = rng.choice(["clear", "append", "delete", "replace", "grow bytes", "collect"])
        target = rng.choice(containers) if containers else None

        def act():
            self.tried[f"mischief: {kind}"] += 1
            if kind == "collect" or target is None:
                gc.collect()
            elif isinstance(target, bytearray):
                target[:] = b"x" * rng.randrange(0, 5000)
            elif kind == "clear":
                target.clear()
            elif isinstance(target, dict):
                if kind == "delete" and target:
                    del target[next(iter(target))]
                else:
                    target[f"new{rng.randrange(1000)}"] = 1
            elif kind == "append":
                target.append(target[-1] if target else 1)
            elif kind == "delete" and target:
                del target[rng.randrange(len(target))]
            elif kind == "replace" and target:
                target[rng.randrange(len(target))] = target[0]

        return act

    def maybe_hostile(self, items):
        self.containers.append(items)
        if self.rng.random() < 0.3:
            self.tried["hostile list"] += 1
            return Hostile(items, self.mischief())
        return items

    def token(self):
        token = self.rng.choice(TOKENS)
        if isinstance(token, bytes) and self.rng.random() < 0.5:
            token = bytearray(token)
            self.containers.append(token)
        return token

    def batch(self, docs=None):
        docs = self.rng.randrange(0, 6) if docs is None else docs
        return self.maybe_hostile(
            [self.maybe_hostile([self.token() for _ in range(self.rng.randrange(0, 5))]) for _ in range(docs)]
        )

    def number(self, value):
        if self.rng.random() < 0.3:
            self.tried["hostile number"] += 1
            return Number(value, self.mischief())
        return value

    def table(self, make_value):
        table = {}
        self.containers.append(table)
        for i in range(self.rng.randrange(0, 6)):
            table[f"t{i}é" * self.rng.randrange(1, 4)] = make_value()
        return table

    def values(self, length, integer):
        return self.maybe_hostile(
            [self.number(self.rng.randrange(0, 9) if integer else self.rng.random()) for _ in range(length)]
        )


# --- the plain Python model of each conversion ----------------------------------------


def text(token):
    return token.decode() if isinstance(token, (bytes, bytearray)) else token


def model_batch(batch):
    return [[text(bytes(t) if isinstance(t, bytearray) else t) for t in tuple(doc)] for doc in tuple(batch)]


def model_table(table, convert):
    return {key: convert(value) for key, value in list(table.items())}


def model_values(values, integer):
    return [operator.index(v) if integer else float(v) for v in tuple(values)]


# --- scenarios ---------------------------------------------------------------------------

MODEL = vantrel.BM25()
MODEL.set_model([["a", "é"], ["b", "a"], ["日本"], ["zz", "q", "a"]])
DOC_N = MODEL.doc_n


def twice(seed, tried, build):
    """The same random arguments built twice, for vantrel and for the model."""
    return build(Scenario(seed, tried)), build(Scenario(seed, collections.Counter()))


def outcome(thunk):
    """The result, or the name of the exception raised."""
    try:
        return ("result", thunk())
    except Exception as e:  # compared, never hidden
        return ("error", type(e).__name__)


def run(seed, tried):
    """(vantrel's outcome, the model's outcome) of one random conversion."""
    rng = random.Random(seed)
    operation = rng.choice(["init", "get_scores", "get_topk_docs", "df", "tf", "dl", "freq"])
    tried[f"operation: {operation}"] += 1
    if operation == "init":
        mine, theirs = twice(seed, tried, lambda s: s.batch())

        def built():
            obj = vantrel.BM25()
            obj.init(mine)
            return obj.dl, obj.doc_n

        return outcome(built), outcome(lambda: ([len(d) for d in model_batch(theirs)], len(model_batch(theirs))))
    if operation == "get_scores":
        mine, theirs = twice(seed, tried, lambda s: s.batch())
        return outcome(lambda: MODEL.get_scores(mine)), outcome(lambda: MODEL.get_scores(model_batch(theirs)))
    if operation == "get_topk_docs":

        def build(s):
            docs = [s.token() for _ in range(DOC_N)]
            s.containers.append(docs)
            return s.batch(), s.maybe_hostile(docs), s.number(min(2, DOC_N))

        (queries, docs, n), (q2, d2, n2) = twice(seed, tried, build)

        def expected():
            plain_queries = model_batch(q2)
            plain_docs = [text(bytes(t) if isinstance(t, bytearray) else t) for t in tuple(d2)]
            return MODEL.get_topk_docs(plain_queries, plain_docs, operator.index(n2))

        return outcome(lambda: MODEL.get_topk_docs(queries, docs, n)), outcome(expected)
    if operation in ("df", "tf"):

        def build(s):
            if operation == "df":
                return s.table(lambda: s.number(s.rng.random()))
            return s.table(lambda: s.values(DOC_N, False))

        mine, theirs = twice(seed, tried, build)

        def assigned():
            setattr(MODEL, operation, mine)
            return getattr(MODEL, operation)

        convert = float if operation == "df" else (lambda v: model_values(v, False))
        return outcome(assigned), outcome(lambda: model_table(theirs, convert))
    if operation == "dl":
        mine, theirs = twice(seed, tried, lambda s: s.values(DOC_N, True))

        def assigned():
            MODEL.dl = mine
            return MODEL.dl

        return outcome(assigned), outcome(lambda: model_values(theirs, True))

    def build(s):
        return s.maybe_hostile([s.table(lambda: s.number(s.rng.randrange(9))) for _ in range(DOC_N)])

    mine, theirs = twice(seed, tried, build)

    def assigned():
        MODEL.freq = mine
        return MODEL.freq

    return outcome(assigned), outcome(lambda: [model_table(doc, operator.index) for doc in tuple(theirs)])


def main(first_seed, scenarios):
    tried = collections.Counter()
    mismatches = []
    for seed in range(first_seed, first_seed + scenarios):
        got, expected = run(seed, tried)
        tried[f"outcome: {got[0]}"] += 1
        if repr(got) != repr(expected):
            mismatches.append([seed, repr(got)[:200], repr(expected)[:200]])
    print(json.dumps({"scenarios": scenarios, "mismatched seeds": mismatches, "tried": dict(sorted(tried.items()))}))


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]))
