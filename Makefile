# The two commands of the README are `make run` and `make test`; both install what is
# missing first (scripts/setup) and build with CMake and Ninja.

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all setup build run gui test bench fuzz asan screenshots octave-pkg package install clean

all: build

setup:
	@scripts/setup

build/build.ninja:
	cmake --preset default

build: setup build/build.ninja
	cmake --build build -j $(JOBS)

# Repairs INPUT (with REFERENCE, OUTPUT_DIR, FPS when given); without INPUT, repairs a demo recording.
run: build
	@INPUT="$(INPUT)" REFERENCE="$(REFERENCE)" OUTPUT_DIR="$(OUTPUT_DIR)" FPS="$(FPS)" scripts/run

gui: build
	build/bundle/bin/clipsalve $(if $(INPUT),--input "$(INPUT)")

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS) -LE "bench|screenshots"

bench: build
	ctest --test-dir build --output-on-failure -V -L bench

build-fuzz/build.ninja:
	cmake --preset fuzz

fuzz: setup build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz build-fuzz/fuzz

build-asan/build.ninja:
	cmake --preset asan

asan: setup build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE "bench|screenshots"

# The MATLAB modules as an Octave package: build/clipsalve-pyramid-<version>.tar.gz, for
# pkg install.
octave-pkg: setup build/build.ninja
	cmake --build build --target octave-pkg

# The Debian package: build/clipsalve_<version>-<build>_<arch>.deb, for `apt install ./…deb`.
package: build
	cmake --build build --target package

# Installs into PREFIX (default /usr/local, where desktops find the menu entry).
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix "$(PREFIX)"

screenshots: build
	ctest --test-dir build --output-on-failure -V -L screenshots

clean:
	rm -rf build build-asan build-fuzz
