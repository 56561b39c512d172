# One entry point: make deps | build | run | demo | test | bench | fuzz
BUILD_DIR ?= build
ASAN_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

NPM_STAMP := web/node_modules/.package-lock.stamp

.PHONY: all deps build run demo check test test-pipewire test-sanitize sanitize-tree test-tsan tsan-tree web-dist bench fuzz clean format

all: build

deps: $(NPM_STAMP)
	@scripts/install-deps.sh

# npm ci only when the lock file changed since the last install.
$(NPM_STAMP): web/package-lock.json
	@scripts/install-deps.sh
	cd web && npm ci --no-audit --no-fund
	@touch $@

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/nuvex-music

# The player against the bundled music-server double, with folders of its own under the build tree.
demo: build
	@BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/demo.sh

# Cheap checks first: the C++ sources as clang-format lays them out, and the web app's types
# (vite build does not type-check).
check: deps
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
	cd web && npm run check

test: check build
	BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/run-tests.sh

# The engine's end-to-end tests and the output's sound tests again with PipeWire (WirePlumber,
# its PulseAudio server) as the bed's sound server instead of PulseAudio.
test-pipewire: build
	NUVEX_SOUND_SERVER=pipewire BUILD_DIR=$(abspath $(BUILD_DIR)) \
	  CTEST_ARGS="-R ^(PlayerEndToEnd|Cases/ProgramSound|PulseServer|Cases/PulseServerChange|Backends/SoundOutput|Rates/SoundJoin)\." \
	  scripts/run-tests.sh native

# The web app of the normal tree alone; the sanitizer trees embed it from there rather than
# building it again.
web-dist: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target nuvex_web

# The native tests again under AddressSanitizer and UndefinedBehaviorSanitizer (tests/sanitizer/).
# With the normal tree's page: the program tests load the real one.
test-sanitize: sanitize-tree
	BUILD_DIR=$(abspath $(ASAN_DIR)) scripts/run-tests.sh native

sanitize-tree: web-dist
	cmake -S . -B $(ASAN_DIR) -G Ninja -DNUVEX_SANITIZE=ON -DNUVEX_WEB_DIST=$(abspath $(BUILD_DIR))/dist $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)

# The suites that run work on threads of their own (CTest label "threaded") under
# ThreadSanitizer, in a tree that builds only those.
test-tsan: tsan-tree
	BUILD_DIR=$(abspath $(TSAN_DIR)) CTEST_ARGS="-L threaded $(CTEST_ARGS)" scripts/run-tests.sh native

tsan-tree: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DNUVEX_SANITIZE_THREAD=ON -DNUVEX_BUILD_WEB=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target nuvex_threaded_tests

bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target nuvex_bench_programs
	BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/run-bench.sh

# A short libFuzzer pass (clang 14, installed by the script when missing) over the request-head
# reader, the JSON-body reader and the proxy's header filter, seeded from the tests' cases;
# FUZZ_SECONDS a target (60). Not part of CI.
fuzz:
	FUZZ_DIR=$(abspath build-fuzz) scripts/fuzz.sh

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) build-fuzz
