#!/usr/bin/env python3
"""The Debian package, installed into a scratch root.

Builds the package the way scripts/package does (or takes a built one),
then, with dpkg --root and the maintainer scripts run outside a chroot
(they honour DPKG_ROOT):

  - the package holds what the administrator's guide says it installs,
    depends on what the guide says, and makes its registry file a
    configuration file; lintian reports nothing on it (skipped, and said,
    where lintian is not installed);
  - its installation creates the user and the installation directory with
    the owners and modes the guide gives, puts the example settings in
    place, and enables nothing;
  - the unit passes systemd-analyze verify, and the guide reports its
    exposure as systemd-analyze security computes it; the manual pages
    render without warnings;
  - the installed network bridge finds its Python package and answers its
    greeting, writing nothing beside the package's modules;
  - the installed agent, on the registry file as installed, reaches running
    (READY=1 to its NOTIFY_SOCKET), answers the installed lumisto-query
    ping, says once that no network backend is configured, writes no error
    event, and stops;
  - the installed agent, configured as the guide's samba example says and
    with no NetworkBridge, finds the installed bridge and turns a session
    of a real Samba AD DC (tests/samba/samba_dc.py) into a logon;
  - upgrades keep what the administrator changed (the registry file across
    a new version of it too), and a purge removes everything the package
    and the guide's steps made but the user.

The agent runs as the installed user, from its installed path: in a mount
namespace of its own, /usr is the machine's /usr with the scratch root's on
top (overlayfs), so /usr/sbin/Lumisto is the package's program and finds
its bridge where an installed agent does. The machine's own files are never
touched: the test checks that /etc/passwd and /etc/korvane are as they were.
It runs as root (dpkg --root installs files owned by root) in a network
namespace of its own, so the agent sees loopback only; otherwise it is
skipped (exit status 77).

Usage: package_test.py --source-dir DIR (--build-dir DIR | --deb FILE)
  --build-dir   build the package there (scripts/package --build-dir)
"""
import argparse
import glob
import json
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
SETTINGS = ("config.conf", "dcenums.txt", "ignore.txt")
REGISTRY = "etc/korvane/lumisto.reg"
PASSWORD = "etc/korvane/lumisto.password"
BRIDGE = "/usr/libexec/lumisto/lumisto-netbridge"
BRIDGE_PACKAGE = "/usr/share/lumisto/netbridge"  # its Python modules
STARTED = "KORVANE Lumisto started succesfully."
NO_BACKEND = ("No network backend configured (NetworkBackend and NetworkUser not set): no "
              "domain controller is asked")


def run(command, **kwargs):
    """Runs a command; its output is kept for the failure message."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kwargs)


def build_package(build_dir):
    done = run([os.path.join(ARGS.source_dir, "scripts/package"), "--no-deps", "--build-dir",
                build_dir])
    if done.returncode != 0:
        raise AssertionError("scripts/package failed:\n" + done.stdout + done.stderr[-4000:])
    return done.stdout.strip().splitlines()[-1]


def file_state(path):
    """What tells whether the machine's file changed: its bytes, or None."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def read(path):
    with open(path) as f:
        return f.read()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------- the guide


def guide_path():
    """The administrator's guide: doc/administration.md, or the README."""
    for name in ("doc/administration.md", "README.md"):
        path = os.path.join(ARGS.source_dir, name)
        if os.path.exists(path):
            return path
    raise AssertionError("no administrator's guide in " + ARGS.source_dir)


def guide_table(header):
    """The rows (lists of cells) of the guide's first table whose header
    cells are `header`."""
    rows, inside = [], False
    for line in read(guide_path()).splitlines():
        if not line.startswith("|"):
            if inside:
                return rows
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not inside:
            inside = cells == list(header)
        elif not set("".join(cells)) <= set("-: "):
            rows.append(cells)
    if not inside:
        raise AssertionError(f"the guide ({guide_path()}) has no table {header}")
    return rows


def quoted(cell, pattern=r"[^`]+"):
    """The backticked words of a table cell."""
    return re.findall(rf"`({pattern})`", cell)


def package_names(field):
    """The package names of a Depends-like field, versions and
    alternatives' bars left out."""
    names = set()
    for part in re.split(r"[,|]", field):
        part = re.sub(r"\(.*?\)|\[.*?\]|:\w+", "", part).strip()
        if part:
            names.add(part)
    return names


# ---------------------------------------------------------------- the root


class ScratchRoot:
    """A root with an empty dpkg database and the folders of systemd's
    that a system has."""

    def __init__(self, base):
        self.path = os.path.join(base, "root")
        for folder in ("etc/systemd/system", "var/lib/dpkg/info", "var/lib/dpkg/updates",
                       "var/lib/systemd"):
            os.makedirs(os.path.join(self.path, folder))
        open(os.path.join(self.path, "var/lib/dpkg/status"), "w").close()

    def __call__(self, relative):
        return os.path.join(self.path, relative.lstrip("/"))

    def dpkg(self, *arguments):
        # The dependencies (the C and C++ libraries, Python, Samba's
        # bindings) are the machine's own.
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

    def ids(self):
        account = self.account("lumisto")
        if account is None:
            raise AssertionError("no user lumisto in the root's /etc/passwd")
        return int(account[2]), int(account[3])

    def tree(self):
        """Every path below the root, relative, folders with a final /."""
        found = set()
        for folder, dirs, files in os.walk(self.path):
            relative = os.path.relpath(folder, self.path)
            for d in dirs:
                found.add(os.path.normpath(os.path.join(relative, d)) + "/")
            for f in files:
                found.add(os.path.normpath(os.path.join(relative, f)))
        return found

    def set_registry(self, values):
        """Sets registry values in the installed file as an administrator
        does: a value's line, or its commented-out example, takes the value;
        the file keeps its owner and mode."""
        path = self(REGISTRY)
        text = read(path)
        for name, value in values.items():
            line = f"{name}={value}"
            text, found = re.subn(rf"(?m)^#?{name}=.*$", lambda _: line, text, count=1)
            if not found:
                text += line + "\n"
        with open(path, "w") as f:  # written in place: owner and mode stay
            f.write(text)

    def write_password(self, password):
        """The password file, as the guide has the administrator make it."""
        uid, gid = self.ids()
        path = self(PASSWORD)
        with open(path, "w") as f:
            f.write(password + "\n")
        os.chown(path, uid, gid)
        os.chmod(path, 0o600)


class InstalledAgent:
    """The installed agent, as the installed user, from its installed path,
    on the installed registry file, until stop() (also on every failure
    path). The installation directory is the scratch root's."""

    def __init__(self, root, work, extra_registry=None):
        self.root = root
        self.port = free_port()
        self.events = os.path.join(work, "events.log")
        root.set_registry({"InstallDir": root("var/lib/lumisto"), "AgentPort": str(self.port),
                           **(extra_registry or {})})
        self.notify_path = os.path.join(work, "notify")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_path)
        os.chmod(self.notify_path, 0o777)
        uid, gid = root.ids()
        open(self.events, "w").close()
        os.chown(self.events, uid, gid)
        environment = {
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "LUMISTO_REGISTRY": root(REGISTRY),
            "LUMISTO_EVENTLOG": self.events,
            "NOTIFY_SOCKET": self.notify_path,
        }
        # /usr with the package on top, in a mount namespace of the agent's.
        overlay = f"lowerdir={root('usr')}:/usr"
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
             'mount -t overlay lumisto-package -o "$0" /usr && exec "$@"', overlay,
             "setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "/usr/sbin/Lumisto"],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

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

    def query(self, *arguments):
        return run([self.root("usr/bin/lumisto-query"), "--port", str(self.port), *arguments],
                   timeout=60)

    def children(self):
        """The command lines of the agent's child processes."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/cmdline") as f:
                    command = f.read().replace("\0", " ").strip()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid and fields[0] != "Z":
                found.append(command)
        return found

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
            return read(self.events).splitlines()
        except FileNotFoundError:
            return []


def repacked(deb, version, folder, change_registry):
    """The package again as `version`, its registry file changed by
    `change_registry(text)`: a new version of the package, for upgrades."""
    tree = os.path.join(folder, "tree-" + version)
    done = run(["dpkg-deb", "-R", deb, tree])
    assert done.returncode == 0, done.stderr
    control = os.path.join(tree, "DEBIAN/control")
    text = re.sub(r"(?m)^Version: .*$", "Version: " + version, read(control))
    with open(control, "w") as f:
        f.write(text)
    registry = os.path.join(tree, REGISTRY)
    with open(registry, "w") as f:
        f.write(change_registry(read(registry)))
    out = os.path.join(folder, f"lumisto_{version}_amd64.deb")
    done = run(["dpkg-deb", "--root-owner-group", "-b", tree, out])
    assert done.returncode == 0, done.stderr
    return out


# ---------------------------------------------------------------- the tests


class PackageTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="lumisto-package-")
        os.chmod(cls.temp, 0o755)  # the agent runs as the installed user
        cls.deb = ARGS.deb or build_package(ARGS.build_dir)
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

    def install(self, deb=None, *options):
        self.root.dpkg(*options, "-i", deb or self.deb)
        return self.root.ids()

    def test_package_holds_and_needs_what_the_guide_says(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        files = {"/" + line.split()[5].lstrip("./") for line in listing if not line.startswith("d")}
        folders = {"/" + line.split()[5].lstrip("./") for line in listing if line.startswith("d")}
        listed = [p for row in guide_table(("Path", "What")) for p in quoted(row[0], "/[^`]*")]
        self.assertTrue(listed, "the guide's table of the package's files is empty")
        for path in listed:
            self.assertIn(path, files | folders, "the guide lists it; the package lacks it")
        for path in files:
            self.assertTrue(any(path == p or (p.endswith("/") and path.startswith(p))
                                for p in listed), f"{path} is in the package, not in the guide")
        bridge = os.path.exists(os.path.join(ARGS.source_dir, "netapi/samba/lumisto-netbridge"))
        self.assertEqual(BRIDGE in files, bridge)

        for field, in_guide in self.guide_dependencies().items():
            value = run(["dpkg-deb", "-f", self.deb, field]).stdout.strip()
            self.assertEqual(package_names(value), in_guide, f"{field}: {value}")
        conffiles = run(["dpkg-deb", "-I", self.deb, "conffiles"]).stdout.split()
        self.assertEqual(conffiles, ["/" + REGISTRY])
        for script in ("postinst", "prerm", "postrm"):
            self.assertEqual(run(["dpkg-deb", "-I", self.deb, script]).returncode, 0, script)

    @staticmethod
    def guide_dependencies():
        """Field -> the package names the guide's table gives it."""
        fields = {}
        for row in guide_table(("Field", "Packages", "Why")):
            fields.setdefault(row[0], set()).update(quoted(row[1]))
        return fields

    def test_lintian_reports_nothing(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (scripts/deps installs it): not checked")
        # Information too: the hardening tags are information. Overridden
        # tags (the agent's own spellings) are not shown.
        done = run(["lintian", "--display-info", "--tag-display-limit", "0", self.deb])
        # As root, lintian says that it runs as root.
        said = [line for line in (done.stdout + done.stderr).splitlines()
                if line != "running with root privileges is not recommended!"]
        self.assertEqual(said, [])
        self.assertEqual(done.returncode, 0)

    def test_installation_makes_what_the_guide_says_and_enables_nothing(self):
        uid, gid = self.install()
        account = self.root.account("lumisto")
        self.assertEqual(account[5], "/var/lib/lumisto")
        self.assertTrue(account[6].endswith("nologin"), account[6])
        owners = {"root": 0, "lumisto": uid}
        groups = {"root": 0, "lumisto": gid}
        rows = guide_table(("Path", "Owner", "Mode", "What"))
        self.assertTrue(rows, "the guide's table of the installation's files is empty")
        for row in rows:
            owner, group = quoted(row[1])[0].split(":")
            mode = int(quoted(row[2])[0], 8)
            for path in quoted(row[0], "/[^`]*"):
                st = os.stat(self.root(path))
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                                 (owners[owner], groups[group], mode), path)
        for name in SETTINGS:
            self.assertEqual(read(self.root("var/lib/lumisto/etc/" + name)),
                             read(self.root("usr/share/lumisto/etc/" + name)), name)
        self.assertEqual(os.path.getsize(self.root("var/lib/lumisto/etc/mapping.dat")), 0)
        # Enabled nowhere: no link to the unit in any .wants folder.
        links = glob.glob(self.root("etc/systemd/**/lumisto.service"), recursive=True)
        self.assertEqual(links, [])

    def test_registry_template_explains_every_value_of_the_guide(self):
        # Every value of the guide's registry table is in the installed file,
        # set or commented out, under a comment of its own.
        names = [quoted(row[0])[0] for row in guide_table(("Name", "Meaning", "When absent"))]
        self.assertIn("NetworkBridge", names)
        self.install()
        lines = read(self.root(REGISTRY)).splitlines()
        for name in names:
            at = [i for i, line in enumerate(lines) if re.match(rf"#?{name}=", line)]
            self.assertEqual(len(at), 1, f"{name} in the registry file")
            self.assertTrue(lines[at[0] - 1].startswith("# "), f"no comment above {name}")

    def test_unit_verifies_and_the_guide_reports_its_exposure(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        self.install()
        unit = self.root("usr/lib/systemd/system/lumisto.service")
        text = read(unit)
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
        reported = re.search(r"overall\s+exposure\s+(?:level\s+)?of\s+([0-9.]+)",
                             read(guide_path()), re.I)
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

    def test_installed_bridge_finds_its_package_and_greets(self):
        modules = sorted(os.path.basename(m) for m in glob.glob(
            os.path.join(ARGS.source_dir, "netapi/samba/netbridge/*.py")))
        if not modules:
            self.skipTest("no bridge in this source tree")
        self.install()
        hello = '{"id": 0, "op": "hello", "user": "CORP\\\\svc", "passwordFile": "/nonexistent"}\n'
        done = run([self.root(BRIDGE)], input=hello, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        answer = json.loads(done.stdout)
        # 53: the machine has no python3-samba; the package was found all the same.
        self.assertIn((answer["id"], answer["status"]), [(0, 0), (0, 53)], done.stdout)
        self.assertEqual(answer.get("version", 1), 1)
        # Nothing the package does not list is written beside its modules.
        self.assertEqual(sorted(os.listdir(self.root(BRIDGE_PACKAGE))), modules)

    def test_fresh_installation_runs_without_an_error(self):
        self.install()
        agent = InstalledAgent(self.root, self.work)
        ping = None
        try:
            ready = agent.wait_ready()
            if ready is not None:
                ping = agent.query("ping")
        finally:
            code = agent.stop()
            errors = agent.standard_error()
        self.assertIsNotNone(ready, "the agent did not report READY=1; its standard error:\n" +
                             errors)
        self.assertEqual((ping.returncode, ping.stdout), (0, "ok\n"), ping.stderr)
        self.assertEqual(code, 0, errors)
        events = agent.event_lines()
        texts = [e.split("\t", 2)[-1] for e in events]
        self.assertIn(STARTED, texts)
        self.assertIn("KORVANE Lumisto was stopped.", texts)
        self.assertEqual([e for e in events if "\tERROR\t" in e], [], "\n".join(events))
        self.assertEqual([e.split("\t")[1:] for e in events if NO_BACKEND in e],
                         [["INFORMATION", NO_BACKEND]])

    def test_installed_agent_turns_a_controller_session_into_a_logon(self):
        if shutil.which("samba") is None:
            self.skipTest("Samba is not installed (scripts/deps installs it)")
        self.install()
        harness = os.path.join(ARGS.source_dir, "tests/samba/samba_dc.py")
        done = run(["/usr/bin/python3", harness, "run", "--", sys.executable,
                    os.path.abspath(__file__), "--source-dir", ARGS.source_dir,
                    "--inside-dc", self.root.path, "--work", self.work], timeout=900)
        if done.returncode == SKIP:
            self.skipTest("this machine cannot start the Samba AD DC:\n" + done.stderr[-2000:])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr[-6000:])

    def test_upgrades_keep_the_administrators_files_and_purge_leaves_only_the_user(self):
        before = self.root.tree()
        uid, gid = self.install()
        # A new version of the registry file replaces an unchanged one, and
        # the agent's group still reads it.
        second = repacked(self.deb, "9.0.0-1", self.work,
                          lambda text: text + "# New in 9.0.0.\n")
        self.install(second)
        self.assertTrue(read(self.root(REGISTRY)).endswith("# New in 9.0.0.\n"))
        st = os.stat(self.root(REGISTRY))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, gid, 0o640))

        # What the administrator changes, and what the guide has them make.
        self.root.set_registry({"PayloadKey": "Changed-Key", "AllowedServers": "10.1.0.5"})
        registry = read(self.root(REGISTRY))
        changed = {
            "var/lib/lumisto/etc/config.conf": "DOMInterval 0\n",
            "var/lib/lumisto/etc/dcenums.txt": "domain \"CORP\"\n{\n}\n",
            "var/lib/lumisto/etc/ignore.txt": "[svc]\n",
            "var/lib/lumisto/etc/mapping.dat": "D\\bob+\x0a\x00\x00\x02\x80\x0f\x5b\x42",
        }
        for path, content in changed.items():
            with open(self.root(path), "w") as f:
                f.write(content)
        self.root.write_password("Svc-Pass")
        os.makedirs(self.root("etc/systemd/system/lumisto.service.d"))
        with open(self.root("etc/systemd/system/lumisto.service.d/override.conf"), "w") as f:
            f.write("[Service]\nEnvironment=KRB5CCNAME=FILE:/var/lib/lumisto/krb5cc\n")
        with open(self.root("var/lib/lumisto/crash-1.txt"), "w") as f:
            f.write("a crash report\n")
        if shutil.which("systemctl"):
            enabled = run(["systemctl", "--root=" + self.root.path, "enable", "lumisto.service"])
            self.assertEqual(enabled.returncode, 0, enabled.stderr)

        # A version whose registry file changed too: the administrator's is
        # kept, the new one put beside it (apt asks; --force-confold answers).
        third = repacked(self.deb, "9.0.1-1", self.work, lambda text: text + "# New in 9.0.1.\n")
        self.install(third, "--force-confold")
        self.install(third)  # the same version again
        self.assertEqual(read(self.root(REGISTRY)), registry)
        self.assertTrue(read(self.root(REGISTRY + ".dpkg-dist")).endswith("# New in 9.0.1.\n"))
        for path, content in changed.items():
            self.assertEqual(read(self.root(path)), content, path)

        self.root.dpkg("--purge", "lumisto")
        self.assertIsNotNone(self.root.account("lumisto"), "the user stays")
        # The user's entries (and the lock of their files), and dpkg's own
        # records, are all that is left.
        kept = re.compile(r"etc/(passwd|group|shadow|gshadow)-?$|etc/\.pwd\.lock$|var/lib/dpkg/")
        left = sorted(p for p in self.root.tree() - before if not kept.match(p))
        self.assertEqual(left, [])

    def test_removal_keeps_the_settings(self):
        self.install()
        self.root.write_password("Svc-Pass")
        self.root.dpkg("--remove", "lumisto")
        for path in (REGISTRY, PASSWORD, "var/lib/lumisto/etc/config.conf"):
            self.assertTrue(os.path.exists(self.root(path)), path)
        self.assertFalse(os.path.exists(self.root("usr/sbin/Lumisto")))


# ---------------------------------------------------------------- beside the controller


def installed_agent_beside_the_controller(root_path, work):
    """Run by samba_dc.py beside its controller: the installed agent,
    configured as the guide's samba example says, with no NetworkBridge,
    polls the controller; a session there becomes a logon. Exit status 0
    when it does."""
    root = ScratchRoot.__new__(ScratchRoot)
    root.path = root_path
    service = os.environ["LUMISTO_DC_SERVICE"]
    root.write_password(os.environ["LUMISTO_DC_SERVICE_PASSWORD"])
    uid, gid = root.ids()
    state = root("var/lib/lumisto/etc")
    config = re.sub(r"(?m)^DCQInterval .*$", "DCQInterval 5", read(os.path.join(state,
                                                                                "config.conf")))
    for name, text in {"config.conf": config, "ignore.txt": "[lumisto-svc]\n",
                       "dcenums.txt": "domain CORP { dc dc1.corp.lumisto.test { monitor TRUE } }\n"
                       }.items():
        with open(os.path.join(state, name), "w") as f:
            f.write(text)

    def ctl(*request):
        done = run([os.environ["LUMISTO_DC_CTL"], "ctl", *request])
        if done.returncode != 0:
            raise AssertionError(f"ctl {request}: {done.stdout}")
        return done.stdout.split()[1:]

    session = ctl("session-open", "alice", "127.0.0.21")[0]
    agent = InstalledAgent(root, work, {
        "NetworkBackend": "samba",
        "NetworkUser": service,
        "NetworkPasswordFile": root(PASSWORD),
        "NetworkTimeout": "3",
    })
    logons = bridges = ""
    try:
        if agent.wait_ready() is not None:
            bridges = "\n".join(agent.children())
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                logons = agent.query("logons").stdout
                if "CORP\\alice\t127.0.0.21" in logons.splitlines():
                    break
                time.sleep(0.5)
    finally:
        code = agent.stop()
        errors = agent.standard_error()
        ctl("session-close", session)
    events = "\n".join(agent.event_lines())
    failures = []
    if "CORP\\alice\t127.0.0.21" not in logons.splitlines():
        failures.append("no logon of CORP\\alice at 127.0.0.21; lumisto-query logons:\n" + logons)
    if BRIDGE not in bridges:
        failures.append(f"the agent's bridge is not {BRIDGE}; its children:\n{bridges}")
    # The event file doubles a backslash.
    asked = f"controllers are asked as {service} (password)".replace("\\", "\\\\")
    if "\tERROR\t" in events or asked not in events:
        failures.append("an error event, or no samba backend")
    if code != 0:
        failures.append(f"the agent ended with {code}")
    if failures:
        print("\n".join(failures), "\nevents:\n" + events, "\nstandard error:\n" + errors,
              file=sys.stderr)
        return 1
    return 0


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
    parser.add_argument("--inside-dc")
    parser.add_argument("--work")
    ARGS, rest = parser.parse_known_args()
    ARGS.source_dir = os.path.abspath(ARGS.source_dir)
    if ARGS.inside_dc:
        return installed_agent_beside_the_controller(ARGS.inside_dc, ARGS.work)
    if not ARGS.deb and not ARGS.build_dir:
        parser.error("--build-dir or --deb")
    if os.geteuid() != 0:
        print("skipped: installing a package into a scratch root needs root", file=sys.stderr)
        return SKIP
    for tool in ("dpkg", "dpkg-deb", "unshare", "ip", "setpriv", "mount"):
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
