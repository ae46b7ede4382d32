"""Saves write exactly the file that open(path, "wb") would, atomically and durably."""

import os
import shutil
import stat
import subprocess
import sys
import threading

import pytest

import vantrel
import vantrel_ext


def save(path, texts=("new",)):
    vantrel.Base().save_corpus(path, list(texts))


def save_snapshot(path):
    model = vantrel.BM25()
    model.set_model([["new"]])
    vantrel_ext.save(model, path)


def holds_new_snapshot(path):
    return vantrel_ext.load(path).dl == [1]


# Every atomic save goes through one writer: each of them is tested against open().
# name: (save, whether the file holds what it saved, a child process's script saving at sys.argv[1])
WRITERS = {
    "save_corpus": (
        save,
        lambda path: vantrel.Base().load_corpus(path) == ["new"],
        "import sys, vantrel; vantrel.Base().save_corpus(sys.argv[1], ['new'])",
    ),
    "vantrel_ext.save": (
        save_snapshot,
        holds_new_snapshot,
        "import sys, vantrel, vantrel_ext as x; m = vantrel.BM25(); m.set_model([['new']]); x.save(m, sys.argv[1])",
    ),
}


def tree(root):
    """Every entry under root: kind, link target, and the bytes of regular files."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[rel] = ("dir",)
            else:
                out[rel] = ("file", os.stat(path).st_nlink)
    return out


def outcome(action, root, path):
    cwd = os.getcwd()
    os.chdir(root)
    try:
        action(path)
        return None
    except OSError as e:
        return type(e)
    finally:
        os.chdir(cwd)


def open_for_writing(path):
    with open(path, "wb"):
        pass


def existing(root):
    with open(os.path.join(root, "model.pkl"), "wb") as f:
        f.write(b"old")


def looping(root):
    os.symlink("b", os.path.join(root, "a"))
    os.symlink("a", os.path.join(root, "b"))


def dangling(root):
    os.symlink("target.pkl", os.path.join(root, "link.pkl"))


def folder(root):
    os.mkdir(os.path.join(root, "dir"))


# path (relative to a fresh folder), set-up of that folder
PATHS = [
    ("model.pkl", existing),
    ("model.pkl/", existing),
    ("model.pkl/.", existing),
    ("new/", None),
    ("missing/../m.pkl", None),
    ("a", looping),
    ("", None),
    ("link.pkl", dangling),
    ("dir", folder),
    ("dir/", folder),
    ("no-such-dir/m.pkl", None),
    ("fresh.pkl", None),
]


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize(("path", "setup"), PATHS, ids=[repr(p) for p, _ in PATHS])
def test_save_succeeds_or_fails_where_open_does(path, setup, writer, tmp_path):
    write, holds_new, _ = WRITERS[writer]
    by_open, by_save = tmp_path / "open", tmp_path / "save"
    for root in (by_open, by_save):
        root.mkdir()
        if setup:
            setup(str(root))
    expected = outcome(open_for_writing, by_open, path)
    got = outcome(write, by_save, path)
    assert got is expected
    # The same names, kinds and links: only the written bytes differ.
    assert tree(by_save) == tree(by_open)
    if expected is None:
        assert holds_new(str(by_save / path))


def test_hard_links_all_see_the_new_contents(tmp_path):
    first, second = tmp_path / "first.pkl", tmp_path / "second.pkl"
    save(str(first), ["old"])
    os.link(first, second)
    inode = first.stat().st_ino
    save(str(second))
    for path in (first, second):
        assert vantrel.Base().load_corpus(str(path)) == ["new"]
        assert path.stat().st_ino == inode
    assert sorted(os.listdir(tmp_path)) == ["first.pkl", "second.pkl"]


@pytest.mark.parametrize("length", [238, 247, 255])
def test_long_file_names(length, tmp_path):
    name = ("é" * length)[: length // 2] + "x" * (length % 2)
    assert len(name.encode()) == length
    path = str(tmp_path / name)
    save(path, ["old"])
    save(path)
    assert vantrel.Base().load_corpus(path) == ["new"]
    assert os.listdir(tmp_path) == [name]


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file away needs root")
def test_replaced_file_keeps_its_owner(tmp_path):
    path = tmp_path / "theirs.pkl"
    save(str(path), ["old"])
    os.chown(path, 65534, 65534)
    path.chmod(0o640)
    save(str(path))
    info = path.stat()
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (65534, 65534, 0o640)
    assert vantrel.Base().load_corpus(str(path)) == ["new"]


# root may create files anywhere: its child gives up the capabilities that let it.
UNPRIVILEGED = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner"] if os.geteuid() == 0 else []


@pytest.mark.skipif(bool(UNPRIVILEGED) and shutil.which("setpriv") is None, reason="needs setpriv as root")
def test_writable_file_in_a_read_only_folder_is_written_in_place(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir()
    path = str(locked / "m.pkl")
    save(path, ["old"])
    os.chmod(path, 0o666)
    locked.chmod(0o555)
    child = "import sys, vantrel; vantrel.Base().save_corpus(sys.argv[1], ['new'])"
    try:
        proc = subprocess.run(
            [*UNPRIVILEGED, sys.executable, "-c", child, path], capture_output=True, text=True, timeout=120
        )
    finally:
        locked.chmod(0o755)
    assert proc.returncode == 0, proc.stderr
    assert vantrel.Base().load_corpus(path) == ["new"]
    assert os.listdir(locked) == ["m.pkl"]


def test_folder_renamed_during_saves_keeps_no_temporary_files(tmp_path):
    folders = [tmp_path / "a", tmp_path / "b"]
    folders[0].mkdir()
    model = vantrel.BM25()
    model.set_model([[f"t{i % 7}", f"u{i % 5}"] for i in range(3000)])
    stop = threading.Event()

    def rename_back_and_forth():
        while not stop.is_set():
            for src, dst in (folders, folders[::-1]):
                try:
                    os.rename(src, dst)
                except FileNotFoundError:
                    pass

    mover = threading.Thread(target=rename_back_and_forth)
    mover.start()
    try:
        for _ in range(25):
            for folder in folders:
                try:
                    model.save_model(str(folder / "m.pkl"))
                except FileNotFoundError:
                    pass
    finally:
        stop.set()
        mover.join(60)
        assert not mover.is_alive(), "the renaming thread did not stop within 60 s"
    (folder,) = [f for f in folders if f.exists()]
    assert set(os.listdir(folder)) <= {"m.pkl"}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_temporary_file_reaches_the_disk_before_the_rename(writer, tmp_path):
    _, holds_new, child = WRITERS[writer]
    path = tmp_path / "m.pkl"
    save(str(path), ["old"])
    log = tmp_path / "calls.log"
    proc = subprocess.run(
        [
            "strace",
            "-f",
            "-o",
            str(log),
            "-e",
            "trace=fsync,fdatasync,rename,renameat,renameat2",
            sys.executable,
            "-c",
            child,
            str(path),
        ],
        capture_output=True,
        text=True,
        timeout=300,
    )
    if proc.returncode != 0 and "ptrace" in proc.stderr:
        pytest.skip("ptrace is not permitted here")
    assert proc.returncode == 0, proc.stderr
    calls = [line.split(None, 1)[1].split("(")[0] for line in log.read_text().splitlines() if "(" in line]
    calls = [c for c in calls if c in ("fsync", "fdatasync", "rename", "renameat", "renameat2")]
    renames = [i for i, c in enumerate(calls) if c.startswith("rename")]
    assert len(renames) == 1, calls
    assert any(c in ("fsync", "fdatasync") for c in calls[: renames[0]]), calls  # the new file
    assert any(c in ("fsync", "fdatasync") for c in calls[renames[0] + 1 :]), calls  # the folder
    assert holds_new(str(path))
