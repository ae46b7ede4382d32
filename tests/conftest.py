"""Hypothesis profiles and fixtures for the test suite; shared names live in helpers.py."""

import os

import pytest
from hypothesis import settings

# deadline None: the first example of a test pays for imports and warm-up.
settings.register_profile("vantrel", deadline=None, max_examples=60, print_blob=False)
settings.register_profile("vantrel-thorough", parent=settings.get_profile("vantrel"), max_examples=1000)
settings.load_profile(os.environ.get("VANTREL_HYPOTHESIS_PROFILE", "vantrel"))

WORKED_CORPUS = (("a", "b", "a"), ("b", "c"))


@pytest.fixture
def worked_corpus():
    return [list(doc) for doc in WORKED_CORPUS]
