# Every target installs what it needs first (Debian packages, as root).
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?=
ARM64_DIR ?= build-arm64
WINDOWS_DIR ?= build-windows

.PHONY: all deps build test test-windows package-windows test-arm64 package sanitize fuzz run run-cli screenshot bench clean

all: build

deps:
	@scripts/install-deps.sh build ui

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The browser tests (tests/browser) need Chromium.
test: build
	@scripts/install-deps.sh browser
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The engine, the file conversion, zererod-convert and the Win32 window cross-built for 64-bit
# Windows with MinGW-w64 and tested under Wine (its own prefix in the build
# folder; GoogleTest built from Debian's sources once per build folder).
# The tests share one wineserver, which lingers a minute after the last one:
# started and stopped with each test, a test that starts while the last one's
# server shuts down loses its connection ("wine client error") and fails for
# nothing of its own. The window's tests draw on Wine's null display driver,
# set in the prefix's registry: they need no X server, and show nothing on
# the developer's screen. A test program that Wine fails to start at all (seen
# once in many runs: "Failed 0.00 sec", not a line of its own output; it then
# passes alone every time) is run once more; a test that fails on its own
# account fails twice and still counts.
WINDOWS_ENV = WINEPREFIX=$(abspath $(WINDOWS_DIR))/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
test-windows:
	@scripts/install-deps.sh windows
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZRD_BUILD_WINDOW=OFF -DZRD_GTEST_SOURCE=/usr/src/googletest
	$(WINDOWS_ENV) cmake --build $(WINDOWS_DIR) -j $(JOBS)
	mkdir -p $(WINDOWS_DIR)/wine
	cd $(WINDOWS_DIR) && export $(WINDOWS_ENV) && server=$$(command -v wineserver || echo /usr/lib/wine/wineserver) && \
	  wine=$$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64) && \
	  $$server -p60 && $$wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null && { ctest --output-on-failure --repeat until-pass:2 -j $(JOBS); status=$$?; $$server -k; exit $$status; }

# The Windows packages (a zip and an NSIS installer of both programs, with
# the README and the licence) from the cross build of test-windows, then the
# installer checked under Wine: silent install, the installed converter run,
# the PATH changed only when asked, silent uninstall.
VERSION := $(shell awk '/^project/ {print $$3; exit}' CMakeLists.txt)
package-windows: test-windows
	@scripts/install-deps.sh windows-package
	scripts/package-windows.sh $(WINDOWS_DIR) $(VERSION)

# The engine, conversion and command-line tests cross-built for 64-bit ARM
# and run under qemu-user (no window: Qt is not installed for the target).
# GoogleTest is built from its Debian sources once, in ARM64_DIR.
test-arm64:
	@scripts/install-deps.sh build arm64
	cmake -S . -B $(ARM64_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-aarch64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZRD_BUILD_WINDOW=OFF -DZRD_GTEST_SOURCE=/usr/src/googletest
	cmake --build $(ARM64_DIR) -j $(JOBS)
	cd $(ARM64_DIR) && ctest --output-on-failure -j $(JOBS)

# The Debian package of both programs (CPack), from the build in BUILD_DIR,
# then checked: its contents, the installed converter run from a scratch
# root, and lintian.
package: build
	@scripts/install-deps.sh package
	rm -f $(BUILD_DIR)/zererod_*.deb
	cd $(BUILD_DIR) && cpack -G DEB
	scripts/check-package.sh $(BUILD_DIR)/zererod_*.deb

# The whole test suite built and run under AddressSanitizer and
# UndefinedBehaviorSanitizer; leaks that third-party libraries leave at exit
# are listed in scripts/lsan.supp.
sanitize: deps
	@scripts/install-deps.sh browser
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRD_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS (and at most FUZZ_RUNS executions),
# built with clang and libFuzzer under both sanitizers; fails on any finding.
fuzz:
	@scripts/install-deps.sh build fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZRD_FUZZ=ON -DZRD_BUILD_TESTS=OFF -DZRD_BUILD_WINDOW=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_engine fuzz_conversion fuzz_web
	scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_RUNS)

# Opens the window; where no display can be reached, converts the bundled
# sample page with the command line instead and shows some of it.
run: build
	scripts/run.sh $(BUILD_DIR)

# Converts the bundled sample page with the command-line converter.
run-cli: build
	@mkdir -p $(BUILD_DIR)/examples
	$(BUILD_DIR)/bin/zererod-convert --report examples/sample.htm -o $(BUILD_DIR)/examples/sample-tis620.htm
	@echo "Converted examples/sample.htm -> $(BUILD_DIR)/examples/sample-tis620.htm (TIS-620 / Windows-874)"

# Photographs the window on a virtual screen into docs/screenshot.png.
screenshot: build
	@scripts/install-deps.sh screenshot
	scripts/take-screenshot.sh $(BUILD_DIR)/bin/zererod docs/screenshot.png

# Benchmarks: the converter in memory (Google Benchmark), then whole runs of
# zererod-convert against iconv, uconv, Python, unix2dos and cat on generated
# inputs (BENCH_MB per input, 200 by default; see bench/run.sh) and into a file
# on tmpfs against cp, with the ratios to the speed targets, then -r on a
# generated site of 10,000 pages against cp -r and an iconv loop (bench/site.sh).
bench:
	@scripts/install-deps.sh build ui bench
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DZRD_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	$(BUILD_DIR)/bin/engine_bench --benchmark_min_time=0.2
	BUILD_DIR=$(BUILD_DIR) bench/run.sh
	BUILD_DIR=$(BUILD_DIR) bench/site.sh

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) $(ARM64_DIR)
