#!/usr/bin/python3
"""The bridge's scheduler on fake operations: one worker process per
server, time limits on the test's clock, workers that end or misbehave."""

import unittest

import harness
from harness import HELLO, process_gone


def request(id, op="echo", server="dc1", **members):
    return dict({"id": id, "op": op, "server": server}, **members)


class WorkersTest(unittest.TestCase):
    def setUp(self):
        self.bridge = harness.Bridge(self)
        self.bridge.send(HELLO)
        self.bridge.answer()

    def test_one_worker_per_server_answering_in_order(self):
        self.bridge.send(request(1, server="dc1"), request(2, server="DC1"),
                         request(3, server="dc2"), request(4, "locate", server=None, domain="CORP"))
        answers = {a["id"]: a for a in self.bridge.answers(4)}
        # Worker state is made from the hello's logon and the server (or,
        # for locate, the domain) as the first request named it.
        self.assertEqual(answers[1]["user"], "CORP\\svc")
        self.assertEqual([answers[i]["server"] for i in (1, 2, 3, 4)],
                         ["dc1", "dc1", "dc2", "corp"])
        self.assertEqual(answers[1]["pid"], answers[2]["pid"])
        self.assertEqual(len({answers[i]["pid"] for i in (1, 3, 4)}), 3)

    def test_requests_to_one_server_are_answered_in_their_order(self):
        self.bridge.send(request(1, "sleep", seconds=0.2), request(2))
        self.assertEqual([a["id"] for a in self.bridge.answers(2)], [1, 2])

    def test_a_slow_server_holds_up_no_other(self):
        self.bridge.send(request(1, "sleep", server="slow", seconds=3600), request(2, server="dc2"))
        self.assertEqual(self.bridge.answer()["id"], 2)
        self.bridge.nothing_more()

    def test_timeouts_reach_the_operation(self):
        cases = [({}, 30.0), ({"timeout": 2}, 2.0), ({"timeout": "2.5"}, 2.5),
                 ({"timeout": "soon"}, 30.0), ({"timeout": None}, 30.0)]
        for n, (members, seen) in enumerate(cases, 1):
            self.bridge.send(request(n, **members))
            self.assertEqual(self.bridge.answer()["timeout"], seen, members)

    def test_failures_of_an_operation_are_answers_and_its_worker_goes_on(self):
        self.bridge.send(request(1))
        pid = self.bridge.answer()["pid"]
        cases = [
            (request(2, "fail", status=2221), {"status": 2221, "error": "refused", "id": 2}),
            # A WERROR or NTSTATUS the bindings give as a negative number.
            (request(3, "fail", status=-1073741790),
             {"status": 0xC0000022, "error": "refused", "id": 3}),
            (request(4, "raise"), {"status": 53, "error": "ValueError: broken", "id": 4}),
        ]
        for sent, expected in cases:
            self.bridge.send(sent)
            self.assertEqual(self.bridge.answer(), expected)
        self.bridge.send(request(5))
        self.assertEqual(self.bridge.answer()["pid"], pid)


class TimeLimitsTest(unittest.TestCase):
    def setUp(self):
        self.bridge = harness.Bridge(self, kill_grace=1.0, idle_seconds=300)
        self.bridge.send(HELLO)
        self.bridge.answer()
        self.clock = self.bridge.clock

    def test_a_request_past_its_time_and_grace_ends_its_worker(self):
        self.bridge.send(request(1, "sleep", seconds=3600, timeout=5))
        self.bridge.nothing_more(0.1)
        pid = self.bridge.worker_pid("dc1")
        self.clock.advance(5.9)  # the agent gave up; the worker has its grace
        self.bridge.nothing_more(0.1)
        self.assertFalse(process_gone(pid))
        self.clock.advance(0.2)
        self.assertEqual(self.bridge.answer(),
                         {"id": 1, "status": 53, "error": "no answer within 5 s"})
        self.assertTrue(process_gone(pid))
        self.bridge.send(request(2))
        self.assertNotEqual(self.bridge.answer()["pid"], pid)

    def test_requests_queued_behind_a_hung_one(self):
        self.bridge.send(request(1, "sleep", seconds=3600, timeout=30),
                         request(2, timeout=2), request(3, timeout=60))
        self.bridge.nothing_more(0.1)
        hung = self.bridge.worker_pid("dc1")
        self.clock.advance(31.5)
        first, second, third = self.bridge.answers(3)
        self.assertEqual(first, {"id": 1, "status": 53, "error": "no answer within 30 s"})
        # Its time ran out in the queue: never asked.
        self.assertEqual(second, {"id": 2, "status": 53, "error": "not asked in time"})
        # Still in time: asked of a new worker.
        self.assertEqual((third["id"], third["status"]), (3, 0))
        self.assertNotEqual(third["pid"], hung)

    def test_idle_workers_end_and_busy_ones_stay(self):
        self.bridge.send(request(1, server="idle"),
                         request(2, "sleep", server="busy", seconds=3600, timeout=1000))
        idle = self.bridge.answer()["pid"]
        busy = self.bridge.worker_pid("busy")
        self.clock.advance(200)
        self.bridge.send(request(3, server="idle"))  # idle from now on
        self.assertEqual(self.bridge.answer()["pid"], idle)
        self.clock.advance(299)
        self.bridge.nothing_more(0.1)
        self.assertFalse(process_gone(idle))
        self.clock.advance(1)
        self.bridge.nothing_more(0.1)
        self.assertTrue(process_gone(idle))
        self.assertEqual(list(self.bridge.bridge.workers), ["server:busy"])
        self.assertFalse(process_gone(busy))
        self.bridge.send(request(4, server="idle"))
        self.assertNotEqual(self.bridge.answer()["pid"], idle)

    def test_close_ends_every_worker(self):
        self.bridge.send(request(1, server="a"), request(2, "sleep", server="b", seconds=3600))
        self.bridge.answer()
        pids = [self.bridge.worker_pid(s) for s in ("a", "b")]
        self.bridge.bridge.close()
        self.assertEqual([process_gone(p) for p in pids], [True, True])


class LostWorkersTest(unittest.TestCase):
    def test_a_worker_that_ends_fails_its_request_and_hands_on_its_queue(self):
        bridge = harness.Bridge(self)
        bridge.send(HELLO)
        bridge.answer()
        bridge.send(request(1), request(2, "exit"), request(3))
        first, second, third = bridge.answers(3)
        self.assertEqual(second, {"id": 2, "status": 53, "error": "the worker ended"})
        self.assertEqual(third["status"], 0)
        self.assertNotEqual(third["pid"], first["pid"])
        self.assertTrue(process_gone(first["pid"]))

    def test_an_answer_longer_than_the_agent_reads_ends_its_worker(self):
        bridge = harness.Bridge(self, max_answer=1000)
        bridge.send(HELLO)
        bridge.answer()
        bridge.send(request(1, "big", size=900), request(2, "big", size=1000), request(3))
        first, second, third = bridge.answers(3)
        self.assertEqual(first["status"], 0)
        self.assertEqual(second,
                         {"id": 2, "status": 53, "error": "an answer longer than 1000 bytes"})
        self.assertEqual(third["status"], 0)


if __name__ == "__main__":
    unittest.main()
