"""A registered subclass that pickled models must find again by import."""

import vantrel
import vantrel_ext


@vantrel_ext.register_subclass
class Labelled(vantrel.BM25):
    def __init__(self, label):
        super().__init__()
        self.label = label
        self.tags = ["a", "b"]
