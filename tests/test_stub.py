"""The shipped type stubs agree with the compiled modules."""

import subprocess
import sys
from pathlib import Path


def test_stub_matches_module(tmp_path):
    allowlist = Path(__file__).with_name("stubtest-allowlist.txt")
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "vantrel", "vantrel_ext", "--allowlist", str(allowlist)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=600,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
