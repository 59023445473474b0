"""The code object of every module function (tests/registry.py) against the one Python
compiles from the same source lines, the model's: the same variable names, counts, flags, name
and first line, in the module's source file, with nothing to run."""
import inspect

import pytest

import models
import registry

# The flags a code object of a module function carries: optimized and new locals, and *args
# and **kwargs where the function takes them.
SIGNATURE_FLAGS = inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS | inspect.CO_VARARGS | inspect.CO_VARKEYWORDS

# Variables of the models that the functions' code objects do not name: str_parvex's does not
# name its comprehension's variable, as read's and ambrel's do.
LEFT_OUT = {"str_parvex": ("piece",)}

COMPREHENSIONS = ("<listcomp>", "<dictcomp>", "<setcomp>")


def model_varnames(code):
    """The variable names of a model's code object with those of its comprehensions after its own,
    as from 3.12 on, where the comprehensions are inlined (before, each is a code object of its
    own, whose first variable is its iterator, ".0")."""
    names = list(code.co_varnames)
    for inner in code.co_consts:
        if inspect.iscode(inner) and inner.co_name in COMPREHENSIONS:
            names += [name for name in inner.co_varnames if name != ".0" and name not in names]
    return tuple(names)


def has_no_function_default(function):
    return not any(callable(p.default) for p in inspect.signature(function).parameters.values())


def described(code, varnames, flags):
    """What a test compares of a code object, by field."""
    return {
        "co_varnames": varnames,
        "co_argcount": code.co_argcount,
        "co_posonlyargcount": code.co_posonlyargcount,
        "co_kwonlyargcount": code.co_kwonlyargcount,
        "co_nlocals": len(varnames),
        "co_flags": flags,
        "co_name": code.co_name,
        "co_qualname": getattr(code, "co_qualname", None),
        "co_firstlineno": code.co_firstlineno,
    }


@pytest.mark.parametrize("name", list(registry.FUNCTIONS))
def test_code_object_is_the_models(name):
    module = registry.FUNCTIONS[name]
    model = getattr(models, name).__code__
    code = registry.function(name).__code__
    left_out = LEFT_OUT.get(name, ())
    expected = described(model, tuple(v for v in model_varnames(model) if v not in left_out),
                         model.co_flags & SIGNATURE_FLAGS)
    assert described(code, code.co_varnames, code.co_flags) == expected
    assert code.co_nlocals == len(code.co_varnames)
    assert code.co_firstlineno == module.functions[name]
    # The module's source file, with single backslashes: "src\zorvane\list\strutils\parvex.py".
    assert code.co_filename == module.code_path == "\\".join(("src", *module.dotted.split("."))) + ".py"
    # Nothing to run, and nothing for a debugger to find.
    assert (code.co_stacksize, code.co_code, code.co_linetable) == (0, b"", b"")  # and so co_lnotab
    assert code.co_consts == code.co_names == code.co_freevars == code.co_cellvars == ()


@pytest.mark.parametrize("name", list(registry.FUNCTIONS))
def test_signature_is_the_models(name):
    native, model = inspect.signature(registry.function(name)), inspect.signature(getattr(models, name))
    assert [(p.name, p.kind) for p in native.parameters.values()] == [
        (p.name, p.kind) for p in model.parameters.values()
    ]
    if has_no_function_default(getattr(models, name)):
        assert str(native) == str(model)
