# Build and test entry points. The README names two commands: `scripts/bootstrap && make example`
# and `make test`.
PYTHON ?= /usr/bin/python3
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
LIBASAN := $(shell g++ -print-file-name=libasan.so)
# Preloaded with libasan so that its exception interceptors find the C++ runtime of the interpreter process.
LIBSTDCXX := $(shell g++ -print-file-name=libstdc++.so)

.PHONY: all build example test check check-native check-python check-asan fuzz bench bench-deps format clean

all: build

build:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD) -j $(JOBS)

example: build
	PYTHONPATH=python $(PYTHON) examples/example.py

# Everything CI runs: the formatting check, the plain build, the sanitizer build and a short fuzzing pass.
test: format-check check check-asan fuzz

check: build check-native check-python

check-native:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-python:
	PYTHONPATH=python:$(BUILD)/testext $(PYTHON) -m pytest tests/python -q

# AddressSanitizer + UndefinedBehaviorSanitizer: native tests with leak checks, then pytest against the
# instrumented module with libasan preloaded and leak detection off for the (uninstrumented) interpreter.
check-asan:
	rm -rf $(ASAN_BUILD)/pkg && mkdir -p $(ASAN_BUILD)/pkg
	tar -C python --exclude='*.so' --exclude=__pycache__ -cf - . | tar -C $(ASAN_BUILD)/pkg -xf -
	cmake -S . -B $(ASAN_BUILD) -G "$(GENERATOR)" -DPython3_EXECUTABLE=$(PYTHON) -DZORVA_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=Debug -DZORVA_PKG_DIR=$(abspath $(ASAN_BUILD))/pkg/zorva
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LD_PRELOAD="$(LIBASAN) $(LIBSTDCXX)" \
	  PYTHONPATH=$(ASAN_BUILD)/pkg:$(ASAN_BUILD)/testext $(PYTHON) -m pytest tests/python -q -p no:cacheprovider

# libFuzzer targets (clang), each run for a bounded time on a small generated seed corpus.
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G "$(GENERATOR)" -DZORVA_FUZZ=ON -DZORVA_PYTHON=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) $(PYTHON) fuzz/run.py

# The catalog table by default (BENCH_ARGS=--full adds the 1M-unit rows, --all every group). Its
# peers and input converters are not build or test dependencies: `make bench-deps` installs them.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target all
	PYTHONPATH=python BUILD=$(BUILD) $(PYTHON) bench/run.py $(BENCH_ARGS)
	PYTHONPATH=python $(PYTHON) bench/adversarial_bench.py $(ADVERSARIAL_ARGS)

bench-deps:
	scripts/bootstrap --bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

# Every tracked C++ file as .clang-format lays it out (`make format` applies it).
format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
