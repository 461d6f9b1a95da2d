# The two commands of this repository: `make demo` and `make test`.
# Both install what is missing, configure and build on their own.

JOBS ?= 2
# Let ccache reuse objects across checkouts in different folders (CI clones
# anew for every run).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_BUILD = cmake --build --preset

.PHONY: all deps build demo test format check-format asan tsan fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default >/dev/null
	$(CMAKE_BUILD) default -j$(JOBS)

demo: build
	@scripts/demo

asan: deps
	cmake --preset asan >/dev/null
	$(CMAKE_BUILD) asan -j$(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	$(CMAKE_BUILD) tsan -j$(JOBS)

fuzz: deps
	cmake --preset fuzz >/dev/null
	$(CMAKE_BUILD) fuzz -j$(JOBS)

check-format: deps
	@scripts/check-format

format:
	git ls-files -co --exclude-standard -- '*.cc' '*.h' | xargs clang-format -i

# Every test: format, fuzz targets for a bounded time, the thread tests under
# TSan, everything under ASan+UBSan, and last everything in the default build,
# whose ctest summary closes the run.
test: check-format build asan tsan fuzz
	ctest --preset fuzz
	ctest --preset tsan
	ctest --preset asan
	ctest --preset default

clean:
	rm -rf build build-asan build-tsan build-fuzz
