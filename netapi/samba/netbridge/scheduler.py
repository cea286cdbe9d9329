"""How the bridge serves the agent's requests: a worker process per
controller, time limits, and the worker's own loop.

Workers. Samba's client libraries are not made for threads, and their
calls in one process do not run in parallel (measured: four threads with a
connection each took 0.15 s for 160 session queries that one thread does 40
of in 0.04 s). Each controller (and each domain looked up) therefore gets a
worker process of its own (protocol.worker_key), forked from the bridge on
its first request, kept with its connections open between requests, and
ended after `idle_seconds` without a request. Samba's modules are loaded
once, before any fork, and shared: a worker with an open connection has
about 1 MB of memory of its own, where a Python process of its own would
have about 8 MB and take 0.1 to 0.2 s to load them. One bridge process for
the agent keeps the agent's side to one pipe and one process to supervise.

Requests to one controller run one after the other in its worker; a
request still queued when its time is up answers 53 without being asked.
A worker whose request runs past its time (plus `kill_grace`) is ended and
that request answers 53; so does the request of a worker that ends by
itself or writes an answer line longer than the agent reads. The requests
queued behind it go to a new worker under their own arrival times.

What the workers run is a table of operations, so that this module knows
nothing of Samba (samba_calls is the real table; the tests give fakes). The
`calls` a Bridge is given provides:

    calls.OPS                   {op name: function(session, request, timeout)}
                                returning the answer's members (a dict), or
                                raising protocol.Failure
    calls.logon(hello)          what the hello request sets, kept by the
                                bridge and handed to every worker
    calls.session(logon, name)  a worker's state (its connections), made in
                                the worker when it starts; `name` is the
                                server, or the domain of "locate"

Pipes. A worker reads its requests from one pipe and writes its answers to
another, one JSON line each, the answer carrying the request's id; the
bridge copies answer lines to the agent unchanged.

A Bridge is used by one thread. Its times come from `clock` (seconds, never
going back).
"""

import collections
import ctypes
import ctypes.util
import json
import os
import selectors
import signal
import time

from netbridge import protocol
from netbridge.protocol import BAD_NETPATH, INVALID_PARAMETER, OK, Failure, debug

IDLE_SECONDS = 300
# A worker past its request's time is ended a little after the agent gave
# up on it, so that its answer is never taken for another request's.
KILL_GRACE = 1.0


def serve_requests(session, ops, requests_fd, answers_fd):
    """A worker's loop: answers the requests of one key, one after the
    other, until the bridge closes the pipe."""
    requests = os.fdopen(requests_fd, "rb")
    answers = os.fdopen(answers_fd, "wb")
    for line in requests:
        request = json.loads(line)
        timeout = float(request.get("timeout", protocol.DEFAULT_TIMEOUT))
        try:
            answer = ops[request["op"]](session, request, timeout)
            answer["status"] = OK
        except Failure as e:
            answer = {"status": protocol.unsigned(e.status), "error": str(e)}
        except Exception as e:  # a fault of this program: reported, not fatal
            answer = {"status": BAD_NETPATH, "error": "%s: %s" % (type(e).__name__, e)}
        answer["id"] = request["id"]
        answers.write(protocol.encode(answer))
        answers.flush()


def die_with_parent(parent):
    """A worker stuck in a call must not outlive the bridge."""
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass
    # The bridge may have ended before the signal was asked for.
    if os.getppid() != parent:
        os._exit(0)


class Worker:
    """One worker process, as the bridge sees it: its pipes, the request it
    is answering and those queued for it."""

    def __init__(self, key, work, now, max_answer):
        """Forks the worker, which runs work(requests_fd, answers_fd) and
        ends."""
        requests_r, requests_w = os.pipe()
        answers_r, answers_w = os.pipe()
        parent = os.getpid()
        pid = os.fork()
        if pid == 0:
            try:
                # Only its own two pipes: a copy of another worker's pipe
                # would keep that worker from seeing its end.
                for entry in os.listdir("/proc/self/fd"):
                    fd = int(entry)
                    if fd > 2 and fd not in (requests_r, answers_w):
                        try:
                            os.close(fd)
                        except OSError:
                            pass
                for fd in (0, 1):
                    null = os.open(os.devnull, os.O_RDWR)
                    os.dup2(null, fd)
                    os.close(null)
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                signal.signal(signal.SIGINT, signal.SIG_IGN)
                die_with_parent(parent)
                work(requests_r, answers_w)
            finally:
                os._exit(0)
        os.close(requests_r)
        os.close(answers_w)
        os.set_blocking(answers_r, False)
        self.key = key
        self.pid = pid
        self.to_worker = requests_w
        self.from_worker = answers_r
        self.answers = protocol.Lines(max_answer)
        self.queue = collections.deque()  # (request, arrival) not yet sent
        self.current = None  # (request, arrival) being answered
        self.idle_since = now
        debug("worker %d for %s" % (pid, key))

    def send(self, request, arrival):
        self.current = (request, arrival)
        line = protocol.encode(request)
        os.set_blocking(self.to_worker, True)
        while line:
            line = line[os.write(self.to_worker, line):]

    def end(self):
        for fd in (self.to_worker, self.from_worker):
            try:
                os.close(fd)
            except OSError:
                pass
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)


class Bridge:
    """Reads the agent's requests, hands them to workers and writes their
    answers to `out` (a binary stream)."""

    def __init__(self, calls, out, unavailable=None, clock=time.monotonic,
                 idle_seconds=IDLE_SECONDS, kill_grace=KILL_GRACE,
                 max_request=protocol.MAX_REQUEST_LINE, max_answer=protocol.MAX_ANSWER_LINE):
        """`unavailable`: why nothing can be asked (then `calls` is None):
        every request answers 53 with it."""
        self.calls = calls
        self.out = out
        self.unavailable = unavailable
        self.clock = clock
        self.idle_seconds = idle_seconds
        self.kill_grace = kill_grace
        self.max_answer = max_answer
        self.requests = protocol.Lines(max_request)
        self.logon = None
        self.workers = {}  # key -> Worker
        self.selector = selectors.DefaultSelector()
        self.input_open = False

    # ------------------------------------------------------------ answers

    def answer(self, answer):
        debug("answer %s" % json.dumps(answer))
        self.out.write(protocol.encode(answer))
        self.out.flush()

    def fail(self, request_id, status, text):
        self.answer(protocol.refusal(request_id, status, text))

    # ------------------------------------------------------------ requests

    def feed(self, chunk):
        """Takes bytes of the agent's input; answers or queues each request
        they complete."""
        for line in self.requests.feed(chunk):
            if line is None:
                self.fail(None, INVALID_PARAMETER,
                          "a request line is longer than %d bytes" % self.requests.limit)
            elif line.strip():
                self.request(line)

    def request(self, line):
        request, refused = protocol.read_request(line)
        if refused:
            self.answer(refused)
            return
        request_id = request["id"]
        debug("request %s" % json.dumps(request))
        if request.get("op") == "hello":
            self.logon = None if self.unavailable else self.calls.logon(request)
            if self.unavailable:
                self.fail(request_id, BAD_NETPATH, self.unavailable)
            else:
                self.answer({"id": request_id, "status": OK, "version": protocol.VERSION})
            return
        if self.unavailable:
            self.fail(request_id, BAD_NETPATH, self.unavailable)
            return
        if self.logon is None:
            self.fail(request_id, INVALID_PARAMETER, "no hello yet")
            return
        if protocol.worker_key(request, self.calls.OPS) is None:
            self.fail(request_id, INVALID_PARAMETER, "unknown op or missing server")
            return
        request["timeout"] = protocol.timeout_of(request)
        self.queue(request, self.clock())

    def queue(self, request, arrival):
        """Queues `request` for its worker, started when there is none."""
        key = protocol.worker_key(request, self.calls.OPS)
        worker = self.workers.get(key)
        if worker is None:
            try:
                worker = self.start(key)
            except OSError as e:
                self.fail(request["id"], BAD_NETPATH, "no worker: %s" % e)
                return
        worker.queue.append((request, arrival))
        self.next(worker)

    def start(self, key):
        calls, logon = self.calls, self.logon
        name = key.split(":", 1)[1]

        def work(requests_fd, answers_fd):
            serve_requests(calls.session(logon, name), calls.OPS, requests_fd, answers_fd)

        worker = Worker(key, work, self.clock(), self.max_answer)
        self.workers[key] = worker
        self.selector.register(worker.from_worker, selectors.EVENT_READ, worker)
        return worker

    def next(self, worker):
        """Sends the worker its next request when it is free; requests whose
        time ran out while queued answer 53 unasked."""
        while worker.current is None and worker.queue:
            request, arrival = worker.queue.popleft()
            if self.clock() - arrival > request["timeout"]:
                self.fail(request["id"], BAD_NETPATH, "not asked in time")
                continue
            try:
                worker.send(request, arrival)
            except OSError:
                worker.current = (request, arrival)
                self.lose(worker, "the worker ended")
                return

    # ------------------------------------------------------------ workers

    def from_worker(self, worker):
        try:
            chunk = os.read(worker.from_worker, 65536)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.lose(worker, "the worker ended")
            return
        for line in worker.answers.feed(chunk):
            if line is None:
                self.lose(worker, "an answer longer than %d bytes" % self.max_answer)
                return
            self.out.write(line + b"\n")
            self.out.flush()
            debug("answer %s" % line.decode(errors="replace"))
            worker.current = None
            worker.idle_since = self.clock()
        self.next(worker)

    def remove(self, worker):
        self.selector.unregister(worker.from_worker)
        del self.workers[worker.key]
        worker.end()

    def lose(self, worker, reason):
        """Ends `worker`: its current request answers 53; its queue goes to a
        new worker."""
        self.remove(worker)
        debug("worker %d for %s: %s" % (worker.pid, worker.key, reason))
        if worker.current is not None:
            self.fail(worker.current[0]["id"], BAD_NETPATH, reason)
        for request, arrival in worker.queue:
            # Queued again under their own arrival times.
            self.queue(request, arrival)

    def check_times(self):
        """Ends the workers whose request ran past its time, and those idle
        for long. Returns the seconds until the next check is due."""
        now = self.clock()
        due = self.idle_seconds
        for worker in list(self.workers.values()):
            if worker.current is not None:
                request, arrival = worker.current
                left = arrival + request["timeout"] + self.kill_grace - now
                if left <= 0:
                    self.lose(worker, "no answer within %g s" % request["timeout"])
                    continue
                due = min(due, left)
            elif not worker.queue:
                left = worker.idle_since + self.idle_seconds - now
                if left <= 0:
                    self.remove(worker)
                    continue
                due = min(due, left)
        return max(due, 0.01)

    # ------------------------------------------------------------ the loop

    def wait(self, limit=None):
        """Ends the workers whose time is up, then waits until the next time
        limit is due (at most `limit` seconds) for the agent's input or a
        worker's answer, and handles what came."""
        due = self.check_times()
        if limit is not None:
            due = min(due, limit)
        for key, _ in self.selector.select(due):
            if key.data is not None:
                self.from_worker(key.data)
                continue
            try:
                chunk = os.read(key.fd, 65536)
            except BlockingIOError:
                continue
            if not chunk:
                self.input_open = False
                return
            self.feed(chunk)

    def run(self, input_fd):
        """Serves the requests read from `input_fd` until it ends."""
        os.set_blocking(input_fd, False)
        self.selector.register(input_fd, selectors.EVENT_READ, None)
        self.input_open = True
        while self.input_open:
            self.wait()

    def close(self):
        """Ends every worker."""
        for worker in list(self.workers.values()):
            worker.end()
        self.workers.clear()
