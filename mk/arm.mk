# ---- Linux on ARM: arm64 and armhf, cross-built and tested under qemu-user
# Included by the Makefile.
# cross: both targets in $(ARM64_BUILD) and $(ARMHF_BUILD), with Debian's
#   cross compilers and the toolchain files in cmake/.
# deps: also the cross compilers, qemu-user, and Debian's Pd for each
#   processor unpacked into pd-root of its build (scripts/unpack_pd.sh), and
#   Debian 13's Pds 0.55.2 and 0.57.1 in both precisions into pd055-root and
#   pd057-root (scripts/unpack_debian13_pd.sh).
# test: also each target's ctest suite, every program under qemu-user: the
#   unit and differential tests through the test host, the real-Pd patches
#   and help patches in that target's Pd, the demo and the exports; and
#   the golden patches in that target's Pds 0.55.2 and 0.57.1, float and
#   double.
# dist: the package holds both targets' externals, in both precisions,
#   beside the x86-64 ones.
# The build folders do not follow BUILD: every build that makes the package
# (the sanitizer build's tests make it too) shares the same two.
ARM_TARGETS = arm64 armhf
ARM64_BUILD ?= build-arm64
ARMHF_BUILD ?= build-armhf
ARM_BUILD.arm64 = $(ARM64_BUILD)
ARM_BUILD.armhf = $(ARMHF_BUILD)
ARM_TOOLCHAIN.arm64 = cmake/aarch64-linux-gnu.cmake
ARM_TOOLCHAIN.armhf = cmake/arm-linux-gnueabihf.cmake
ARM_EXTENSION.arm64 = l_arm64
ARM_EXTENSION.armhf = l_arm
ARM_EXTENSION_64.arm64 = linux-arm64-64.so
# the double build under the armv7 name too (see PD_EXTENSION_64_ALIASES)
ARM_EXTENSION_64.armhf = linux-armv6-64.so linux-armv7-64.so

DEBIAN_PACKAGES += g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
DEPS_STEPS += $(ARM_TARGETS:%=deps-%)
TEST_STEPS += $(ARM_TARGETS:%=test-%)
DIST_STEPS += $(ARM_TARGETS:%=dist-%)
# one 32-bit ARM build, ARMv6 code, serves every 32-bit Pi: deken offers an armv6
# package to ARMv7 machines too, but an armv7 one to ARMv7 only
DEK_ARCHS += Linux-arm64-32 Linux-arm64-64 Linux-armv6-32 Linux-armv6-64

.PHONY: cross clean-cross $(foreach step,deps configure cross test dist,$(ARM_TARGETS:%=$(step)-%))

cross: $(ARM_TARGETS:%=cross-%)

$(ARM_TARGETS:%=deps-%): deps-%:
	@scripts/unpack_pd.sh $* "$(ARM_BUILD.$*)/pd-root"
	@scripts/unpack_debian13_pd.sh $* "$(ARM_BUILD.$*)/pd055-root" $(DEBIAN13_APT)
	@scripts/unpack_debian13_pd.sh $* "$(ARM_BUILD.$*)/pd057-root" $(DEBIAN13_APT) $(PD057_VERSION)

$(ARM_TARGETS:%=configure-%): configure-%:
	@[ -f $(ARM_BUILD.$*)/CMakeCache.txt ] || cmake -S . -B $(ARM_BUILD.$*) \
	  -DCMAKE_TOOLCHAIN_FILE=$(ARM_TOOLCHAIN.$*) -DCMAKE_BUILD_TYPE=Release \
	  -DPD_EXTENSION=$(ARM_EXTENSION.$*) $(CMAKE_FLAGS)

$(ARM_TARGETS:%=cross-%): cross-%: configure-%
	cmake --build $(ARM_BUILD.$*) -j $(JOBS)

$(ARM_TARGETS:%=test-%): test-%: cross-%
	cd $(ARM_BUILD.$*) && ctest --output-on-failure -j $(JOBS)

# the externals only: the package needs no test programs
$(ARM_TARGETS:%=dist-%): dist-%: configure-%
	cmake --build $(ARM_BUILD.$*) -j $(JOBS) --target $(LIBRARY_EXTERNALS) $(LIBRARY_EXTERNALS:%=%_64)
	install -m 644 $(foreach ext,$(ARM_EXTENSION.$*) $(ARM_EXTENSION_64.$*),$(LIBRARY_EXTERNALS:%=$(ARM_BUILD.$*)/%.$(ext))) \
	  "$(DIST_FOLDER)"

# the ARM build folders, unpacked Pds included (make deps unpacks them again)
clean-cross:
	rm -rf $(ARM64_BUILD) $(ARMHF_BUILD)

# the 32-bit ARM build's message cost beside the ARMv7 build's, in one run
# under qemu (not part of make test; see docs/performance.md)
.PHONY: bench-arm
bench-arm: deps-armhf cross-armhf
	bench/run_arm_bench.sh $(ARMHF_BUILD) $(BENCH_ARM_RUNS) $(BENCH_CPU)
BENCH_ARM_RUNS ?= 5
