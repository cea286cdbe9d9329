"""The line protocol between the agent and the bridge.

The agent starts the bridge with pipes to its standard input and output
and talks to it in lines: one request a line in, one answer a line out, each
a JSON object in UTF-8 ending in "\\n". Standard error carries diagnostics
only (the agent leaves it to its own standard error).

Lines. A request line longer than MAX_REQUEST_LINE bytes (without its
"\\n") is not read: it answers 87 with a null "id", and the next line is
read as usual. Blank lines are skipped. No answer line is longer than
MAX_ANSWER_LINE bytes, the longest the agent reads: a worker (scheduler.py)
whose answer would be longer is ended and its request answers 53.

Ids. Every request has an "id" (a non-negative integer the agent chooses,
unique while the bridge runs); its answer carries the same "id". Answers
come in the order they are ready, not in the order of the requests:
requests to different controllers run at the same time.

Requests. Members every request has:

    "id"        the request's number
    "op"        what is asked (below)
    "timeout"   seconds the agent waits for the answer (default 30): a
                question to a controller that runs longer is abandoned, its
                worker process ended, and it answers 53

The first line must be "hello"; it sets the logon of every later request:

    {"id": 0, "op": "hello", "user": "CORP\\\\svc", "passwordFile": "/etc/...",
     "kerberos": false}
        "user"          DOMAIN\\user (or user@domain) of the agent's account
        "passwordFile"  file whose first line is the password; read again at
                        every new connection, so that a corrected password
                        takes effect without a restart
        "kerberos"      true: the Kerberos credential cache of this process's
                        user (KRB5CCNAME or the default), no password
    answers {"id": 0, "status": 0, "version": 1}, or status 53 with "error"
    when Samba's Python modules cannot be loaded (every later request then
    answers 53 with the same "error").

One request is one question to one controller ("server": its name or
address, without backslashes), or one DNS look-up:

    "sessions"    "level" (502, 10, 1 or 0), "resume" (0 first), optional
                  "client" and "user" filters. srvsvc NetSessEnum, every
                  session at once.
                  -> "sessions": [{"client": "...", "user": "..."}] as the
                     controller gave them (level 0: no "user"), "resume"
    "users"       "index" (0 first), "count". samr QueryDisplayInfo level 1
    "groups"      the same at level 3.
                  -> "entries": [{"name": "...", "next": N}], N the index a
                     following request continues from
    "userGroups"  "user" (without domain). samr GetGroupsForUser.
                  -> "groups": ["..."]
    "trusts"      "resume" (0 first). lsa EnumTrustedDomainsEx, one call.
                  -> "domains": [{"netbios": "...", "dns": "...",
                     "direction": D}] (D: 1 inbound, 2 outbound, 3 both;
                     none after the last), "resume"
    "locate"      "domain" (a NetBIOS or DNS name), optional "dns" (its DNS
                  name when known). The controllers from the DNS service
                  records _ldap._tcp.dc._msdcs.<dns name>; a NetBIOS name
                  without "dns" is tried as the machine's realm (smb.conf)
                  and as each search domain (resolv.conf), and a candidate
                  counts when one of its controllers says (CLDAP) that its
                  domain has that NetBIOS name.
                  -> "dns", "netbios" (empty when no controller answered),
                     "controllers": [{"name": "dc1.corp.example.com",
                     "pdc": true}] (pdc: the one _ldap._tcp.pdc._msdcs names)

Answers. Every answer has "id" and "status", the result as the agent's
network management calls number them:

    0       done
    5       access denied: the controller refused the logon or the question,
            or (Kerberos) the credential cache holds no usable ticket
    8       the answer did not fit (a controller that split a session list)
    53      the controller cannot be reached, did not answer in time, or the
            bridge cannot ask (no Samba modules, a worker that died)
    87      the request is malformed (then "id" is null when it had none)
    124     the controller does not serve that level
    2221    no such user (samr: none mapped, no such user)
    6118    no controller of that domain was found
    other   the controller's own WERROR value

and, when the status is not 0, an "error" text for people. Answers that
fail carry no list. Each answer is written as Python's json.dumps writes it
(", " and ": " between members, non-ASCII as \\u escapes).

LUMISTO_NETBRIDGE_DEBUG=1 in the environment writes every request (without
the password, which never crosses the pipe) and answer to standard error.
"""

import json
import os
import sys

VERSION = 1
DEFAULT_TIMEOUT = 30.0

# The agent's requests are a few hundred bytes; one longer than this is no
# request of the agent's.
MAX_REQUEST_LINE = 1 << 20
# The agent ends a bridge that writes a longer line (bridge_client.cc).
MAX_ANSWER_LINE = 64 << 20

OK = 0
ACCESS_DENIED = 5
NOT_ENOUGH_MEMORY = 8
BAD_NETPATH = 53
INVALID_PARAMETER = 87
INVALID_LEVEL = 124
MORE_DATA = 234
USER_NOT_FOUND = 2221
NO_BROWSER_SERVERS = 6118

DEBUG = os.environ.get("LUMISTO_NETBRIDGE_DEBUG") == "1"


def debug(text):
    if DEBUG:
        print("lumisto-netbridge[%d]: %s" % (os.getpid(), text), file=sys.stderr, flush=True)


class Failure(Exception):
    """A request's failure: `status` is its answer's status."""

    def __init__(self, status, text):
        Exception.__init__(self, text)
        self.status = status


def unsigned(code):
    """A status as the agent reads it: WERROR and NTSTATUS values are
    unsigned 32-bit numbers, which Samba's bindings may give as negative."""
    return code & 0xFFFFFFFF


def encode(answer):
    """The line that carries `answer`."""
    return json.dumps(answer).encode() + b"\n"


def refusal(request_id, status, text):
    """The answer of a request that fails before any question is asked."""
    return {"id": request_id, "status": status, "error": text}


def read_request(line):
    """(request, None) for a line that holds a request with a usable id,
    else (None, the answer refusing it)."""
    try:
        request = json.loads(line)
    except ValueError:  # not JSON, or not UTF-8
        request = None
    if not isinstance(request, dict):
        return None, refusal(None, INVALID_PARAMETER, "a request is one JSON object")
    request_id = request.get("id")
    if not isinstance(request_id, int) or isinstance(request_id, bool) or request_id < 0:
        return None, refusal(None, INVALID_PARAMETER, "a request needs a number as its id")
    return request, None


def timeout_of(request):
    """The seconds the agent waits for the answer to `request`."""
    try:
        return float(request.get("timeout", DEFAULT_TIMEOUT))
    except (TypeError, ValueError):
        return DEFAULT_TIMEOUT


def worker_key(request, ops):
    """The worker that answers `request`: requests with one key run in one
    worker, one after the other. "locate" is keyed by its domain, every
    other operation of `ops` by its server. None: the request is malformed
    (an operation `ops` lacks, no server, a server with a backslash)."""
    op = request.get("op")
    if op not in ops:
        return None
    if op == "locate":
        name = request.get("domain")
        return "domain:" + name.lower() if isinstance(name, str) and name else None
    server = request.get("server")
    if isinstance(server, str) and server and "\\" not in server:
        return "server:" + server.lower()
    return None


class Lines:
    """Splits a byte stream into lines (without their "\\n") of at most
    `limit` bytes. A longer line is given as None, once, and its bytes are
    dropped up to its end; the line after it is given as usual. What follows
    the last "\\n" waits for the next chunk, so it holds at most `limit`
    bytes."""

    def __init__(self, limit):
        self.limit = limit
        self.pending = b""
        self.dropping = False  # inside a line already given as None

    def feed(self, chunk):
        """The lines `chunk` completes, in order."""
        data = self.pending + chunk
        lines = []
        start = 0
        while True:
            end = data.find(b"\n", start)
            if end < 0:
                break
            if self.dropping:
                self.dropping = False
            elif end - start > self.limit:
                lines.append(None)
            else:
                lines.append(data[start:end])
            start = end + 1
        self.pending = data[start:]
        if len(self.pending) > self.limit:
            if not self.dropping:
                lines.append(None)
                self.dropping = True
            self.pending = b""
        return lines
