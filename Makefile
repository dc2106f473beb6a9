# make run: the station on the demo folder.  make test: every test.  make bench: the benchmarks.
# make, make run and make install build the station alone and install only what
# it needs; the tests and their tools (GoogleTest, libvterm, clang, tmux) come
# with make build, make test and the targets under it.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
# Seven targets: all fuzzing together stays near 70 s, so that CI on two cores keeps within 15 minutes.
FUZZ_SECONDS ?= 10
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps test-deps station build run test unit asan asan-build tsan fuzz e2e bench install clean

all: station

deps:
	@tools/install-deps

test-deps:
	@tools/install-deps --tests

# A build folder made by make run or make install keeps the tests off until
# make build turns them on.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

station: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zeltrix zeltrix-cwgen

build: test-deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DZELTRIX_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zeltrix
	@rm -rf $(BUILD)/demo && cp -r demo $(BUILD)/demo
	cd $(BUILD)/demo && ../zeltrix

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitizer build is clang's, so that the same build also gives the fuzz targets.
$(ASAN_BUILD)/build.ninja: | test-deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DZELTRIX_SANITIZE=ON -DZELTRIX_FUZZ=ON -DZELTRIX_TESTS=ON

asan-build: test-deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

asan: asan-build
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer over the tests that run real threads; it builds only those.
$(TSAN_BUILD)/build.ninja: | test-deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DZELTRIX_TSAN=ON -DZELTRIX_TESTS=OFF

tsan: test-deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target zeltrix_thread_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/zeltrix_thread_tests

fuzz: asan-build
	tools/run-fuzzers $(ASAN_BUILD) $(FUZZ_SECONDS)

e2e: build
	tests/e2e/run $(BUILD)

test: unit asan tsan fuzz e2e

bench: build
	tools/run-bench $(BUILD)

install: station
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
