# The two commands of this repository: `make demo` and `make test`.
# Both install what is missing, configure and build on their own.

JOBS ?= 2
# Let ccache reuse objects across checkouts in different folders (CI clones
# anew for every run).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_BUILD = cmake --build --preset

.PHONY: all deps build demo test format check-format asan tsan fuzz bench clean

all: build

# Each target installs what it needs (the sets of scripts/install-deps).
deps:
	@scripts/install-deps test

build:
	@scripts/install-deps build
	cmake --preset default >/dev/null
	$(CMAKE_BUILD) default -j$(JOBS)

demo: build
	@scripts/demo

asan:
	@scripts/install-deps build
	cmake --preset asan >/dev/null
	$(CMAKE_BUILD) asan -j$(JOBS)

# The thread tests and what they run (the preset's target).
tsan:
	@scripts/install-deps build
	cmake --preset tsan >/dev/null
	$(CMAKE_BUILD) tsan -j$(JOBS)

# The fuzz targets and what they link (the preset's target).
fuzz:
	@scripts/install-deps fuzz
	cmake --preset fuzz >/dev/null
	$(CMAKE_BUILD) fuzz -j$(JOBS)

# The benchmark (built in the default tree) with its peers; BENCH_ARGS
# such as "--quick --reps 3".
bench: build
	@scripts/install-deps bench
	build/bin/korvex-bench $(BENCH_ARGS)

check-format:
	@scripts/install-deps format
	@scripts/check-format

format:
	@scripts/install-deps format
	git ls-files -co --exclude-standard -- '*.cc' '*.h' | xargs clang-format -i

# Every test: format, fuzz targets for a bounded time (side by side), the
# thread tests under TSan, everything under ASan+UBSan, and last everything
# in the default build, whose ctest summary closes the run. Everything is
# installed first, in one go.
test: deps check-format build asan tsan fuzz
	ctest --preset fuzz
	ctest --preset tsan
	ctest --preset asan
	ctest --preset default

clean:
	rm -rf build build-asan build-tsan build-fuzz
