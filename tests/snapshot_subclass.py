"""Registered subclasses that pickled models must find again by import, one per way of keeping Python state."""

import threading

import vantrel
import vantrel_ext


@vantrel_ext.register_subclass
class Labelled(vantrel.BM25):
    """State in its __dict__."""

    def __init__(self, label):
        super().__init__()
        self.label = label
        self.tags = ["a", "b"]


@vantrel_ext.register_subclass
class Slotted(vantrel.BM25):
    """State in slots, one of them never set, and no __dict__."""

    __slots__ = ("label", "tags", "unset")

    def __init__(self, label):
        super().__init__()
        self.label = label
        self.tags = ["a", "b"]


@vantrel_ext.register_subclass
class SlottedWithDict(Slotted):
    """State in inherited slots and in a __dict__."""

    def __init__(self, label):
        super().__init__(label)
        self.weights = {"a": [0.5]}


@vantrel_ext.register_subclass
class Guarded(vantrel.BM25T):
    """Leaves its lock, which no pickle can hold, out of its state, and makes a new one when restored."""

    def __init__(self, label):
        super().__init__()
        self.label = label
        self.tags = ["a", "b"]
        self.lock = threading.Lock()

    def __getstate__(self):
        return (self.label, self.tags)

    def __setstate__(self, state):
        self.label, self.tags = state
        self.lock = threading.Lock()
