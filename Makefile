# make run  — install what is missing, build, start Quorvo
# make test — install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test unit e2e web-test bench format clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Sign-in links ("quorvo://") open the program through a per-user desktop entry;
# the program never registers itself.
DESKTOP_DIR ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/applications

run: build
	mkdir -p "$(DESKTOP_DIR)"
	sed 's|@QUORVO_BIN@|$(abspath $(BUILD))/quorvo|' packaging/dev.quorvo.app.desktop > "$(DESKTOP_DIR)/dev.quorvo.app.desktop"
	xdg-mime default dev.quorvo.app.desktop x-scheme-handler/quorvo || echo "quorvo: could not register the sign-in link handler" >&2
	./$(BUILD)/quorvo

test: build
	scripts/run-tests $(BUILD)

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

e2e: build
	scripts/test-e2e $(BUILD)

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVO_BUILD_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-bench
