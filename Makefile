# The two commands: `make run` and `make test`. `make bench` prints the benchmark figures.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run test bench fuzz deps frontend release-configure release asan clean

deps:
	@scripts/install-deps.sh

frontend: deps
	@scripts/frontend.sh

# The release tree: `make run` needs only the two programs, `make bench` adds the benchmarks.
release-configure: frontend
	@cmake --preset release >/dev/null

release: release-configure
	@cmake --build --preset release -j $(JOBS) --target brimvale brimvale-harness

asan: frontend
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

run: release
	@scripts/run.sh build/release

test: asan
	@scripts/test.sh build/asan

bench: release-configure
	@cmake --build --preset release -j $(JOBS)
	@scripts/bench.sh build/release

# libFuzzer targets (clang, ASan + UBSan), a few minutes each; never part of `make test`.
fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build frontend/dist
