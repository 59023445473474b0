"""zorvane: small native utilities for Python programs."""
