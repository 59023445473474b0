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

.PHONY: demo test test-versions test-sanitize install bench clean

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

# The suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer, in a venv
# and build directory of its own; fails on any sanitizer report about our modules.
SANITIZE_VENV := $(VENV)-sanitize

test-sanitize:
	@$(MAKE) --no-print-directory VENV="$(SANITIZE_VENV)" "$(SANITIZE_VENV)/.zorvane-ready"
	"$(SANITIZE_VENV)/bin/python" -m pip install --quiet . -Ccmake.define.ZV_SANITIZE=ON \
	    -Cinstall.strip=false "-Cbuild-dir=build/sanitize-{wheel_tag}"
	tools/sanitize/run "$(SANITIZE_VENV)" tests

bench: install
	"$(VENV_PYTHON)" -m pip install --quiet -r bench/requirements.txt
	"$(VENV_PYTHON)" bench/run.py

clean:
	rm -rf build .venv-*
