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

.PHONY: demo test install bench clean

$(STAMP):
	@test -n "$(PYTHON)" || { echo "no CPython 3.10 found: run with PYTHON=/path/to/python3.10"; exit 1; }
	"$(PYTHON)" -m venv "$(VENV)"
	"$(VENV_PYTHON)" -m pip install --quiet --upgrade pip
	"$(VENV_PYTHON)" -m pip install --quiet "pytest>=7"
	echo "$(PYTHON)" > $(STAMP)

install: $(STAMP)
	"$(VENV_PYTHON)" -m pip install --quiet .

demo: install
	"$(VENV_PYTHON)" examples/demo.py < examples/scores.txt

test: install
	"$(VENV)/bin/pytest" tests

bench: install
	"$(VENV_PYTHON)" bench/run.py

clean:
	rm -rf build .venv-*
