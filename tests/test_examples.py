"""The examples a newcomer runs first: the README's python blocks and the demo's folder form."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```$", re.DOTALL | re.MULTILINE)


def readme_program(text):
    """The python blocks of text, each on its own lines and every other line blank,
    so that a traceback's line number is the README's."""
    lines = [""] * (text.count("\n") + 1)
    for block in PYTHON_BLOCK.finditer(text):
        first = text.count("\n", 0, block.start(1))
        for offset, line in enumerate(block.group(1).splitlines()):
            lines[first + offset] = line
    return "\n".join(lines)


def test_readme_python_blocks_run_in_order(tmp_path):
    program = readme_program(README.read_text(encoding="utf-8"))
    assert "vantrel_ext.search(" in program and "sharded.build(" in program  # the blocks were found
    # As -c, with no script for the Dask block's worker processes to import and
    # run again. Files the blocks save land in tmp_path.
    run = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, f"a README block failed (<string> lines are README.md lines):\n{run.stderr[-3000:]}"
    # The results the Dask block's comments promise, from the sharded model.
    assert "[[2, 0]]" in run.stdout and "[['A lazy dog sleeps all day']]" in run.stdout, run.stdout


FOLDER = {
    "fox.txt": b"The quick brown fox jumps over the lazy dog",
    "menu.txt": "caf\u00e9 au lait".encode("latin-1"),
    "image.bin": b"\x89PNG\0\0fox",
}
# (files under the folder, or None for a folder that does not exist; queries; exit code; lines the output holds)
DEMO_CASES = {
    "skipped files and a query without hits": (
        FOLDER,
        ["fox", "zebra"],
        0,
        [
            "Skipped image.bin: binary (a NUL byte in its first 8 KiB)",
            "Skipped menu.txt: not UTF-8 (byte 0xe9 at offset 3)",
            "Indexed 1 documents from",
            '"zebra"',
            "  nothing matched",
        ],
    ),
    "nothing left to index": (
        {"menu.txt": FOLDER["menu.txt"]},
        ["fox"],
        1,
        ["Skipped menu.txt: not UTF-8 (byte 0xe9 at offset 3)", "no UTF-8 text files under"],
    ),
    "a folder that does not exist": (None, ["fox"], 1, ["no such folder"]),
}


@pytest.mark.parametrize(("files", "queries", "code", "lines"), DEMO_CASES.values(), ids=DEMO_CASES)
def test_demo_says_what_it_skipped_and_found(tmp_path, files, queries, code, lines):
    folder = tmp_path / "docs"
    if files is not None:
        folder.mkdir()
        for name, data in files.items():
            (folder / name).write_bytes(data)
    query_args = [arg for query in queries for arg in ("--query", query)]
    run = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "demo.py"), str(folder), *query_args],
        capture_output=True,
        text=True,
        timeout=300,
    )
    output = run.stdout + run.stderr
    assert run.returncode == code, output
    missing = [line for line in lines if line not in output]
    assert not missing, output
