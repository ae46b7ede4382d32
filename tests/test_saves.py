"""Saves write exactly the file that open(path, "wb") would, atomically and durably."""

import errno
import os
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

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


def save_while_the_folder_is_renamed(folders, rounds):
    """save_model into each of two names of one folder while a thread swaps them; the errnos of failed saves."""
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
    failures = set()
    try:
        for _ in range(rounds):
            for folder in folders:
                try:
                    model.save_model(str(folder / "m.pkl"))
                except OSError as e:
                    failures.add(e.errno)
    finally:
        stop.set()
        mover.join(60)
    assert not mover.is_alive(), "the renaming thread did not stop within 60 s"
    return failures


def test_folder_renamed_during_saves_keeps_no_temporary_files(tmp_path):
    folders = [tmp_path / "a", tmp_path / "b"]
    folders[0].mkdir()
    assert save_while_the_folder_is_renamed(folders, 25) <= {errno.ENOENT}
    (folder,) = [f for f in folders if f.exists()]
    assert set(os.listdir(folder)) <= {"m.pkl"}


def test_failed_saves_of_new_files_leave_nothing_while_the_folder_is_renamed(tmp_path):
    # Every save fails at the file-size limit, each on a file it created: that
    # file is removed by its name in the folder it was made in, wherever the folder has moved.
    folders = [tmp_path / "a", tmp_path / "b"]
    folders[0].mkdir()
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, limit[1]))
    try:
        failures = save_while_the_folder_is_renamed(folders, 100)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limit)
    assert errno.EFBIG in failures
    (folder,) = [f for f in folders if f.exists()]
    assert os.listdir(folder) == []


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


# ---- faults during a save ----


# Saves a large file with the writer named sys.argv[2] at sys.argv[1], under a
# file-size limit of sys.argv[3] bytes (0: none); prints "saved" or the errno.
SAVE_LARGE = """
import resource, sys, vantrel, vantrel_ext
path, writer, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
model = vantrel.BM25()
model.set_model([[f"t{i}" for i in range(200)]] * 30)
if limit:
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
try:
    if writer == "save_corpus":
        vantrel.Base().save_corpus(path, [f"text {i}" for i in range(2000)])
    else:
        vantrel_ext.save(model, path)
    print("saved")
except OSError as e:
    print(e.errno)
"""


def save_large(path, writer, limit=0, prefix=()):
    proc = subprocess.run(
        [*prefix, sys.executable, "-c", SAVE_LARGE, path, writer, str(limit)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.strip()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def with_second_link(path):
    os.link(path, path + ".link")
    return [path, path + ".link"]


def in_read_only_folder(path):
    os.chmod(os.path.dirname(path), 0o555)
    return [path]


# How the earlier file comes to be rewritten in place: name -> set-up returning every name of it
IN_PLACE = {"second link": with_second_link, "read-only folder": in_read_only_folder}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("case", IN_PLACE)
@pytest.mark.skipif(bool(UNPRIVILEGED) and shutil.which("setpriv") is None, reason="needs setpriv as root")
def test_save_beyond_the_file_size_limit_leaves_the_earlier_file_whole(case, writer, tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    path = str(folder / "m.bin")
    save(path, ["old"])
    earlier = read_bytes(path)
    names = IN_PLACE[case](path)
    try:
        # Room for more than the earlier file, which a rewrite must not empty
        # first, and for less than the new one.
        outcome = save_large(path, writer, len(earlier) + 64, UNPRIVILEGED)
    finally:
        folder.chmod(0o755)
    assert outcome == str(errno.EFBIG)
    for name in names:
        assert read_bytes(name) == earlier, name
    assert sorted(os.listdir(folder)) == sorted(os.path.basename(n) for n in names)


@pytest.fixture
def tiny_file_system(tmp_path):
    """A 64 KiB file system of its own, mounted for the test."""
    mount = tmp_path / "tiny"
    mount.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting a small file system needs root and mount")
    proc = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount)], capture_output=True, text=True, timeout=30
    )
    if proc.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {proc.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], capture_output=True, timeout=30, check=True)


@pytest.mark.parametrize("writer", WRITERS)
def test_save_on_a_full_disk_leaves_every_name_of_the_earlier_file_whole(writer, tiny_file_system):
    path = str(tiny_file_system / "m.bin")
    save(path, ["old"])
    earlier = read_bytes(path)
    names = with_second_link(path)
    filler = tiny_file_system / "filler"
    with pytest.raises(OSError) as full, open(filler, "wb", buffering=0) as f:
        while True:
            f.write(b"\0" * 512)
    assert full.value.errno == errno.ENOSPC
    assert save_large(path, writer) == str(errno.ENOSPC)
    for name in names:
        assert read_bytes(name) == earlier, name
    filler.unlink()  # with room again, the same save goes through under every name
    assert save_large(path, writer) == "saved"
    assert read_bytes(names[0]) == read_bytes(names[1]) != earlier


# ---- saves to a FIFO ----

FIFO_SAVE = """
import os, signal, sys, threading, time, vantrel, vantrel_ext
fifo, writer, how = sys.argv[1], sys.argv[2], sys.argv[3]
model = vantrel.BM25()
model.set_model([["x"]])

def save():
    if writer == "save_corpus":
        vantrel.Base().save_corpus(fifo, ["x"])
    else:
        vantrel_ext.save(model, fifo)

if how == "alarm":
    def on_alarm(signum, frame):
        raise TimeoutError("the alarm rang")
    signal.signal(signal.SIGALRM, on_alarm)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        save()
    except TimeoutError:
        print("interrupted")
elif how == "ctrl-c":
    print("waiting", flush=True)
    try:
        save()
    except KeyboardInterrupt:
        print("interrupted")
else:  # read by a thread of this process, which must run while the save waits for it
    got = []
    def read():
        time.sleep(0.2)
        with open(fifo, "rb") as f:
            got.append(f.read())
    reader = threading.Thread(target=read)
    reader.start()
    save()
    reader.join(30)
    assert not reader.is_alive(), "the reading thread did not finish"
    print(len(got[0]) > 0)
"""


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize(("how", "expected"), [("alarm", "interrupted"), ("ctrl-c", "interrupted"), ("thread", "True")])
def test_save_to_a_fifo_can_be_interrupted_and_never_waits_for_its_own_process(how, expected, writer, tmp_path):
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    proc = subprocess.Popen(
        [sys.executable, "-c", FIFO_SAVE, fifo, writer, how], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        if how == "ctrl-c":
            started, _, _ = select.select([proc.stdout], [], [], 120)
            assert started, "the child did not reach its save within 120 s"
            assert proc.stdout.readline().strip() == "waiting"
            time.sleep(0.3)  # into the blocking open
            proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate(timeout=30)
        pytest.fail(f"the save to a FIFO ({how}) did not return within 120 s")
    assert proc.returncode == 0, err
    assert out.split()[-1] == expected
