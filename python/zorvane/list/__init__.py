"""zorvane.list: list utilities as native extension modules (read, write, count, ambrel)."""
