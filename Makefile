# SPDX-License-Identifier: MIT
# Set-up and everyday commands over CMake. `demo` and `test` first install
# the Debian packages they need and the machine lacks (scripts/setup.sh).
#   make demo     build the program alone (Release), compress and restore a sample, show the figures
#   make test     build everything (tests, fuzz replays, examples, benchmarks) and run the tests
#   make bench    codec benchmarks and whole-run comparisons; make plots draws doc/perf-*.png from their output
#   make install  PREFIX=/usr/local
#   make package  the Debian package (shared libhuff, installed under /usr), in $(PACKAGE_BUILD)
#   make web      the page (web/), the codec in WebAssembly, in $(WEB_BUILD)/site
#   make fuzz-campaign  SECONDS per target (default 3600) of every fuzz target, JOBS processes each,
#                 new inputs merged into fuzz/corpus, a table of the results (fuzz/README.md)
#   make python   the Python module, its codec built in, into a virtual environment of Debian's
#                 Python ($(PYTHON_ENV)); PYTHON_ENV=DIR chooses another

BUILD ?= build
PACKAGE_BUILD ?= build-package
WEB_BUILD ?= build-web
PREFIX ?= /usr/local
PYTHON ?= /usr/bin/python3
PYTHON_ENV ?= .venv
CMAKE_FLAGS ?=
CTEST_FLAGS ?= -j2 -LE slow
# The generator and the build type are chosen when a build folder is first
# configured. These are expanded when a recipe starts, after the set-up
# targets have run.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja"))
first_time = $(if $(wildcard $(1)/CMakeCache.txt),,$(call generator,$(1)) -DCMAKE_BUILD_TYPE=Release)
# Compiles are cached across build folders and configurations when ccache is there.
LAUNCHER = $(shell command -v ccache >/dev/null 2>&1 && \
  echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache")
# Paths inside the source tree are hashed relative to it, so that build folders
# and clones share the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true
CONFIGURE = cmake -S . -B $(BUILD) $(call first_time,$(BUILD)) $(LAUNCHER) $(CMAKE_FLAGS)

.PHONY: all build setup-build setup-test setup-web demo test bench plots install package web python fuzz-campaign clean format

all: build

$(BUILD)/CMakeCache.txt:
	$(CONFIGURE)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

setup-build:
	@bash scripts/setup.sh build

setup-test:
	@bash scripts/setup.sh test

setup-web:
	@bash scripts/setup.sh web

demo: setup-build
	@[ -e $(BUILD)/CMakeCache.txt ] || $(CONFIGURE)
	cmake --build $(BUILD) --target huff
	@bash scripts/demo.sh $(BUILD)/huff

# Configured again, so that packages installed since are found. Every suite
# the build declares must exist, and ctest must find tests to run.
test: setup-test
	@rm -f $(BUILD)/test-suites.txt
	$(CONFIGURE) -DHUFF_TESTS=ON
	cmake --build $(BUILD)
	@bash scripts/check-suites.sh $(BUILD)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error $(CTEST_FLAGS)

bench: build
	@bash bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package:
	cmake -S . -B $(PACKAGE_BUILD) $(call generator,$(PACKAGE_BUILD)) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_SHARED_LIBS=ON -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) --target package

# The page: serve $(WEB_BUILD)/site from any static host, or
# python3 -m http.server -d $(WEB_BUILD)/site 8000 and open http://localhost:8000/.
web: setup-web
	@bash web/build.sh $(WEB_BUILD)
# Debian's Python is managed by apt (PEP 668): the module goes into a virtual
# environment that sees its setuptools and wheel, and nothing comes from a
# package index.
python:
	@bash scripts/setup.sh python
	[ -x $(PYTHON_ENV)/bin/python ] || $(PYTHON) -m venv --system-site-packages $(PYTHON_ENV)
	$(PYTHON_ENV)/bin/python -m pip install --no-build-isolation --no-index ./python
	@echo "done: $(PYTHON_ENV)/bin/python -c 'import huff' (or . $(PYTHON_ENV)/bin/activate first)"

# Fuzzing time per target in seconds, processes per target, the targets.
SECONDS ?= 3600
JOBS ?= 1
FUZZ_TARGETS ?=
fuzz-campaign:
	SECONDS_PER_TARGET=$(SECONDS) JOBS=$(JOBS) bash fuzz/campaign.sh $(FUZZ_TARGETS)

format:
	clang-format -i lib/*.cpp lib/*.h programs/*.cpp programs/*.h include/huff/*.h tests/*.cpp tests/*.h fuzz/*.cpp fuzz/*.h \
	  python/src/*.cpp

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) $(WEB_BUILD)

# The plots of doc/performance.md, from recorded `make bench` output.
BENCH_OUTPUT ?= doc/bench/results.md
plots:
	bench/plot.py $(BENCH_OUTPUT) doc
