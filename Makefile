# Set-up commands: `make demo` and `make test` build and install the package into a local
# virtual environment for the newest supported CPython they find (tools/find-python) and then
# run the demo or the test suite against the installed package. PYTHON=/path/to/python
# overrides the interpreter, VENV the venv path, BUILD_DIR scikit-build-core's build folder.
SUPPORTED := $(shell cat tools/supported-pythons)
ifeq ($(origin PYTHON), undefined)
PYTHON := $(shell tools/find-python)
endif
RELEASE := $(shell "$(PYTHON)" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)
ifeq ($(origin VENV), undefined)
VENV := .venv-$(RELEASE)
endif
BUILD_DIR ?= build/{wheel_tag}
VENV_PYTHON := $(VENV)/bin/python
STAMP := $(VENV)/.zorvane-ready
NO_PYTHON = { echo "no supported CPython ($(SUPPORTED)) found: run with PYTHON=/path/to/python3.X"; exit 1; }

# The CPythons beside this machine's own: 3.14, 3.15 and a current 3.13 from Debian sid, in a
# root that tools/sid-root makes (once, about a minute) and runs commands in. Their venvs are
# .venv-sid-3.X, their build folders build/sid-*.
SID := ZV_SID_PASS="ZORVANE_OTHER_BUILDS ZORVANE_CI" tools/sid-root
SID_RELEASES ?= 3.13 3.14 3.15
# The releases pyenv has here, each at its newest micro version: RELEASES="3.11 3.12" for some.
RELEASES ?= $(SUPPORTED)
PYENV_ROOT_DIR := $(shell pyenv root 2>/dev/null || echo $${PYENV_ROOT:-$$HOME/.pyenv})
pyenv_python = $(lastword $(sort $(wildcard $(PYENV_ROOT_DIR)/versions/$(1).*/bin/python$(1))))

.PHONY: test-ft test-ft-gil-off test-ft-gil-on test-ft-tsan check-ft-headers
.PHONY: demo test install test-versions test-sanitize test-debug bench bench-quick wheel sdist test-wheel clean

# The venv holds the package and what the demo needs, which is the package alone (pip
# builds it in an environment of its own); `make test` adds the test tools (TEST_TOOLS),
# again when the lists of what the tests and benchmarks need change. REQUIREMENTS names
# another list of test tools, REQUIREMENTS_OPTIONS adds options to pip (see test-ft).
REQUIREMENTS ?= tests/requirements.txt
$(STAMP):
	@test -n "$(RELEASE)" || $(NO_PYTHON)
	"$(PYTHON)" -m venv "$(VENV)"
	"$(VENV_PYTHON)" -m pip install --quiet --upgrade pip
	echo "$(PYTHON)" > $(STAMP)

TEST_TOOLS := $(VENV)/.zorvane-test-tools
$(TEST_TOOLS): $(STAMP) $(REQUIREMENTS) tests/requirements.txt bench/requirements.txt
	"$(VENV_PYTHON)" -m pip install --quiet -r $(REQUIREMENTS) $(REQUIREMENTS_OPTIONS)
	touch $@

install: $(STAMP)
	"$(VENV_PYTHON)" -m pip install --quiet . "-Cbuild-dir=$(BUILD_DIR)" $(INSTALL_OPTIONS)

demo: install
	"$(VENV_PYTHON)" examples/demo.py < examples/scores.txt

# TESTS: the test files or folders to run (all of them by default).
TESTS ?= tests
test: install $(TEST_TOOLS) test-debugger
	"$(VENV)/bin/pytest" $(TESTS) $(PYTEST_OPTIONS)

# The same make command inside the sid root, for one of its CPythons: `make sid-test-3.14`.
sid-%:
	@release=$(lastword $(subst -, ,$*)); target=$(patsubst %-$(lastword $(subst -, ,$*)),%,$*); \
	$(SID) make --no-print-directory $$target \
	    PYTHON=/usr/bin/python$$release VENV=.venv-sid-$$release "BUILD_DIR=build/sid-{wheel_tag}" \
	    PYTEST_OPTIONS="$(PYTEST_OPTIONS)"

# Every release there is, pyenv's and the sid root's: all are built and installed first, so
# that the suite of each can load the build of every other one (ZORVANE_OTHER_BUILDS).
# SKIP_DEFAULT=1 leaves out the interpreter `make test` takes, which has run already.
pyenv_release_python = $(PYENV_ROOT_DIR)/versions/$$(ls $(PYENV_ROOT_DIR)/versions 2>/dev/null | grep "^$$release\." | sort -V | tail -n 1)/bin/python$$release
list_builds = ls $(CURDIR)/.venv-*/lib/python3.*/site-packages/zorvane/list/count.*.so 2>/dev/null | grep -v -- -sanitize/
all_builds = $$($(list_builds))
test-versions:
	@for release in $(RELEASES); do \
	    python=$(pyenv_release_python); \
	    if [ -x "$$python" ]; then $(MAKE) --no-print-directory install PYTHON="$$python" || exit 1; \
	    else echo "no CPython $$release in pyenv here"; fi; \
	done
	@for release in $(SID_RELEASES); do $(MAKE) --no-print-directory sid-install-$$release || exit 1; done
	@builds="$(all_builds)"; \
	for release in $(RELEASES); do \
	    python=$(pyenv_release_python); \
	    [ -x "$$python" ] || continue; \
	    if [ -n "$(SKIP_DEFAULT)" ] && [ "$$python" = "$(PYTHON)" ]; then continue; fi; \
	    echo "::: the suite on pyenv's CPython $$release"; \
	    ZORVANE_OTHER_BUILDS="$$builds" $(MAKE) --no-print-directory test PYTHON="$$python" || exit 1; \
	done; \
	for release in $(SID_RELEASES); do \
	    echo "::: the suite on Debian sid's CPython $$release"; \
	    ZORVANE_OTHER_BUILDS="$$builds" $(MAKE) --no-print-directory sid-test-$$release || exit 1; \
	done

# The suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer, in a venv
# and build directory of its own, on CPython 3.10; fails on any sanitizer report about our
# modules.
SANITIZE_PYTHON := $(call pyenv_python,3.10)
SANITIZE_VENV := .venv-3.10-sanitize

test-sanitize:
	@test -n "$(SANITIZE_PYTHON)" || { echo "the sanitizer run needs pyenv's CPython 3.10"; exit 1; }
	@$(MAKE) --no-print-directory PYTHON="$(SANITIZE_PYTHON)" VENV="$(SANITIZE_VENV)" "$(SANITIZE_VENV)/.zorvane-test-tools"
	"$(SANITIZE_VENV)/bin/python" -m pip install --quiet . -Ccmake.define.ZV_SANITIZE=ON \
	    -Cinstall.strip=false "-Cbuild-dir=build/sanitize-{wheel_tag}"
	ZORVANE_OTHER_BUILDS="$(all_builds)" tools/sanitize/run "$(SANITIZE_VENV)" tests

# The suite under Debian's debug build of CPython 3.14 (python3.14d), against modules built
# with their own assertions on: the interpreter checks every reference count, and the
# reference-leak tests, which need sys.gettotalrefcount, run.
test-debug:
	ZORVANE_OTHER_BUILDS="$(all_builds)" $(SID) make --no-print-directory test PYTHON=/usr/bin/python3.14d VENV=.venv-sid-3.14d \
	    "BUILD_DIR=build/sid-debug-{wheel_tag}" INSTALL_OPTIONS=-Ccmake.define.ZV_ASSERTIONS=ON

# A free-threaded CPython 3.13 (3.13t) and a ThreadSanitizer build of it, which
# tools/cpython-ft makes once per machine in a root of their own (about a minute, and two
# and a half for the latter): the whole suite with the GIL disabled and with it enabled, the
# threads tests and the stress suite under ThreadSanitizer, and the sources compiled against
# the 3.14 and 3.15 headers with Py_GIL_DISABLED. Their venvs are .venv-ft-*, their build folders build/ft-*. PyPI has wheels
# of mypy's runtime for no free-threaded release: the typing tests skip there, and pip takes
# wheels only (the newest sources of hypothesis need a Rust toolchain to build).
FT := ZV_SID_PASS="ZORVANE_OTHER_BUILDS PYTHON_GIL TSAN_OPTIONS" tools/cpython-ft
FT_PREFIX := /opt/cpython-3.13t
FT_TSAN_PREFIX := /opt/cpython-3.13t-tsan
FT_OPTIONS = REQUIREMENTS=build/ft-requirements.txt REQUIREMENTS_OPTIONS=--only-binary=:all: "TESTS=$(TESTS)" PYTEST_OPTIONS="$(PYTEST_OPTIONS)"
FT_MAKE = make --no-print-directory PYTHON=$(FT_PREFIX)/bin/python3.13t VENV=.venv-ft-3.13t "BUILD_DIR=build/ft-{wheel_tag}" $(FT_OPTIONS)
# Every report of ThreadSanitizer fails the run, but those CPython itself is known to give:
# its own list, and the races inside it that this build shows besides (tools/tsan-suppressions.txt).
FT_TSAN_SUPPRESSIONS := build/ft-tsan-suppressions.txt
FT_TSAN_OPTIONS := suppressions=$(CURDIR)/$(FT_TSAN_SUPPRESSIONS) halt_on_error=1 exitcode=66 second_deadlock_stack=1

build/ft-requirements.txt: tests/requirements.txt
	mkdir -p build && grep -v '^mypy' $< >$@

build/ft-tsan-requirements.txt: tests/requirements.txt
	mkdir -p build && grep -E '^(pytest|hypothesis)' $< >$@

test-ft: check-ft-headers test-ft-gil-off test-ft-gil-on test-ft-tsan

test-ft-gil-off: build/ft-requirements.txt
	$(FT) env PYTHON_GIL=0 $(FT_MAKE) test

test-ft-gil-on: build/ft-requirements.txt
	$(FT) env PYTHON_GIL=1 $(FT_MAKE) test

test-ft-tsan: build/ft-tsan-requirements.txt
	$(FT) --tsan sh -c 'cat $(FT_TSAN_PREFIX)/share/zorvane/tsan-suppressions.txt tools/tsan-suppressions.txt >$(FT_TSAN_SUPPRESSIONS)'
	$(FT) --tsan env PYTHON_GIL=0 "TSAN_OPTIONS=$(FT_TSAN_OPTIONS)" make --no-print-directory test \
	    PYTHON=$(FT_TSAN_PREFIX)/bin/python3.13t VENV=.venv-ft-3.13t-tsan "BUILD_DIR=build/ft-tsan-{wheel_tag}" \
	    REQUIREMENTS=build/ft-tsan-requirements.txt REQUIREMENTS_OPTIONS=--only-binary=:all: \
	    "INSTALL_OPTIONS=-Ccmake.define.ZV_THREAD_SANITIZE=ON -Cinstall.strip=false" \
	    "TESTS=tests/test_threads.py tests/test_free_threading.py" PYTEST_OPTIONS="$(PYTEST_OPTIONS)"

check-ft-headers:
	$(SID) tools/check-free-threaded-headers 3.14 3.15

# The benchmarks under every CPython there is (this venv's first, then pyenv's, then the sid
# root's), each built and installed into its own venv: bench/results.md and bench/scaling.png.
bench: install
	"$(VENV_PYTHON)" -m pip install --quiet -r bench/requirements.txt
	@pythons="$(VENV_PYTHON)"; \
	for release in $(RELEASES); do \
	    python=$(pyenv_release_python); \
	    [ -x "$$python" ] || continue; \
	    [ ".venv-$$release" = "$(VENV)" ] && continue; \
	    $(MAKE) --no-print-directory install PYTHON="$$python" || exit 1; \
	    ".venv-$$release/bin/python" -m pip install --quiet -r bench/requirements.txt || exit 1; \
	    pythons="$$pythons .venv-$$release/bin/python"; \
	done; \
	for release in $(SID_RELEASES); do \
	    $(MAKE) --no-print-directory sid-install-$$release || exit 1; \
	    $(SID) ".venv-sid-$$release/bin/python" -m pip install --quiet -r bench/requirements.txt || exit 1; \
	    pythons="$$pythons sid:.venv-sid-$$release/bin/python"; \
	done; \
	"$(VENV_PYTHON)" bench/run.py $$pythons

# A smoke run of the same suite (this venv only, one process, tiny loops, few sizes), so that
# it cannot rot; it writes build/bench-quick/, never bench/results.md or bench/scaling.png.
bench-quick: install
	"$(VENV_PYTHON)" -m pip install --quiet -r bench/requirements.txt
	"$(VENV_PYTHON)" bench/run.py --quick "$(VENV_PYTHON)"

# Wheels for every CPython there is, repaired by auditwheel to the manylinux tag their libc
# symbols allow, into wheelhouse/: pyenv's releases here, 3.14 and 3.15 in the sid root.
WHEEL_TOOLS := .venv-wheel-tools
WHEEL_PYTHONS ?= $(foreach release,$(RELEASES),$(call pyenv_python,$(release)))
SID_WHEEL_RELEASES ?= 3.14 3.15
# auditwheel finds patchelf on PATH.
REPAIR = PATH="$(1)/bin:$$PATH" "$(1)/bin/auditwheel" repair

$(WHEEL_TOOLS)/.ready: tools/wheel-requirements.txt
	@test -n "$(RELEASE)" || $(NO_PYTHON)
	"$(PYTHON)" -m venv "$(WHEEL_TOOLS)"
	"$(WHEEL_TOOLS)/bin/python" -m pip install --quiet -r tools/wheel-requirements.txt
	touch $@

# The sid root's own wheel tools, for the wheels built there.
sid-wheel-tools:
	test -f .venv-sid-wheel-tools/.ready || $(SID) sh -c 'python3.14 -m venv .venv-sid-wheel-tools && \
	    .venv-sid-wheel-tools/bin/python -m pip install --quiet -r tools/wheel-requirements.txt && \
	    touch .venv-sid-wheel-tools/.ready'

wheel: $(WHEEL_TOOLS)/.ready sid-wheel-tools
	rm -rf build/dist build/sid-dist && mkdir -p wheelhouse
	for python in $(WHEEL_PYTHONS); do \
	    "$$python" -m pip wheel --quiet --no-deps --wheel-dir build/dist . || exit 1; \
	done
	$(call REPAIR,$(CURDIR)/$(WHEEL_TOOLS)) --wheel-dir wheelhouse build/dist/*.whl
	$(SID) sh -c 'for release in $(SID_WHEEL_RELEASES); do \
	    builder=build/sid-wheel-builder-$$release; \
	    python$$release -m venv "$$builder" && "$$builder/bin/python" -m pip install --quiet --upgrade pip && \
	    "$$builder/bin/python" -m pip wheel --quiet --no-deps --wheel-dir build/sid-dist . "-Cbuild-dir=build/sid-{wheel_tag}" || exit 1; \
	done && $(call REPAIR,$(CURDIR)/.venv-sid-wheel-tools) --wheel-dir wheelhouse build/sid-dist/*.whl'
	@ls -1 wheelhouse

# The source distribution, into wheelhouse/ beside the wheels; the listing shows what it holds.
sdist: $(WHEEL_TOOLS)/.ready
	"$(WHEEL_TOOLS)/bin/python" -m build --sdist --outdir wheelhouse .
	tar -tzf wheelhouse/zorvane_list-$$(sed -n 's/^version = "\(.*\)"/\1/p' pyproject.toml).tar.gz

# A wheel built and repaired as `make wheel` does, installed into a fresh venv in a temporary
# folder and tested there with a copy of the tests, far from the source tree: pyenv's 3.10
# here, then 3.15 in the sid root (sid-test-wheel).
WHEEL_TEST_PYTHON ?= $(or $(call pyenv_python,3.10),$(PYTHON))
define TEST_WHEEL
tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
"$(1)" -m venv "$$tmp/builder" && "$$tmp/builder/bin/python" -m pip install --quiet --upgrade pip && \
"$$tmp/builder/bin/python" -m pip wheel --quiet --no-deps --wheel-dir "$$tmp/dist" . "-Cbuild-dir=$(3)" && \
$(call REPAIR,$(2)) --wheel-dir "$$tmp/wheelhouse" "$$tmp"/dist/*.whl && \
"$(1)" -m venv "$$tmp/venv" && \
"$$tmp/venv/bin/python" -m pip install --quiet --upgrade pip && \
"$$tmp/venv/bin/python" -m pip install --quiet -r tests/requirements.txt "$$tmp"/wheelhouse/*.whl && \
mkdir "$$tmp/project" && cp README.md "$$tmp/project/" && \
tar -c --exclude=__pycache__ tests | tar -x -C "$$tmp/project" && \
cd "$$tmp/project" && "$$tmp/venv/bin/python" -m pytest -p no:cacheprovider tests
endef

test-wheel: $(WHEEL_TOOLS)/.ready sid-wheel-tools
	export ZORVANE_OTHER_BUILDS="$(all_builds)" && $(call TEST_WHEEL,$(WHEEL_TEST_PYTHON),$(CURDIR)/$(WHEEL_TOOLS),build/{wheel_tag})
	ZORVANE_OTHER_BUILDS="$(all_builds)" $(SID) make --no-print-directory test-wheel-here WHEEL_TEST_PYTHON=/usr/bin/python3.15

test-wheel-here:
	$(call TEST_WHEEL,$(WHEEL_TEST_PYTHON),$(CURDIR)/.venv-sid-wheel-tools,build/sid-{wheel_tag})

clean:
	rm -rf build .venv-* wheelhouse

# The typing tests (tests/test_typing.py) against the newest mypy and pyright on PyPI at the
# time of the run, beside the pinned ones of `make test`: in a venv of their own, brought up
# to the newest releases on every run, with the package and what those tests need.
NEWEST_CHECKERS_VENV := .venv-$(RELEASE)-newest-checkers
.PHONY: test-typing-newest
test-typing-newest:
	@test -n "$(RELEASE)" || $(NO_PYTHON)
	test -x "$(NEWEST_CHECKERS_VENV)/bin/python" || "$(PYTHON)" -m venv "$(NEWEST_CHECKERS_VENV)"
	"$(NEWEST_CHECKERS_VENV)/bin/python" -m pip install --quiet --upgrade pip
	"$(NEWEST_CHECKERS_VENV)/bin/python" -m pip install --quiet --upgrade pytest typing_extensions mypy "pyright[nodejs]"
	"$(NEWEST_CHECKERS_VENV)/bin/python" -m pip install --quiet . "-Cbuild-dir=$(BUILD_DIR)"
	@"$(NEWEST_CHECKERS_VENV)/bin/python" -m pip list --format=freeze 2>/dev/null | grep -iE '^(mypy|pyright)=='
	"$(NEWEST_CHECKERS_VENV)/bin/pytest" tests/test_typing.py $(PYTEST_OPTIONS)

# gdb, which the native-stack tests run, from Debian where CI (ZORVANE_CI) lacks it, as in
# a fresh root; elsewhere those tests are skipped without it.
.PHONY: test-debugger
test-debugger:
	@if [ -n "$$ZORVANE_CI" ] && ! command -v gdb >/dev/null; then \
	    echo "installing gdb from Debian for the native-stack tests"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gdb; \
	fi
