# SPDX-License-Identifier: MIT
# Front door: each target installs the Debian packages it needs (scripts/install-deps
# groups), configures and builds.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
SANITIZE_DIR ?= build-sanitize
# ON: warnings in our own code are errors (.ci/run sets it).
QUILL_WERROR ?= OFF
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test test-sanitize bench bench-memory bench-batch fuzz screenshot format format-check clean

all: build

deps:
	@scripts/install-deps build

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUILL_WERROR=$(QUILL_WERROR) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/quillmere

# The tests are configured only where GoogleTest is installed, so this target
# installs the test group first; ctest fails when it finds no test.
test:
	@scripts/install-deps build test
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUILL_WERROR=$(QUILL_WERROR) > /dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j $(JOBS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of its own; the first finding fails the test that made it.
test-sanitize:
	@scripts/install-deps build test
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_SANITIZE=ON -DQUILL_WERROR=$(QUILL_WERROR) > /dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
		UBSAN_OPTIONS=print_stacktrace=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
		ctest --output-on-failure --no-tests=error -j $(JOBS)

bench:
	@scripts/install-deps build bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON > /dev/null
	@cmake --build build-bench -j $(JOBS) --target quill_bench
	QT_QPA_PLATFORM=offscreen ./build-bench/bench/quill_bench --benchmark_min_time=0.5

# Time and peak memory of whole runs beside libvips and Pillow (bench/README.md).
bench-memory:
	@scripts/install-deps build bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON > /dev/null
	@cmake --build build-bench -j $(JOBS) --target quillmere-cli quill_bench
	bench/memory-runs.sh build-bench

# A folder of 12 MP photos fitted to 1600 x 1600 beside libvips and ImageMagick (bench/README.md).
bench-batch:
	@scripts/install-deps build bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON > /dev/null
	@cmake --build build-bench -j $(JOBS) --target quillmere-cli
	bench/batch-runs.sh build-bench

fuzz:
	@scripts/install-deps build fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_FUZZ=ON > /dev/null
	@cmake --build build-fuzz -j $(JOBS) --target quill_fuzzers
	fuzz/run-all build-fuzz/fuzz $(FUZZ_SECONDS)

screenshot: build
	@scripts/install-deps screenshot
	scripts/screenshot $(BUILD_DIR)/quillmere docs/screenshot.png

# The C++ sources in the project's one style (.clang-format, Debian's clang-format 14).
FORMAT_SOURCES = $(shell git ls-files '*.cpp' '*.h')

format:
	@scripts/install-deps format
	@clang-format -i $(FORMAT_SOURCES)

format-check:
	@scripts/install-deps format
	@clang-format --dry-run --Werror $(FORMAT_SOURCES)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) build-bench build-fuzz
