# Front door: `make run` builds and runs the daemon, `make watch` shows it
# live from a second terminal, `make test` builds and runs the whole test
# suite. Each installs the Debian packages it is missing first: run and
# watch only what the daemon and korvatctl need, test everything.
PRESET ?= default
BUILD  := build
# make run's slot files, rewritten every cycle, on a tmpfs: one directory
# per user (the one who ran sudo, under `sudo make run`), which make watch
# reads too.
RUN_USER := $(or $(SUDO_USER),$(shell id -un))
SLOTS  := /dev/shm/korvat-$(RUN_USER)/slots
# The packages install-deps.sh installs (run or all).
DEPS   := all
# Root in a tree that another user owns (`sudo make run`) configures and
# builds as that user, so that no file in the tree becomes root's.
OWNER    := $(shell stat -c %U .)
AS_OWNER := $(if $(filter 0,$(shell id -u)),$(if $(filter root,$(OWNER)),,runuser -u $(OWNER) --))

.PHONY: deps build configure daemon ctl run watch test sanitize test-libm format format-check bench bench-neighbour clean

# make run's daemon runs as root (its lock and state in /run/lattice, the
# bit word in /sys/phi): as root, or through sudo, asked for here before
# anything is installed or built.
deps:
	@$(if $(NEED_ROOT),bash scripts/run-daemon.sh --check &&) bash scripts/install-deps.sh $(DEPS)

build: deps
	$(AS_OWNER) cmake --preset $(PRESET) -DKORVAT_TESTS=ON -DKORVAT_BENCH=ON
	$(AS_OWNER) cmake --build --preset $(PRESET)

# Only what `make run` and `make watch` need: the daemon and korvatctl,
# without the tests and benchmarks (a build tree that has them keeps them).
configure: deps
	$(AS_OWNER) cmake --preset $(PRESET) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKORVAT_TESTS=OFF -DKORVAT_BENCH=OFF)
daemon ctl: DEPS := run
daemon: configure
	$(AS_OWNER) cmake --build --preset $(PRESET) --target korvat korvatctl
ctl: configure
	$(AS_OWNER) cmake --build --preset $(PRESET) --target korvatctl

# While an OpenMP worker waits for its partner it spins by default, and on
# a machine doing other work that spinning takes the time its partner
# needs; the daemon's workers sleep instead (bench/neighbour.py, `make
# bench-neighbour`). OMP_WAIT_POLICY in the environment overrides it.
run: export OMP_WAIT_POLICY ?= passive
run: NEED_ROOT := 1
run: daemon
	@bash scripts/run-daemon.sh ./$(BUILD)/korvat $(SLOTS)

# The live view of what `make run` publishes, from a second terminal.
watch: ctl
	./$(BUILD)/korvatctl --slots $(SLOTS) watch

# ctest shows why a test was skipped only with -V: its JUnit report has it.
test: build
	ctest --preset $(PRESET) --output-junit ctest.xml; rc=$$?; \
	  python3 scripts/skip-reasons.py $(BUILD)/ctest.xml; exit $$rc
	$(MAKE) sanitize

# The unit tests and short daemon runs again under ASan and UBSan.
sanitize: deps
	$(AS_OWNER) cmake --preset asan
	$(AS_OWNER) cmake --build --preset asan
	ctest --preset asan --output-junit ctest.xml; rc=$$?; \
	  python3 scripts/skip-reasons.py build-asan/ctest.xml; exit $$rc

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
