"""The companion package works on the very objects of the vantrel module."""

import pytest

import oracle
import vantrel
import vantrel_ext
from helpers import MODEL_NAMES, assert_same_bits

CORPUS = [["a", "b", "a"], ["b", "c"], ["c", "d", "d", "e"], []]


def built(name):
    model = getattr(vantrel, name)()
    if name == "Base":
        model.init(CORPUS)
        model.set_idf()
    else:
        model.set_model(CORPUS)
    return model


class Subclassed(vantrel.BM25):
    pass


@pytest.mark.parametrize("name", ("Base",) + MODEL_NAMES)
def test_search_reaches_the_core_object(name):
    model, twin = built(name), built(name)
    queries = [["b", "e"], ["c", "zz"], []]
    # "e" lacks an idf once removed, so a search must insert it into this very object.
    model.idf = {t: v for t, v in model.idf.items() if t != "e"}
    twin.idf = {t: v for t, v in twin.idf.items() if t != "e"}
    assert_same_bits(vantrel_ext.search(model, queries, n=3), twin.get_topk(queries, n=3))
    assert_same_bits(model.idf, twin.idf)


def test_search_takes_python_subclasses():
    model = Subclassed()
    model.set_model(CORPUS)
    assert_same_bits(vantrel_ext.search(model, [["d"]], n=2), model.get_topk([["d"]], n=2))


@pytest.mark.parametrize("not_a_model", [None, "BM25", vantrel.BM25, oracle.BM25()], ids=repr)
def test_search_refuses_other_objects(not_a_model):
    with pytest.raises(TypeError):
        vantrel_ext.search(not_a_model, [["a"]])
