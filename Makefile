# `make test` and `make demo` each do the whole set-up on a fresh machine:
# the virtual environment, the build (incremental), then the run. `make test`
# and `make bench` first install the system packages the C++ core tests need
# and compile everything (core tests, probe module, benchmarks) under
# `build/`. `make demo` needs no system package: it configures its own build
# directory `build-demo/` without the core tests and compiles the extension
# module alone.
SHELL := /bin/bash
PYTHON ?= python3
VENV := .venv
VPY := $(VENV)/bin/python
BUILD := build
DEMO_BUILD := build-demo
SAN_BUILD := build-sanitize
STAMP := $(VENV)/.requirements-stamp
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

# Debian packages the build and the core tests need.
DEB_PACKAGES := libgtest-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all test demo bench build deps test-sanitize clean

all: build

deps:
	@missing=""; for p in $(DEB_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(STAMP): requirements-dev.txt
	@test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q -r requirements-dev.txt
	@touch $@

$(BUILD)/build.ninja: $(STAMP) | deps
	meson setup $(BUILD) -Dcore_tests=enabled

build: $(BUILD)/build.ninja
	meson compile -C $(BUILD)

test: build
	meson test -C $(BUILD) --print-errorlogs
	PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/$(BUILD)/tests/binding $(VPY) -m pytest -q tests

# The demo's own configuration: no core tests (so no GoogleTest, no `deps`).
$(DEMO_BUILD)/build.ninja: $(STAMP)
	meson setup $(DEMO_BUILD) -Dcore_tests=disabled

# ninja itself rather than `meson compile`: ninja regenerates an older
# build directory before it looks the target up.
demo: $(DEMO_BUILD)/build.ninja
	ninja -C $(DEMO_BUILD) extension
	PYTHONPATH=$(CURDIR)/$(DEMO_BUILD) $(VPY) examples/quickstart.py

bench: build
	PYTHONPATH=$(CURDIR)/$(BUILD) $(VPY) bench/run.py $(BUILD)

# The same suite against AddressSanitizer and UndefinedBehaviorSanitizer.
# The interpreter itself is not instrumented, so the runtime is preloaded.
$(SAN_BUILD)/build.ninja: $(STAMP) | deps
	meson setup $(SAN_BUILD) -Dcore_tests=enabled -Db_sanitize=address,undefined -Db_lundef=false \
	  -Doptimization=1 -Ddebug=true -Dcpp_args=-fno-sanitize-recover=undefined

test-sanitize: $(SAN_BUILD)/build.ninja
	meson compile -C $(SAN_BUILD)
	ASAN_OPTIONS=detect_leaks=0 meson test -C $(SAN_BUILD) --print-errorlogs
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(CURDIR)/$(SAN_BUILD):$(CURDIR)/$(SAN_BUILD)/tests/binding $(VPY) -m pytest -q -p no:cacheprovider tests

clean:
	rm -rf $(BUILD) $(DEMO_BUILD) $(SAN_BUILD)
