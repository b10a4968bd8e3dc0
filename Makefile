# SPDX-License-Identifier: MIT
# Set-up and everyday commands over CMake.
#   make demo     build the program alone (Release), compress and restore a sample, show the figures
#   make test     build everything (tests, fuzz replays, examples, benchmarks) and run the tests
#   make bench    codec benchmarks and whole-run comparisons
#   make install  PREFIX=/usr/local
#   make package  the Debian package (shared libhuff, installed under /usr), in $(PACKAGE_BUILD)

BUILD ?= build
PACKAGE_BUILD ?= build-package
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build demo test bench install package clean format

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target huff
	@bash scripts/demo.sh $(BUILD)/huff

test: build
	cd $(BUILD) && ctest --output-on-failure -j2 -LE slow

bench: build
	@bash bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package:
	cmake -S . -B $(PACKAGE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_SHARED_LIBS=ON -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) --target package

format:
	clang-format -i lib/*.cpp lib/*.h programs/*.cpp programs/*.h include/huff/*.h tests/*.cpp tests/*.h

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD)
