#!/usr/bin/env python3
"""Speed and memory of vantrel beside rank_bm25, bm25s, PISA and tantivy, on the same tokens.

    python benchmarks/run.py                        # 10^4, 10^5 and 10^6 documents
    python benchmarks/run.py --sizes 10000 --models BM25 BM25T
    python benchmarks/run.py --quick --no-peers     # a few seconds; CI runs this
    python benchmarks/run.py --cranfield ../shared/data/cranfield
    python benchmarks/run.py --sizes --debian ../shared/data/debian-descriptions --plot qps.png
    python benchmarks/run.py --sizes --long-task    # the installed Python modules, found by their docstrings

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
import functools
import gc
import importlib.metadata
import json
import platform
import statistics
import sys
import time
import traceback

import corpus as gen
import libraries as lib

MODELS = lib.MODELS
PEERS = lib.PEERS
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


def measure_build(label, docs, repeat, budget):
    """set_model of a vantrel model, or a peer's index build."""
    return repeat_timed(lambda: lib.make(label, docs), repeat, budget)[1]


RANK_BM25_QUERIES = 30  # it scores every document in Python: a prefix of the queries


class Turn:
    """One library in the turns: built from the documents, with the queries in
    its own form, `batch` queries per call."""

    def __init__(self, label, docs, queries, batch):
        self.library = lib.make(label, docs)
        timed = queries[:RANK_BM25_QUERIES] if label == "rank_bm25" else queries
        self.count = len(timed)  # the queries it answers in a timed run
        self.batches = [self.library.prepare(timed[i : i + batch]) for i in range(0, len(timed), batch)]
        self.queries = queries

    def search(self, n):
        return [self.library.search(chunk, n) for chunk in self.batches]

    def rank(self, n):
        """Document indices, best first, for every query."""
        return self.library.documents(self.library.search(self.library.prepare(self.queries), n))


def build_turns(labels, docs, queries, batch):
    turns, failed = {}, {}
    for label in labels:
        try:
            turns[label] = Turn(label, docs, queries, batch)
        except Exception as exc:  # noqa: BLE001 - one library's failure must not hide the others
            failed[label] = f"{type(exc).__name__}: {exc}"
    return turns, failed


def time_in_turns(turns, top_ns, runs, doc_n):
    """Best queries per CPU-second of every library at each n, one thread,
    over `runs` runs in which the libraries take turns, so that a busy spell
    of a shared machine slows them alike. CPU time, not wall time: the
    figures stay comparable on a machine that is busy with other work."""
    qps = {label: {} for label in turns}
    for n in top_ns:
        kept = min(n, doc_n)
        for turn in turns.values():
            turn.search(kept)  # warm-up; numba compiles here
        times = {label: [] for label in turns}
        for run in range(runs):
            for label, turn in turns.items():
                if label == "rank_bm25" and run > 0:
                    continue
                t0 = time.process_time()
                turn.search(kept)
                times[label].append(time.process_time() - t0)
        for label, turn in turns.items():
            qps[label][n] = turn.count / min(times[label])
    return qps


def measure_speeds_in_turns(labels, docs, queries, top_ns, runs, batch):
    turns, failed = build_turns(labels, docs, queries, batch)
    qps = time_in_turns(turns, top_ns, runs, len(docs))
    return {"qps": qps, "counts": {label: turn.count for label, turn in turns.items()}, "failed": failed}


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


def rank_with_every_library(labels, docs, queries, depth):
    """Document indices, best first, of every library for every query."""
    return {label: Turn(label, docs, queries, len(queries)).rank(depth) for label in labels}


def quality(folder, name, models, peers, depth=1000):
    """MAP (to depth 1000) and nDCG@10 of each ranker over a judged collection."""
    import ir_measures

    doc_ids, docs, queries, gains = gen.load_collection(folder, name)
    judged = [(q, toks) for q, toks in queries if any(g > 0 for g in gains.get(q, {}).values())]
    depth = min(depth, len(docs))
    qrels = {str(q): {str(d): int(g) for d, g in gains[q].items()} for q, _ in judged}
    rows = {}
    ranked = rank_with_every_library([*models, *peers], docs, [toks for _, toks in judged], depth)
    for label, ranked_lists in ranked.items():
        rankings = {str(q): [str(doc_ids[i]) for i in docs_of] for (q, _), docs_of in zip(judged, ranked_lists)}
        found = evaluate([ir_measures.AP @ depth, ir_measures.nDCG @ 10], qrels, rankings)
        rows[label] = {"map": found[f"AP@{depth}"], "ndcg10": found["nDCG@10"]}
    return {"docs": len(docs), "queries": len(judged), "depth": depth, "rankers": rows}


def known_item_quality(rankings, relevant):
    """MRR@10 and recall@100 of every library's rankings: each query's one
    relevant document is relevant[query]."""
    import ir_measures

    qrels = {str(q): {str(d): 1} for q, d in enumerate(relevant)}
    found_quality = {}
    for label, lists in rankings.items():
        ranked = {str(q): [str(d) for d in docs_of] for q, docs_of in enumerate(lists)}
        found = evaluate([ir_measures.RR @ 10, ir_measures.R @ 100], qrels, ranked)
        found_quality[label] = {"mrr10": found["RR@10"], "recall100": found["R@100"]}
    return found_quality


AGREEMENT_REFERENCES = ("BM25", "bm25s")


def top_agreement(rankings, n=10):
    """For every library, the share of each reference's top n it also puts in
    its top n, averaged over the queries: whether two libraries rank the same
    thing. vantrel's models weigh a term's presence, the peers its count, so
    bm25s is the reference for the peers' BM25 and vantrel BM25 for ours."""
    agreement = {}
    for label, lists in rankings.items():
        for reference in AGREEMENT_REFERENCES:
            if reference in rankings and reference != label:
                shared = [
                    len(set(mine[:n]) & set(theirs[:n])) / max(1, min(n, len(theirs)))
                    for mine, theirs in zip(lists, rankings[reference])
                ]
                agreement.setdefault(label, {})[reference] = statistics.fmean(shared) if shared else float("nan")
    return agreement


# --------------------------------------------------------------------------- real text

KNOWN_ITEM_NS = (10, 100, 1000)
QUALITY_DEPTH = 100


def measure_known_item(labels, docs, queries, relevant, runs):
    """Speed in turns, then quality and agreement from the same built libraries."""
    turns, failed = build_turns(labels, docs, queries, len(queries))
    qps = time_in_turns(turns, KNOWN_ITEM_NS, runs, len(docs))
    # rank_bm25 would take most of an hour to rank every query: speed only.
    depth = min(QUALITY_DEPTH, len(docs))
    rankings = {label: turn.rank(depth) for label, turn in turns.items() if label != "rank_bm25"}
    return {
        "qps": qps,
        "failed": failed,
        "quality": known_item_quality(rankings, relevant),
        "agreement": top_agreement(rankings),
    }


def known_item_task(title, what, task, labels, runs):
    """Speed, answer quality and agreement on a known-item task: each query
    (`what`) has one relevant document. task is (docs, queries, relevant)."""
    docs, queries, relevant = task
    gc.collect()
    gc.freeze()
    try:
        measured = progress(f"{title}: speed and quality", measure_known_item, labels, docs, queries, relevant, runs)
    except ChildFailed as exc:
        print(f"  {title} failed: {exc}", file=sys.stderr)
        measured = {"qps": {}, "failed": {"every library": str(exc)}, "quality": {}, "agreement": {}}
    for label, error in measured["failed"].items():
        print(f"  {title}, {label} failed: {error}", file=sys.stderr)
    gc.unfreeze()
    return {
        "title": title,
        "what": what,
        "docs": len(docs),
        "doc_tokens": statistics.fmean(map(len, docs)) if docs else 0.0,
        "queries": len(queries),
        "query_tokens": statistics.fmean(map(len, queries)) if queries else 0.0,
        "runs": runs,
        **measured,
    }


PYTHON_MODULES = "python-modules"


def known_item_tasks(args):
    """(key, title, what the queries are, a function that builds the task) of
    every known-item task asked for."""
    if args.debian:
        load = gen._load_module(args.debian, "_debian_task").task
        yield "debian", "Debian descriptions", "summaries", functools.partial(load, sample=args.debian_queries)
    if args.long_task == PYTHON_MODULES:
        pairs, title, what = gen.python_module_pairs, "Python modules", "docstring first lines"
    elif args.long_task:  # a collection kept aside: its load.py gives the (text, query) pairs
        pairs, title, what = gen._load_module(args.long_task, "_long_task").pairs, args.long_task, "paired texts"
    else:
        return
    yield "long", title, what, lambda: gen.known_item_task(pairs(), sample=args.long_queries)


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
    print(f"  {'model':22} " + " ".join(f"{h:>{4 if h == 'runs' else 9}}" for h in heads))
    for label, r in rows:
        print(
            f"  {label:22} {r['seconds']:9.3f} {ns_per(r['seconds'], tokens):9.1f} "
            f"{r['runs']:4d} {mib(r['peak'])} {mib(r['held'])}"
        )
    print()
    print("get_topk (peers: their own top-n search)")
    print(f"  {'model':22} {'n':>5} {'queries/s':>11}  {'ns/posting':>10}  {'timed':>6}")
    for label, r in rows:
        for e in r["topk"]:
            ns = ns_per_posting(e, postings)
            print(
                f"  {label:22} {e['n']:5d} {e['queries'] / e['seconds']:11.0f}  "
                f"{'-' if ns is None else f'{ns:.2f}':>10}  {e['queries']:6d}"
            )
    print()


def print_ratios(base, peers, postings):
    """vantrel BM25 over each peer; query time is compared per posting, so that
    a peer timed on a prefix of the queries stays comparable."""
    print("vantrel BM25 / peer (below 1: vantrel takes less)")
    heads = ["build time", "peak memory"] + [f"query time n={e['n']}" for e in base["topk"]]
    print(f"  {'peer':14}" + "".join(f" {h:>18}" for h in heads))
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
        print(f"  {name:14}" + "".join(f" {c:18.3g}" for c in cells))
    print()


def print_known_item(d):
    print(
        f"== {d['title']}: {d['docs']:,} documents, {d['queries']:,} {d['what']} as queries "
        f"({d['doc_tokens']:.1f} and {d['query_tokens']:.1f} tokens on average), "
        f"one thread, queries per CPU-second, best of {d['runs']} =="
    )
    heads = [f"n={n} q/s" for n in KNOWN_ITEM_NS] + ["MRR@10", "recall@100"]
    heads += [f"top-10 ~{ref}" for ref in AGREEMENT_REFERENCES]
    print(f"  {'ranker':14}" + "".join(f" {h:>11}" for h in heads))
    for label in [*d["qps"], *(k for k in d["quality"] if k not in d["qps"])]:
        qps = {int(n): v for n, v in d["qps"].get(label, {}).items()}
        q, agreed = d["quality"].get(label, {}), d["agreement"].get(label, {})
        cells = [f"{qps[n]:11,.0f}" if n in qps else f"{'-':>11}" for n in KNOWN_ITEM_NS]
        cells += [f"{q[k]:11.4f}" if k in q else f"{'-':>11}" for k in ("mrr10", "recall100")]
        cells += [f"{agreed[r]:11.3f}" if r in agreed else f"{'-':>11}" for r in AGREEMENT_REFERENCES]
        print(f"  {label:14}" + "".join(f" {c}" for c in cells))
    mine = {int(n): v for n, v in d["qps"].get("BM25", {}).items()}
    for peer in PEERS:
        theirs = {int(n): v for n, v in d["qps"].get(peer, {}).items()}
        if mine and theirs and peer != "rank_bm25":
            ratios = ", ".join(f"n={n} {mine[n] / theirs[n]:.2f}x" for n in KNOWN_ITEM_NS)
            print(f"  vantrel BM25 / {peer} q/s: {ratios}")
    print("  top-10 ~X: the share of X's top 10 that a ranker also puts in its top 10, mean over the queries")
    print()


def draw_plot(path, report):
    """q/s against n for every library: each generated corpus and each known-item task."""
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
    for task in report["tasks"].values():
        series = {k: {int(n): v for n, v in qps.items()} for k, qps in task["qps"].items()}
        panels.append((f"{task['title']} (CPU time)", series))
    fig, axes = plt.subplots(1, len(panels), figsize=(4.2 * len(panels), 3.6), squeeze=False)
    # one colour per library in every panel, whichever libraries a panel has
    colours = dict(zip([*MODELS, *PEERS], plt.get_cmap("tab20").colors))
    for ax, (title, series) in zip(axes[0], panels):
        for label, points in series.items():
            ns = sorted(points)
            style = "--" if label in PEERS else "-"
            ax.plot(ns, [points[n] for n in ns], marker="o", linestyle=style, color=colours.get(label), label=label)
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
        help=f"also measure the peers ({', '.join(lib.PEER_LABELS)}) when installed (default: yes)",
    )
    p.add_argument(
        "--quick", action="store_true", help="a few hundred documents, a few seconds: checks that the runner works"
    )
    p.add_argument("--queries", type=int, default=1000, help="queries per workload (default: 1000)")
    p.add_argument("--top", type=int, nargs="+", default=[10, 1000], help="n of get_topk")
    p.add_argument("--repeat", type=int, default=3, help="builds per median, query runs per best (default: 3)")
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
    p.add_argument(
        "--long-task",
        nargs="?",
        const=PYTHON_MODULES,
        metavar="DIR",
        help="also run a long-document known-item task: the installed Python modules, each found by the first "
        "line of its docstring, or the (text, query) pairs() of DIR/load.py",
    )
    p.add_argument("--long-queries", type=int, default=3000, help="long-task queries sampled (default: 3000)")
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
        r = attempt(name, measure_build, name, docs, args.repeat, args.budget)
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
        r = attempt(name, measure_build, name, docs, args.repeat, args.budget)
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
    installed = {dist: version_of(dist) for dist in lib.PEER_LABELS}
    peers = lib.installed_peers(version_of) if args.peers else []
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
        missing = ", ".join(dist for dist, version in installed.items() if not version)
        print(f"  peers not installed, skipped: {missing} (make bench installs them)")
    print()

    report = {"versions": versions, "sizes": {}, "quality": {}, "tasks": {}}
    for size in args.sizes:
        report["sizes"][size] = measure_size(size, args, peers, failures)
    for key, title, what, build in known_item_tasks(args):
        found = known_item_task(title, what, build(), [*args.models, *peers], args.repeat)
        failures += [f"{title}, {label}: {error}" for label, error in found["failed"].items()]
        report["tasks"][key] = found
        print_known_item(found)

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
