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

# what `make demo` needs: Pd, the compiler and CMake (pkg-config finds
# m_pd.h); the rest is for the tests
DEMO_PACKAGES = puredata-core puredata-dev cmake g++ pkg-config
DEBIAN_PACKAGES = $(DEMO_PACKAGES) libgtest-dev libbenchmark-dev valgrind
# tclsh, for the package test to run Pd's own deken plugin
DEBIAN_PACKAGES += tcl
# what `make test` runs after the build, in this order; each kind of check
# adds its own step below
TEST_STEPS = test-unit
# what `make deps` does once the Debian packages are in
DEPS_STEPS =
SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure test test-unit demo clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# install only those of the packages $(1) that are missing; nothing to do
# when everything is there
define install_missing
@missing=$$(for p in $(1); do \
    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
  done); \
if [ -n "$$missing" ]; then \
  echo "installing:" $$missing; \
  $(SUDO) apt-get update -qq && \
  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
fi
endef

deps:
	$(call install_missing,$(DEBIAN_PACKAGES))
	@for step in $(DEPS_STEPS); do $(MAKE) --no-print-directory $$step || exit 1; done

# Debian 13's Pds in both precisions for the tests, unpacked (not installed)
# through an apt configuration of their own in $(DEBIAN13_APT), one shared by
# every build of this host: trixie's 0.55.2 into build-pd055/root, and the
# newest Pd, the backport 0.57.1 pinned to one Debian version, into
# build-pd057/root, that Pd's deken plugin into build-pd057/deken (the
# package test reads the package's name with it), and their libpd (Pd as a
# library, for the test of many instances in one process) into
# build-libpd055/root and build-libpd057/root; the ARM ones in their builds
# (mk/arm.mk).  The Windows
# Pd 0.57.1 is built from the source of that version (mk/windows.mk).
DEBIAN13_APT = build-debian13-apt
PD057_VERSION = 0.57.1+ds-1~bpo13+1
DEPS_STEPS += deps-debian13

.PHONY: deps-debian13
deps-debian13:
	@scripts/unpack_debian13_pd.sh $(shell dpkg --print-architecture) build-pd055/root $(DEBIAN13_APT)
	@scripts/unpack_debian13_pd.sh $(shell dpkg --print-architecture) build-pd057/root $(DEBIAN13_APT) \
	  $(PD057_VERSION)
	@scripts/unpack_debian13_libpd.sh $(shell dpkg --print-architecture) build-libpd055/root \
	  $(DEBIAN13_APT)
	@scripts/unpack_debian13_libpd.sh $(shell dpkg --print-architecture) build-libpd057/root \
	  $(DEBIAN13_APT) $(PD057_VERSION)
	@scripts/unpack_deken_plugin.sh $(PD057_VERSION) build-pd057/deken $(DEBIAN13_APT)

# configured once, and again with the tests where `make demo` left a build
# without them
configure:
	@grep -qx 'MOMENTS_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt 2>/dev/null || cmake -S . -B $(BUILD) \
	  -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) -DMOMENTS_TESTS=ON $(CMAKE_FLAGS)

# the steps in order, and beside them the one check too long to wait for:
# runstat's count past 2^32 (see test-count); at the end, passed or not,
# which platform suites ran and which were skipped, and why
test: deps
	@rm -rf $(SUITES)
	$(MAKE) all
	$(MAKE) soak-build
	@$(MAKE) -j2 --no-print-directory test-steps test-count; status=$$?; \
	  $(MAKE) --no-print-directory suites-summary; exit $$status

.PHONY: test-steps test-count suites-summary
test-steps:
	$(MAKE) -j1 --no-print-directory $(TEST_STEPS)

# Each platform suite leaves one line in $(SUITES)/<name>.status: "ran",
# or "skipped: <reason>" (tests/suite_status.sh writes it from a ctest run;
# $(call suite_ran,NAME) for a suite that cannot be skipped).
SUITES = $(abspath $(BUILD))/suites
suite_status = tests/suite_status.sh $(SUITES)/$(1).status $(2) $(3)
suite_ran = mkdir -p $(SUITES) && echo ran >$(SUITES)/$(1).status
suites-summary:
	@echo "platform suites:"
	@for f in $(SUITES)/*.status; do \
	  [ -f "$$f" ] && printf '  %-24s %s\n' "$$(basename "$$f" .status)" "$$(cat "$$f")"; \
	done; true

# unit tests through the stand-in host, and the real-Pd patches
test-unit: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(call suite_status,x86-64,$(BUILD))

# only what the demo needs: its packages and the externals, no tests
demo:
	$(call install_missing,$(DEMO_PACKAGES))
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) \
	  -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) -DMOMENTS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target $(LIBRARY_EXTERNALS) $(LIBRARY_EXTERNALS:%=%_64)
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
# test-tsan: the multi-instance driver (several Pd instances of Debian's
#   libpd, each on a thread of its own) with the externals built with
#   ThreadSanitizer in $(TSAN_BUILD); a race stops it and fails.
# test-count: runstat fed 2^32 + 2 values, where a count held in 32 bits
#   would have wrapped (minutes: make test runs it beside its other steps).
# `make soak` is the full form of everything; make test runs the feedback
# soak under the sanitizers smaller, as at full size it takes minutes there.
TEST_STEPS += test-asan test-tsan test-valgrind test-soak
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
SOAK_BUILD ?= build-soak
SANITIZERS ?= address,undefined,float-cast-overflow
PD ?= pd
# 2^(N-8) messages into each feedback wiring; 24 is the full form
ASAN_SOAK_SHIFT ?= 22

.PHONY: asan-build tsan-build soak-build test-asan test-tsan test-valgrind test-soak soak

# configured every time, so that new test patches are picked up
asan-build:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) \
	  -DMOMENTS_SANITIZE=$(SANITIZERS) -DMOMENTS_SOAK=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# only what the multi-instance driver runs
tsan-build:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) \
	  -DMOMENTS_SANITIZE=thread >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target multi_instance

soak-build:
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=Release -DPD_EXTENSION=$(PD_EXTENSION) \
	  -DMOMENTS_SOAK=ON >/dev/null
	cmake --build $(SOAK_BUILD) -j $(JOBS) --target soak_test

test-asan: asan-build
	MOMENTS_SOAK_SHIFT=$(ASAN_SOAK_SHIFT) tests/sanitize/run.sh $(ASAN_BUILD) $(JOBS)
	@$(call suite_status,asan,$(ASAN_BUILD))

test-tsan: tsan-build
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R '^multi\.'
	@$(call suite_status,tsan,$(TSAN_BUILD),'^multi\.')

test-valgrind: all
	tests/memcheck/valgrind_patches.sh $(PD) $(BUILD) $(JOBS)

test-soak: soak-build
	$(SOAK_BUILD)/tests/soak_test

test-count:
	@[ -x $(SOAK_BUILD)/tests/soak_test ] || $(MAKE) --no-print-directory soak-build
	MOMENTS_SOAK_PAST_2_TO_32=1 $(SOAK_BUILD)/tests/soak_test --gtest_filter='Soak.RunstatCountPast2To32'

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
# What each cross build takes from `make deps` (programs on PATH, or
# files), by goal; each fragment adds its own goals and needs.  A goal
# named on the command line whose needs are missing stops make at once,
# with one line, before any build folder is configured half-way.
CROSS_GOALS = cross-arm64 cross-armhf
CROSS_NEEDS.cross-arm64 = aarch64-linux-gnu-g++
CROSS_NEEDS.cross-armhf = arm-linux-gnueabihf-g++
include mk/arm.mk
include mk/windows.mk
include mk/macos.mk
include mk/armv6.mk

# the ARM suites' lines, from their ctest runs (mk/arm.mk runs them)
TEST_STEPS := $(foreach step,$(TEST_STEPS),$(step) $(if $(filter $(ARM_TARGETS:%=test-%),$(step)),status-$(step)))
.PHONY: $(ARM_TARGETS:%=status-test-%)
$(ARM_TARGETS:%=status-test-%): status-test-%:
	@$(call suite_status,$*,$(ARM_BUILD.$*))

CROSS_NEEDS.cross = $(foreach goal,$(CROSS_GOALS),$(CROSS_NEEDS.$(goal)))
cross_missing = $(strip $(foreach need,$(CROSS_NEEDS.$(1)),$(if $(findstring /,$(need)),\
  $(if $(wildcard $(need)),,$(need)),$(if $(shell command -v $(need) 2>/dev/null),,$(need)))))
$(foreach goal,$(filter cross $(CROSS_GOALS),$(MAKECMDGOALS)),$(if $(call cross_missing,$(goal)),\
  $(error make $(goal) needs $(call cross_missing,$(goal)): run `make deps` first)))
