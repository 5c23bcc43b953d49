# ---- the 32-bit ARM build on an ARMv6 processor (Pi Zero, Pi 1): qemu-arm -cpu arm1176
# Included by the Makefile, after mk/arm.mk and mk/macos.mk.
# deps: also an ARMv6 userland in $(ARMV6_BUILD)/pd-root, built once from
#   Debian's sources with clang-14: musl $(MUSL_VERSION) (Debian 13's), the
#   project's stand-ins for libgcc_s and for what the externals take from
#   libstdc++ (tests/armv6), and Pd $(PD057_VERSION) in both precisions
#   (scripts/build_armv6_root.sh).  Debian's armhf userland is ARMv7 code,
#   which an ARM1176 cannot run.
# test: also the ctest suite in $(ARMV6_BUILD) on that userland, every
#   program on an emulated ARM1176: the unit, model and number-type tests
#   through the test host (built by Zig for ARMv6 on musl, cmake/armv6-musl.cmake)
#   and the golden patches, help patches and demo in Pd 0.57.1 (float), the
#   double golden patches in its pd64, all with the armhf build's files,
#   the ones that ship.  Writes $(BUILD)/suites/armv6.status: "ran", or
#   "skipped: <reason>" when the userland or Zig cannot be had.
ARMV6_BUILD ?= build-armv6
MUSL_VERSION = 1.2.5-3.1~deb13u1
ARMV6_STATUS = $(BUILD)/suites/armv6.status

DEBIAN_PACKAGES += clang-14 lld-14 llvm-14 qemu-user dpkg-dev autoconf automake libtool
DEPS_STEPS += deps-armv6
TEST_STEPS += test-armv6

.PHONY: deps-armv6 configure-armv6 test-armv6 clean-armv6

# configured here too (once Zig is there), so that the native suite's package
# tests, which run before test-armv6, find this build's Pd wrappers
deps-armv6:
	@JOBS=$(JOBS) scripts/build_armv6_root.sh $(ARMV6_BUILD)/userland $(ARMV6_BUILD)/pd-root \
	  $(MUSL_VERSION) $(PD057_VERSION)
	@[ ! -x $(ZIG_DIR)/zig-c++ ] || $(MAKE) --no-print-directory configure-armv6 >/dev/null

configure-armv6:
	@[ -f $(ARMV6_BUILD)/CMakeCache.txt ] || cmake -S . -B $(ARMV6_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/armv6-musl.cmake -DMOMENTS_ZIG_DIR=$(ZIG_DIR) \
	  -DMOMENTS_EXTERNALS_FROM=$(abspath $(ARMHF_BUILD)) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

# the armhf build's externals first: they are what runs here
test-armv6:
	@mkdir -p $(dir $(ARMV6_STATUS)) && rm -f $(ARMV6_STATUS)
	@if [ -f $(ARMV6_BUILD)/pd-root/.not-served ]; then \
	  echo "skipped: $$(cat $(ARMV6_BUILD)/pd-root/.not-served)" | tee $(ARMV6_STATUS); \
	elif [ ! -x $(ZIG_DIR)/zig-c++ ]; then \
	  echo "skipped: no Zig in $(ZIG_DIR) to build the test programs (make deps fetches it)" | tee $(ARMV6_STATUS); \
	elif [ ! -x $(ARMV6_BUILD)/pd-root/usr/bin/puredata ]; then \
	  echo "skipped: no ARMv6 userland in $(ARMV6_BUILD)/pd-root (make deps builds it)" | tee $(ARMV6_STATUS); \
	else \
	  $(MAKE) --no-print-directory configure-armhf configure-armv6 && \
	  cmake --build $(ARMHF_BUILD) -j $(JOBS) --target $(LIBRARY_EXTERNALS) $(LIBRARY_EXTERNALS:%=%_64) && \
	  cmake --build $(ARMV6_BUILD) -j $(JOBS) && \
	  (cd $(ARMV6_BUILD) && ctest --output-on-failure -j $(JOBS)) && echo ran >$(ARMV6_STATUS); \
	fi

clean-cross: clean-armv6
clean-armv6:
	rm -rf $(ARMV6_BUILD)
