# Front door: `make run` builds and runs the daemon, `make watch` shows it
# live from a second terminal, `make test` builds and runs the whole test
# suite. run and test install missing build dependencies first.
PRESET ?= default
BUILD  := build
SLOTS  := $(BUILD)/slots

.PHONY: deps build daemon run watch test sanitize test-libm format format-check bench bench-neighbour clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

# Only what `make run` and `make watch` need: the daemon and korvatctl, not
# every test and benchmark.
daemon: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target korvat korvatctl

# While an OpenMP worker waits for its partner it spins by default, and on
# a machine doing other work that spinning takes the time its partner
# needs; the daemon's workers sleep instead (bench/neighbour.py, `make
# bench-neighbour`). OMP_WAIT_POLICY in the environment overrides it.
run: export OMP_WAIT_POLICY ?= passive
run: daemon
	mkdir -p $(SLOTS)
	./$(BUILD)/korvat --slots $(SLOTS)

# The live view of what `make run` publishes, from a second terminal.
watch:
	./$(BUILD)/korvatctl --slots $(SLOTS) watch

test: build
	ctest --preset $(PRESET)
	$(MAKE) sanitize

# The unit tests and short daemon runs again under ASan and UBSan.
sanitize: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The unit tests of the build whose sine and cosine come from the C library
# (KORVAT_MATH=libm, build-libm/); the daemon, fuzz and packaging tests run
# in the default build only.
test-libm: deps
	cmake --preset libm
	cmake --build --preset libm
	ctest --preset libm

# Every C++ file in the style of .clang-format, whatever its extension.
CXX_FILES = $(shell git ls-files '*.cpp' '*.h' '*.hpp' '*.inc' '*.cc')
format: deps
	clang-format -i $(CXX_FILES)

format-check: deps
	clang-format --dry-run --Werror $(CXX_FILES)

bench: build
	./$(BUILD)/bench/korvat_bench

# The step with another busy process beside it, under each OpenMP wait
# policy, each policy in a process of its own (bench/neighbour.py).
bench-neighbour: build
	python3 bench/neighbour.py ./$(BUILD)/bench/korvat_bench

clean:
	rm -rf $(BUILD) build-asan build-libm
