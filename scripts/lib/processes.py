"""The process tree as /proc tells it, for the end-to-end harness and the
benchmarks: every process's parent and name, and the processes below one.

Each call reads /proc afresh; a process that ends while it is read is left
out, as one that had already ended.
"""

from __future__ import annotations

import os
from pathlib import Path


def table() -> dict[int, tuple[int, str]]:
    """Every process, by pid: its parent's pid and its name (`comm`)."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The name stands between the first "(" and the last ")", and may
        # hold either; the parent is the second field after it.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        out[int(entry)] = (int(stat[stat.rindex(")") + 1:].split()[1]), name)
    return out


def descendants(root: int) -> dict[int, str]:
    """The processes below `root` (children, their children, …), by pid, with
    their names; `root` itself is not among them."""
    processes = table()
    children: dict[int, list[int]] = {}
    for pid, (parent, _) in processes.items():
        children.setdefault(parent, []).append(pid)
    found: dict[int, str] = {}
    todo = list(children.get(root, []))
    while todo:
        pid = todo.pop()
        # A pid reused while /proc was read could close a loop: each process
        # is taken once.
        if pid in found or pid == root:
            continue
        found[pid] = processes[pid][1]
        todo.extend(children.get(pid, []))
    return dict(sorted(found.items()))


def tree(root: int) -> list[int]:
    """`root` and every process below it."""
    return [root, *descendants(root)]
