"""The process tree as /proc tells it, for the end-to-end harness and the
benchmarks: every process's parent and name, the processes below one, and
how often each thread of a process has been switched out.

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


def thread_switches(pid: int) -> dict[int, int]:
    """The context switches, voluntary or not, of each thread of `pid` since
    it started, by thread id: how often it has been woken. Empty when the
    process has ended."""
    counts = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in threads:
        try:
            status = Path(f"/proc/{pid}/task/{tid}/status").read_text()
        except OSError:
            continue  # ended while it was read
        counts[int(tid)] = sum(int(line.split()[1]) for line in status.splitlines()
                               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
    return counts
