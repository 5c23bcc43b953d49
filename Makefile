# The whole set-up on a fresh Debian:   make demo   and   make test
#
# CMake does the building underneath; this file installs what is missing and
# names the everyday commands.

BUILD ?= build
PD_EXTENSION ?= pd_linux
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

DEBIAN_PACKAGES = puredata-core puredata-dev cmake g++ pkg-config libgtest-dev \
                  libbenchmark-dev valgrind
# what `make test` runs after the build, in this order; each kind of check
# adds its own step below
TEST_STEPS = test-unit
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
