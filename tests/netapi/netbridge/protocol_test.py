#!/usr/bin/python3
"""The bridge's side of the line protocol: what it answers to lines that
are no usable request, the greeting, and how it cuts its input into lines
of bounded size."""

import json
import unittest

import harness
from harness import HELLO
from netbridge import protocol

NO_HELLO = {"id": 4, "op": "echo", "server": "dc1"}


class RequestsTest(unittest.TestCase):
    def test_lines_that_are_no_request_answer_87_without_an_id(self):
        not_an_object = b'{"id": null, "status": 87, "error": "a request is one JSON object"}'
        no_id = b'{"id": null, "status": 87, "error": "a request needs a number as its id"}'
        cases = [
            (b"not json", not_an_object),
            (b"[1, 2]", not_an_object),
            (b'"hello"', not_an_object),
            (b'{"id": 1, "op": "hello", "user": "\xff"}', not_an_object),  # not UTF-8
            (b'{"op": "hello"}', no_id),
            (b'{"id": -1, "op": "hello"}', no_id),
            (b'{"id": true, "op": "hello"}', no_id),
            (b'{"id": 1.5, "op": "hello"}', no_id),
            (b'{"id": "7", "op": "hello"}', no_id),
        ]
        bridge = harness.Bridge(self)
        for line, answer in cases:
            bridge.send(line)
            self.assertEqual(bridge.lines(1), [answer], line)

    def test_greeting_and_what_needs_it(self):
        bridge = harness.Bridge(self)
        bridge.send(NO_HELLO)
        self.assertEqual(bridge.lines(1), [b'{"id": 4, "status": 87, "error": "no hello yet"}'])
        bridge.send(HELLO)
        self.assertEqual(bridge.lines(1), [b'{"id": 0, "status": 0, "version": 1}'])
        bridge.send(NO_HELLO)
        answer = bridge.answer()
        self.assertEqual((answer["id"], answer["status"]), (4, 0))

    def test_requests_no_worker_can_answer_answer_87(self):
        cases = [
            {"id": 5, "op": "nosuch", "server": "dc1"},
            {"id": 5, "server": "dc1"},
            {"id": 5, "op": "echo"},
            {"id": 5, "op": "echo", "server": ""},
            {"id": 5, "op": "echo", "server": "\\\\dc1"},
            {"id": 5, "op": "echo", "server": ["dc1"]},
            {"id": 5, "op": "locate", "server": "dc1"},
            {"id": 5, "op": "locate", "domain": ""},
        ]
        bridge = harness.Bridge(self)
        bridge.send(HELLO)
        bridge.answer()
        for sent in cases:
            bridge.send(sent)
            self.assertEqual(bridge.answer(),
                             {"id": 5, "status": 87, "error": "unknown op or missing server"}, sent)
        self.assertEqual(bridge.bridge.workers, {})

    def test_without_samba_every_request_answers_53_with_the_reason(self):
        reason = "Samba's Python modules cannot be loaded (install python3-samba): gone"
        bridge = harness.Bridge(self, calls=None, unavailable=reason)
        for sent in (NO_HELLO, HELLO, NO_HELLO, {"id": 6, "op": "nosuch"}):
            bridge.send(sent)
            self.assertEqual(bridge.answer(), {"id": sent["id"], "status": 53, "error": reason})
        bridge.send(b"not json")
        self.assertEqual(bridge.answer()["status"], 87)


class InputLinesTest(unittest.TestCase):
    def test_requests_split_and_joined_across_reads(self):
        bridge = harness.Bridge(self)
        text = b"\n%s\n  \n%s\n" % (json.dumps(HELLO).encode(), json.dumps(NO_HELLO).encode())
        for start in range(0, len(text), 7):
            bridge.bridge.feed(text[start:start + 7])
        self.assertEqual([a["id"] for a in bridge.answers(2)], [0, 4])

    def test_a_line_over_the_limit_answers_once_and_the_next_is_read(self):
        bridge = harness.Bridge(self, max_request=100)
        refusal = {"id": None, "status": 87, "error": "a request line is longer than 100 bytes"}
        hello = json.dumps(HELLO).encode() + b"\n"
        long = b'{"id": 9, "op": "hello", "user": "' + b"x" * 200 + b'"}\n'
        for chunks in ([long + hello], [long[:60], long[60:150], long[150:] + hello]):
            for chunk in chunks:
                bridge.bridge.feed(chunk)
            self.assertEqual(bridge.answers(2), [refusal, {"id": 0, "status": 0, "version": 1}])


class LinesTest(unittest.TestCase):
    def test_lines_of_at_most_the_limit(self):
        cases = [
            # chunks, with limit 4 -> lines (None: a line over the limit)
            ([b"ab\ncd\n"], [b"ab", b"cd"]),
            ([b"a", b"b", b"\n"], [b"ab"]),
            ([b"abcd\n"], [b"abcd"]),
            ([b"\n\n"], [b"", b""]),
            ([b"abcde\nf\n"], [None, b"f"]),
            ([b"abc", b"de", b"fgh", b"ij\nk\n"], [None, b"k"]),
            ([b"abcdefghij", b"klmnopq", b"\n", b"r\n"], [None, b"r"]),
            ([b"abcd", b"\n"], [b"abcd"]),
            ([b"abcd", b"e\n"], [None]),
            ([b"abcde", b"\nab\n"], [None, b"ab"]),
        ]
        for chunks, expected in cases:
            lines = protocol.Lines(4)
            got = [line for chunk in chunks for line in lines.feed(chunk)]
            self.assertEqual(got, expected, chunks)
            self.assertEqual(lines.pending, b"", chunks)

    def test_what_waits_for_its_end_stays_within_the_limit(self):
        lines = protocol.Lines(4)
        self.assertEqual(lines.feed(b"ab\ncd"), [b"ab"])
        self.assertEqual(lines.pending, b"cd")
        for _ in range(100):
            lines.feed(b"x" * 1000)
            self.assertLessEqual(len(lines.pending), 4)
        self.assertEqual(lines.feed(b"\nok\n"), [b"ok"])


if __name__ == "__main__":
    unittest.main()
