# Thin wrapper over CMake. Each target installs what it needs and is missing first: `make run`
# and `make demo` only what building and running the service needs, and build only their
# programs, without the tests (BUILD_TESTING=OFF); `make test` also the tests' packages.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
DEMO_PORT ?= 8000
FUZZ_SECONDS ?= 60
# `make install` puts everything under $(DESTDIR)$(PREFIX); the unit names paths under PREFIX.
PREFIX ?= /usr/local
DESTDIR ?=
ifeq ($(SANITIZE),1)
  BUILD_DIR := build-sanitize
  CMAKE_FLAGS += -DBIDWATCH_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
ifeq ($(TSAN),1)
  BUILD_DIR := build-tsan
  CMAKE_FLAGS += -DBIDWATCH_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
# WERROR=0 builds with warnings reported but not fatal (say, on a newer compiler).
ifdef WERROR
  CMAKE_FLAGS += -DBIDWATCH_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)
endif
CMAKE_FLAGS += -DCMAKE_INSTALL_PREFIX=$(PREFIX)

.PHONY: all deps configure build run test bench fuzz format tidy demo install uninstall \
        check-install clean lint

all: build

# Which packages scripts/install-deps installs, whether the tests are configured, and which
# targets are built: everything unless the target asks for less. A target's values hold
# for the targets it depends on.
DEPS_SET = all
TESTING = ON
BUILD_TARGETS =
run demo: DEPS_SET = run
run demo: TESTING = OFF
run: BUILD_TARGETS = --target bidwatch
demo: BUILD_TARGETS = --target bidwatch demo_market
test lint tidy fuzz: DEPS_SET = test
bench: DEPS_SET = bench

deps:
	@scripts/install-deps $(DEPS_SET)

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DBUILD_TESTING=$(TESTING) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) $(BUILD_TARGETS) -j $(JOBS) -- --no-print-directory

run: build
	@[ -f accounts.json ] || printf '{}' > accounts.json
	./$(BUILD_DIR)/bidwatch

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The demo marketplace and bidwatch configured to it; prints the address to open. The script
# takes the recipe's shell's place, so that Ctrl-C, which ends the script with status 0,
# reaches make as a clean end rather than the shell's death by the signal.
demo: build
	@exec env BUILD_DIR='$(BUILD_DIR)' DEMO_PORT='$(DEMO_PORT)' scripts/demo

# Every benchmark program; the first that fails stops it with its status.
bench: build
	@found=; for b in $(BUILD_DIR)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; found=1; "$$b" || exit $$?; done; \
	[ -n "$$found" ] || { echo "bench: no programs in $(BUILD_DIR)/bench (BIDWATCH_BENCH=OFF or Google Benchmark missing)" >&2; exit 1; }

# Each libFuzzer harness of fuzz/ for FUZZ_SECONDS, built with clang in build-fuzz.
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/fuzz

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')
	@npx --no-install prettier --write --log-level warn .

# ESLint and Prettier's check over the web app and its tests, as `make test` runs them too.
lint: deps
	@scripts/lint-webapp

tidy: build
	@scripts/tidy $(BUILD_DIR)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Removes what the last `make install` into the same place put, as the list it installed.
uninstall:
	@scripts/uninstall "$(DESTDIR)$(PREFIX)"

# Installs into a temporary directory, runs the installed service there and uninstalls it.
check-install: build
	@scripts/check-install

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
