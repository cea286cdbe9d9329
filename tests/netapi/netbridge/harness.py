"""What the bridge's unit tests share: the package on the path, a clock the
test moves, fake operations that do what the request says, and a bridge
driven by hand.

The fake operations run in real worker processes forked by the scheduler;
only Samba is left out.
"""

import io
import json
import os
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "netapi", "samba"))

from netbridge import scheduler  # noqa: E402
from netbridge.protocol import Failure  # noqa: E402

HELLO = {"id": 0, "op": "hello", "user": "CORP\\svc"}


class FakeClock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now

    def advance(self, seconds):
        self.now += seconds


def op_echo(session, request, timeout):
    """Who answered: the worker's process, its server, the logon."""
    return {"pid": os.getpid(), "server": session["server"], "user": session["user"],
            "timeout": timeout}


def op_sleep(session, request, timeout):
    time.sleep(request["seconds"])
    return op_echo(session, request, timeout)


def op_exit(session, request, timeout):
    os._exit(3)


def op_fail(session, request, timeout):
    raise Failure(request["status"], "refused")


def op_raise(session, request, timeout):
    raise ValueError("broken")


def op_big(session, request, timeout):
    return {"blob": "x" * request["size"]}


class FakeCalls:
    OPS = {"echo": op_echo, "sleep": op_sleep, "exit": op_exit, "fail": op_fail,
           "raise": op_raise, "big": op_big, "locate": op_echo}

    @staticmethod
    def logon(hello):
        return hello.get("user")

    @staticmethod
    def session(user, server):
        return {"server": server, "user": user}


class Bridge:
    """A scheduler.Bridge on FakeCalls (or none, with `unavailable`), its
    answers collected, its clock the test's. Ends its workers at the end of
    the test."""

    def __init__(self, test, calls=FakeCalls, **options):
        self.clock = FakeClock()
        self.out = io.BytesIO()
        self.bridge = scheduler.Bridge(calls, self.out, clock=self.clock, **options)
        test.addCleanup(self.bridge.close)
        self.test = test
        self.taken = 0

    def send(self, *requests):
        """Feeds each request (a dict, or the bytes of a line) as a line."""
        for request in requests:
            line = request if isinstance(request, bytes) else json.dumps(request).encode()
            self.bridge.feed(line + b"\n")

    def lines(self, count, seconds=20):
        """The next `count` answer lines, waiting for the workers (in real
        time, the clock standing still)."""
        deadline = time.monotonic() + seconds
        while True:
            written = self.out.getvalue()[self.taken:]
            lines = written.split(b"\n")[:-1]
            if len(lines) >= count:
                break
            if time.monotonic() > deadline:
                self.test.fail("%d answers of %d came: %r" % (len(lines), count, lines))
            self.bridge.wait(0.02)
        lines = lines[:count]
        self.taken += sum(len(line) + 1 for line in lines)
        return lines

    def answers(self, count, seconds=20):
        return [json.loads(line) for line in self.lines(count, seconds)]

    def answer(self):
        return self.answers(1)[0]

    def nothing_more(self, seconds=0.3):
        """Waits a moment (the clock standing still); no answer may come."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.bridge.wait(0.02)
        self.test.assertEqual(self.out.getvalue()[self.taken:], b"")

    def worker_pid(self, server):
        return self.bridge.workers["server:" + server.lower()].pid


def process_gone(pid):
    """True when `pid` is no process of ours any more (ended and collected)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False
