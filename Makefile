# Set-up commands: `make demo` and `make test` build and install the package into a local
# virtual environment for CPython 3.10 and then run the demo or the test suite against the
# installed package. PYTHON=/path/to/python overrides the interpreter, VENV the venv path.
ifeq ($(origin PYTHON), undefined)
PYTHON := $(shell tools/find-python)
endif
ifeq ($(origin VENV), undefined)
VENV := .venv-$(shell "$(PYTHON)" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)
endif
VENV_PYTHON := $(VENV)/bin/python
STAMP := $(VENV)/.zorvane-ready

.PHONY: demo test test-versions install bench bench-quick clean

# The venv is remade when the lists of what the tests and benchmarks need change.
$(STAMP): tests/requirements.txt bench/requirements.txt
	@test -n "$(PYTHON)" || { echo "no CPython 3.10 found: run with PYTHON=/path/to/python3.10"; exit 1; }
	"$(PYTHON)" -m venv "$(VENV)"
	"$(VENV_PYTHON)" -m pip install --quiet --upgrade pip
	"$(VENV_PYTHON)" -m pip install --quiet -r tests/requirements.txt
	echo "$(PYTHON)" > $(STAMP)

install: $(STAMP)
	"$(VENV_PYTHON)" -m pip install --quiet .

demo: install
	"$(VENV_PYTHON)" examples/demo.py < examples/scores.txt

test: install
	"$(VENV)/bin/pytest" tests

# The suite under every CPython from 3.10 to 3.13 that pyenv has, each in its own venv.
test-versions:
	@for minor in 10 11 12 13; do \
	    python=$$(ls -d "$$(pyenv root 2>/dev/null || echo $$HOME/.pyenv)"/versions/3.$$minor.* 2>/dev/null | sort -V | tail -n 1); \
	    if [ -n "$$python" ]; then $(MAKE) --no-print-directory test PYTHON="$$python/bin/python3.$$minor" || exit 1; \
	    else echo "no CPython 3.$$minor here, skipped"; fi; \
	done

# The benchmarks under every CPython from 3.10 to 3.13 that pyenv has (this venv's first),
# each built and installed into its own venv: bench/results.md and bench/scaling.png.
bench: install
	"$(VENV_PYTHON)" -m pip install --quiet -r bench/requirements.txt
	@pythons="$(VENV_PYTHON)"; \
	for minor in 10 11 12 13; do \
	    python=$$(ls -d "$$(pyenv root 2>/dev/null || echo $$HOME/.pyenv)"/versions/3.$$minor.* 2>/dev/null | sort -V | tail -n 1); \
	    if [ -z "$$python" ]; then echo "no CPython 3.$$minor here, skipped"; continue; fi; \
	    if [ ".venv-3.$$minor" = "$(VENV)" ]; then continue; fi; \
	    $(MAKE) --no-print-directory install PYTHON="$$python/bin/python3.$$minor" VENV=".venv-3.$$minor" || exit 1; \
	    ".venv-3.$$minor/bin/python" -m pip install --quiet -r bench/requirements.txt || exit 1; \
	    pythons="$$pythons .venv-3.$$minor/bin/python"; \
	done; \
	"$(VENV_PYTHON)" bench/run.py $$pythons

# A smoke run of the same suite (this venv only, one process, tiny loops, few sizes), so that
# it cannot rot; it writes build/bench-quick/, never bench/results.md or bench/scaling.png.
bench-quick: install
	"$(VENV_PYTHON)" -m pip install --quiet -r bench/requirements.txt
	"$(VENV_PYTHON)" bench/run.py --quick "$(VENV_PYTHON)"

clean:
	rm -rf build .venv-*
