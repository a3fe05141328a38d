BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all qbr test demo bench fuzz clean format

all: qbr

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

qbr: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target qbr -j $(JOBS)

test: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Local mode in a scratch copy of the example node, so the example stays clean.
demo: qbr
	@rm -rf $(BUILD)/demo-node && cp -r examples/node $(BUILD)/demo-node
	@echo "Scratch node: $(BUILD)/demo-node (QBR.LOG and QBRLTRS.TXT land there)"
	cd $(BUILD)/demo-node && ../qbr

# The door beside a comparison build whose waits spin, measured in one run.
SPIN_BUILD = $(BUILD)/bench-spin

$(SPIN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SPIN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-DQBR_SPIN_WAITS

bench: $(BUILD)/CMakeCache.txt $(SPIN_BUILD)/CMakeCache.txt
	bench/need_tools.sh
	cmake --build $(BUILD) --target qbr peak_rss poll_floor -j $(JOBS)
	cmake --build $(SPIN_BUILD) --target qbr -j $(JOBS)
	/usr/bin/python3 bench/bench.py --door $(BUILD)/qbr --spin $(SPIN_BUILD)/qbr \
	  --peak-rss $(BUILD)/peak_rss --poll-floor $(BUILD)/poll_floor

# libFuzzer targets (clang); FUZZ_SECONDS per target.
fuzz:
	fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')
