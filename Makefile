# make run  — install what is missing, build the program (not the tests), start Quorvo
# make test — install what is missing, build everything, run every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build program run test unit e2e web-test bench format clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program with its embedded page; the tests are built by `make test`.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target quorvo

# A per-user menu entry with the program's icon, which also opens sign-in links
# ("quorvo://"); the program never registers itself. Without it the program
# still starts.
run: program
	packaging/install-desktop-entry $(BUILD)/quorvo || echo "quorvo: no menu entry was installed" >&2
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
