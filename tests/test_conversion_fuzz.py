"""Conversions fuzzed with arguments whose methods change what is being converted."""

import json
import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "fuzz_conversions.py")


@pytest.mark.parametrize("first_seed", [0, 100_000])
def test_conversions_match_a_copy_as_you_read_model(first_seed):
    proc = subprocess.run([sys.executable, SCRIPT, str(first_seed), "400"], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, f"child died with code {proc.returncode}:\n{proc.stderr[-3000:]}"
    summary = json.loads(proc.stdout)
    assert summary["mismatched seeds"] == []
    # Every kind of conversion and mischief was exercised.
    assert {k for k in summary["tried"] if k.startswith("operation:")} >= {
        f"operation: {op}" for op in ("init", "get_scores", "get_topk_docs", "df", "tf", "dl", "freq")
    }
    assert sum(v for k, v in summary["tried"].items() if k.startswith("mischief:")) > 100
