# The two commands of the README: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
XVFB := xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --
FUZZ_SECONDS ?= 15
# make install / make uninstall: where to (DESTDIR, when set, is put in front for staging).
PREFIX ?= /usr/local
# What an install wrote and created, noted beside the program (relative to the prefix).
INSTALL_RECORD := lib/kestrova/install-record

.PHONY: all deps frontend configure build build-asan test test-unit test-asan test-fuzz test-frontend \
	test-e2e test-install installable install uninstall deb run bench bench-engine clean

# What the application needs to run (the program, its HEIC helper and the page process's module),
# and to be installed: kestrova-installable, defined beside the install rules, stands for every
# file they install (the icons, changelog and manual page too). The unit-test suites are built by
# `make build` and `make test` only.
APP_TARGETS := kestrova sips kestrova_page_memory
INSTALL_TARGETS := kestrova-installable
# What the page's built files are made from.
PAGE_SOURCES := $(shell find frontend/src -type f 2>/dev/null) \
	$(wildcard frontend/index.html frontend/package.json frontend/package-lock.json \
	  frontend/vite.config.ts frontend/tsconfig.json)

all: build

deps:
	@bash scripts/install-deps.sh

frontend: deps
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

configure: deps frontend
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The page built again only when one of its sources is newer than the page built from them.
frontend/dist/index.html: $(PAGE_SOURCES)
	cd frontend && npm run --silent build

# Unit suites again under AddressSanitizer and UndefinedBehaviorSanitizer (clang), with the fuzz
# targets built alongside; the desktop application is left out of this build.
build-asan: deps frontend
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DKESTROVA_SANITIZE=ON -DKESTROVA_FUZZ=ON -DKESTROVA_APP=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

# Library leaks that are no fault of ours are named in fuzz/lsan.supp; any other leak fails.
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit

# Each fuzz target runs briefly from its seed corpus; longer runs are done by hand.
test-fuzz: build-asan
	@bash scripts/run-fuzzers.sh $(ASAN_BUILD)/fuzz $(FUZZ_SECONDS)

test-frontend: frontend
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent test; fi

test-e2e: build
	@if [ -x tests/e2e/run.sh ]; then $(XVFB) bash tests/e2e/run.sh $(BUILD); fi

# From a build of its own with only the application's targets built, as `make run` leaves one:
# the install rules into a scratch folder, the desktop files' validators, uninstalling, failed
# installs, and the Debian package from the same build. $(BUILD), when built, lends its mozjpeg.
test-install:
	@JOBS=$(JOBS) bash tests/install/run.sh $(BUILD)

test: test-unit test-asan test-fuzz test-frontend test-e2e test-install
	@echo "make test: every suite passed"

run: configure
	@if grep -q '^build kestrova: phony' $(BUILD)/build.ninja; then \
	  cmake --build $(BUILD) -j $(JOBS) --target $(APP_TARGETS) && $(BUILD)/src/gtk/kestrova; \
	else echo "The desktop application is not part of this build; the core and its tests are in $(BUILD)."; fi

# install, uninstall and deb take the build that is there, with only what changed built again:
# the dependency check and the configuration run for a fresh clone (no build yet), the page's
# build when a source of it is newer.
installable:
	@if [ -f $(BUILD)/build.ninja ]; then $(MAKE) --no-print-directory frontend/dist/index.html; \
	else $(MAKE) --no-print-directory configure; fi
	@if grep -q '^build kestrova: phony' $(BUILD)/build.ninja; then \
	  cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS); \
	else cmake --build $(BUILD) -j $(JOBS); fi

# Every file is built before the first is copied, and the files, folders and caches the install
# will write or create are noted first in the record, for the uninstall (which also works after
# an install that failed). Into a live prefix (no DESTDIR) the desktop's caches are refreshed, so
# "Open with" offers it.
install: installable
	DESTDIR="$(DESTDIR)" cmake -DBUILD_DIR=$(BUILD) -DPREFIX="$(PREFIX)" -DRECORD=$(INSTALL_RECORD) \
	  -P cmake/install-record.cmake
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ]; then bash scripts/refresh-desktop-caches.sh "$(PREFIX)"; fi

# The install's record beside the program says what to remove: nothing is built, and any
# checkout or build folder, or none after `make clean`, undoes the install.
uninstall:
	DESTDIR="$(DESTDIR)" cmake -DPREFIX="$(PREFIX)" -DRECORD=$(INSTALL_RECORD) -P cmake/uninstall.cmake

# kestrova_<version>_amd64.deb in $(BUILD), made from the build above (no second build).
deb: installable
	cd $(BUILD) && cpack -G DEB

# The engine benchmarks need the engine, its command-line drivers and the bench programs, built
# for speed without the desktop application or the page (bench-engine runs them alone); the page
# benchmark drives the application, so `make bench` builds `build` as well, page included.
bench-engine: deps
	cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BENCH=ON -DKESTROVA_APP=OFF
	cmake --build build-bench -j $(JOBS) --target bench/all tools/all
	@bash bench/run.sh engine

bench: bench-engine build
	@bash bench/run.sh page

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench
