"""Quick start: search the docstrings of Python's standard library with BM25.

    python examples/demo.py                          # the standard library's docstrings
    python examples/demo.py --query "read a csv file"
    python examples/demo.py DIR --query "..."        # the text files under DIR instead

Every module, class, function and method with a docstring is one document, named
by its qualified name; vantrel takes the corpus already split into tokens.
"""

import argparse
import importlib
import inspect
import os
import sys
import tempfile
import time
import warnings

import vantrel
import vantrel_ext

EXAMPLES = ["parse json string", "sort a list in place", "open a compressed file", "current date and time in utc"]

# Imports that open windows or browsers, print, touch the terminal or only work
# on another platform.
SKIP = {
    "antigravity",
    "this",
    "idlelib",
    "tkinter",
    "turtle",
    "turtledemo",
    "test",
    "lib2to3",
    "pydoc_data",
    "readline",
    "curses",
    "msilib",
    "msvcrt",
    "nt",
    "winreg",
    "winsound",
    "sre_compile",
    "sre_constants",
    "sre_parse",
}

# Modules whose contents people reach under another name (os.stat, not posix.stat).
BEHIND = {"posix", "posixpath", "genericpath", "pyexpat"}

# Exactly re.findall(r"[a-z0-9]+", text.lower()) of each text, split in C++ on every core.
TOKENIZER = vantrel_ext.Tokenizer("ascii")


def _public(name):
    parts = name.split(".")
    return parts[0] not in SKIP and not any(p.startswith("_") for p in parts)


def stdlib_docs():
    """[(qualified name, docstring)] for the importable standard library."""
    with warnings.catch_warnings():  # deprecated modules warn on import and on access
        warnings.simplefilter("ignore")
        return _gather()


def _gather():
    for name in sorted(sys.stdlib_module_names):
        if _public(name):
            try:
                importlib.import_module(name)
            except Exception:  # noqa: BLE001 - missing or platform-only modules
                pass
    # Submodules that the imports above loaded (json.decoder, os.path, ...) count too.
    modules = sorted(
        (n, m)
        for n, m in list(sys.modules.items())
        if m is not None and _public(n) and n.split(".")[0] in sys.stdlib_module_names
    )

    # An object re-exported by several modules is named after the one that defines it.
    best = {}  # id -> (rank, name, doc, obj); obj keeps the id from being reused

    def offer(obj, name, rank):
        doc = getattr(obj, "__doc__", None)
        if not isinstance(doc, str) or not doc.strip():
            return
        known = best.get(id(obj))
        if known is None or rank < known[0]:
            best[id(obj)] = (rank, name.removeprefix("builtins."), inspect.cleandoc(doc), obj)

    seen_modules = set()
    for mod_name, mod in modules:
        if id(mod) in seen_modules:  # os.path is posixpath
            continue
        seen_modules.add(id(mod))
        offer(mod, mod_name, 0)
        for attr, obj in sorted(vars(mod).items()):
            if attr.startswith("_") or not (inspect.isclass(obj) or inspect.isroutine(obj)):
                continue
            rank = 0 if getattr(obj, "__module__", None) == mod_name else 1
            if mod_name in BEHIND:
                rank = 2
            offer(obj, f"{mod_name}.{attr}", rank)
            if inspect.isclass(obj):
                for meth_name, meth in vars(obj).items():
                    meth = getattr(meth, "__func__", meth)  # classmethod, staticmethod
                    if not meth_name.startswith("_") and inspect.isroutine(meth):
                        offer(meth, f"{mod_name}.{attr}.{meth_name}", rank)
    return sorted((name, doc) for _, name, doc, _ in best.values())


def folder_docs(folder):
    """([(relative path, text)] for the UTF-8 text files under folder, [(relative path, why it was skipped)])."""
    docs, skipped = [], []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for fname in sorted(files):
            path = os.path.join(root, fname)
            name = os.path.relpath(path, folder)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                skipped.append((name, f"cannot be read ({e.strerror})"))
                continue
            if b"\0" in data[:8192]:
                skipped.append((name, "binary (a NUL byte in its first 8 KiB)"))
                continue
            try:
                docs.append((name, data.decode("utf-8")))
            except UnicodeDecodeError as e:
                skipped.append((name, f"not UTF-8 (byte 0x{data[e.start]:02x} at offset {e.start})"))
    return docs, skipped


def gather_folder(folder):
    """folder_docs(folder), saying what was skipped; exits when there is nothing to index."""
    if not os.path.isdir(folder):
        sys.exit(f"{folder}: no such folder")
    docs, skipped = folder_docs(folder)
    for name, why in skipped:
        print(f"Skipped {name}: {why}")
    if not docs:
        sys.exit(f"no UTF-8 text files under {folder}")
    return docs


def first_line(text, width=64):
    line = next((s.strip() for s in text.splitlines() if s.strip()), "")
    return line if len(line) <= width else line[: width - 3] + "..."


def search(model, names, texts, queries, qtokens, n):
    scores, indices = model.get_topk(qtokens, n)
    for query, row_scores, row_indices in zip(queries, scores, indices):
        print(f'\n"{query}"')
        hits = [(score, i) for score, i in zip(row_scores, row_indices) if score > 0]  # 0: no query term occurs
        for score, i in hits:
            print(f"  {score:6.2f}  {names[i]:42} {first_line(texts[i])}")
        if not hits:
            print("  nothing matched")


def main():
    parser = argparse.ArgumentParser(description="Search docstrings or text files with BM25.")
    parser.add_argument("folder", nargs="?", help="index the text files under this folder instead")
    parser.add_argument("--query", action="append", help="a query (may be repeated)")
    parser.add_argument("-n", type=int, default=5, help="results per query (default 5)")
    args = parser.parse_args()

    start = time.perf_counter()
    pairs = gather_folder(args.folder) if args.folder else stdlib_docs()
    names = [name for name, _ in pairs]
    texts = [text for _, text in pairs]
    # A docstring's name is part of its document: "json.loads" gives json, loads.
    documents = [text if args.folder else f"{name} {text}" for name, text in pairs]
    gathered = time.perf_counter()

    # Raw text straight to a model: the same model as BM25().set_model(TOKENIZER(documents)).
    model = vantrel_ext.build(vantrel.BM25, documents, TOKENIZER)  # k=1.5, b=0.75
    built = time.perf_counter()

    source = args.folder or f"the Python {sys.version.split()[0]} standard library"
    print(f"Indexed {model.doc_n:,} documents from {source}")
    print(f"  gathering {gathered - start:.1f} s, tokenising and building BM25 {built - gathered:.2f} s")
    df, idf = model.df, model.idf
    print(f"  {sum(model.dl):,} tokens, {len(df):,} distinct terms, average length {model.avgdl:.1f} tokens")
    print("  most frequent terms (documents containing them, idf):")
    common = sorted(df.items(), key=lambda kv: (-kv[1], kv[0]))[:8]
    print("    " + ", ".join(f"{t} ({int(d):,}, {idf[t]:.2f})" for t, d in common))

    queries = args.query or ([] if args.folder else EXAMPLES)
    if not queries:
        print('\nGive one or more --query "..." to search these documents.')
        return
    n = min(args.n, model.doc_n)  # get_topk refuses an n above the document count
    qtokens = TOKENIZER(queries)
    search(model, names, texts, queries, qtokens, n)

    # Two ways to keep the model. A model file holds a weight for every (term,
    # document) pair, so it grows as terms x documents: hundreds of MiB here. A
    # snapshot holds the model as it is in memory, compressed: a few MiB.
    answers = model.get_topk(qtokens, n)
    print()
    with tempfile.TemporaryDirectory() as tmp:
        same = keep(
            model,
            qtokens,
            n,
            answers,
            "model file",
            os.path.join(tmp, "model.pkl"),
            lambda m, path: m.save_model(path),
            load_model_file,
        )
        same &= keep(
            model,
            qtokens,
            n,
            answers,
            "snapshot",
            os.path.join(tmp, "model.snapshot"),
            vantrel_ext.save,
            vantrel_ext.load,
        )
    if not same:
        sys.exit(1)


def load_model_file(path):
    model = vantrel.BM25()
    model.load_model(path)
    return model


def keep(model, qtokens, n, answers, kind, path, save, load):
    """Saves the model one way, loads it back and checks its answers; True when they are the same."""
    began = time.perf_counter()
    save(model, path)
    saved = time.perf_counter()
    size = os.path.getsize(path)
    again = load(path)
    loaded = time.perf_counter()
    same = again.get_topk(qtokens, n) == answers
    shown = f"{size / 2**20:,.1f} MiB" if size >= 2**20 else f"{size / 2**10:,.1f} KiB"
    print(
        f"Kept as a {kind}: {shown}, saved in {saved - began:.2f} s, loaded in {loaded - saved:.2f} s: "
        f"{'the same answers' if same else 'DIFFERENT answers'}."
    )
    return same


if __name__ == "__main__":
    main()
