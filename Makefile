# The two commands of the README: `make demo` and `make test`. Both install what is missing.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DOS2STUB_WERROR=ON
endif

.PHONY: all deps build check test package demo bench fuzz clean

all: build

deps:
	@bash tools/deps.sh $(BUILD)/deps.log

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The normal suite only: the quick loop while developing.
check: build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 60 -j $(JOBS)

# Everything: the normal suite, bounded fuzz runs, the whole suite again under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, and the thread tests under
# ThreadSanitizer; a heading before each phase and a summary line for each at the end.
FUZZ_SECONDS ?= 30
test: build
	CMAKE_FLAGS="$(CMAKE_FLAGS)" bash tools/test_phases.sh $(BUILD) $(JOBS) $(FUZZ_SECONDS)

# The Debian packages of the install tree (cmake --install), os2stub and os2stub-dbg, in
# $(BUILD)/package/.
package: build
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package

demo: build
	bash tools/demo.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

fuzz: deps
	bash fuzz/run.sh $(BUILD)-fuzz 300

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-i386 demo-sandbox
