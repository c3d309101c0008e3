# Thin wrapper over the CMake presets. `make test` and `make run` install what is missing.
PRESET ?= default
JOBS ?= $(shell nproc)
SECONDS ?= 60
BUILD_DIR = build/$(PRESET)

.PHONY: all deps configure build test run bench fuzz asan tsan clean format

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS) $(CTEST_ARGS)

asan:
	@$(MAKE) --no-print-directory test PRESET=asan

tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

run: build
	@scripts/run-demo $(BUILD_DIR)

bench:
	@$(MAKE) --no-print-directory build PRESET=bench
	@scripts/run-bench build/bench

fuzz:
	@$(MAKE) --no-print-directory build PRESET=fuzz
	@scripts/run-fuzz build/fuzz $(SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
