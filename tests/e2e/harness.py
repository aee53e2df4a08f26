"""Shared pieces of the end-to-end runs: configuration from the command line, a loopback HTTP server with a
route table, and a recorder of what pages report."""
import argparse
import http.server
import json
import os
import socket
import sys
import threading
import time
import unittest
import urllib.parse

from xsession import wait_for  # noqa: F401  (re-exported for the tests)

SKIP = 77  # ctest's SKIP_RETURN_CODE: the machine cannot host the run


class Config:
    """Paths and build settings handed over by ctest; one instance per run, read by every test class."""
    values = None

    @classmethod
    def parse(cls, argv):
        p = argparse.ArgumentParser()
        p.add_argument("--suite", choices=["page", "shell", "content", "input", "selfcheck"], required=True)
        p.add_argument("--bootstrap", help="the bootstrap page source")
        p.add_argument("--shell", help="the shell executable")
        p.add_argument("--publish", help="the publisher tool")
        p.add_argument("--click-target", help="the window-below helper")
        p.add_argument("--fullscreen-window", help="the other-application window helper")
        p.add_argument("--key", help="publisher secret key the shell trusts")
        p.add_argument("--app-id")
        p.add_argument("--origin", help="update service origin built into the shell")
        p.add_argument("--content", help="the test content directory")
        p.add_argument("--sample", help="the sample content directory")
        p.add_argument("--keep", action="store_true", help="keep the work directory")
        p.add_argument("--artifacts", default=".", help="where to leave the screenshot of the stage")
        args, rest = p.parse_known_args(argv)
        cls.values = args
        return args, rest


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Request:
    def __init__(self, handler, body):
        self.method = handler.command
        parsed = urllib.parse.urlsplit(handler.path)
        self.path = parsed.path
        self.query = parsed.query
        self.raw_path = handler.path
        self.headers = {k.lower(): v for k, v in handler.headers.items()}
        self.body = body
        self.time = time.monotonic()

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Response:
    def __init__(self, status=200, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = headers or {}

    @classmethod
    def json(cls, value, status=200):
        return cls(status, json.dumps(value), "application/json")


class HttpServer:
    """A threaded server on 127.0.0.1. Routes map a path prefix to a function(Request) -> Response; every
    request is logged. Answers carry Access-Control-Allow-Origin: * so pages of any origin may report."""

    def __init__(self, port=0):
        self.routes = []
        self.log = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                req = Request(self, body)
                with outer.lock:
                    outer.log.append(req)
                if self.command == "OPTIONS":
                    resp = Response(204)
                else:
                    resp = outer.dispatch(req)
                try:
                    self.send_response(resp.status)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.send_header("Access-Control-Allow-Headers", "*")
                    self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                    if resp.status != 204:
                        self.send_header("Content-Type", resp.content_type)
                        self.send_header("Content-Length", str(len(resp.body)))
                    for k, v in resp.headers.items():
                        self.send_header(k, v)
                    self.end_headers()
                    if resp.status != 204:
                        self.wfile.write(resp.body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = do_OPTIONS = _handle

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                if not isinstance(sys.exc_info()[1], ConnectionError):  # pages drop connections on navigation
                    super().handle_error(request, client_address)

        self.server = Server(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def route(self, prefix, fn):
        self.routes.append((prefix, fn))

    def dispatch(self, req):
        for prefix, fn in self.routes:
            if req.path.startswith(prefix):
                try:
                    return fn(req)
                except Exception as e:  # a broken route must show up in the test, not kill the server
                    print(f"route {prefix} failed: {e!r}", file=sys.stderr)
                    return Response(500, repr(e))
        return Response(404, "no route")

    def requests(self, prefix):
        with self.lock:
            return [r for r in self.log if r.path.startswith(prefix)]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def describe(obj):
    return json.dumps(obj, indent=1, ensure_ascii=False, default=str)[:6000]


class CommandRejected(Exception):
    pass


class Pages:
    """What the test content reports, and a long-poll channel to make a page run commands. Reports are dicts
    with at least type, label, instance and tag; the hub adds the arrival time."""

    POLL_HOLD = 8.0

    def __init__(self, http):
        self.reports = []
        self.cond = threading.Condition()
        self.queues = {}
        self.latest = {}  # label -> instance of the page that booted last with that label
        self.next_id = 1
        http.route("/report", self._report)
        http.route("/poll", self._poll)

    def _report(self, req):
        obj = req.json()
        obj["t"] = time.monotonic()
        with self.cond:
            self.reports.append(obj)
            if obj.get("type") == "boot":
                self.latest[obj.get("label")] = obj.get("instance")
            self.cond.notify_all()
        return Response(204)

    def _poll(self, req):
        q = dict(urllib.parse.parse_qsl(req.query))
        label, instance = q.get("label"), q.get("instance")
        deadline = time.monotonic() + self.POLL_HOLD
        with self.cond:
            while True:
                queue = self.queues.get(label)
                if queue and self.latest.get(label) == instance:
                    return Response.json(queue.pop(0))
                left = deadline - time.monotonic()
                if left <= 0:
                    return Response(204)
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.reports)

    def select(self, since=0, **match):
        with self.cond:
            return [r for r in self.reports[since:] if all(r.get(k) == v for k, v in match.items())]

    def wait(self, what, timeout=20, count=1, since=0, **match):
        """Waits until at least count reports match; returns them."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [r for r in self.reports[since:] if all(r.get(k) == v for k, v in match.items())]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"timed out after {timeout}s waiting for {what}; "
                                       f"reports since then: {describe(self._brief(since))}")
                self.cond.wait(left)

    def _brief(self, since):
        return [{k: v for k, v in r.items() if k not in ("t", "instance")} for r in self.reports[since:]][-40:]

    def events(self, label, name, since=0):
        return [r["payload"] for r in self.select(since, type="event", label=label, name=name)]

    def request(self, label, kind, timeout=15, answer=True, **fields):
        """Hands a request to the page with that label. answer=False for one that navigates the page away,
        so that nobody is left to answer."""
        with self.cond:
            cid = self.next_id
            self.next_id += 1
            self.queues.setdefault(label, []).append(dict(fields, id=cid, kind=kind))
            self.cond.notify_all()
        if not answer:
            return None
        (result,) = self.wait(f"{label} to answer request {kind} {fields}", timeout, type="result", id=cid)
        if not result["ok"]:
            raise CommandRejected(result["error"])
        return result["value"]

    def invoke(self, label, command, args=None, timeout=15, answer=True):
        return self.request(label, "invoke", timeout, answer, command=command, args=args or {})

    def state(self, label):
        return self.request(label, "state")

    def dump(self):
        with self.cond:
            return describe(self._brief(0))


def steps_in_order(case_class, wanted=()):
    """The suite of a class whose tests are steps of one story: each builds on what the steps before it left
    (a running shell, published content), so they run in the order of the class's STEPS, never by name. With
    wanted, the steps named and every step they build on."""
    steps = list(case_class.STEPS)
    defined = sorted(n[len("test_"):] for n in dir(case_class) if n.startswith("test_"))
    missing = [n for n in defined if n not in steps]
    if missing:
        raise ValueError(f"{case_class.__name__}.STEPS does not say where {missing} belong in the story")
    if wanted:
        unknown = [w for w in wanted if w.removeprefix("test_") not in steps]
        if unknown:
            raise ValueError(f"no step {unknown} in {case_class.__name__}.STEPS")
        last = max(steps.index(w.removeprefix("test_")) for w in wanted)
        steps = steps[:last + 1]
    return unittest.TestSuite(case_class("test_" + name) for name in steps)
