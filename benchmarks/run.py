#!/usr/bin/env python3
"""Speed and memory of vantrel beside rank_bm25 and bm25s, on the same tokens.

    python benchmarks/run.py                        # 10^4, 10^5 and 10^6 documents
    python benchmarks/run.py --sizes 10000 --models BM25 BM25T
    python benchmarks/run.py --quick --no-peers     # a few seconds; CI runs this
    python benchmarks/run.py --cranfield ../shared/data/cranfield
    python benchmarks/run.py --sizes --debian ../shared/data/debian-descriptions --plot qps.png

For every size the corpus and the queries are generated once (benchmarks/corpus.py);
each build then runs in a child forked from that process, so the child's peak
resident memory belongs to that build alone. Queries run in one more child that
builds every library again and times them taking turns in each run, so that a
busy spell of a shared machine slows them alike. Memory figures are
resident set sizes read from /proc/self/status, so they include what the C++
side allocates; "above corpus" means above the resident size of the process that
already holds the Python corpus. Linux only.
"""

from __future__ import annotations

import os

# Single-threaded everywhere: vantrel runs on the calling thread, so the peers
# must not get a BLAS thread pool, and fork() is safe without threads.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse
import ctypes
import gc
import importlib.metadata
import json
import platform
import statistics
import sys
import time
import traceback

import corpus as gen

MODELS = ("TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T")
PEERS = ("rank_bm25", "bm25s")
RANK_BM25_MAX_DOCS = 100_000
MiB = 1 << 20


# --------------------------------------------------------------------------- memory


def _status() -> dict[str, int]:
    out = {}
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                key, value = line.split(":")
                out[key] = int(value.split()[0]) * 1024
    return out


def _trim():
    """Hand freed heap pages back to the system, so that RSS counts live data only."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):  # not glibc
        pass


class Meter:
    """Resident memory of this process relative to the moment it was made."""

    def __init__(self):
        gc.collect()
        _trim()
        self.base = _status()["VmRSS"]
        try:  # "5" resets the peak (VmHWM) to the current resident size
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
            self.peak_known = True
        except OSError:
            self.peak_known = False

    def peak(self) -> int | None:
        return _status()["VmHWM"] - self.base if self.peak_known else None

    def held(self) -> int:
        gc.collect()
        _trim()
        return _status()["VmRSS"] - self.base


# --------------------------------------------------------------------------- children


class ChildFailed(Exception):
    pass


def progress(label, fn, *args):
    """in_child(fn, *args), with a line on stderr for long runs."""
    t0 = time.perf_counter()
    try:
        return in_child(fn, *args)
    finally:
        print(f"  [{label}: {time.perf_counter() - t0:.1f} s]", file=sys.stderr, flush=True)


def in_child(fn, *args):
    """Run fn(*args) in a forked child and return its JSON-able result."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:  # the child must never return into the parent's code
            os.close(read_end)
            try:
                result = {"ok": True, "value": fn(*args)}
            except BaseException as exc:  # noqa: BLE001 - reported to the parent
                result = {"ok": False, "error": f"{type(exc).__name__}: {exc}", "trace": traceback.format_exc()}
            with os.fdopen(write_end, "w") as f:
                json.dump(result, f)
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        data = f.read()
    _, status = os.waitpid(pid, 0)
    if not data:
        code = os.waitstatus_to_exitcode(status)
        how = f"signal {-code}" if code < 0 else f"exit code {code}"
        raise ChildFailed(f"measurement process died ({how}) without a result")
    try:
        result = json.loads(data)
    except ValueError:
        raise ChildFailed("measurement process sent a broken result") from None
    if not result["ok"]:
        raise ChildFailed(result["error"] + "\n" + result["trace"])
    return result["value"]


def repeat_timed(build, repeat: int, budget: float):
    """Median of up to `repeat` timings of build(); the first also gives memory.

    build() returns the object it built, which is dropped before the next
    repetition so that only one lives at a time.
    """
    meter = Meter()
    t0 = time.perf_counter()
    obj = build()
    times = [time.perf_counter() - t0]
    peak, held = meter.peak(), meter.held()
    while len(times) < repeat and sum(times) < budget:
        del obj
        gc.collect()
        t0 = time.perf_counter()
        obj = build()
        times.append(time.perf_counter() - t0)
    return obj, {"seconds": statistics.median(times), "runs": len(times), "held": held, "peak": peak}


# --------------------------------------------------------------------------- workloads


def measure_index(docs, queries, repeat, budget):
    """Base.init then Base.set_idf; statistics and postings per query from df."""
    import vantrel

    def build():
        m = vantrel.Base()
        t0 = time.perf_counter()
        m.init(docs)
        t1 = time.perf_counter()
        m.set_idf()
        return m, t1 - t0, time.perf_counter() - t1

    meter = Meter()
    m, init_s, idf_s = build()
    peak, held = meter.peak(), meter.held()
    inits, idfs = [init_s], [idf_s]

    df = m.df
    stats = {
        "doc_n": m.doc_n,
        "avgdl": m.avgdl,
        "terms": len(df),
        "pairs": int(sum(df.values())),
        "postings": [int(sum(df.get(t, 0.0) for t in q)) for q in queries],
    }
    del df

    while len(inits) < repeat and sum(inits) + sum(idfs) < budget:
        del m
        gc.collect()
        m, init_s, idf_s = build()
        inits.append(init_s)
        idfs.append(idf_s)
    totals = [a + b for a, b in zip(inits, idfs)]
    return {
        **stats,
        "init": statistics.median(inits),
        "set_idf": statistics.median(idfs),
        "seconds": statistics.median(totals),
        "runs": len(totals),
        "held": held,
        "peak": peak,
    }


def measure_model(name, docs, repeat, budget):
    import vantrel

    cls = getattr(vantrel, name)

    def build():
        m = cls()
        m.set_model(docs)
        return m

    return repeat_timed(build, repeat, budget)[1]


def _np_topk(scores, n):
    import numpy as np

    part = np.argpartition(-scores, n - 1)[:n]
    return part[np.argsort(-scores[part], kind="stable")]


def measure_rank_bm25(docs, repeat, budget):
    from rank_bm25 import BM25Okapi

    return repeat_timed(lambda: BM25Okapi(docs, k1=1.5, b=0.75), repeat, budget)[1]


def bm25s_index(docs):
    """bm25s on its numba backend, indexed from the same tokens."""
    import bm25s

    r = bm25s.BM25(k1=1.5, b=0.75, backend="numba")
    r.index(docs, show_progress=False)
    return r


def bm25s_search(r, qs, n):
    """Document indices, best first, of every query: bm25s's own top-n on one thread."""
    return r.retrieve(qs, k=n, show_progress=False, n_threads=1)[0]


def measure_bm25s(docs, repeat, budget):
    return repeat_timed(lambda: bm25s_index(docs), repeat, budget)[1]


PEER_BUILDS = {"rank_bm25": measure_rank_bm25, "bm25s": measure_bm25s}
RANK_BM25_QUERIES = 30  # it scores every document in Python: a prefix of the queries


def searcher_of(label, docs, queries, batch):
    """search(n) answering the queries with one library, `batch` queries per
    call; the number of queries it answers."""
    chunks = [queries[i : i + batch] for i in range(0, len(queries), batch)]
    if label == "bm25s":
        r = bm25s_index(docs)
        return (lambda n: [bm25s_search(r, chunk, n) for chunk in chunks]), len(queries)
    if label == "rank_bm25":  # it scores one query at a time; the top n as numpy would pick them
        from rank_bm25 import BM25Okapi

        bm = BM25Okapi(docs, k1=1.5, b=0.75)
        few = queries[:RANK_BM25_QUERIES]
        return (lambda n: [_np_topk(bm.get_scores(q), n) for q in few]), len(few)
    import vantrel

    m = getattr(vantrel, label)()
    m.set_model(docs)
    return (lambda n: [m.get_topk(chunk, n) for chunk in chunks]), len(queries)


def measure_speeds_in_turns(labels, docs, queries, top_ns, runs, batch):
    """Median queries per CPU-second of every library at each n, one thread.
    The libraries take turns within each run, so that a busy spell of a shared
    machine slows them alike. CPU time, not wall time: the figures stay
    comparable on a machine that is busy with other work."""
    searchers, failed = {}, {}
    for label in labels:
        try:
            searchers[label] = searcher_of(label, docs, queries, batch)
        except Exception as exc:  # noqa: BLE001 - one library's failure must not hide the others
            failed[label] = f"{type(exc).__name__}: {exc}"
    qps = {label: {} for label in searchers}
    for n in top_ns:
        kept = min(n, len(docs))
        for search, _ in searchers.values():
            search(kept)  # warm-up; numba compiles here
        times = {label: [] for label in searchers}
        for run in range(runs):
            for label, (search, _) in searchers.items():
                if label == "rank_bm25" and run > 0:
                    continue
                t0 = time.process_time()
                search(kept)
                times[label].append(time.process_time() - t0)
        for label, (_, count) in searchers.items():
            qps[label][n] = count / statistics.median(times[label])
    counts = {label: count for label, (_, count) in searchers.items()}
    return {"qps": qps, "counts": counts, "failed": failed}


def python_postings(docs, queries):
    """Document frequencies of the query tokens, when vantrel could not give them."""
    wanted = {t for q in queries for t in q}
    df = dict.fromkeys(wanted, 0)
    for d in docs:
        for t in wanted.intersection(d):
            df[t] += 1
    return [sum(df[t] for t in q) for q in queries]


# --------------------------------------------------------------------------- quality


def evaluate(measures, qrels, rankings):
    """Mean of each measure over the queries, computed by ir-measures.

    qrels {query: {doc: gain}}, rankings {query: [doc, ...]} best first.
    """
    import ir_measures

    run = {q: {d: float(len(ranked) - i) for i, d in enumerate(ranked)} for q, ranked in rankings.items()}
    return {str(m): v for m, v in ir_measures.calc_aggregate(measures, qrels, run).items()}


def rank_with_every_library(docs, queries, depth, models, peers):
    """Document indices, best first, of every ranker for every query."""
    import vantrel

    rankers = {}
    for model in models:
        m = getattr(vantrel, model)()
        m.set_model(docs)
        rankers[model] = m.get_topk(queries, depth)[1]
    if "rank_bm25" in peers:
        from rank_bm25 import BM25Okapi

        bm = BM25Okapi(docs, k1=1.5, b=0.75)
        rankers["rank_bm25"] = [_np_topk(bm.get_scores(q), depth).tolist() for q in queries]
    if "bm25s" in peers:
        rankers["bm25s"] = bm25s_search(bm25s_index(docs), queries, depth).tolist()
    return rankers


def quality(folder, name, models, peers, depth=1000):
    """MAP (to depth 1000) and nDCG@10 of each ranker over a judged collection."""
    import ir_measures

    doc_ids, docs, queries, gains = gen.load_collection(folder, name)
    judged = [(q, toks) for q, toks in queries if any(g > 0 for g in gains.get(q, {}).values())]
    depth = min(depth, len(docs))
    qrels = {str(q): {str(d): int(g) for d, g in gains[q].items()} for q, _ in judged}
    rows = {}
    ranked = rank_with_every_library(docs, [toks for _, toks in judged], depth, models, peers)
    for label, ranked_lists in ranked.items():
        rankings = {str(q): [str(doc_ids[i]) for i in docs_of] for (q, _), docs_of in zip(judged, ranked_lists)}
        found = evaluate([ir_measures.AP @ depth, ir_measures.nDCG @ 10], qrels, rankings)
        rows[label] = {"map": found[f"AP@{depth}"], "ndcg10": found["nDCG@10"]}
    return {"docs": len(docs), "queries": len(judged), "depth": depth, "rankers": rows}


# --------------------------------------------------------------------------- real text

DEBIAN_NS = (10, 100, 1000)


def debian_task(folder, models, peers, sample, runs):
    """Speed and answer quality on Debian package descriptions: each sampled
    package summary is a query whose one relevant document is its description."""
    import ir_measures

    docs, queries, relevant = gen._load_module(folder, "_debian_task").task(sample=sample)
    gc.collect()
    gc.freeze()
    try:
        measured = progress(
            "debian speed", measure_speeds_in_turns, [*models, *peers], docs, queries, DEBIAN_NS, runs, len(queries)
        )
    except ChildFailed as exc:
        print(f"  debian speed failed: {exc}", file=sys.stderr)
        measured = {"qps": {}, "failed": {}}
    for label, error in measured["failed"].items():
        print(f"  debian {label} failed: {error}", file=sys.stderr)
    speed = measured["qps"]
    qrels = {str(q): {str(d): 1} for q, d in enumerate(relevant)}
    # rank_bm25 would take most of an hour to rank every query: speed only.
    ranked = rank_with_every_library(docs, queries, min(100, len(docs)), models, [p for p in peers if p != "rank_bm25"])
    found_quality = {}
    for label, lists in ranked.items():
        rankings = {str(q): [str(d) for d in docs_of] for q, docs_of in enumerate(lists)}
        found = evaluate([ir_measures.RR @ 10, ir_measures.R @ 100], qrels, rankings)
        found_quality[label] = {"mrr10": found["RR@10"], "recall100": found["R@100"]}
    gc.unfreeze()
    return {"docs": len(docs), "queries": len(queries), "runs": runs, "qps": speed, "quality": found_quality}


# --------------------------------------------------------------------------- report


def mib(x):
    return f"{'-':>9}" if x is None else f"{x / MiB:9.1f}"


def ns_per(seconds, count):
    return seconds * 1e9 / count if count else float("nan")


def ns_per_posting(entry, postings):
    """Time per posting visited over the queries that were timed, or None."""
    if postings is None:
        return None
    return ns_per(entry["seconds"], sum(postings[: entry["queries"]]))


def print_index(idx, tokens):
    print(
        f"  documents {idx['doc_n']:,}  tokens {tokens:,}  avgdl {idx['avgdl']:.2f}  "
        f"distinct terms {idx['terms']:,}  (document, term) pairs {idx['pairs']:,}"
    )
    print(
        f"  queries {len(idx['postings']):,}, postings visited {sum(idx['postings']):,} (sum over query tokens of df)"
    )
    print()
    print(f"init + set_idf (median of {idx['runs']})")
    print(f"  init      {idx['init']:9.3f} s  {ns_per(idx['init'], tokens):8.1f} ns/token")
    print(f"  set_idf   {idx['set_idf']:9.3f} s")
    print(f"  total     {idx['seconds']:9.3f} s  {ns_per(idx['seconds'], tokens):8.1f} ns/token")
    print(
        f"  memory held after init {idx['held'] / MiB:.1f} MiB above RSS before, "
        f"{idx['held'] / idx['pairs']:.1f} bytes per (document, term) pair"
    )
    if idx["peak"] is not None:
        print(f"  peak memory            {idx['peak'] / MiB:.1f} MiB above RSS before")
    print()


def print_builds_and_queries(rows, tokens, postings):
    print("set_model (peers: index build); memory above the process holding the corpus")
    heads = ("time s", "ns/token", "runs", "peak MiB", "held MiB")
    print(f"  {'model':18} " + " ".join(f"{h:>{4 if h == 'runs' else 9}}" for h in heads))
    for label, r in rows:
        print(
            f"  {label:18} {r['seconds']:9.3f} {ns_per(r['seconds'], tokens):9.1f} "
            f"{r['runs']:4d} {mib(r['peak'])} {mib(r['held'])}"
        )
    print()
    print("get_topk (peers: their own top-n search)")
    print(f"  {'model':18} {'n':>5} {'queries/s':>11}  {'ns/posting':>10}  {'timed':>6}")
    for label, r in rows:
        for e in r["topk"]:
            ns = ns_per_posting(e, postings)
            print(
                f"  {label:18} {e['n']:5d} {e['queries'] / e['seconds']:11.0f}  "
                f"{'-' if ns is None else f'{ns:.2f}':>10}  {e['queries']:6d}"
            )
    print()


def print_ratios(base, peers, postings):
    """vantrel BM25 over each peer; query time is compared per posting, so that
    a peer timed on a prefix of the queries stays comparable."""
    print("vantrel BM25 / peer (below 1: vantrel takes less)")
    heads = ["build time", "peak memory"] + [f"query time n={e['n']}" for e in base["topk"]]
    print(f"  {'peer':12}" + "".join(f" {h:>18}" for h in heads))
    for name, r in peers.items():
        cells = [
            base["seconds"] / r["seconds"],
            base["peak"] / r["peak"] if base["peak"] and r["peak"] else float("nan"),
        ]
        for mine, theirs in zip(base["topk"], r["topk"]):
            a, b = ns_per_posting(mine, postings), ns_per_posting(theirs, postings)
            if a is None or b is None:  # no postings: per query instead
                a, b = (e["seconds"] / e["queries"] for e in (mine, theirs))
            cells.append(a / b)
        print(f"  {name:12}" + "".join(f" {c:18.3g}" for c in cells))
    print()


def print_debian(d):
    print(
        f"== Debian descriptions: {d['docs']:,} documents, {d['queries']:,} summaries as queries, "
        f"one thread, queries per CPU-second, median of {d['runs']} =="
    )
    heads = [f"n={n} q/s" for n in DEBIAN_NS] + ["MRR@10", "recall@100"]
    print(f"  {'ranker':12}" + "".join(f" {h:>11}" for h in heads))
    for label in [*d["qps"], *(k for k in d["quality"] if k not in d["qps"])]:
        qps = {int(n): v for n, v in d["qps"].get(label, {}).items()}
        q = d["quality"].get(label, {})
        cells = [f"{qps[n]:11,.0f}" if n in qps else f"{'-':>11}" for n in DEBIAN_NS]
        cells += [f"{q[k]:11.4f}" if k in q else f"{'-':>11}" for k in ("mrr10", "recall100")]
        print(f"  {label:12}" + "".join(f" {c}" for c in cells))
    if "BM25" in d["qps"] and "bm25s" in d["qps"]:
        mine, theirs = ({int(n): v for n, v in d["qps"][k].items()} for k in ("BM25", "bm25s"))
        print("  vantrel BM25 / bm25s q/s: " + ", ".join(f"n={n} {mine[n] / theirs[n]:.2f}x" for n in DEBIAN_NS))
    print()


def draw_plot(path, report):
    """q/s against n for every library: each generated corpus and the Debian task."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = []
    for size, found in report["sizes"].items():
        series = {
            label: {e["n"]: e["queries"] / e["seconds"] for e in r["topk"]}
            for label, r in [*found["models"].items(), *found["peers"].items()]
        }
        panels.append((f"generated, {int(size):,} documents (CPU time)", series))
    if report.get("debian"):
        series = {k: {int(n): v for n, v in qps.items()} for k, qps in report["debian"]["qps"].items()}
        panels.append(("Debian descriptions (CPU time)", series))
    fig, axes = plt.subplots(1, len(panels), figsize=(4.2 * len(panels), 3.6), squeeze=False)
    for ax, (title, series) in zip(axes[0], panels):
        for label, points in series.items():
            ns = sorted(points)
            style = "--" if label in PEERS else "-"
            ax.plot(ns, [points[n] for n in ns], marker="o", linestyle=style, label=label)
        ax.set(title=title, xscale="log", yscale="log", xlabel="n of the top n", ylabel="queries/s")
        ax.grid(True, which="both", alpha=0.3)
    axes[0][-1].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    print(f"plot written to {path}")


def print_quality(title, q):
    print(f"== {title}: {q['docs']:,} documents, {q['queries']} judged queries ==")
    print(f"  {'ranker':12} {'MAP@' + str(q['depth']):>9} {'nDCG@10':>9}")
    for label, r in q["rankers"].items():
        print(f"  {label:12} {r['map']:9.4f} {r['ndcg10']:9.4f}")
    print()


def version_of(dist):
    try:
        return importlib.metadata.version(dist)
    except importlib.metadata.PackageNotFoundError:
        return None


# --------------------------------------------------------------------------- main


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument(
        "--sizes",
        type=int,
        nargs="*",
        default=list(gen.SIZES),
        help="corpus sizes in documents, none to skip generated corpora (default: %(default)s)",
    )
    p.add_argument(
        "--models",
        nargs="+",
        choices=MODELS,
        default=list(MODELS),
        metavar="MODEL",
        help=f"models to build and query (default: all of {', '.join(MODELS)})",
    )
    p.add_argument(
        "--peers",
        action=argparse.BooleanOptionalAction,
        default=True,
        help="also measure rank_bm25 and bm25s when importable (default: yes)",
    )
    p.add_argument(
        "--quick", action="store_true", help="a few hundred documents, a few seconds: checks that the runner works"
    )
    p.add_argument("--queries", type=int, default=1000, help="queries per workload (default: 1000)")
    p.add_argument("--top", type=int, nargs="+", default=[10, 1000], help="n of get_topk")
    p.add_argument("--repeat", type=int, default=3, help="builds per median (default: 3)")
    p.add_argument(
        "--budget",
        type=float,
        default=20.0,
        help="seconds after which a build stops repeating and is reported from what ran (default: 20)",
    )
    p.add_argument("--batch", type=int, default=100, help="queries per get_topk call")
    p.add_argument("--seed", type=int, default=gen.SEED)
    p.add_argument("--cranfield", metavar="DIR", help="also report MAP and nDCG@10 on Cranfield")
    p.add_argument("--cisi", metavar="DIR", help="also report MAP and nDCG@10 on CISI")
    p.add_argument("--debian", metavar="DIR", help="also run the Debian descriptions task from DIR")
    p.add_argument("--debian-queries", type=int, default=3000, help="summaries sampled as queries (default: 3000)")
    p.add_argument("--plot", metavar="PNG", help="draw q/s against n for every library into PNG")
    p.add_argument("--json", metavar="FILE", help="write every figure to FILE as JSON")
    args = p.parse_args(argv)
    if args.quick:
        args.sizes, args.queries, args.repeat, args.budget = [400], 200, 3, 2.0
    return args


def measure_size(size, args, peers, failures):
    """Every workload on one corpus size; prints its report and returns the figures."""
    print(f"== {size:,} documents ==", flush=True)
    docs = gen.generate_corpus(size, seed=args.seed)
    queries = gen.generate_queries(args.queries, seed=args.seed + 1)
    tokens = sum(map(len, docs))
    # The corpus lives as long as this size; keep the collector from walking it.
    gc.collect()
    gc.freeze()
    found = {"tokens": tokens, "index": None, "models": {}, "peers": {}, "notes": []}
    notes = found["notes"]

    def attempt(label, fn, *fn_args):
        try:
            return progress(label, fn, *fn_args)
        except ChildFailed as exc:
            failures.append(f"{size:,} documents, {label}: {exc}")
            print(f"  {label} failed: {exc}", file=sys.stderr)
            return None

    found["index"] = attempt("init + set_idf", measure_index, docs, queries, args.repeat, args.budget)
    for name in args.models:
        r = attempt(name, measure_model, name, docs, args.repeat, args.budget)
        if r is not None:
            found["models"][name] = r
    postings = found["index"]["postings"] if found["index"] else None

    for name in peers:
        if name == "rank_bm25" and size > RANK_BM25_MAX_DOCS:
            notes.append(
                f"rank_bm25 skipped above {RANK_BM25_MAX_DOCS:,} documents: "
                "it scores every document in Python for every query token"
            )
            continue
        if postings is None:
            postings = python_postings(docs, queries)
        r = attempt(name, PEER_BUILDS[name], docs, args.repeat, args.budget)
        if r is not None:
            found["peers"][name] = r
    # Queries in one process where every library built takes its turn in each run.
    built = {**found["models"], **found["peers"]}
    speeds = attempt(
        "get_topk, libraries in turns",
        measure_speeds_in_turns,
        list(built),
        docs,
        queries,
        args.top,
        args.repeat,
        args.batch,
    ) or {"qps": {}, "counts": {}, "failed": {}}
    for label, error in speeds["failed"].items():
        failures.append(f"{size:,} documents, {label} queries: {error}")
    for label in list(built):
        if label not in speeds["qps"]:  # built, but not searched: no row
            for table in (found["models"], found["peers"]):
                table.pop(label, None)
            continue
        count = speeds["counts"][label]
        qps = {int(n): v for n, v in speeds["qps"][label].items()}  # JSON keys are strings
        built[label]["topk"] = [{"n": min(n, len(docs)), "queries": count, "seconds": count / qps[n]} for n in args.top]
        if count < len(queries):
            notes.append(f"{label}: top-n timed on the first {count} queries of {len(queries)}")

    if found["index"]:
        print_index(found["index"], tokens)
    rows = [*found["models"].items(), *((f"{name} (peer)", r) for name, r in found["peers"].items())]
    if rows:
        print_builds_and_queries(rows, tokens, postings)
    if "BM25" in found["models"] and found["peers"]:
        print_ratios(found["models"]["BM25"], found["peers"], postings)
    for note in notes:
        print(f"  note: {note}")
    if notes:
        print()

    del docs, queries
    gc.unfreeze()
    gc.collect()
    return found


def main(argv=None):
    args = parse_args(argv)
    installed = {p: version_of(p.replace("_", "-")) for p in PEERS}
    peers = [p for p in PEERS if args.peers and installed[p]]
    failures = []

    versions = {"vantrel": version_of("vantrel"), "numpy": gen.np.__version__ if gen.np else None, **installed}
    print("vantrel benchmark")
    print(
        f"  python {platform.python_version()}, "
        + ", ".join(f"{k} {v or 'not installed'}" for k, v in versions.items())
    )
    print(
        f"  corpus: Zipf-Mandelbrot s={gen.S} q={gen.Q} over {gen.VOCAB:,} ranks, "
        f"{gen.MIN_LEN}-{gen.MAX_LEN} tokens per document, seed {args.seed}, "
        f"{'numpy' if gen.np is not None else 'pure-Python'} generator"
    )
    print(
        f"  queries: {args.queries:,} of {gen.QUERY_MIN}-{gen.QUERY_MAX} tokens; "
        "single-threaded; each build in its own forked process, queries in one where the libraries take turns"
    )
    if args.peers and len(peers) < len(PEERS):
        missing = ", ".join(p for p in PEERS if p not in peers)
        print(f"  peers not installed, skipped: {missing} (make bench installs them)")
    print()

    report = {"versions": versions, "sizes": {}, "quality": {}, "debian": None}
    for size in args.sizes:
        report["sizes"][size] = measure_size(size, args, peers, failures)
    if args.debian:
        report["debian"] = debian_task(args.debian, args.models, peers, args.debian_queries, args.repeat)
        print_debian(report["debian"])

    for name, title, folder in (("cranfield", "Cranfield", args.cranfield), ("cisi", "CISI", args.cisi)):
        if folder:
            try:
                q = quality(folder, name, args.models, peers)
            except Exception as exc:  # noqa: BLE001 - reported, and fails the run
                failures.append(f"{title}: {exc}")
                print(f"  {title} failed: {exc}", file=sys.stderr)
                continue
            print_quality(title, q)
            report["quality"][name] = q

    if args.plot:
        draw_plot(args.plot, report)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    if failures:
        print(f"{len(failures)} measurement(s) failed:", file=sys.stderr)
        for failure in failures:
            print("  " + failure.splitlines()[0], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
