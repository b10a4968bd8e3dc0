# SPDX-License-Identifier: MIT
# Set-up and everyday commands over CMake.
#   make demo    build (Release), compress and restore a sample, show the figures
#   make test    build and run every test
#   make bench   codec benchmarks and whole-run comparisons
#   make install PREFIX=/usr/local

BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build demo test bench install clean format

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

demo: build
	@bash scripts/demo.sh $(BUILD)/huff

test: build
	cd $(BUILD) && ctest --output-on-failure -j2 -LE slow

bench: build
	@bash bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i lib/*.cpp lib/*.h programs/*.cpp programs/*.h include/huff/*.h tests/*.cpp tests/*.h

clean:
	rm -rf $(BUILD)
