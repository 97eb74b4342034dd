# make test   - set up .venv with CPython 3.13, build and install vornik, run the tests
# make demo   - set up, then show what vornik does to the shipped example
# make bench  - set up, then print the benchmark table (bench/bench.py; the
#               black run over the standard library takes most of its time;
#               BENCH_ARGS="--no-tree" leaves the whole-tree commands out)
# Pass PYTHON=/path/to/python3.13 to choose the interpreter; VENV and BUILD_DIR
# choose where the environment and the CMake build live.

VENV   ?= .venv
BUILD_DIR ?= build/default
PY     := $(VENV)/bin/python
STAMPS := $(VENV)/.stamps
SOURCES := $(shell find include src bindings python -type f -not -name '*.pyc' 2>/dev/null) \
           CMakeLists.txt pyproject.toml

.PHONY: test demo bench venv install clean

test: install
	$(PY) -m pytest $(PYTEST_ARGS)

demo: install
	@echo "vornik --diff examples/constants.py"
	@$(VENV)/bin/vornik --diff examples/constants.py; test $$? -le 1

bench: install
	$(PY) bench/bench.py $(BENCH_ARGS)

venv: $(STAMPS)/deps

install: $(STAMPS)/installed

$(PY):
	@interpreter="$$(PYTHON='$(PYTHON)' sh tools/find-python.sh)" || exit 1; \
	echo "creating $(VENV) with $$interpreter"; \
	"$$interpreter" -m venv $(VENV)

# Build requirements, the language server's and the tests' come from
# pyproject.toml, at the versions constraints.txt pins; they live in the venv
# so that the build reuses its CMake directory and rebuilds only what changed.
$(STAMPS)/deps: pyproject.toml constraints.txt | $(PY)
	$(PY) -m pip install --quiet --upgrade pip --constraint constraints.txt
	$(PY) -c "import tomllib; d = tomllib.load(open('pyproject.toml', 'rb')); \
	extras = d['project']['optional-dependencies']; \
	print('\n'.join(d['build-system']['requires'] + d['project']['dependencies'] \
	+ extras['lsp'] + extras['test']))" > $(VENV)/requirements.txt
	$(PY) -m pip install --quiet --constraint constraints.txt -r $(VENV)/requirements.txt
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/installed: $(STAMPS)/deps $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps \
		--config-settings=build-dir=$(BUILD_DIR) .
	@touch $@

clean:
	rm -rf build $(VENV)

# make sanitize - the core's threads under ThreadSanitizer; then the module built
#                 with AddressSanitizer and UBSan into its own venv and build
#                 directory, and the whole suite run under it with leak
#                 checking on; any report fails the run
# make fuzz     - libFuzzer over the core for FUZZ_SECONDS (default 180), then
#                 the property tests with FUZZ_EXAMPLES examples each
SAN_CXX   ?= g++
SAN_VENV  ?= .venv-san
SAN_BUILD ?= build/sanitize
SAN_PY    := $(SAN_VENV)/bin/python
# The interpreter's own allocations that outlive it are suppressed by name
# (see fuzz/lsan.supp); UBSan stops at its first report.
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
          PYTHONMALLOC=malloc

FUZZ_CXX     ?= clang++-14
FUZZ_BUILD   ?= build/fuzz
FUZZ_SECONDS ?= 180
FUZZ_EXAMPLES ?= 1000
CORE_SOURCES := $(wildcard src/*/*.cpp) $(wildcard src/*/*.hpp) include/python_line_tokenizer.hpp

.PHONY: sanitize fuzz

sanitize:
	@sh fuzz/need-tools.sh sanitize $(SAN_CXX)
	@$(MAKE) --no-print-directory $(SAN_BUILD)/threads_core
	TSAN_OPTIONS=halt_on_error=1 $(SAN_BUILD)/threads_core
	@$(MAKE) --no-print-directory VENV=$(SAN_VENV) venv
	@$(MAKE) --no-print-directory $(SAN_VENV)/.stamps/installed-sanitized
	@# The ASan runtime comes first; libstdc++ is loaded with it, so that
	@# ASan finds the C++ runtime's exception entry points at start-up.
	@preload="$$($(SAN_CXX) -print-file-name=libasan.so) $$($(SAN_CXX) -print-file-name=libstdc++.so.6)"; \
	echo "running the tests with LD_PRELOAD=\"$$preload\""; \
	env $(SAN_ENV) LD_PRELOAD="$$preload" $(SAN_PY) -m pytest -p no:cacheprovider $(PYTEST_ARGS)

$(SAN_VENV)/.stamps/installed-sanitized: $(SAN_VENV)/.stamps/deps $(SOURCES)
	CXX=$(SAN_CXX) $(SAN_PY) -m pip install --quiet --no-build-isolation --no-deps \
		--config-settings=build-dir=$(SAN_BUILD) \
		--config-settings=cmake.build-type=RelWithDebInfo \
		--config-settings=cmake.define.VORNIK_SANITIZE=ON .
	@touch $@

fuzz: $(FUZZ_BUILD)/fuzz_core install
	@mkdir -p fuzz/corpus-work
	$(FUZZ_BUILD)/fuzz_core -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 \
		-max_len=4096 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
		-dict=fuzz/python.dict fuzz/corpus-work fuzz/corpus fuzz/regressions \
	|| { echo "make fuzz: the failing input is in $(FUZZ_BUILD)/; once fixed," \
	          "keep it in fuzz/regressions/"; exit 1; }
	VORNIK_PROPERTY_EXAMPLES=$(FUZZ_EXAMPLES) $(PY) -m pytest -p no:cacheprovider \
		tests/test_properties.py $(PYTEST_ARGS)

# The core's threads without the GIL in between, under ThreadSanitizer.
$(SAN_BUILD)/threads_core: fuzz/threads_core.cpp $(CORE_SOURCES)
	@mkdir -p $(SAN_BUILD)
	$(SAN_CXX) -std=c++20 -O1 -g -fsanitize=thread -Iinclude -Isrc \
		fuzz/threads_core.cpp $(wildcard src/*/*.cpp) -o $@

$(FUZZ_BUILD)/fuzz_core: fuzz/fuzz_core.cpp $(CORE_SOURCES)
	@sh fuzz/need-tools.sh fuzz $(FUZZ_CXX)
	@mkdir -p $(FUZZ_BUILD)
	$(FUZZ_CXX) -std=c++20 -O1 -g -fno-omit-frame-pointer \
		-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
		-Iinclude -Isrc fuzz/fuzz_core.cpp $(wildcard src/*/*.cpp) -o $@
