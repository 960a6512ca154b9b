# SPDX-License-Identifier: MIT
# Front door. Every target installs what it needs first.
JOBS   ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?= -DTARSELALSA_WERROR=ON
comma := ,

.PHONY: all deps test check check-asan check-tsan check-arm test-arm check-arm64 test-arm64 \
        check-deb check-licence-lines bench demo deb install uninstall clean format \
        format-check

all: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

deps:
	@scripts/install-deps build test

# Seven stages, each announced as it starts; all of them run even when one
# fails, and a table of their results and times ends the run. The plain
# build runs last, so its CTest summary comes just before that table.
SUBMAKE = $(MAKE) --no-print-directory
test:
	@scripts/install-deps build test arm arm64 deb
	@scripts/run-stages \
	  "licence and format" "scripts/check-licence-lines && $(SUBMAKE) format-check" \
	  "ASan+UBSan"         "$(SUBMAKE) check-asan" \
	  "TSan"               "$(SUBMAKE) check-tsan" \
	  "armhf"              "$(SUBMAKE) check-arm" \
	  "arm64"              "$(SUBMAKE) check-arm64" \
	  "packages"           "$(SUBMAKE) check-deb" \
	  "plain"              "$(SUBMAKE) check"

# One suite: configure DIR with the extra CMake flags, build it, and run its
# tests through CTest. A test that hangs past its time-out runs once more.
define suite
	cmake -S . -B $(1) $(CMAKE_FLAGS) $(2)
	cmake --build $(1) -j $(JOBS)
	ctest --test-dir $(1) --output-on-failure --repeat after-timeout:2 -j $(JOBS) $(3)
endef

# The plain build also builds the package tests, which check-deb runs once
# the packages are built; both pass the same flags, so neither reconfigures.
PACKAGE_FLAGS = -DTARSELALSA_PACKAGE_DIR=$(CURDIR)/dist

check:
	$(call suite,build,$(PACKAGE_FLAGS),-LE packages)

check-deb: deb
	$(call suite,build,$(PACKAGE_FLAGS),-L packages)

check-asan:
	$(call suite,build-asan,-DTARSELALSA_SANITIZE=address$(comma)undefined,)

check-tsan:
	$(call suite,build-tsan,-DTARSELALSA_SANITIZE=thread -DTARSELALSA_TEST_LABEL=threaded,-L threaded)

# 32-bit ARM hard-float, cross-built and run under qemu-arm. No sanitizers
# there; tests with real players are left out, since the host's players
# cannot load an ARM plug-in.
check-arm:
	$(call suite,build-arm,-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf-toolchain.cmake,-LE players)

test-arm:
	@scripts/install-deps build test arm
	@$(MAKE) --no-print-directory check-arm

# 64-bit ARM, cross-built and run under qemu-aarch64 the same way.
check-arm64:
	$(call suite,build-arm64,-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm64-toolchain.cmake,-LE players)

test-arm64:
	@scripts/install-deps build test arm64
	@$(MAKE) --no-print-directory check-arm64

# Timed benchmarks (each ratio's two sides interleaved in one run), then
# exact instruction counts: x86-64 under callgrind, ARMv6 under qemu-arm.
bench:
	@scripts/install-deps build bench arm
	cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DTARSELALSA_BENCH=ON -DTARSELALSA_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	cmake -S . -B build-bench-arm $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DTARSELALSA_BENCH=ON -DTARSELALSA_TESTS=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf-toolchain.cmake
	cmake --build build-bench-arm -j $(JOBS) --target instruction_sections meter_thread_ticks
	@for b in build-bench/bench/*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b" || exit 1; fi; \
	done
	@echo "== scripts/count-instructions"
	@scripts/count-instructions build-bench build-bench-arm

# About 15 s of a test signal through the meter, drawn by the level client,
# then the same again drawn by tarselalsa-spectrum; plays through the sound
# card if there is one, else through the paced sink.
demo:
	@scripts/install-deps build demo
	@JOBS=$(JOBS) scripts/demo

# The plug-in into alsa-lib's plug-in directory under PREFIX, the two
# console programs into PREFIX/bin, the manual pages into PREFIX/share/man, the ALSA
# configuration into /etc/alsa/conf.d (under PREFIX/etc/alsa/conf.d for
# prefixes other than /usr and /usr/local).
# Honours DESTDIR.
install:
	@scripts/install-deps build
	cmake -S . -B build-install $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTARSELALSA_TESTS=OFF
	cmake --build build-install -j $(JOBS) --target tarselalsa tarselalsa-client tarselalsa-spectrum
	DESTDIR="$(DESTDIR)" cmake --install build-install

# Debian packages for amd64, armhf and arm64 into dist/, built at once with
# dpkg-buildpackage (the ARM ones cross-built), without their test suites.
deb:
	@scripts/install-deps deb
	@JOBS=$(JOBS) scripts/build-debs

# Removes exactly the files the last `make install` listed.
uninstall:
	DESTDIR="$(DESTDIR)" cmake --build build-install --target uninstall

# Lists every source, script, CMake or configuration file without its
# SPDX-License-Identifier line.
check-licence-lines:
	@scripts/check-licence-lines

# One style (.clang-format) over every C++ file of ours.
FORMAT_FILES = $(shell find src include client tools tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

format:
	@scripts/install-deps format
	clang-format -i $(FORMAT_FILES)

# Fails, naming every file that `make format` would change.
format-check:
	@scripts/install-deps format
	@differ=; for f in $(FORMAT_FILES); do \
	  clang-format --dry-run -Werror "$$f" >/dev/null 2>&1 || differ="$$differ $$f"; \
	done; \
	if [ -n "$$differ" ]; then \
	  echo "format-check: these files differ from .clang-format (make format fixes them):"; \
	  for f in $$differ; do echo "  $$f"; done; exit 1; \
	fi

clean:
	rm -rf build build-asan build-tsan build-arm build-arm64 build-bench build-bench-arm build-install \
	       build-demo build-deb dist
