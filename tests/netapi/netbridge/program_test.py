#!/usr/bin/python3
"""The entry program as the agent runs it (build/bin/lumisto-netbridge, or
the one LUMISTO_NETBRIDGE names; the source tree's otherwise): it finds its
package, greets, and ends when its input ends or at SIGTERM. Nothing here
asks a controller."""

import json
import os
import signal
import subprocess
import unittest

import harness

PROGRAM = os.environ.get("LUMISTO_NETBRIDGE") or os.path.join(
    harness.SOURCE, "netapi", "samba", "lumisto-netbridge")
HELLO = json.dumps(harness.HELLO) + "\n"

# Runs the program with Samba's modules made impossible to import, as on a
# machine without python3-samba.
WITHOUT_SAMBA = ("import runpy, sys; sys.modules['samba'] = None; "
                 "runpy.run_path(sys.argv[1], run_name='__main__')")


def samba_importable():
    return subprocess.run(["/usr/bin/python3", "-c", "import samba"],
                          capture_output=True).returncode == 0


class ProgramTest(unittest.TestCase):
    def start(self, command):
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.communicate()

    def test_without_samba_it_answers_53_with_the_reason(self):
        process = self.start(["/usr/bin/python3", "-B", "-c", WITHOUT_SAMBA, PROGRAM])
        out, err = process.communicate(
            (HELLO + '{"id": 1, "op": "sessions", "server": "dc1"}\n').encode(), timeout=60)
        self.assertEqual(process.returncode, 0, err)
        hello, sessions = [json.loads(line) for line in out.splitlines()]
        self.assertEqual((hello["id"], hello["status"]), (0, 53))
        self.assertTrue(hello["error"].startswith(
            "Samba's Python modules cannot be loaded (install python3-samba): "), hello)
        self.assertEqual(sessions, dict(hello, id=1))

    @unittest.skipUnless(samba_importable(), "python3-samba is not installed")
    def test_it_greets_answers_and_ends_at_sigterm(self):
        process = self.start([PROGRAM])
        process.stdin.write((HELLO + '{"id": 1, "op": "sessions"}\n').encode())
        process.stdin.flush()
        self.assertEqual(json.loads(process.stdout.readline()),
                         {"id": 0, "status": 0, "version": 1})
        self.assertEqual(json.loads(process.stdout.readline()),
                         {"id": 1, "status": 87, "error": "unknown op or missing server"})
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(60), 0)


if __name__ == "__main__":
    unittest.main()
