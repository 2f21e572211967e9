# The two commands of the README. Each installs what is missing, then configures and builds into build/:
# make run only the programs and what they need, make test everything and the tests' tools besides.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run test deps build product clean sanitize tsan fuzz bench package lint

# What runs the product: the host, its desktop module, the runner and the two companions.
PRODUCT_TARGETS = pelmora-host pelmora-desktop pelmora pelmo pelmora-core

# The product's targets configure a new build folder without the tests, which need packages of their
# own, and leave one that has them as it is; the full build always configures them.
configure = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(1) $(CMAKE_FLAGS) >/dev/null
WITHOUT_TESTS_WHEN_NEW = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DPELMORA_TESTS=OFF)

deps:
	@./scripts/install-deps

build: deps
	@$(call configure,-DPELMORA_TESTS=ON)
	@cmake --build $(BUILD)

# Packages that a target installs besides the product's (a target-specific value reaches this prerequisite).
PRODUCT_PACKAGES =
product:
	@./scripts/install-deps --product $(PRODUCT_PACKAGES)
	@$(call configure,$(WITHOUT_TESTS_WHEN_NEW))
	@cmake --build $(BUILD) --target $(PRODUCT_TARGETS)

run: product
	@./scripts/run-host $(BUILD)

# The tests see the same machine wherever they run: nothing of the caller's desktop session (its display,
# its session bus and tray, its theme and scaling) and the system's messages in English.
TEST_ENVIRONMENT = env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u XDG_CURRENT_DESKTOP -u XDG_SESSION_DESKTOP \
	-u XDG_SESSION_TYPE -u DESKTOP_SESSION -u KDE_FULL_SESSION -u KDE_SESSION_VERSION -u GNOME_DESKTOP_SESSION_ID \
	-u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_FONT_DPI \
	LC_ALL=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

# Started as root, the tests run as an account without privileges made for them, and those labelled
# "root" as root (scripts/run-tests).
test: build
	@$(TEST_ENVIRONMENT) ./scripts/run-tests $(BUILD)

# clang-format and clang-tidy, with the project's .clang-format and .clang-tidy, over every source of ours;
# a file not formatted as .clang-format has it, or any finding, fails.
lint: build
	@./scripts/run-lint $(BUILD)

# The tests under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their own.
sanitize:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS=-DPELMORA_SANITIZE=ON

# The tests of the threaded parts under ThreadSanitizer, in a build folder of their own; any report fails.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_TSAN=ON >/dev/null
	@cmake --build build-tsan --target pelmora_unit_tests pelmora_core_unit_tests pelmora_blackbox_tests
	@./scripts/run-tsan build-tsan

# Each fuzz target for FUZZ_SECONDS on a copy of its seed corpus, under libFuzzer with AddressSanitizer
# and UBSan: built with clang in build-fuzz, which holds only the targets and what they link.
FUZZ_SECONDS ?= 120
fuzz:
	@./scripts/install-deps --product clang libclang-rt-dev
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPELMORA_FUZZ=ON -DPELMORA_TESTS=OFF >/dev/null
	@cmake --build build-fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/run-fuzz build-fuzz

# Speed figures, each against a baseline measured in the same run; not part of the tests. The host's
# first (starts, quit, idle, memory, stalls), then the core's own server (against the core at
# PELMORA_BASELINE_CORE when given, a build of another tree), then the Control Center page's.
bench: build
	@cmake --build $(BUILD) --target pelmora_host_bench pelmora_core_bench
	@$(BUILD)/bench/pelmora_host_bench
	@$(BUILD)/bench/pelmora_core_bench
	@PELMORA_FIXTURE=$(BUILD)/tests/pelmora_control_center_fixture node tests/browser/bench-page.mjs

# The Debian package, from the build: $(BUILD)/packages/pelmora_<version>_<arch>.deb, the only one there.
# Only the programs it holds are built, and of the tools only CPack's own (dpkg-shlibdeps, file) installed.
package: PRODUCT_PACKAGES = dpkg-dev file
package: product
	@rm -f $(BUILD)/packages/pelmora_*.deb
	@cd $(BUILD) && cpack

clean:
	rm -rf $(BUILD)
