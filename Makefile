BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# cmake --build gets no -j of its own: under `make -jN` the build joins make's
# job server (a + recipe passes it on), else it runs JOBS jobs at a time.
PARALLEL = $(if $(findstring jobserver,$(MAKEFLAGS)),,CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS))

.PHONY: all qbr test demo bench fuzz clean format install uninstall package build-deps

all: qbr

# The Debian packages each target needs are listed in deps/; the missing ones
# are installed first (deps/install.sh says nothing when none is missing).
build-deps:
	@deps/install.sh build

$(BUILD)/CMakeCache.txt: | build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The door and the program that draws its letters as a PDF, which it runs.
qbr: $(BUILD)/CMakeCache.txt
	+$(PARALLEL) cmake --build $(BUILD) --target qbr qbr-letters-pdf

# Configured again after the install, so that a build first made by `make`
# alone, before the test packages were there, finds GoogleTest now. The tests
# build and run the fuzz targets too where clang is installed (deps/fuzz).
test:
	@deps/install.sh build package test fuzz
	cmake -S . -B $(BUILD) > /dev/null
	+$(PARALLEL) cmake --build $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Local mode in a scratch copy of the example node, so the example stays clean.
demo: qbr
	@rm -rf $(BUILD)/demo-node && cp -r examples/node $(BUILD)/demo-node
	@echo "Scratch node: $(BUILD)/demo-node (QBR.LOG and QBRLTRS.TXT land there)"
	cd $(BUILD)/demo-node && ../qbr

# The door beside a comparison build whose waits spin, measured in one run.
SPIN_BUILD = $(BUILD)/bench-spin

$(SPIN_BUILD)/CMakeCache.txt: | build-deps
	cmake -S . -B $(SPIN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-DQBR_SPIN_WAITS

bench: $(BUILD)/CMakeCache.txt $(SPIN_BUILD)/CMakeCache.txt
	@deps/install.sh bench
	# Configured again so that bench programs added since are known targets.
	cmake -S . -B $(BUILD) > /dev/null
	+$(PARALLEL) cmake --build $(BUILD) --target qbr qbr-letters-pdf peak_rss poll_floor
	+$(PARALLEL) cmake --build $(SPIN_BUILD) --target qbr
	/usr/bin/python3 bench/bench.py --door $(BUILD)/qbr --spin $(SPIN_BUILD)/qbr \
	  --peak-rss $(BUILD)/peak_rss --poll-floor $(BUILD)/poll_floor --pdf $(BUILD)/qbr-letters-pdf

# libFuzzer targets (clang), built in $(BUILD)/fuzz; FUZZ_SECONDS per target.
fuzz:
	@deps/install.sh fuzz
	+$(PARALLEL) fuzz/run.sh $(or $(FUZZ_SECONDS),60) $(BUILD)/fuzz

# The door, qbr(1) and the example node under PREFIX (DESTDIR in front of it).
install: qbr
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last install listed in CMake's install_manifest.txt, below
# DESTDIR as `make install` had it, then the example directories left empty.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "No $(BUILD)/install_manifest.txt: nothing installed from this build" >&2; exit 1; }
	awk -v d="$(DESTDIR)" 'NF { print d $$0 }' $(BUILD)/install_manifest.txt | xargs -r -d '\n' rm -fv --
	@awk -v d="$(DESTDIR)" 'match($$0, /.*\/doc\/qbr\//) { print d substr($$0, 1, RLENGTH - 1) }' \
	  $(BUILD)/install_manifest.txt | sort -u | \
	  xargs -r -d '\n' -I{} sh -c 'test ! -d "$$1" || find "$$1" -depth -type d -empty -delete' sh {}

# A Debian package, $(BUILD)/qbr_VERSION_ARCH.deb.
package: qbr
	@deps/install.sh package
	cd $(BUILD) && cpack --config CPackConfig.cmake
	@ls $(BUILD)/qbr_*.deb

clean:
	rm -rf $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')
