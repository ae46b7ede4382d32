"""Dense pure-Python reference implementation of vantrel.

Every table is kept dense and every formula is evaluated in the same order as
the extension does it, so that with IEEE doubles (round to nearest, no fused
multiply-add) the results agree bit for bit.  Speed is irrelevant here; the
code is written to be read next to the formulas.

Python raises where C++ follows IEEE rules, so division and the logarithm go
through `fdiv` and `ln`.  Multiplication, addition and subtraction of Python
floats never raise (overflow gives inf), so they are written out directly.
"""

import math
import pickle

UINT32_MAX = 0xFFFFFFFF

# The NaN an invalid operation yields on this hardware (0/0, inf - inf, log of a
# negative number).  Computed, not spelled as math.nan, so that its sign bit is
# the one the processor produces (negative on x86-64).
DEFAULT_NAN = math.inf - math.inf

TOPK_ERROR = "Parameter 'n' exceeds the document length."


def fdiv(a, b):
    """a / b with IEEE semantics for a zero divisor."""
    try:
        return a / b
    except ZeroDivisionError:
        if math.isnan(a):
            return a
        if a == 0.0:
            return DEFAULT_NAN
        negative = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
        return -math.inf if negative else math.inf


def ln(x):
    """Natural logarithm with the C library's results outside the domain."""
    if math.isnan(x):
        return x
    if x == 0.0:
        return -math.inf
    if x < 0.0:
        return DEFAULT_NAN
    return math.log(x)  # inf included


def token(t):
    """Tokens given as bytes are the same terms as the str they encode."""
    if isinstance(t, (bytes, bytearray)):
        return bytes(t).decode("utf-8")
    return t


def _uint32(v):
    v = int(v)
    if not 0 <= v <= UINT32_MAX:
        raise OverflowError(v)
    return v


class Base:
    # Keys a model file holds before the shared ones; None: this class has no
    # model file (Base's save_model and load_model do nothing).
    _param_keys = None
    _stores_avgdl = True

    def __init__(self):
        self.doc_n = 0
        self.avgdl = 0.0
        self.dl = []
        self.df = {}
        self.idf = {}
        self.tf = {}
        self.freq = []

    # -- corpus index ---------------------------------------------------------

    def init(self, corpus):
        corpus = [[token(t) for t in doc] for doc in corpus]
        self.dl = []
        self.freq = []
        self.df = {}
        self.idf = {}
        self.tf = {}
        self.doc_n = _uint32(len(corpus))
        suml = 0  # 64-bit total in the extension, never wraps for real corpora
        for doc in corpus:
            suml += len(doc)
            self.dl.append(len(doc))
            doc_freq = {}
            for t in doc:
                doc_freq[t] = doc_freq.get(t, 0) + 1
            self.freq.append(dict(doc_freq))
            for t in doc_freq:  # the distinct tokens, first-seen order
                self.df[t] = self.df.get(t, 0.0) + 1.0
        self.avgdl = fdiv(float(suml), float(self.doc_n))

    def set_idf(self):
        n1 = float((self.doc_n + 1) & UINT32_MAX)
        for t in self.df:
            self.idf[t] = ln(n1) - ln(self.df[t] + 0.5)

    # -- helpers shared by the models ------------------------------------------

    def _check_tables(self):
        if len(self.freq) < self.doc_n:
            raise ValueError("freq holds fewer entries than doc_n")
        if len(self.dl) < self.doc_n:
            raise ValueError("dl holds fewer entries than doc_n")

    def _presence(self, word):
        tf_vector = [0.0] * self.doc_n
        for i in range(self.doc_n):
            if word in self.freq[i]:
                tf_vector[i] += 1.0
        return tf_vector

    # -- Base's virtual operations: do nothing unless a model overrides them ---

    def set_tf(self, k, b):
        self._virtual_set_tf(k, b)

    def set_model(self, corpus, k, b):
        self._virtual_set_model(corpus, k, b)

    def _virtual_set_tf(self, k, b):
        pass

    def _virtual_set_model(self, corpus, k, b):
        pass

    def save_model(self, filepath):
        d = self.model_dict()
        if d is None:
            return
        with open(filepath, "wb") as f:
            pickle.dump(d, f)

    def load_model(self, filepath):
        if self._param_keys is None:
            return
        with open(filepath, "rb") as f:
            d = pickle.load(f)
        self.load_model_dict(d)

    # -- scoring ---------------------------------------------------------------

    def get_scores(self, queries):
        queries = [[token(t) for t in q] for q in queries]
        matrix = []
        for query in queries:
            scores = [0.0] * self.doc_n
            for t in query:
                if t not in self.tf:
                    continue
                column = self.tf[t]
                if len(column) < self.doc_n:
                    raise ValueError(f"tf vector of {t!r} is shorter than doc_n")
                for i in range(self.doc_n):
                    if t not in self.idf:  # the inserting lookup
                        self.idf[t] = 0.0
                    scores[i] += column[i] * self.idf[t]
            matrix.append(scores)
        return matrix

    @staticmethod
    def _order(scores):
        # Descending score, equal scores by ascending index, NaN last.
        def key(i):
            s = scores[i]
            if math.isnan(s):
                return (1, 0.0, i)
            return (0, -s, i)

        return sorted(range(len(scores)), key=key)

    def get_topk(self, queries, n=5):
        matrix = self.get_scores(queries)
        if n > self.doc_n:
            raise IndexError(TOPK_ERROR)
        score_lists, index_lists = [], []
        for scores in matrix:
            kept = self._order(scores)[:n]
            score_lists.append([scores[i] for i in kept])
            index_lists.append(kept)
        return score_lists, index_lists

    def get_topk_docs(self, queries, docs, n=5):
        matrix = self.get_scores(queries)
        if n > self.doc_n:
            raise IndexError(TOPK_ERROR)
        result = []
        for scores in matrix:
            kept = self._order(scores)[:n]
            if kept and max(kept) >= len(docs):
                raise ValueError("docs holds fewer entries than the result needs")
            result.append([docs[i] for i in kept])
        return result

    # -- model files -------------------------------------------------------------

    def model_dict(self):
        """The dict this object's save_model pickles, in key order."""
        if self._param_keys is None:
            return None
        d = {}
        for key in self._param_keys:
            value = getattr(self, key)
            d[key] = dict(value) if isinstance(value, dict) else value
        d["dl"] = list(self.dl)
        if self._stores_avgdl:
            d["avgdl"] = self.avgdl
        d["doc_n"] = self.doc_n
        d["freq"] = [dict(m) for m in self.freq]
        d["df"] = dict(self.df)
        d["tf"] = {t: list(v) for t, v in self.tf.items()}
        d["idf"] = dict(self.idf)
        return d

    def load_model_dict(self, d):
        """Replace the fields from a model dict; nothing changes on failure."""
        new = {}
        for key in self._param_keys:
            value = d[key]
            if key == "max_iter":
                new[key] = _uint32(value)
            elif key == "optk_set":
                new[key] = {token(t): float(v) for t, v in value.items()}
            else:
                new[key] = float(value)
        new["dl"] = [_uint32(v) for v in d["dl"]]
        if self._stores_avgdl:
            new["avgdl"] = float(d["avgdl"])
        new["doc_n"] = _uint32(d["doc_n"])
        new["freq"] = [{token(t): _uint32(c) for t, c in m.items()} for m in d["freq"]]
        new["df"] = {token(t): float(v) for t, v in d["df"].items()}
        new["tf"] = {token(t): [float(x) for x in v] for t, v in d["tf"].items()}
        new["idf"] = {token(t): float(v) for t, v in d["idf"].items()}
        for key, value in new.items():
            setattr(self, key, value)


class TFIDF(Base):
    _param_keys = ()
    _stores_avgdl = False

    def set_idf(self):
        n = float(self.doc_n)
        for word in self.df:
            self.idf[word] = ln(n) - ln(1.0 + self.df[word])

    def set_tf(self):
        if self.df:
            self._check_tables()
        for word in self.df:
            tf_vector = self._presence(word)
            for i in range(self.doc_n):
                tf_vector[i] = fdiv(tf_vector[i], float(self.dl[i]))
            self.tf[word] = tf_vector

    def set_model(self, corpus):
        self.init(corpus)
        self.set_idf()
        self.set_tf()


class BM25(Base):
    _param_keys = ("k", "b")

    def __init__(self):
        super().__init__()
        self.k = 0.0
        self.b = 0.0

    def set_tf(self, k, b):
        if self.df:
            self._check_tables()
        for word in self.df:
            tf_vector = self._presence(word)
            for i in range(self.doc_n):
                x = tf_vector[i]
                d = float(self.dl[i])
                tf_vector[i] = fdiv(x * (k + 1), (fdiv(d * b, self.avgdl) + (1 - b)) * k + x)
            self.tf[word] = tf_vector

    def set_model(self, corpus, k=1.5, b=0.75):
        self.k = k
        self.b = b
        self.init(corpus)
        self.set_idf()
        self.set_tf(k, b)

    _virtual_set_tf = set_tf

    def _virtual_set_model(self, corpus, k, b):
        BM25.set_model(self, corpus, k, b)


class BM11(Base):
    _param_keys = ("k",)

    def __init__(self):
        super().__init__()
        self.k = 0.0

    def set_tf(self, k):
        if self.df:
            self._check_tables()
        one_k = 1 + k
        for word in self.df:
            tf_vector = self._presence(word)
            for i in range(self.doc_n):
                x = tf_vector[i]
                d = float(self.dl[i])
                tf_vector[i] = fdiv(x * one_k, fdiv(d, self.avgdl) * k + x)
            self.tf[word] = tf_vector

    def set_model(self, corpus, k=1.5):
        self.k = k
        self.init(corpus)
        Base.set_idf(self)
        self.set_tf(k)


class BM15(Base):
    _param_keys = ("k",)

    def __init__(self):
        super().__init__()
        self.k = 0.0

    def set_tf(self, k):
        if self.df:
            self._check_tables()
        one_k = 1 + k
        for word in self.df:
            tf_vector = self._presence(word)
            for i in range(self.doc_n):
                x = tf_vector[i]
                tf_vector[i] = fdiv(x * one_k, x + k)
            self.tf[word] = tf_vector

    def set_model(self, corpus, k=1.5):
        self.k = k
        self.init(corpus)
        Base.set_idf(self)
        self.set_tf(k)


class _DeltaModel(Base):
    _param_keys = ("k", "b", "delta")

    def __init__(self):
        super().__init__()
        self.k = 0.0
        self.b = 0.0
        self.delta = 0.0

    def set_tf(self, k, b, delta):
        if self.df:
            self._check_tables()
        for word in self.df:
            tf_vector = self._presence(word)
            for i in range(self.doc_n):
                d = float(self.dl[i])
                norm = fdiv(d * b, self.avgdl) + (1 - b)
                tf_vector[i] = self._weight(tf_vector[i], norm, k, delta)
            self.tf[word] = tf_vector

    def set_model(self, corpus, k=1.5, b=0.75, delta=1.0):
        self.k = k
        self.b = b
        self.delta = delta
        self.init(corpus)
        Base.set_idf(self)
        self.set_tf(k, b, delta)


class BM25L(_DeltaModel):
    @staticmethod
    def _weight(x, norm, k, delta):
        c = fdiv(x, norm)
        return fdiv((c + delta) * (k + 1), (c + delta) + k)


class BM25Plus(_DeltaModel):
    @staticmethod
    def _weight(x, norm, k, delta):
        return fdiv(x * (k + 1), norm * k + x) + delta


class BM25T(Base):
    _param_keys = ("k", "b", "eps", "max_iter", "optk_set")

    def __init__(self):
        super().__init__()
        self.k = 0.0
        self.b = 0.0
        self.eps = 0.0
        self.max_iter = 0
        self.optk_set = {}

    def compute_optimal_k(self, word, k, sum_log_c, eps, max_iter):
        word = token(word)
        alpha = 1.0
        upper_bound = k
        i = 0
        while i < max_iter:
            # B1
            if k > 1.0:
                g_value = fdiv(k, k - 1.0) * ln(k)
                g_prime = fdiv((k - 1.0) - ln(k), (k - 1.0) * (k - 1.0))
            else:
                g_value = k
                g_prime = 0.0
            # B2
            if abs(g_prime) < eps:
                return k
            # B3: a term missing from df counts as 0.0 and is not inserted
            target = fdiv(sum_log_c + 1.0, self.df.get(word, 0.0))
            f_value = (g_value - target) * (g_value - target)
            f_prime = 2.0 * (g_value - target) * g_prime
            # B4
            if f_prime < eps:
                return k
            # B5
            k_new = k - fdiv(f_value, f_prime)
            # B6
            if abs(k_new - k) < eps:
                return k_new
            # B7
            if abs(k_new - k) < upper_bound:
                upper_bound = abs(k_new - k)
                k = k_new
            else:
                alpha = alpha * 0.5
                k = k - alpha * fdiv(f_value, f_prime)
            # B8
            i += 1
        return k

    def set_tf(self, k, b, eps, max_iter):
        if self.df:
            self._check_tables()
        for word in self.df:
            tf_vector = self._presence(word)
            sum_log_c = 0.0
            for i in range(self.doc_n):
                d = float(self.dl[i])
                c = fdiv(tf_vector[i], fdiv(d, self.avgdl) * b + (1 - b))
                if c > 0.0:
                    sum_log_c += ln(c)
            optk = self.compute_optimal_k(word, k, sum_log_c, eps, max_iter)
            self.optk_set[word] = optk
            for i in range(self.doc_n):
                d = float(self.dl[i])
                x = tf_vector[i]
                tf_vector[i] = fdiv(x * (optk + 1), (fdiv(d * b, self.avgdl) + (1 - b)) * optk + x)
            self.tf[word] = tf_vector

    def set_model(self, corpus, k=1.5, b=0.75, eps=0.05, max_iter=100):
        self.k = k
        self.b = b
        self.eps = eps
        self.max_iter = max_iter
        self.init(corpus)
        Base.set_idf(self)
        self.set_tf(k, b, eps, max_iter)


MODEL_CLASSES = (TFIDF, BM25, BM11, BM15, BM25L, BM25Plus, BM25T)
