#!/usr/bin/env python3
"""The Debian package, installed into a scratch root.

Builds the package from a build tree with CPack (or takes a built one),
then, with dpkg --root and the maintainer scripts run outside a chroot
(they honour DPKG_ROOT):

  - the package holds exactly the documented layout, and nothing of the
    administrator's (/etc, /var);
  - its installation creates the user and the installation directory, puts
    the example settings in place, and enables nothing;
  - the unit passes systemd-analyze verify, and the administrator's guide
    reports its exposure as systemd-analyze security computes it;
  - the manual pages render without warnings;
  - the installed agent, run as the installed user with its registry file
    pointing into the scratch root, reaches running (READY=1 to its
    NOTIFY_SOCKET), answers the installed lumisto-query ping, writes no error
    event at start-up (the example files load without error), and stops;
  - installing again (an upgrade) keeps every file the administrator
    changed; a purge removes the settings and the installation directory.

The machine's own files are never touched: the test checks that /etc/passwd
and /etc/korvane are as they were. It runs as root (dpkg --root installs
files owned by root) in a network namespace of its own, so the agent sees
loopback only; otherwise it is skipped (exit status 77).

Usage: package_test.py --source-dir DIR (--build-dir DIR | --deb FILE)
"""
import argparse
import glob
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
ARGS = None
NAMESPACE_MARK = "LUMISTO_PACKAGE_TEST_NETNS"

# The package's files, bridge aside (below). Folders are not listed.
LAYOUT = {
    "usr/sbin/Lumisto",
    "usr/bin/lumisto-query",
    "usr/lib/systemd/system/lumisto.service",
    "usr/lib/sysusers.d/lumisto.conf",
    "usr/share/doc/lumisto/README.md",
    "usr/share/doc/lumisto/HACKING.md",
    "usr/share/doc/lumisto/doc/administration.md",
    "usr/share/doc/lumisto/doc/protocol.md",
    "usr/share/doc/lumisto/doc/windows.md",
    "usr/share/lumisto/lumisto.reg",
    "usr/share/lumisto/etc/config.conf",
    "usr/share/lumisto/etc/dcenums.txt",
    "usr/share/lumisto/etc/ignore.txt",
    "usr/share/man/man1/lumisto-query.1.gz",
    "usr/share/man/man5/lumisto.reg.5.gz",
    "usr/share/man/man8/Lumisto.8.gz",
}
BRIDGE = "usr/libexec/lumisto/lumisto-netbridge"
SETTINGS = ("config.conf", "dcenums.txt", "ignore.txt")


def run(command, **kwargs):
    """Runs a command; its output is kept for the failure message."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kwargs)


def build_package(build_dir, out_dir):
    done = run(["cpack", "-G", "DEB", "-B", out_dir, "--config",
                os.path.join(build_dir, "CPackConfig.cmake")])
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    debs = glob.glob(os.path.join(out_dir, "*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"cpack made {debs}")
    return debs[0]


def file_state(path):
    """What tells whether the machine's file changed: its bytes, or None."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class ScratchRoot:
    """A root with an empty dpkg database and an /etc, as a system has."""

    def __init__(self, base):
        self.path = os.path.join(base, "root")
        for folder in ("etc", "var/lib/dpkg/info", "var/lib/dpkg/updates"):
            os.makedirs(os.path.join(self.path, folder))
        open(os.path.join(self.path, "var/lib/dpkg/status"), "w").close()

    def __call__(self, relative):
        return os.path.join(self.path, relative.lstrip("/"))

    def dpkg(self, *arguments):
        # The dependencies (the C and C++ libraries) are the machine's own.
        done = run(["dpkg", "--root=" + self.path, "--force-script-chrootless",
                    "--force-depends", "--log=/dev/null", *arguments])
        if done.returncode != 0:
            raise AssertionError(f"dpkg {arguments} failed:\n{done.stdout}{done.stderr}")
        return done

    def account(self, name):
        """The passwd fields of `name` in the root, or None."""
        with open(self("etc/passwd")) as f:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if fields[0] == name:
                    return fields
        return None


class InstalledAgent:
    """The installed agent on the scratch root's installation directory, as
    the installed user, until stop() (also on every failure path)."""

    def __init__(self, root, uid, gid, work):
        self.root = root
        self.work = work
        self.port = self._free_port()
        self.events = root("var/lib/lumisto/events.log")
        # The installed registry file with its installation directory moved
        # into the scratch root; the simulated network without a file, so
        # that nothing is asked of any network.
        with open(root("etc/korvane/lumisto.reg")) as f:
            registry = f.read()
        registry = registry.replace("InstallDir=/var/lib/lumisto",
                                    "InstallDir=" + root("var/lib/lumisto"))
        registry = re.sub(r"(?m)^AgentPort=.*$", f"AgentPort={self.port}", registry)
        registry += "NetworkBackend=simulated\n"
        self.registry = os.path.join(work, "lumisto.reg")
        with open(self.registry, "w") as f:
            f.write(registry)
        os.chmod(self.registry, 0o644)
        self.notify_path = os.path.join(work, "notify")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_path)
        os.chmod(self.notify_path, 0o777)
        environment = {
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "LUMISTO_REGISTRY": self.registry,
            "LUMISTO_EVENTLOG": self.events,
            "NOTIFY_SOCKET": self.notify_path,
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        self.process = subprocess.Popen(
            ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups",
             root("usr/sbin/Lumisto")],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def _free_port():
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        return port

    def wait_ready(self, seconds=60):
        """The status lines the agent sent up to READY=1, or None."""
        deadline = time.monotonic() + seconds
        lines = []
        while time.monotonic() < deadline and self.process.poll() is None:
            self.notify.settimeout(0.2)
            try:
                message = self.notify.recv(4096).decode(errors="replace")
            except socket.timeout:
                continue
            lines.extend(message.splitlines())
            if "READY=1" in lines:
                return lines
        return None

    def stop(self, seconds=30):
        """Stops the agent (SIGTERM, then SIGKILL); its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(seconds)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.notify.close()
        return self.process.returncode

    def standard_error(self):
        """What the agent wrote to its standard error (once it has ended)."""
        text = self.process.stderr.read() if self.process.stderr else ""
        if self.process.stderr:
            self.process.stderr.close()
        return text

    def event_lines(self):
        try:
            with open(self.events) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="lumisto-package-")
        os.chmod(cls.temp, 0o755)  # the agent runs as the installed user
        cls.deb = ARGS.deb or build_package(ARGS.build_dir, os.path.join(cls.temp, "deb"))
        cls.host_passwd = file_state("/etc/passwd")
        cls.host_registry = file_state("/etc/korvane/lumisto.reg")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.temp)
        os.chmod(self.work, 0o755)
        self.root = ScratchRoot(self.work)

    def tearDown(self):
        # Whatever happened, the machine's own files are as they were.
        self.assertEqual(file_state("/etc/passwd"), self.host_passwd, "/etc/passwd changed")
        self.assertEqual(file_state("/etc/korvane/lumisto.reg"), self.host_registry,
                         "/etc/korvane/lumisto.reg changed")

    def install(self):
        self.root.dpkg("-i", self.deb)
        account = self.root.account("lumisto")
        self.assertIsNotNone(account, "no user lumisto in the root's /etc/passwd")
        return int(account[2]), int(account[3])

    def test_package_holds_the_documented_layout(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        files = {line.split()[5].lstrip("./") for line in listing if not line.startswith("d")}
        expected = set(LAYOUT)
        if os.path.exists(os.path.join(ARGS.source_dir, "netapi/samba/lumisto-netbridge")):
            expected.add(BRIDGE)
        self.assertEqual(files, expected)
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Depends", "Recommends"]).stdout
        self.assertIn("Package: lumisto", fields)
        self.assertIn("libsystemd0", fields)
        control = run(["dpkg-deb", "-I", self.deb]).stdout
        for script in ("postinst", "prerm", "postrm"):
            self.assertRegex(control, rf"\b{script}\b")

    def test_installation_creates_the_user_and_folders_and_enables_nothing(self):
        uid, gid = self.install()
        account = self.root.account("lumisto")
        self.assertEqual(account[5], "/var/lib/lumisto")
        self.assertTrue(account[6].endswith("nologin"), account[6])
        for folder in ("var/lib/lumisto", "var/lib/lumisto/etc"):
            st = os.stat(self.root(folder))
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (uid, gid, 0o750),
                             folder)
        for name in SETTINGS + ("mapping.dat",):
            path = self.root("var/lib/lumisto/etc/" + name)
            st = os.stat(path)
            self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (uid, 0o640), name)
        for name in SETTINGS:
            with open(self.root("var/lib/lumisto/etc/" + name)) as a, \
                    open(self.root("usr/share/lumisto/etc/" + name)) as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(os.path.getsize(self.root("var/lib/lumisto/etc/mapping.dat")), 0)
        st = os.stat(self.root("etc/korvane/lumisto.reg"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, gid, 0o640))
        with open(self.root("etc/korvane/lumisto.reg")) as f:
            self.assertIn("\nInstallDir=/var/lib/lumisto\n", f.read())
        # Enabled nowhere: no link to the unit in any .wants folder.
        links = glob.glob(self.root("etc/systemd/**/lumisto.service"), recursive=True)
        self.assertEqual(links, [])

    def test_unit_verifies_and_the_guide_reports_its_exposure(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        self.install()
        unit = self.root("usr/lib/systemd/system/lumisto.service")
        with open(unit) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^ExecStart=/usr/sbin/Lumisto$")
        self.assertTrue(os.access(self.root("usr/sbin/Lumisto"), os.X_OK))
        # systemd-analyze looks for the program on this machine: the copy it
        # checks names the one in the scratch root.
        checked = os.path.join(self.work, "lumisto.service")
        with open(checked, "w") as f:
            f.write(text.replace("ExecStart=/usr/sbin/Lumisto",
                                 "ExecStart=" + self.root("usr/sbin/Lumisto")))
        verified = run(["systemd-analyze", "verify", "--man=no", checked])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(verified.stdout + verified.stderr, "")

        security = run(["systemd-analyze", "security", "--offline=yes", unit])
        found = re.search(r"Overall exposure level for lumisto.service: ([0-9.]+)",
                          security.stdout + security.stderr)
        self.assertIsNotNone(found, security.stdout + security.stderr)
        with open(os.path.join(ARGS.source_dir, "doc", "administration.md")) as f:
            guide = f.read()
        reported = re.search(r"overall\s+exposure\s+(?:level\s+)?of\s+([0-9.]+)", guide, re.I)
        self.assertIsNotNone(reported, "the guide reports no exposure level")
        self.assertEqual(reported.group(1), found.group(1),
                         "the guide's exposure differs from systemd-analyze security's")

    def test_manual_pages_render_without_warnings(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        self.install()
        for page, title in (("man1/lumisto-query.1.gz", "LUMISTO-QUERY(1)"),
                            ("man5/lumisto.reg.5.gz", "LUMISTO.REG(5)"),
                            ("man8/Lumisto.8.gz", "LUMISTO(8)")):
            with self.subTest(page):
                rendered = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8",
                                self.root("usr/share/man/" + page)],
                               env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80",
                                        MANROFFSEQ=""))
                self.assertEqual(rendered.returncode, 0, rendered.stderr)
                self.assertEqual(rendered.stderr, "")
                self.assertIn(title, rendered.stdout)

    def test_installed_agent_reaches_running_and_answers(self):
        uid, gid = self.install()
        agent = InstalledAgent(self.root, uid, gid, self.work)
        try:
            ready = agent.wait_ready()
            if ready is not None:
                ping = run([self.root("usr/bin/lumisto-query"), "--port", str(agent.port), "ping"],
                           timeout=60)
        finally:
            code = agent.stop()
            errors = agent.standard_error()
        self.assertIsNotNone(ready, "the agent did not report READY=1; its standard error:\n" +
                             errors)
        self.assertEqual((ping.returncode, ping.stdout), (0, "ok\n"), ping.stderr)
        self.assertEqual(code, 0, errors)
        events = agent.event_lines()
        self.assertIn("KORVANE Lumisto started succesfully.", "\n".join(events))
        self.assertIn("KORVANE Lumisto was stopped.", "\n".join(events))
        errors = [e for e in events if "\tERROR\t" in e]
        self.assertEqual(errors, [], "start-up errors on the installed settings")

    def test_upgrade_keeps_the_administrators_files_and_purge_removes_them(self):
        self.install()
        changed = {
            "etc/korvane/lumisto.reg": "InstallDir=/srv/lumisto\n",
            "var/lib/lumisto/etc/config.conf": "DOMInterval 0\n",
            "var/lib/lumisto/etc/dcenums.txt": "domain \"CORP\"\n{\n}\n",
            "var/lib/lumisto/etc/ignore.txt": "[svc]\n",
            "var/lib/lumisto/etc/mapping.dat": "D\\bob+\x0a\x00\x00\x02\x80\x0f\x5b\x42",
        }
        for path, content in changed.items():
            with open(self.root(path), "w") as f:
                f.write(content)
        self.root.dpkg("-i", self.deb)  # the same version again: an upgrade
        for path, content in changed.items():
            with open(self.root(path)) as f:
                self.assertEqual(f.read(), content, path)

        self.root.dpkg("--purge", "lumisto")
        for gone in ("etc/korvane", "var/lib/lumisto", "usr/sbin/Lumisto"):
            self.assertFalse(os.path.lexists(self.root(gone)), gone)
        self.assertIsNotNone(self.root.account("lumisto"), "the user stays")


def in_own_network_namespace():
    """Re-runs this test in a network namespace of its own, loopback up."""
    if os.environ.get(NAMESPACE_MARK):
        up = run(["ip", "link", "set", "lo", "up"])
        if up.returncode != 0:
            print("cannot bring loopback up: " + up.stderr, file=sys.stderr)
            sys.exit(1)
        return None
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    return subprocess.call(["unshare", "--net", "--", sys.executable, *sys.argv], env=env)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir")
    parser.add_argument("--deb")
    ARGS, rest = parser.parse_known_args()
    if not ARGS.deb and not ARGS.build_dir:
        parser.error("--build-dir or --deb")
    if os.geteuid() != 0:
        print("skipped: installing a package into a scratch root needs root", file=sys.stderr)
        return SKIP
    for tool in ("dpkg", "dpkg-deb", "unshare", "ip", "setpriv") + (() if ARGS.deb else ("cpack",)):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed", file=sys.stderr)
            return SKIP
    outer = in_own_network_namespace()
    if outer is not None:
        return outer
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
