# The two commands: `make run` and `make test`. `make bench` prints the benchmark figures.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run test bench deps frontend release asan clean

deps:
	@scripts/install-deps.sh

frontend: deps
	@scripts/frontend.sh

release: frontend
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

asan: frontend
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

run: release
	@scripts/run.sh build/release

test: asan
	@scripts/test.sh build/asan

bench: release
	@scripts/bench.sh build/release

clean:
	rm -rf build frontend/dist
