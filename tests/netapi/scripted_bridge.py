#!/usr/bin/python3
"""A stand-in for lumisto-netbridge in the backend's tests: it speaks the
bridge's line protocol and answers from a script.

    scripted_bridge.py SCRIPT

SCRIPT is a JSON file:

    {
      "hello": {"status": 0},          the greeting's answer (id added)
      "log": "/path",                  each request line is appended here,
                                       and at start one line
                                       {"argv": [...], "environ": {...}}
      "rules": [                       the first rule that matches a request
        {                              answers it
          "match": {"op": "sessions", "server": "dc1", "level": 502},
                                       members the request must have, equal
          "answer": {"status": 0, ...},   the answer (id added)
          "do": "answer",              or:
                  "silent"             never answer
                  "die"                write half the answer, then exit 3
                  "malformed-first"    write "not json" first
                  "wrong-id-first"     write the answer under another id first
          "delayMs": 0,                answer this much later (others go on)
          "once": "/path"              fire only while this file is missing,
                                       then create it (once across restarts)
        }
      ]
    }

A request no rule matches answers status 53.
"""

import json
import os
import sys
import threading

lock = threading.Lock()


def write(data):
    with lock:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()


def line(obj):
    return json.dumps(obj).encode() + b"\n"


def find_rule(script, request):
    for rule in script.get("rules", []):
        match = rule.get("match", {})
        if all(request.get(k) == v for k, v in match.items()):
            once = rule.get("once")
            if once:
                if os.path.exists(once):
                    continue
                open(once, "w").close()
            return rule
    return None


def respond(rule, request):
    answer = dict(rule.get("answer", {"status": 0}))
    answer["id"] = request["id"]
    do = rule.get("do", "answer")
    if do == "silent":
        return
    if do == "die":
        data = line(answer)
        write(data[:len(data) // 2])
        os._exit(3)
    if do == "malformed-first":
        write(b"not json\n")
    if do == "wrong-id-first":
        other = dict(answer)
        other["id"] = request["id"] + 1000000
        write(line(other))
    write(line(answer))


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    log = script.get("log")
    if log:
        with open(log, "a") as f:
            f.write(json.dumps({"argv": sys.argv, "environ": dict(os.environ)}) + "\n")
    for raw in sys.stdin.buffer:
        request = json.loads(raw)
        if log:
            with open(log, "a") as f:
                f.write(raw.decode())
        if request.get("op") == "hello":
            answer = dict(script.get("hello", {"status": 0}))
            answer["id"] = request["id"]
            write(line(answer))
            continue
        rule = find_rule(script, request)
        if rule is None:
            write(line({"id": request["id"], "status": 53, "error": "no rule"}))
            continue
        delay = rule.get("delayMs", 0)
        if delay:
            threading.Timer(delay / 1000.0, respond, (rule, request)).start()
        else:
            respond(rule, request)


if __name__ == "__main__":
    main()
