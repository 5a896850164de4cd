# Front door: `make run` and `make test` install what is missing, configure and build.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test bench bench-memory bench-batch fuzz screenshot clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/quillmere

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON > /dev/null
	@cmake --build build-bench -j $(JOBS) --target quill_bench
	QT_QPA_PLATFORM=offscreen ./build-bench/bench/quill_bench --benchmark_min_time=0.5

# Time and peak memory of whole runs beside libvips and Pillow (bench/README.md).
bench-memory:
	@scripts/install-deps bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON > /dev/null
	@cmake --build build-bench -j $(JOBS) --target quillmere-cli quill_bench
	bench/memory-runs.sh build-bench

# A folder of 12 MP photos fitted to 1600 x 1600 beside libvips and ImageMagick (bench/README.md).
bench-batch:
	@scripts/install-deps bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON > /dev/null
	@cmake --build build-bench -j $(JOBS) --target quillmere-cli
	bench/batch-runs.sh build-bench

fuzz:
	@scripts/install-deps fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_FUZZ=ON > /dev/null
	@cmake --build build-fuzz -j $(JOBS) --target quill_fuzzers
	fuzz/run-all build-fuzz/fuzz $(FUZZ_SECONDS)

screenshot: build
	@scripts/install-deps screenshot
	scripts/screenshot $(BUILD_DIR)/quillmere docs/screenshot.png

clean:
	rm -rf $(BUILD_DIR) build-bench build-fuzz
