"""How the end-to-end tests start Uvo, for the X11 and the Wayland conftests:
the environment a launch gets, and the launcher that kills every process it
started at the end of the test (or of the module)."""

from __future__ import annotations

import os
from pathlib import Path

from harness import App

SANITIZER_SETTINGS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")


def launch_env(desktop, home, client_env: dict[str, str]) -> dict[str, str]:
    """A plain PATH and locale, no accessibility bus, software GL, the
    sanitizers' settings of a sanitizer build's run, what the kind of display
    asks of a client (`client_env`), then the desktop's and the home's
    variables."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "NO_AT_BRIDGE": "1",
        "LIBGL_ALWAYS_SOFTWARE": "1",
    }
    env.update({name: value for name, value in os.environ.items() if name in SANITIZER_SETTINGS})
    env.update(client_env)
    env.update(desktop.env)
    env.update(home.env())
    return env


class Launcher:
    """Starts uvo-e2e processes and kills every one of them at the end."""

    def __init__(self, uvo_bin, env, desktop, logdir: Path):
        self.uvo_bin = uvo_bin
        self.env = env
        self.desktop = desktop
        self.logdir = logdir
        self.apps: list[App] = []

    def __call__(self, *args, env=None, on=None, cwd=None, wrapper=(), tag="app", binary=None):
        full = dict(self.env)
        if env:
            full.update(env)
        if on is not None:
            full.update(on.env)
        a = App(binary or self.uvo_bin, args, full, on or self.desktop, self.logdir, tag=tag,
                cwd=cwd, wrapper=wrapper)
        self.apps.append(a)
        return a

    def finish(self, failed):
        if failed:
            for a in self.apps:
                print(self.failure_output(a))
        for a in self.apps:
            a.kill()

    def failure_output(self, a: App) -> str:
        """What a failed test prints of each process it launched."""
        return f"--- stderr of {a.pid} {a.args} (exit {a.proc.poll()}):\n{a.stderr()}"
