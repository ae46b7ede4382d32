# Every workflow in one place; each target sets up what it needs on a fresh machine.
# CI builds once per compiler: `make test CXX=clang++ VENV=.venv-clang WERROR=ON`
# (a CXX given here reaches CMake through the environment).
PYTHON ?= python3.12
VENV   ?= .venv
WERROR ?= OFF
PY     := $(VENV)/bin/python
STAMP  := $(VENV)/.vantrel-installed
# The test group (pytest, hypothesis, Dask, ...) is only for the targets that run the suite:
# the demo needs the package alone.
TEST_STAMP := $(VENV)/.test-group-installed
# Each venv keeps its own CMake build tree, so two compilers never share one.
BUILD_SETTINGS := --config-settings=build-dir=build/$(notdir $(VENV)) \
    --config-settings=cmake.define.VANTREL_WERROR=$(WERROR)
# Real collections for the benchmarks, from the shared data folder beside the repository;
# `make bench DATA=/elsewhere` when they live elsewhere. Each one present is measured, and
# so is the long-document task the runner builds from the Python modules installed in $(VENV).
DATA       ?= $(abspath ../shared/data)
DEBIAN_DIR := $(DATA)/debian-descriptions
COLLECTION_ARGS := $(foreach c,debian cranfield cisi,$(if $(wildcard $(DATA)/$(c)*),--$(c) $(wildcard $(DATA)/$(c)*)))
BENCH_ARGS ?= --plot benchmarks/qps.png --long-task $(COLLECTION_ARGS)
SOURCES := $(shell find src python -name '*.cpp' -o -name '*.h' -o -name '*.py' -o -name '*.pyi') CMakeLists.txt \
           pyproject.toml vantrel.pyi

.PHONY: demo test bench asan lint clean

# The build tools that pip's isolated build would bring, CMake included: the installs below
# build without isolation, so that each venv keeps its CMake build tree between runs.
$(VENV)/bin/python:
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "pybind11>=3.0,<4" ninja "cmake>=3.20"

$(STAMP): $(VENV)/bin/python $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation $(BUILD_SETTINGS) .
	touch $@

$(TEST_STAMP): $(VENV)/bin/python pyproject.toml
	$(PY) -m pip install --quiet --group test
	touch $@

demo: $(STAMP)
	$(PY) examples/demo.py $(DEMO_ARGS)

test: $(STAMP) $(TEST_STAMP)
	$(PY) -m pytest $(PYTEST_ARGS)

bench: $(STAMP)
	$(PY) -m pip install --quiet --group bench
	$(PY) benchmarks/run.py $(BENCH_ARGS)
	if [ -d "$(DEBIAN_DIR)" ]; then $(PY) benchmarks/companion.py "$(DEBIAN_DIR)"; fi
	$(PY) benchmarks/long_queries.py
	$(PY) benchmarks/tokenizer.py $(COLLECTION_ARGS) --generated 100000
	$(PY) benchmarks/snapshots.py $(SNAPSHOT_BENCH_ARGS)
	$(PY) benchmarks/dask_scale.py $(DASK_BENCH_ARGS)

# AddressSanitizer/UBSan build of the extension, run over the whole suite.
asan: $(TEST_STAMP)
	$(PY) -m pip install --quiet --no-build-isolation . --config-settings=cmake.define.VANTREL_SANITIZE=ON \
	    --config-settings=build-dir=build/asan
	rm -f $(STAMP)
	ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	    $(PY) -m pytest $(PYTEST_ARGS)

# C++ through clang-format (.clang-format), Python through ruff (pyproject.toml).
lint: $(VENV)/bin/python
	$(PY) -m pip install --quiet --group lint
	$(VENV)/bin/clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')
	$(VENV)/bin/ruff check .
	$(VENV)/bin/ruff format --check .
	@# Layers: the core and the text splitting include neither Python nor the models; file io does not include the models.
	! grep -rn -e pybind11 -e '#include "io/' -e '#include "model/' src/index src/scoring src/text
	! grep -rn -e pybind11 src/model
	! grep -rn '#include "model/' src/io

clean:
	rm -rf $(VENV) build
