# Front door: `make run` builds and runs the daemon, `make test` builds and
# runs the whole test suite. Both install missing build dependencies first.
PRESET ?= default
BUILD  := build
SLOTS  := $(BUILD)/slots

.PHONY: deps build run test bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

run: build
	mkdir -p $(SLOTS)
	./$(BUILD)/korvat --slots $(SLOTS)

test: build
	ctest --preset $(PRESET)

bench: build
	./$(BUILD)/bench/korvat_bench

clean:
	rm -rf $(BUILD)
