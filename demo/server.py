#!/usr/bin/env python3
"""The stand-in of the hosted Uvo web app for `scripts/run`.

Serves demo/site/ on 127.0.0.1:5173 (by default) and, with --log FILE, appends
one line per request ("METHOD PATH") to FILE, so that a script can tell when
the desktop app has loaded the page.
"""

import argparse
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

SITE = Path(__file__).resolve().parent / "site"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5173)
    parser.add_argument("--log", type=Path)
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1) if args.log else None

    class Handler(SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=str(SITE), **kw)

        def log_message(self, fmt, *a):
            pass

        def send_head(self):
            if log:
                log.write(f"{self.command} {self.path}\n")
            # /connexion-bureau is a page of its own, whatever its query.
            if self.path.split("?", 1)[0] in ("/connexion-bureau", "/connexion-bureau/"):
                self.path = "/connexion-bureau.html"
            return super().send_head()

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

    try:
        server = ThreadingHTTPServer((args.host, args.port), Handler)
    except OSError as e:
        print(f"[demo] {args.host}:{args.port} indisponible : {e}", file=sys.stderr)
        return 1
    server.daemon_threads = True
    print(f"[demo] http://{args.host}:{args.port}/", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
