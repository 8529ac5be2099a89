# The two commands of the README: `make run` and `make test`.
JOBS    ?= $(shell nproc)
# Fuzz targets one to two processors each (the bzip2 target decodes on two threads), so that
# each runs at its own speed.
FUZZ_JOBS ?= $(shell n=$$(( $(JOBS) / 2 )); echo $$(( n > 0 ? n : 1 )))
BUILD   ?= build
ASAN    ?= build-asan
BENCH   ?= build-bench
FUZZ    ?= build-fuzz
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan build-fuzz test test-main test-asan test-fuzz run bench clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIMBRA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVIMBRA_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ) -j $(JOBS)

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Leak detection is on: a leak in the project's code fails the run. The suppression file names
# only libraries outside the project.
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt:print_suppressions=0 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# Each target's inputs a second are told at the end.
test-fuzz: build-fuzz
	rm -f $(FUZZ)/tests/fuzz/*.rate
	ctest --test-dir $(FUZZ) --output-on-failure -j $(FUZZ_JOBS) -L fuzz
	@cat $(FUZZ)/tests/fuzz/*.rate

test: test-main test-asan test-fuzz

run: build
	@tools/run-editor.sh $(BUILD)

# Benchmarks measure the optimised program.
bench: deps
	cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH) -j $(JOBS)
	@tools/run-bench.sh $(BENCH)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(BENCH)
