"""zorvane.list.strutils: string helpers (parvex)."""
