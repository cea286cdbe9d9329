#!/usr/bin/env python3
"""scripts/check-messages on a small source tree of every form a message
takes in the agent, and a guide whose table disagrees with it in every way."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader(
    "check_messages", os.path.join(HERE, "..", "..", "scripts", "check-messages"))
_spec = importlib.util.spec_from_loader("check_messages", _loader)
check = importlib.util.module_from_spec(_spec)
_loader.exec_module(check)

TEXTS_H = """\
#pragma once
inline constexpr const char* kSaveFailed = "Unable to save";
"""

HOST_CC = r"""
#include "service/texts.h"
namespace lumisto {
namespace {
struct Query {
  int level;
  const char* failed;  // the name
};
constexpr Query kQuery = {.level = 1, .failed = "Query %s failed"};

std::string PollMessage(int result, const std::string& name) {
  const char* format = result == ns::kDenied ? "Denied at %s" : "Error %d at %s";
  return FormatBounded(kSize, format, result, name.c_str());
}
}  // namespace

void Host::Fail(const char* message) { events_.LogEvent(kEventError, message); }

void Host::Run(const Query& query) {
  events_.LogEvent(kEventInformation, "Started "
                                      "well.");
  events_->LogEvent(kEventWarning, FormatBounded(kSize, "Refused %s", a.c_str()));
  events.LogEvent(kEventError, kSaveFailed);
  events.LogEvent(kEventWarning, PollMessage(r, n));
  events.LogEvent(kEventInformation, FormatBounded(kSize, query.failed, x));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "File %s unreadable\n", p);
  events.LogEvent(kEventWarning, buffer);
  events.LogEvent(kEventWarning, "Refusals: " + std::to_string(n) + " in a minute");
  // events.LogEvent(kEventError, "Commented out");
  const char* url = "http://not/a/comment";
  if (!x) return Fail("Cannot start.");
}
}  // namespace lumisto
"""

MESSAGES = {
    "Started well.": "information",
    "Refused %s": "warning",
    "Unable to save": "error",
    "Denied at %s": "warning",
    "Error %d at %s": "warning",
    "Query %s failed": "information",
    "File %s unreadable\n": "warning",
    "Refusals: %s in a minute": "warning",
    "Cannot start.": "error",
}

GUIDE = """\
# Agent

## Messages

| Message | Type | Meaning | What to do |
|---|---|---|---|
| `Started well.` | information | | |
| `Refused ADDRESS` | warning | | |
| `Unable to save` | error | | |
| `Denied at DC` | warning | | |
| `Error N at DC` | warning | | |
| `Query NAME failed` | information | | |
| `File PATH unreadable\\n` | warning | | |
| `Refusals: N in a minute` | warning | | |
| `Cannot start.` | error | | |

## Next
"""


CANNOT_START = 'Fail("Cannot start.")'


def line_of(fragment, text=None):
    """The line of HOST_CC (or `text`) holding `fragment`."""
    lines = (text or HOST_CC).split("\n")
    return next(i for i, line in enumerate(lines, 1) if fragment in line)


class CheckMessagesTest(unittest.TestCase):
    def tree(self, host=HOST_CC, guide=GUIDE):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        os.makedirs(os.path.join(root, "service"))
        os.makedirs(os.path.join(root, "doc"))
        for path, text in (("service/texts.h", TEXTS_H), ("service/host.cc", host),
                           (check.GUIDE, guide)):
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def run_check(self, root):
        messages, problems = check.agent_messages(root)
        problems += check.compare(messages, check.guide_rows(os.path.join(root, check.GUIDE)))
        return messages, problems

    def test_every_form_of_message_is_found_with_its_type(self):
        messages, problems = self.run_check(self.tree())
        self.assertEqual({text: kind for text, (kind, _) in messages.items()}, MESSAGES)
        self.assertEqual(problems, [])
        self.assertEqual(messages["Cannot start."][1],
                         [f"service/host.cc:{line_of(CANNOT_START)}"])

    def test_each_disagreement_is_named(self):
        guide = GUIDE.replace("| `Cannot start.` | error | | |\n", "")
        guide = guide.replace("| `Refused ADDRESS` | warning |", "| `Refused ADDRESS` | error |")
        guide = guide.replace("| `Unable to save` | error | | |\n",
                              "| `Unable to save` | error | | |\n" * 2)
        guide = guide.replace("| `Refusals: N in a minute` | warning | | |\n",
                              "| `Refusals: N in a minute` | warning | | |\n"
                              "| `Gone away` | error | | |\n")
        _, problems = self.run_check(self.tree(guide=guide))
        self.assertEqual(sorted(problems), sorted([
            "missing from the guide's table of messages: \"Cannot start.\" (error, written at "
            f"service/host.cc:{line_of(CANNOT_START)}); add the row "
            "| `Cannot start.` | error | ... | ... |",
            "doc/administration.md:8: `Refused ADDRESS` is a warning in the code, not \"error\"",
            "\"Unable to save\" has several rows: doc/administration.md:9, "
            "doc/administration.md:10",
            "doc/administration.md:16: the row `Gone away` is no message the agent writes",
        ]))

    def test_the_table_is_read_from_the_administrators_guide_only(self):
        root = self.tree(guide="# Agent\n\n## Operating\n")
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(GUIDE)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            self.assertEqual(check.main([root]), 1)
        self.assertEqual(printed.getvalue(),
                         "doc/administration.md has no heading \"## Messages\"\n")

    def test_a_text_that_cannot_be_found_is_an_error_at_its_call(self):
        host = HOST_CC.replace('  if (!x) return Fail("Cannot start.");',
                               '  if (!x) return Fail(Describe(x));')
        _, problems = check.agent_messages(self.tree(host=host))
        self.assertEqual(problems, [
            f"service/host.cc:{line_of('Fail(Describe', host)}: the text of this event cannot "
            "be found in the source (write it as a literal, a FormatBounded format, or a "
            "constant)"])


if __name__ == "__main__":
    unittest.main()
