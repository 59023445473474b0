"""Plain-Python models of every module function, with each module's own line layout.

Each model is compiled from the very lines the native module stands for (registry.SOURCES),
under a file name of its own, so that the innermost traceback line inside the model is the
line that the native function's traceback entry must report. Every model function is an
attribute of this module under its own name: models.elemcount, models.read_split..."""
import collections
import traceback

import registry


def filename(module):
    """The file name of the model of a module, by its short name ("count")."""
    return f"<model {module}>"


def _load(module):
    namespace = {}
    exec(compile(module.source, filename(module.name), "exec"), namespace)
    return {name: namespace[name] for name in module.functions}


for _module in registry.MODULES:
    globals().update(_load(_module))
del _module


def failing_line(exc, module):
    """The line of the innermost statement of the model that the exception left."""
    lines = [frame.lineno for frame in traceback.extract_tb(exc.__traceback__) if frame.filename == filename(module)]
    return lines[-1] if lines else None


# Generated examples and thread calls made in this run, for the terminal summary.
TALLY = collections.Counter()
