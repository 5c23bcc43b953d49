# The whole set-up on a fresh Debian:   make demo   and   make test
#
# CMake does the building underneath; this file installs what is missing and
# names the everyday commands.

BUILD ?= build
PD_EXTENSION ?= pd_linux
# the double-precision build's extension, the name a double Pd looks for
# (CMake names it alike, from the processor)
HOST_CPU := $(patsubst x86_64,amd64,$(patsubst aarch64,arm64,$(patsubst armv7%,armv7,$(shell uname -m))))
PD_EXTENSION_64 ?= linux-$(HOST_CPU)-64.so
# Both of Pd's precisions are always built (float: 32, double: 64);
# PD_FLOATSIZE, as pd-lib-builder calls it, can only name one of them
ifneq ($(filter-out 32 64,$(PD_FLOATSIZE)),)
$(error PD_FLOATSIZE=$(PD_FLOATSIZE): Pd comes in PD_FLOATSIZE=32 (float) and 64 (double) only, and make builds both)
endif
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

DEBIAN_PACKAGES = puredata-core puredata-dev cmake g++ pkg-config libgtest-dev \
                  libbenchmark-dev valgrind
# what `make test` runs after the build, in this order; each kind of check
# adds its own step below
TEST_STEPS = test-unit
# what `make deps` does once the Debian packages are in
DEPS_STEPS =
SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure test test-unit demo clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# install only what is missing; nothing to do when everything is there
deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi
	@for step in $(DEPS_STEPS); do $(MAKE) --no-print-directory $$step || exit 1; done

# Debian 13's Pd 0.55.2 in both precisions for the tests, unpacked (not
# installed) through an apt configuration of its own in $(PD055_APT): one
# shared by every build of this host, the ARM ones in their builds (mk/arm.mk)
PD055_APT = build-pd055/apt
DEPS_STEPS += deps-pd055

.PHONY: deps-pd055
deps-pd055:
	@scripts/unpack_pd055.sh $(shell dpkg --print-architecture) build-pd055/root $(PD055_APT)

configure:
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) \
	  -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) $(CMAKE_FLAGS)

test: deps
	$(MAKE) all
	$(MAKE) $(TEST_STEPS)

# unit tests through the stand-in host, and the real-Pd patches
test-unit: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: deps
	$(MAKE) all
	@examples/run_demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# ---- installing and packaging the library (pd-lib-builder's variable names)
# `make install` puts both externals, in both precisions, their help patches, the meta file,
# README and LICENSE into $(DESTDIR)$(PDLIBDIR)/moments/.  The default
# folder is one Pd searches by itself, so [declare -path moments] finds them.
# `make dist` makes the deken package of that folder in $(DISTDIR).
VERSION := $(shell sed -n 's/^project.moments VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
PDLIBDIR ?= $(HOME)/.local/lib/pd/extra
DESTDIR ?=
LIBRARY_EXTERNALS = runstat slidestat
LIBRARY_FILES = help/runstat-help.pd help/slidestat-help.pd help/moments-meta.pd \
                README.md LICENSE
DISTDIR ?= .
DEK_ARCH ?= $(shell uname -s)-$(HOST_CPU)-32
# every platform in the package, each in both precisions, and the steps
# that add the binaries of those built elsewhere than $(BUILD) to $(DIST_FOLDER)
DEK_ARCHS = $(DEK_ARCH) $(DEK_ARCH:%-32=%-64)
DIST_STEPS =
DIST_FOLDER = $(abspath $(BUILD))/dist/moments
# Debian's deken downloads its Python modules on first use; until it
# has, the same archive is made with cmake and coreutils (DEKEN=none forces it)
DEKEN ?= $(if $(wildcard $(HOME)/.local/share/deken-debian/virtualenv/bin/hy),deken,none)

.PHONY: install dist

install: all
	install -d "$(DESTDIR)$(PDLIBDIR)/moments"
	install -m 644 $(foreach ext,$(PD_EXTENSION) $(PD_EXTENSION_64),$(LIBRARY_EXTERNALS:%=$(BUILD)/%.$(ext))) \
	  $(LIBRARY_FILES) "$(DESTDIR)$(PDLIBDIR)/moments"

dist: all
	rm -rf "$(BUILD)/dist"
	$(MAKE) --no-print-directory install DESTDIR= PDLIBDIR="$(abspath $(BUILD))/dist"
	@for step in $(DIST_STEPS); do $(MAKE) --no-print-directory $$step || exit 1; done
	scripts/make_dek.sh $(DEKEN) "$(DIST_FOLDER)" $(VERSION) "$(DEK_ARCHS)" "$(DISTDIR)"

# ---- differential fuzzing (libFuzzer, with Debian's clang)
# Both externals built with clang in their own folder, instrumented for
# coverage and under AddressSanitizer and UndefinedBehaviorSanitizer, driven
# side by side with the reference model.  `make test` fuzzes for
# FUZZ_TEST_SECONDS from the committed seeds; `make fuzz SECONDS=N` longer.
DEBIAN_PACKAGES += clang libclang-rt-14-dev
TEST_STEPS += test-fuzz
FUZZ_BUILD ?= build-fuzz
FUZZ_TEST_SECONDS ?= 60
SECONDS ?= 600

.PHONY: fuzz-build test-fuzz fuzz

fuzz-build:
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CXX=clang++ cmake -S . -B $(FUZZ_BUILD) \
	  -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) -DMOMENTS_TESTS=OFF \
	  -DMOMENTS_FUZZ=ON -DMOMENTS_SANITIZE=fuzzer-no-link,address,undefined
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS)

fuzz: deps
	$(MAKE) fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(SECONDS)
	$(MAKE) all && for t in extended extended_portable; do MOMENTS_EXTENDED_ROUNDS=30000000 MOMENTS_EXTENDED_SEED=$$(date +%s) $(BUILD)/tests/$${t}_test || exit 1; done

# ---- sanitizers, valgrind and soak
# test-asan: the unit tests, the real-Pd patches and the feedback soak with
#   both externals built with AddressSanitizer and UndefinedBehaviorSanitizer
#   (float-to-integer overflow included) in $(ASAN_BUILD); any report fails.
# test-valgrind: memcheck of the real Pd running the test patches with the
#   externals of $(BUILD); memory only, outputs are not compared there.
# test-soak: long runs and the memory of a full window, in $(SOAK_BUILD), a
#   plain release build like $(BUILD).
# `make soak` is the full form of everything, and runstat past 2^32 values
# (minutes; not in make test); make test runs the feedback
# soak under the sanitizers smaller, as at full size it takes minutes there.
TEST_STEPS += test-asan test-valgrind test-soak
ASAN_BUILD ?= build-asan
SOAK_BUILD ?= build-soak
SANITIZERS ?= address,undefined,float-cast-overflow
PD ?= pd
# 2^(N-8) messages into each feedback wiring; 24 is the full form
ASAN_SOAK_SHIFT ?= 22

.PHONY: asan-build soak-build test-asan test-valgrind test-soak soak

# configured every time, so that new test patches are picked up
asan-build:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) \
	  -DMOMENTS_SANITIZE=$(SANITIZERS) -DMOMENTS_SOAK=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

soak-build:
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) \
	  -DMOMENTS_SOAK=ON >/dev/null
	cmake --build $(SOAK_BUILD) -j $(JOBS) --target soak_test

test-asan: asan-build
	MOMENTS_SOAK_SHIFT=$(ASAN_SOAK_SHIFT) tests/sanitize/run.sh $(ASAN_BUILD) $(JOBS)

test-valgrind: all
	tests/memcheck/valgrind_patches.sh $(PD) $(BUILD) $(JOBS)

test-soak: soak-build
	$(SOAK_BUILD)/tests/soak_test

soak: deps
	$(MAKE) soak-build
	MOMENTS_SOAK_PAST_2_TO_32=1 $(SOAK_BUILD)/tests/soak_test
	$(MAKE) test-asan ASAN_SOAK_SHIFT=24

# ---- benchmarks (not part of make test)
# bench: Google Benchmark through the test host in $(BENCH_BUILD), then the
#   real-Pd comparison, all pinned to core $(BENCH_CPU); results and a
#   summary against the targets (see docs/performance.md).
# plot: redraws docs/performance.png from the last results (gnuplot is
#   installed then if missing).
BENCH_BUILD ?= build-bench
BENCH_CPU ?= $(shell echo $$(( $$(nproc) - 1 )))
BENCH_ARGS ?=

.PHONY: bench bench-build plot

bench-build:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) \
	  -DMOMENTS_BENCH=ON -DMOMENTS_TESTS=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target moments_bench

bench: deps
	$(MAKE) bench-build
	bench/run.sh $(BENCH_BUILD) $(BENCH_CPU) $(BENCH_ARGS)

plot:
	docs/plot_performance.sh $(BENCH_BUILD)

# ---- other platforms, each in a fragment of its own
include mk/arm.mk
include mk/windows.mk
include mk/macos.mk
