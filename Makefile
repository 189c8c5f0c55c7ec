# The two commands a new machine needs: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
BENCH_FOLDER ?= /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
JOBS       ?= 2
PREFIX     ?= /usr/local

.PHONY: all deps build run test bench fuzz install screenshot clean

all: build

deps:
	bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j$(JOBS)

# Starts the window in the folder make was called from.
run: build
	$(BUILD)/gui/torvane

# Every test of the normal build, then the core's tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and those with threads (the
# scan's readers, the opener's reaper, the window's scan) under ThreadSanitizer.
# LibreOffice and Gnumeric are required here: without them the clients test fails.
test: build
	TORVANE_REQUIRE_CLIENTS=1 ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVANE_GUI=OFF -DTORVANE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	TORVANE_REQUIRE_CLIENTS=1 ctest --test-dir $(ASAN_BUILD) -j$(JOBS) --output-on-failure
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_GUI=ON -DTORVANE_TSAN=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target core_tests torvane-scan window_test
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/gui/tsan_qt.supp" ctest --test-dir $(TSAN_BUILD) -j$(JOBS) --output-on-failure -R '^((ScanEngine|RunScan|ScanRun|ScanTree|ExportRows|OpenExport|OpenExports|StartOpener|InspectFileAt)\..*|cli|gui\.window_test)$$'


bench: deps
	bash scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANE_TESTS=OFF -DTORVANE_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	$(BENCH_BUILD)/bench/inspect_bench $(BENCH_FOLDER)
	$(BENCH_BUILD)/bench/scale_bench $(BENCH_FOLDER)
	$(BENCH_BUILD)/bench/hostile_bench
	python3 bench/scan_bench.py $(BENCH_BUILD) $(BENCH_FOLDER)
	QT_QPA_PLATFORM=offscreen $(BENCH_BUILD)/bench/window_vs_cli $(BENCH_FOLDER)
	QT_QPA_PLATFORM=offscreen $(BENCH_BUILD)/bench/window_vs_cli $(BENCH_BUILD)/corpus/warm

# Inputs up to 1 MiB, where real images keep their version resources; seeds are
# the tests' images and, where Wine is installed, up to 150 of its libraries of
# at most 1 MiB per folder.
FUZZ_MAX_LEN ?= 1048576
WINE_FOLDERS ?= $(wildcard /usr/lib/x86_64-linux-gnu/wine/*-windows /usr/lib/i386-linux-gnu/wine/*-windows)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTORVANE_GUI=OFF -DTORVANE_TESTS=OFF -DTORVANE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus
	for d in $(WINE_FOLDERS); do \
	  mkdir -p $(FUZZ_BUILD)/wine-seeds/$$(basename $$d); \
	  find "$$d" -maxdepth 1 -name '*.dll' -size -1025k | sort | head -n 150 \
	    | xargs -r cp -t $(FUZZ_BUILD)/wine-seeds/$$(basename $$d); \
	done; mkdir -p $(FUZZ_BUILD)/wine-seeds
	$(FUZZ_BUILD)/fuzz/image_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN) \
	  -rss_limit_mb=2048 -print_final_stats=1 $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/fuzz/seeds \
	  $(FUZZ_BUILD)/wine-seeds

# Builds only the two programs, and installs them stripped under PREFIX, which is
# read here every time (not fixed when the build folder was first configured).
install: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j$(JOBS) --target torvane torvane-scan
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The README's picture: the real window under Xvfb after a scan of Wine's libraries.
screenshot: build
	bash scripts/install-deps.sh bench
	TORVANE_BIN=$(BUILD)/gui/torvane bash scripts/screenshot.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
