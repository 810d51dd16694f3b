# Drives CMake. Every target installs the Debian packages it needs first
# (scripts/deps.sh, from the lists in debian/control).
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
CMAKE_ARGS ?=

# The package: its version is debian/changelog's, its file goes to the
# checkout's root. DEB_CHECK=1 runs the test suite inside the package build.
DEB_CHECK  ?=
DEB_VERSION = $(shell dpkg-parsechangelog -S Version)
DEB_ARCH    = $(shell dpkg-architecture -qDEB_HOST_ARCH)
DEB_FILES   = veltrane-media_$(DEB_VERSION)_$(DEB_ARCH).deb veltrane-media-dbgsym_$(DEB_VERSION)_$(DEB_ARCH).deb \
              veltrane-media_$(DEB_VERSION)_$(DEB_ARCH).buildinfo veltrane-media_$(DEB_VERSION)_$(DEB_ARCH).changes

.PHONY: all deps configure build test test-normal test-asan test-load testing bench fuzz demo soak deb install uninstall clean

all: build

# Everything any target needs.
deps:
	@bash scripts/deps.sh build demo test bench fuzz deb units

deps-%:
	@bash scripts/deps.sh $*

# build/ starts without the tests, which need more packages, unless a target
# that runs tests or benchmarks makes it; those switch them on.
CONFIGURE_TESTING = OFF
$(BUILD)/CMakeCache.txt: | deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DBUILD_TESTING=$(CONFIGURE_TESTING) $(CMAKE_ARGS)

testing: CONFIGURE_TESTING = ON
testing: $(BUILD)/CMakeCache.txt
	@grep -q '^BUILD_TESTING:BOOL=ON$$' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DBUILD_TESTING=ON

$(ASAN_BUILD)/CMakeCache.txt: | deps-test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELTRANE_SANITIZE=ON -DBUILD_TESTING=ON $(CMAKE_ARGS)

configure: deps-build $(BUILD)/CMakeCache.txt

build: deps-build $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite, in a normal build and in a sanitizer build.
test: deps-test test-normal test-asan

test-normal: deps-test testing
	cmake --build $(BUILD) -j $(JOBS)
	JOBS=$(JOBS) bash scripts/run-suite.sh $(BUILD)

test-asan: deps-test $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	JOBS=$(JOBS) bash scripts/run-suite.sh $(ASAN_BUILD)

# Both suites LOAD_RUNS times in a row, at once and beside stress-ng on
# LOAD_CPUS cores, as on a busy CI machine; every run must pass. Not part of test.
LOAD_RUNS ?= 10
LOAD_CPUS ?= $(shell nproc)
test-load: deps-test testing $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	LOAD_RUNS=$(LOAD_RUNS) LOAD_CPUS=$(LOAD_CPUS) JOBS=$(JOBS) bash scripts/test-load.sh $(BUILD) $(ASAN_BUILD)

bench: deps-bench testing
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/bench.sh $(BUILD)

fuzz: deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_FUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	bash scripts/fuzz.sh $(FUZZ_BUILD)

# The simulator and the client with a demo matrix; without a display, a
# timed run under a virtual display that prints the player's trace.
demo: deps-demo build
	bash scripts/demo.sh $(BUILD)

# dpkg-buildpackage writes next to the checkout; the files move into it.
# lintian (pedantic), then the desktop entry, the metainfo and the user units
# of the .deb (scripts/deb-checks.sh) must report nothing.
deb: deps-$(if $(DEB_CHECK),deb-check,deb)
	$(if $(DEB_CHECK),,DEB_BUILD_OPTIONS="nocheck $$DEB_BUILD_OPTIONS" DEB_BUILD_PROFILES=nocheck) \
	  dpkg-buildpackage -us -uc -b -j$(JOBS)
	@for f in $(DEB_FILES); do [ ! -e "../$$f" ] || mv -f "../$$f" .; done
	lintian --pedantic --info --fail-on error,warning,info,pedantic veltrane-media_$(DEB_VERSION)_$(DEB_ARCH).changes
	bash scripts/deb-checks.sh veltrane-media_$(DEB_VERSION)_$(DEB_ARCH).deb
	@echo "deb: $$(ls -l veltrane-media_$(DEB_VERSION)_$(DEB_ARCH).deb)"

# The demo with a display and the default sound output for SOAK_SECONDS
# (default 1800), failing on a stalled trace, an ignored SIGTERM or growing
# memory or descriptors. Not part of test.
soak: deps-test build
	bash scripts/soak.sh $(BUILD)

# DESTDIR is honoured by both, as cmake --install does (the manifest lists
# the paths without it).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "uninstall: no $(BUILD)/install_manifest.txt; nothing was installed from this build" >&2; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	  f="$(DESTDIR)$$f"; \
	  if [ -e "$$f" ] || [ -L "$$f" ]; then echo "removing $$f"; rm -f "$$f"; fi; \
	done < $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
	[ ! -d debian/.debhelper ] || dh_clean
