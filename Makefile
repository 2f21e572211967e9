# The two commands of the README. Each installs what is missing, then configures and builds into build/.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run test deps build clean sanitize bench package

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

run: build
	@./scripts/run-host $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure --timeout 300 -j2

# The tests under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their own.
sanitize:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS=-DPELMORA_SANITIZE=ON

# Speed figures, each against a baseline measured in the same run; not part of the tests. The host's
# first (starts, quit, idle, memory, stalls), then the Control Center page's.
bench: build
	@cmake --build $(BUILD) --target pelmora_host_bench
	@$(BUILD)/bench/pelmora_host_bench
	@PELMORA_FIXTURE=$(BUILD)/tests/pelmora_control_center_fixture node tests/browser/bench-page.mjs

# The Debian package, from the build: $(BUILD)/packages/pelmora_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack

clean:
	rm -rf $(BUILD)
