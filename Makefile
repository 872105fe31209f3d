# make run: build and open the window.  make test: build, run every test.  make bench: the
# benchmarks.  make deb: the Debian package; make deb-check: check, install and remove it.
# Each first installs the Debian packages it needs that are missing: as root, or through sudo
# for a user who has it. A fresh machine needs git, make, and root or sudo first.
BUILD ?= build
JOBS ?= $(shell nproc)

# Building (the default build includes the tests' programs, hence GoogleTest; gettext compiles
# the catalogue of texts; libssh reaches folders on other computers (its config parser,
# known_hosts and agent, see engine/host/); dpkg-dev gives Debian's build flags, so the
# programs the tests run are built as the package's are, and make deb after make test builds
# nothing again).
BUILD_PACKAGES = cmake g++ make dpkg-dev libcli11-dev qt6-base-dev libgl-dev libacl1-dev libgtest-dev gettext \
                 libxxhash-dev libssh-dev
# Running the window: a CJK font for its Chinese texts, the SVG plugin for its icon, the
# Wayland plugin, and xdg-utils.
RUN_PACKAGES   = fonts-noto-cjk libqt6svg6 qt6-wayland xdg-utils qt6-translations-l10n
# Running the tests (which also run the window): file systems, attributes, the desktop-file,
# AppStream, manual page and completion checks; UDisks2 and a bus of its own for the drive tests;
# OpenSSH's server and keys for the host tests.
TEST_PACKAGES  = $(RUN_PACKAGES) e2fsprogs util-linux acl attr fuse3 fusefat exfat-fuse dosfstools \
                 exfatprogs desktop-file-utils appstream groff-base bash-completion python3 python3-fusepy \
                 udisks2 dbus dbus-daemon xxhash strace openssh-server openssh-client
BENCH_PACKAGES = bc time python3 fuse3 python3-fusepy util-linux diffutils rsync rclone udisks2 dbus dbus-daemon e2fsprogs strace \
                 openssh-server openssh-client sshfs vde2 iproute2 iputils-ping stress-ng pssh
# Making the package (dpkg-shlibdeps, CPack's file, the PNG icons) and checking it (lintian
# among the rest).
DEB_PACKAGES   = dpkg-dev file librsvg2-bin desktop-file-utils appstream man-db bash-completion lintian

# Root runs apt-get itself, anyone else through sudo; with neither, say what to do.
SUDO = $(if $(filter 0,$(shell id -u)),,sudo)
no-sudo = echo "make: the Debian packages $(1) are missing, and installing them needs root or sudo."; \
	echo "  Either ask someone with root to run: apt-get install $(1)"; \
	echo "  or, as root, install sudo and add yourself: apt-get install sudo; usermod -aG sudo $$(id -un)"; \
	echo "  (then log in again)."; exit 1

# $(call apt-install,PACKAGES): apt-get install those of PACKAGES that are not installed.
# DEBIAN_FRONTEND goes through sudo with env, which sudo would otherwise drop. Whether sudo
# may be used: without a password first (sudo -v asks for one whenever any rule for the user
# needs it, even where another rule lets the user run everything without), else asking.
apt-install = @missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | \
	grep -q 'install ok installed' || printf '%s ' $$p; done); missing=$${missing% }; \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  if [ -n "$(SUDO)" ] && ! { command -v sudo >/dev/null && { sudo -n true 2>/dev/null || sudo -v; }; }; then \
	    $(call no-sudo,$$missing); fi; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

.PHONY: sanitize all deps run-deps test-deps bench-deps deb-deps configure build test run bench deb deb-check \
        install clean

all: build

deps:
	$(call apt-install,$(BUILD_PACKAGES))
run-deps: deps
	$(call apt-install,$(RUN_PACKAGES))
test-deps: deps
	$(call apt-install,$(TEST_PACKAGES))
bench-deps: deps
	$(call apt-install,$(BENCH_PACKAGES))
deb-deps: deps
	$(call apt-install,$(DEB_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The tests labelled "long" (a deep tree, random stops, the drives' daemon) run after the
# rest. Ends with one line per skipped test and the reason it gave (tests/list_skipped.sh).
test: test-deps build
	@mkdir -p $(BUILD)/Testing && cd $(BUILD) && rm -f Testing/status Testing/all.log && \
	{ for set in "-LE long" "-L long"; do \
	    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) $$set || echo failed >>Testing/status; \
	    cat Testing/Temporary/LastTest.log >>Testing/all.log; \
	  done; } 2>&1 | tee Testing/output.txt; \
	$(CURDIR)/tests/list_skipped.sh Testing/output.txt Testing/all.log; [ ! -s Testing/status ]

# Without a display Qt would only say that no platform plugin could be loaded.
run: run-deps build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ]; then \
	  echo "make run: no display here (neither DISPLAY nor WAYLAND_DISPLAY is set)."; \
	  echo "  Run it in a desktop session, or under a virtual one: xvfb-run $(BUILD)/ui/fanout"; \
	  echo "  (xvfb-run is in the Debian package xvfb)."; \
	  exit 1; \
	fi
	$(BUILD)/ui/fanout

# Every benchmark, then one table (bench/run_all.sh); ROUNDS=N for fewer pairs, BENCHES to choose.
bench: bench-deps build
	bench/run_all.sh $(BUILD)/cli/fanout-cli

# fanout_<version>_<arch>.deb in $(BUILD), configured after the packaging tools are in (PNG icons).
deb: deb-deps build
	cmake --build $(BUILD) --target package

deb-check: deb
	cmake --build $(BUILD) --target deb-check

# The core tests and the CLI script under AddressSanitizer (with UBSan) and ThreadSanitizer.
SANITIZERS = address,undefined thread
sanitize: test-deps
	@set -e; for s in $(SANITIZERS); do \
	  dir=$(BUILD)-$$(echo $$s | cut -d, -f1); \
	  cmake -S . -B $$dir -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFANOUT_BUILD_UI=OFF -DFANOUT_SANITIZE=$$s >/dev/null; \
	  cmake --build $$dir -j $(JOBS) --target core_tests fanout-cli; \
	  echo "== core tests under $$s"; \
	  FANOUT_TEST_DEPTH=3000 ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1 \
	    $$dir/tests/core_tests --gtest_brief=1; \
	  tests/cli_test.sh $$dir/cli/fanout-cli; \
	  tests/cli_preview_test.sh $$dir/cli/fanout-cli; \
	  tests/cli_rows_test.sh $$dir/cli/fanout-cli; \
	done

# Builds as the user who runs it, then installs through sudo; as root (sudo make install after
# a make build) it only installs what is built, and builds nothing.
install:
	@if [ -n "$(SUDO)" ]; then $(MAKE) --no-print-directory build; \
	elif [ ! -f $(BUILD)/cmake_install.cmake ]; then \
	  echo "make install: nothing built in $(BUILD); run make build first (as yourself)"; exit 1; fi
	$(SUDO) cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
