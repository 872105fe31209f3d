# make test: install what is missing, build, run every test.  make run: build and open the window.
BUILD ?= build
JOBS ?= $(shell nproc)
DEB_PACKAGES = cmake g++ make libgtest-dev libcli11-dev qt6-base-dev libgl-dev \
               fonts-noto-cjk xdg-utils e2fsprogs util-linux bc time python3

.PHONY: all deps configure build test run bench install clean

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/ui/fanout

bench: build
	bench/bench_copy.sh $(BUILD)/cli/fanout-cli
	bench/bench_index.sh $(BUILD)/cli/fanout-cli

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
