# The two commands a new machine needs: `make run` and `make test`. Each command
# installs only the Debian packages it needs (scripts/install-deps.sh), and never
# removes one.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
BENCH_FOLDER ?= /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
JOBS       ?= 2
PREFIX     ?= /usr/local
DEB_DIR    ?= build-deb
VERSION    := $(shell grep -m1 '^project' CMakeLists.txt | grep -o 'VERSION [0-9.]*' | cut -d' ' -f2)
DEB_ARCH   := $(shell dpkg --print-architecture)

.PHONY: all deps build run test bench fuzz install deb deb-check screenshot clean

all: build

deps:
	bash scripts/install-deps.sh run

# A new build folder builds the programs only, which needs no test tools; make test
# turns the tests on in it.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_TESTS=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j$(JOBS)

# Starts the window in the folder make was called from.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j$(JOBS) --target torvane
	$(BUILD)/gui/torvane

# Every test of the normal build, then the core's tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and those with threads (the
# scan's readers, the opener's reaper, the window's scan, the load check and the window's thread for it,
# the window's folder reads, the trust store shared by the readers) under
# ThreadSanitizer;
# last the Debian package, built and checked as a user's system meets it.
# LibreOffice and Gnumeric are required here: without them the clients test fails.
test:
	bash scripts/install-deps.sh test
	grep -qx 'TORVANE_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt 2>/dev/null || \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_TESTS=ON
	cmake --build $(BUILD) -j$(JOBS)
	TORVANE_REQUIRE_CLIENTS=1 ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVANE_GUI=OFF -DTORVANE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	TORVANE_REQUIRE_CLIENTS=1 ctest --test-dir $(ASAN_BUILD) -j$(JOBS) --output-on-failure
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_GUI=ON -DTORVANE_TSAN=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target core_tests torvane-scan window_test window_scan_test load_check_window_test hung_folder_test
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/gui/tsan_qt.supp" ctest --test-dir $(TSAN_BUILD) -j$(JOBS) --output-on-failure -R '^((ScanEngine|RunScan|ScanRun|ScanTree|ExportRows|OpenExport|OpenExports|StartOpener|InspectFileAt|LoadCheck|TrustStore)\..*|cli|gui\.(window_test|window_scan_test|load_check_window_test|hung_folder_test))$$'
	$(MAKE) deb-check

bench:
	bash scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANE_TESTS=OFF -DTORVANE_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	$(BENCH_BUILD)/bench/inspect_bench $(BENCH_FOLDER)
	$(BENCH_BUILD)/bench/scale_bench $(BENCH_FOLDER)
	$(BENCH_BUILD)/bench/hostile_bench
	python3 bench/scan_bench.py $(BENCH_BUILD) $(BENCH_FOLDER)
	python3 bench/deps_bench.py $(BENCH_BUILD) $(BENCH_FOLDER)
	python3 bench/identity_bench.py $(BENCH_BUILD) $(BENCH_FOLDER)
	python3 bench/wine_version_texts.py $(BENCH_BUILD) $(BENCH_FOLDER)
	QT_QPA_PLATFORM=offscreen $(BENCH_BUILD)/bench/window_vs_cli $(BENCH_FOLDER)
	QT_QPA_PLATFORM=offscreen $(BENCH_BUILD)/bench/window_vs_cli $(BENCH_BUILD)/corpus/warm

# Inputs up to 1 MiB, where real images keep their version resources; seeds are
# the tests' images and, where Wine is installed, up to 150 of its libraries of
# at most 1 MiB per folder.
FUZZ_MAX_LEN ?= 1048576
WINE_FOLDERS ?= $(wildcard /usr/lib/x86_64-linux-gnu/wine/*-windows /usr/lib/i386-linux-gnu/wine/*-windows)

fuzz:
	bash scripts/install-deps.sh bench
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

# torvane_$(VERSION)_$(DEB_ARCH).deb in $(DEB_DIR), built by debhelper from debian/.
# dpkg-buildpackage writes into the folder above the source unless told otherwise, so
# the build tree, the packages and the .changes are all sent to $(DEB_DIR); the stamp
# of an earlier build is dropped so that a change is built again (incrementally).
deb:
	bash scripts/install-deps.sh deb
	mkdir -p $(DEB_DIR)
	rm -f debian/debhelper-build-stamp
	TORVANE_DEB_TREE=$(DEB_DIR)/tree TORVANE_DEB_DIR=$(CURDIR)/$(DEB_DIR) \
	  dpkg-buildpackage -b -us -uc -nc -j$(JOBS) \
	  --changes-file=$(CURDIR)/$(DEB_DIR)/torvane_$(VERSION)_$(DEB_ARCH).changes \
	  --buildinfo-file=$(CURDIR)/$(DEB_DIR)/torvane_$(VERSION)_$(DEB_ARCH).buildinfo \
	  --changes-option=-u$(CURDIR)/$(DEB_DIR) --buildinfo-option=-u$(CURDIR)/$(DEB_DIR)

# lintian with no error and no warning, the software centres' data, the desktop entry
# and what the package holds.
deb-check: deb
	bash scripts/check-package.sh $(DEB_DIR)/torvane_$(VERSION)_$(DEB_ARCH).changes

# The README's picture: the real window under Xvfb after a scan of Wine's libraries.
screenshot: deps $(BUILD)/build.ninja
	bash scripts/install-deps.sh bench
	cmake --build $(BUILD) -j$(JOBS) --target torvane
	TORVANE_BIN=$(BUILD)/gui/torvane bash scripts/screenshot.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(DEB_DIR)
