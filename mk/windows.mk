# ---- Windows x64 (mingw-w64), tested under wine
# cross-windows: $(WINDOWS_BUILD)/runstat.dll and slidestat.dll, and the
#   Windows suites: the stand-in host as pd.dll, the unit and differential
#   tests as .exe.
# test-windows: those suites under wine, each in the main thread and again
#   in a thread of its own (which starts at 53-bit x87 precision), in a wine
#   prefix of the build's own; and each DLL's format, imports and exports.
# There is no Windows Pd here, so no patch runs in a real Pd on Windows.
DEBIAN_PACKAGES += g++-mingw-w64-x86-64 wine wine64
TEST_STEPS += test-windows
WINDOWS_BUILD ?= build-windows

.PHONY: cross cross-windows test-windows

cross: cross-windows

cross-windows:
	@[ -f $(WINDOWS_BUILD)/CMakeCache.txt ] || cmake -S . -B $(WINDOWS_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: cross-windows
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)
