#!/usr/bin/env python3
"""scripts/check-layering on small trees: the links the folders' CMake files
declare are what each folder may include, and a cycle among them is a
breach."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layering")


def check(files):
    """Runs the check on a tree of these files; its exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return run.returncode, run.stdout


# base below core, core below app (app through core), app's library split
# over two lines with a comment and a private link.
TREE = {
    "base/CMakeLists.txt": "lumisto_library(lumisto_base)\n",
    "base/b.h": "#pragma once\n",
    "core/CMakeLists.txt": "add_library(lumisto_core STATIC c.cc)\n"
                           "target_link_libraries(lumisto_core PUBLIC lumisto_base)\n",
    "core/c.h": '#include "base/b.h"\n',
    "app/CMakeLists.txt": "lumisto_library(lumisto_app  # the program\n"
                          "                lumisto_core)\n",
    "app/a.cc": '#include "core/c.h"\n#include "base/b.h"\n',
}


class CheckLayeringTest(unittest.TestCase):
    def test_links_allow_includes_down_and_through(self):
        self.assertEqual(check(TREE), (0, ""))

    def test_an_include_up_is_a_breach(self):
        tree = dict(TREE)
        tree["core/c.h"] += '#include "app/a.h"\n'
        status, out = check(tree)
        self.assertEqual(status, 1)
        self.assertIn("core/c.h: core/ may not include app/a.h", out)

    def test_an_include_without_a_link_is_a_breach(self):
        tree = dict(TREE)
        tree["other/CMakeLists.txt"] = "lumisto_library(lumisto_other lumisto_base)\n"
        tree["other/o.h"] = '#include "core/c.h"\n'
        status, out = check(tree)
        self.assertEqual(status, 1)
        self.assertIn("other/o.h: other/ may not include core/c.h", out)

    def test_a_cycle_is_a_breach(self):
        tree = dict(TREE)
        tree["base/CMakeLists.txt"] = "lumisto_library(lumisto_base lumisto_app)\n"
        status, out = check(tree)
        self.assertEqual(status, 1)
        self.assertIn("base/CMakeLists.txt: its library links itself through others", out)


if __name__ == "__main__":
    unittest.main()
