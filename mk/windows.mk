# ---- Windows x64 (mingw-w64), tested under wine
# Included by the Makefile.
# cross: also $(WINDOWS_BUILD)/runstat.dll and slidestat.dll (and the double
#   builds, runstat.windows-amd64-64.dll and slidestat's), and the
#   Windows suites: the stand-in host as pd.dll, the unit and differential
#   tests as .exe.
# deps: also the cross compiler and wine, and the real Pd for Windows:
#   Debian's source of the host's Pd (0.53.1), fetched through an apt
#   configuration of the build's own, built once with mingw-w64 into
#   $(WINDOWS_BUILD)/pd-win, and again in double precision into
#   $(WINDOWS_BUILD)/pd-win64; the same with the source of Debian 13's
#   backport of Pd 0.57.1 ($(PD057_VERSION)) into pd-win057 and
#   pd-win057-64 (scripts/build_windows_pd.sh).
# test: also those suites under wine, each in the main thread and again in
#   a thread of its own (which starts at 53-bit x87 precision), in a wine
#   prefix of the build's own; each DLL's format, imports and exports; and
#   in the Windows Pds under wine, what the Linux suite runs in the real Pd
#   (the golden patches, the help patches, the demo; the package in the
#   native suite): in Pd 0.53.1 and in both precisions of Pd 0.57.1; in the
#   double Pd 0.53.1 the double build's golden patches.
# dist: the package holds the four DLLs beside the other platforms' files.
# The build folder does not follow BUILD: every build that makes the
# package shares it.
WINDOWS_BUILD ?= build-windows

DEBIAN_PACKAGES += g++-mingw-w64-x86-64 wine wine64 dpkg-dev autoconf automake libtool gettext
DEPS_STEPS += deps-windows
TEST_STEPS += test-windows
DIST_STEPS += dist-windows
DEK_ARCHS += Windows-amd64-32 Windows-amd64-64
CROSS_GOALS += cross-windows
CROSS_NEEDS.cross-windows = x86_64-w64-mingw32-g++-win32

.PHONY: deps-windows cross configure-windows cross-windows test-windows dist-windows clean-cross clean-windows

cross: cross-windows

# each Pd is built once; each version's source is fetched once for both
# precisions
HOST_PD_VERSION = $(shell dpkg-query -W -f='$${Version}' puredata-core)
windows_pd = JOBS=$(JOBS) scripts/build_windows_pd.sh $(WINDOWS_BUILD)/pd-source $(WINDOWS_BUILD)/$(1)
deps-windows:
	@$(call windows_pd,pd-win) $(HOST_PD_VERSION)
	@$(call windows_pd,pd-win64) $(HOST_PD_VERSION) -DPD_FLOATSIZE=64
	@$(call windows_pd,pd-win057) $(PD057_VERSION)
	@$(call windows_pd,pd-win057-64) $(PD057_VERSION) -DPD_FLOATSIZE=64

configure-windows:
	@[ -f $(WINDOWS_BUILD)/CMakeCache.txt ] || cmake -S . -B $(WINDOWS_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
	  $(CMAKE_FLAGS)

cross-windows: configure-windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: cross-windows
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(call suite_status,windows,$(WINDOWS_BUILD))

# the externals only: the package needs no test programs
dist-windows: configure-windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target $(LIBRARY_EXTERNALS) $(LIBRARY_EXTERNALS:%=%_64)
	install -m 644 $(foreach ext,dll windows-amd64-64.dll,$(LIBRARY_EXTERNALS:%=$(WINDOWS_BUILD)/%.$(ext))) \
	  "$(DIST_FOLDER)"

# the Windows build folder, its wine prefix and Pds included (make deps
# builds the Pds again)
clean-cross: clean-windows
clean-windows:
	rm -rf $(WINDOWS_BUILD)
