# make test   - set up .venv with CPython 3.13, build and install vornik, run the tests
# make demo   - set up, then show what vornik does to the shipped example
# Pass PYTHON=/path/to/python3.13 to choose the interpreter; VENV and BUILD_DIR
# choose where the environment and the CMake build live.

VENV   ?= .venv
BUILD_DIR ?= build/default
PY     := $(VENV)/bin/python
STAMPS := $(VENV)/.stamps
SOURCES := $(shell find include src bindings python -type f -not -name '*.pyc' 2>/dev/null) \
           CMakeLists.txt pyproject.toml

.PHONY: test demo venv install clean

test: install
	$(PY) -m pytest $(PYTEST_ARGS)

demo: install
	@echo "vornik --diff examples/constants.py"
	@$(VENV)/bin/vornik --diff examples/constants.py; test $$? -le 1

venv: $(STAMPS)/deps

install: $(STAMPS)/installed

$(PY):
	@interpreter="$$(PYTHON='$(PYTHON)' sh tools/find-python.sh)" || exit 1; \
	echo "creating $(VENV) with $$interpreter"; \
	"$$interpreter" -m venv $(VENV)

# Build requirements come from pyproject.toml; they live in the venv so that
# the build reuses its CMake directory and rebuilds only what changed.
$(STAMPS)/deps: pyproject.toml | $(PY)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -c "import tomllib; d = tomllib.load(open('pyproject.toml', 'rb')); \
	print('\n'.join(d['build-system']['requires'] + d['project']['dependencies'] \
	+ d['project']['optional-dependencies']['test']))" > $(VENV)/requirements.txt
	$(PY) -m pip install --quiet -r $(VENV)/requirements.txt
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/installed: $(STAMPS)/deps $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps \
		--config-settings=build-dir=$(BUILD_DIR) .
	@touch $@

clean:
	rm -rf build $(VENV)
