#!/usr/bin/python3
"""A Samba Active Directory domain controller of a test's own.

    samba_dc.py run [--keep DIR] -- COMMAND [ARG...]
    samba_dc.py ctl REQUEST [ARG...]

`run` starts a controller in namespaces of its own and runs COMMAND beside
it, then stops everything it started and exits with COMMAND's status. It
exits with 77 (the status ctest is told means "skipped") when this machine
cannot create the namespaces, and with 70 when the controller could not be
set up.

What `run` does, in order:

1.  Enters new network, mount and process namespaces (`unshare`). The only
    network is loopback: nothing here can reach another machine, and every
    name lookup stays inside (a hosts file and a resolver configuration of
    our own are bind-mounted over the machine's). This script is process 1
    of the new process namespace: however the run ends, the kernel ends
    every process still in it.
2.  Puts the controller's address on `lo`, a tmpfs over /run/samba and
    /var/log/samba, and provisions domain CORP (realm corp.lumisto.test,
    controller DC1, dc1.corp.lumisto.test at 127.0.0.10) into a temporary
    folder, without a DNS forwarder.
3.  Starts `samba -i`, waits until it answers, and fills the domain: USERS,
    GROUPS and MEMBERS below, the agent's account, and an outgoing trust of
    domain LAB (realm lab.lumisto.test), whose controller
    dc2.lab.lumisto.test (127.0.0.11) the controller's DNS names but which
    never runs.
4.  Runs COMMAND with the environment below, and serves `ctl` requests on a
    socket meanwhile.
5.  Stops, by process id, every process it started and every process those
    started (Samba's helpers outlive the `samba` process), also when COMMAND
    fails, the set-up fails or a signal ends the run.

Environment of COMMAND:

    LUMISTO_DC_ADDRESS    127.0.0.10
    LUMISTO_DC_NAME       dc1.corp.lumisto.test, the controller's DNS name
    LUMISTO_DC_DOMAIN     CORP
    LUMISTO_DC_REALM      corp.lumisto.test
    LUMISTO_DC_SERVICE    CORP\\lumisto-svc, the agent's account (a member of
                          Domain Admins: listing sessions needs it)
    LUMISTO_DC_SERVICE_PASSWORD
    LUMISTO_DC_PASSWORD   every test user's password
    LUMISTO_DC_CTL        this script, for `ctl`
    LUMISTO_DC_SOCKET     the control socket `ctl` talks to
    LUMISTO_DC_SECONDS    seconds the set-up took

`ctl` requests; the reply is one line, "ok ..." (status 0) or "error ..."
(status 1):

    session-open USER SOURCE   an SMB session as USER (a test user) from the
                               address SOURCE (in 127.0.0.0/8) to the
                               controller, held open until closed; "ok ID"
    session-close ID           ends it
    dc-stop                    stops the controller (every Samba process)
    dc-start                   starts it again and waits until it answers

`--keep DIR` provisions into DIR (created, left in place) instead of a
temporary folder, to look at the controller's logs after a run.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
SETUP_FAILED = 70

DC_ADDRESS = "127.0.0.10"
DC_NETBIOS = "DC1"
DOMAIN = "CORP"
REALM = "corp.lumisto.test"
DC_HOST = "dc1." + REALM
ADMIN_PASSWORD = "Adm1n-Lumisto-Pass"
USER_PASSWORD = "Us3r-Lumisto-Pass"
SERVICE_USER = "lumisto-svc"
SERVICE_PASSWORD = "Svc-Lumisto-Pass1"

TRUSTED_DOMAIN = "LAB"
TRUSTED_REALM = "lab.lumisto.test"
TRUSTED_DC_ADDRESS = "127.0.0.11"

USERS = ["alice", "bob", "carol"]
GROUPS = ["Finance", "Lab Admins"]
MEMBERS = [
    ("Finance", ["alice", "bob"]),
    ("Lab Admins", ["alice"]),
    ("Domain Admins", [SERVICE_USER]),
]

HERE = os.path.abspath(__file__)
INNER_FLAG = "LUMISTO_DC_INNER"


def log(message):
    print("samba_dc: " + message, file=sys.stderr, flush=True)


class SetupError(Exception):
    pass


class Stop(BaseException):
    """Raised by the signal handlers: ends the run through its clean-up."""


# ---------------------------------------------------------------- processes


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first),
    or None when the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    # The command name is in parentheses and may hold blanks.
    return stat[stat.rfind(")") + 2:].split()


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields is not None and int(fields[1]) == pid:
                found.append(int(entry))
    return found


def tree_of(pid):
    """`pid` and every process below it, parents first."""
    tree, todo = [], [pid]
    while todo:
        p = todo.pop(0)
        tree.append(p)
        todo.extend(children_of(p))
    return tree


def reap():
    """Collects every ended child: ours, and the orphans handed to us as
    process 1 of the namespace."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def running(pid):
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def end_processes(pids, grace=5.0):
    """Ends each of `pids` by its id: SIGTERM, then SIGKILL for those still
    there after `grace` seconds."""
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    alive = list(pids)
    while alive:
        reap()
        alive = [p for p in alive if running(p)]
        if not alive or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    for p in alive:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    while any(running(p) for p in alive):
        time.sleep(0.02)
    reap()


def run_quiet(args, timeout=120):
    """Runs a set-up command; SetupError with its output when it fails."""
    r = subprocess.run(args, timeout=timeout, capture_output=True, text=True)
    if r.returncode != 0:
        raise SetupError("%s failed (%d): %s%s" % (" ".join(args[:4]), r.returncode, r.stdout,
                                                   r.stderr))
    return r.stdout


def port_open(host, port):
    try:
        socket.create_connection((host, port), 1).close()
        return True
    except OSError:
        return False


def wait_for_listener(port, seconds=10):
    """Waits until something listens on loopback port `port`. Read from the
    kernel's table, not by connecting: socat takes one connection only."""
    wanted = ":%04X" % port
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(wanted) and fields[3] == "0A":
                    return
        time.sleep(0.02)
    raise SetupError("nothing listens on port %d" % port)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------- the controller


class Controller:
    """The Samba AD DC: provisioned once, started and stopped on request."""

    def __init__(self, folder):
        self.folder = folder
        self.conf = os.path.join(folder, "etc", "smb.conf")
        self.samba = None  # the `samba -i` process while it runs; guarded by lock
        self.lock = threading.Lock()

    def provision(self):
        empty = os.path.join(self.folder, "empty.conf")
        open(empty, "w").close()
        run_quiet([
            "samba-tool", "domain", "provision", "-s", empty, "--targetdir=" + self.folder,
            "--realm=" + REALM.upper(), "--domain=" + DOMAIN, "--server-role=dc",
            "--dns-backend=SAMBA_INTERNAL", "--adminpass=" + ADMIN_PASSWORD,
            "--host-name=dc1", "--host-ip=" + DC_ADDRESS,
            "--option=interfaces = " + DC_ADDRESS, "--option=bind interfaces only = yes",
            "--option=netbios name = " + DC_NETBIOS,
        ], timeout=300)
        out = []
        with open(self.conf) as f:
            for line in f:
                # Nothing outside the namespace is there to be asked.
                if line.strip().lower().startswith("dns forwarder"):
                    continue
                out.append(line)
                if line.strip().lower() == "[global]":
                    out.append("\tlog file = %s/log.%%m\n" % self.folder)
        with open(self.conf, "w") as f:
            f.writelines(out)

    def start(self, timeout=60):
        with self.lock:
            if self.samba is not None:
                return
            output = open(os.path.join(self.folder, "samba.out"), "a")
            self.samba = subprocess.Popen(["samba", "-s", self.conf, "-i"],
                                          stdin=subprocess.DEVNULL, stdout=output,
                                          stderr=subprocess.STDOUT)
            output.close()
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if self.samba.poll() is not None:
                    raise SetupError("samba ended at start (%d), see %s/samba.out" %
                                     (self.samba.returncode, self.folder))
                # The file server answers first; the directory and the DNS
                # server may come a little later.
                if all(port_open(DC_ADDRESS, p) for p in (445, 389, 53)):
                    r = subprocess.run(["smbclient", "-N", "-L", "//" + DC_ADDRESS],
                                       capture_output=True, text=True, timeout=20)
                    if r.returncode == 0 and "IPC$" in r.stdout:
                        return
                time.sleep(0.2)
            raise SetupError("samba did not answer within %d s" % timeout)

    def stop(self):
        with self.lock:
            if self.samba is None:
                return
            # The tree is collected before the first signal: once `samba` has
            # gone its helpers are handed to us and no longer tell whose they
            # are.
            end_processes(tree_of(self.samba.pid))
            self.samba.wait()
            self.samba = None

    def admin(self):
        """Loaded parameters and the domain administrator's credentials."""
        from samba import credentials, param
        lp = param.LoadParm()
        lp.load(self.conf)
        creds = credentials.Credentials()
        creds.guess(lp)
        creds.set_domain(DOMAIN)
        creds.set_username("Administrator")
        creds.set_password(ADMIN_PASSWORD)
        creds.set_kerberos_state(credentials.DONT_USE_KERBEROS)
        return lp, creds

    def tool(self, *args):
        run_quiet(["samba-tool"] + list(args) + ["-U", "Administrator%" + ADMIN_PASSWORD])

    def populate(self):
        # Through the directory in this process: a samba-tool run per user
        # would cost a second or more each.
        from samba.samdb import SamDB
        lp, creds = self.admin()
        db = SamDB(url="ldap://" + DC_ADDRESS, credentials=creds, lp=lp)
        for user in USERS:
            db.newuser(user, USER_PASSWORD)
        db.newuser(SERVICE_USER, SERVICE_PASSWORD)
        for group in GROUPS:
            db.newgroup(group)
        for group, members in MEMBERS:
            db.add_remove_group_members(group, members, add_members_operation=True)
        self.create_trust()
        # The trusted domain's controller, as its DNS would name it.
        self.tool("dns", "zonecreate", DC_ADDRESS, TRUSTED_REALM)
        self.tool("dns", "add", DC_ADDRESS, TRUSTED_REALM, "dc2", "A", TRUSTED_DC_ADDRESS)
        self.tool("dns", "add", DC_ADDRESS, TRUSTED_REALM, "_ldap._tcp.dc._msdcs", "SRV",
                  "dc2.%s 389 0 100" % TRUSTED_REALM)

    def create_trust(self):
        """An outgoing trust of LAB, made in this domain's security policy
        alone: LAB itself does not exist."""
        from samba import current_unix_time, unix2nttime
        from samba.dcerpc import drsblobs, lsa, security
        from samba.trust_utils import CreateTrustedDomainRelax

        lp, creds = self.admin()
        conn = lsa.lsarpc("ncacn_np:" + DC_ADDRESS, lp, creds)
        policy = conn.OpenPolicy2("", lsa.ObjectAttribute(), security.SEC_FLAG_MAXIMUM_ALLOWED)
        info = lsa.TrustDomainInfoInfoEx()
        info.domain_name = lsa.StringLarge()
        info.domain_name.string = TRUSTED_REALM
        info.netbios_name = lsa.StringLarge()
        info.netbios_name.string = TRUSTED_DOMAIN
        info.sid = security.dom_sid("S-1-5-21-1111111111-2222222222-3333333333")
        info.trust_direction = lsa.LSA_TRUST_DIRECTION_OUTBOUND
        info.trust_type = lsa.LSA_TRUST_TYPE_UPLEVEL
        info.trust_attributes = 0

        clear = drsblobs.AuthInfoClear()
        secret = [ord(c) for c in "Trust-Lumisto-" * 8]
        clear.size = len(secret)
        clear.password = secret
        auth = drsblobs.AuthenticationInformation()
        auth.LastUpdateTime = unix2nttime(current_unix_time())
        auth.AuthType = lsa.TRUST_AUTH_TYPE_CLEAR
        auth.AuthInfo = clear
        array = drsblobs.AuthenticationInformationArray()
        array.count = 1
        array.array = [auth]
        outgoing = drsblobs.trustAuthInOutBlob()
        outgoing.count = 1
        outgoing.current = array
        incoming = drsblobs.trustAuthInOutBlob()
        incoming.count = 0
        CreateTrustedDomainRelax(conn, policy, info, lsa.LSA_TRUSTED_DOMAIN_ALL_ACCESS, incoming,
                                 outgoing)

    def has_session(self, user, source):
        """Whether the controller lists a session of `user` from `source`."""
        from samba.dcerpc import srvsvc
        lp, creds = self.admin()
        conn = srvsvc.srvsvc("ncacn_np:" + DC_ADDRESS, lp, creds)
        ctr = srvsvc.NetSessInfoCtr()
        ctr.level = 1
        ctr.ctr = srvsvc.NetSessCtr1()
        info, _, _ = conn.NetSessEnum(None, None, None, ctr, 0xFFFFFFFF, 0)
        wanted = (DOMAIN + "\\" + user).lower()
        return any(s.client == source and (s.user or "").lower() == wanted
                   for s in info.ctr.array or [])


# ---------------------------------------------------------------- sessions


class Sessions:
    """SMB sessions held open from chosen source addresses: socat relays a
    loopback port to the controller from the source address, and smbclient,
    connected through it, stays while its standard input is open."""

    def __init__(self, controller):
        self.controller = controller
        self.lock = threading.Lock()
        self.open = {}  # id -> (socat, smbclient); guarded by lock
        self.next_id = 1  # guarded by lock

    def start(self, user, source):
        port = free_port()
        socat = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
             "TCP:%s:445,bind=%s" % (DC_ADDRESS, source)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client = None
        try:
            wait_for_listener(port)
            client = subprocess.Popen(
                ["smbclient", "//127.0.0.1/netlogon", "-p", str(port), "-U",
                 "%s\\%s%%%s" % (DOMAIN, user, USER_PASSWORD)],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # smbclient says nothing to a pipe while it runs: the
            # controller's session list tells when it is connected.
            deadline = time.monotonic() + 20
            while not self.controller.has_session(user, source):
                if client.poll() is not None or time.monotonic() > deadline:
                    raise SetupError("smbclient as %s from %s did not connect" % (user, source))
                time.sleep(0.1)
        except BaseException:
            end_processes([p.pid for p in (client, socat) if p is not None])
            raise
        with self.lock:
            sid = self.next_id
            self.next_id += 1
            self.open[sid] = (socat, client)
        return sid

    def close(self, sid):
        with self.lock:
            pair = self.open.pop(sid, None)
        if pair is None:
            raise SetupError("no session %s" % sid)
        socat, client = pair
        client.stdin.close()
        end_processes([client.pid, socat.pid])

    def close_all(self):
        with self.lock:
            ids = list(self.open)
        for sid in ids:
            self.close(sid)


# ---------------------------------------------------------------- control


def serve_control(path, controller, sessions):
    """Answers `ctl` requests, one line each, while the run lasts."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)

    def handle(conn):
        with conn:
            words = conn.makefile().readline().split()
            try:
                if words[:1] == ["session-open"] and len(words) == 3:
                    reply = "ok %d" % sessions.start(words[1], words[2])
                elif words[:1] == ["session-close"] and len(words) == 2:
                    sessions.close(int(words[1]))
                    reply = "ok"
                elif words == ["dc-stop"]:
                    controller.stop()
                    reply = "ok"
                elif words == ["dc-start"]:
                    controller.start()
                    reply = "ok"
                else:
                    reply = "error unknown request %r" % " ".join(words)
            except Exception as e:  # the test fails on it
                reply = "error %s" % str(e).replace("\n", " ")
            conn.sendall((reply + "\n").encode())

    def loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def ctl(args):
    path = os.environ.get("LUMISTO_DC_SOCKET")
    if not path:
        print("error LUMISTO_DC_SOCKET is not set")
        return 1
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall((" ".join(args) + "\n").encode())
    reply = s.makefile().readline().strip()
    print(reply)
    return 0 if reply.startswith("ok") else 1


# ---------------------------------------------------------------- the run


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def isolate(folder):
    """The namespace's network, run folders and name lookups."""
    run_quiet(["ip", "link", "set", "lo", "up"])
    # `bind interfaces only` needs the address on an interface.
    run_quiet(["ip", "addr", "add", DC_ADDRESS + "/8", "dev", "lo"])
    for d in ("/run/samba", "/var/log/samba"):
        os.makedirs(d, exist_ok=True)
        run_quiet(["mount", "-t", "tmpfs", "tmpfs", d])
    hosts = os.path.join(folder, "hosts")
    write_file(hosts, "127.0.0.1 localhost\n%s %s %s\n" % (DC_ADDRESS, DC_HOST, "dc1"))
    resolv = os.path.join(folder, "resolv.conf")
    write_file(resolv, "nameserver %s\nsearch %s\n" % (DC_ADDRESS, REALM))
    run_quiet(["mount", "--bind", hosts, "/etc/hosts"])
    run_quiet(["mount", "--bind", resolv, "/etc/resolv.conf"])


def inner(keep, command):
    """Process 1 of the namespaces: the controller, the command, the end."""

    def on_signal(signum, frame):
        raise Stop()

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)

    folder = keep or tempfile.mkdtemp(prefix="lumisto-samba-dc-")
    controller = Controller(os.path.join(folder, "dc"))
    sessions = Sessions(controller)
    test = None
    status = SETUP_FAILED
    try:
        os.makedirs(controller.folder, exist_ok=True)
        began = time.monotonic()
        isolate(folder)
        controller.provision()
        provisioned = time.monotonic()
        controller.start()
        controller.populate()
        ready = time.monotonic()
        log("controller ready after %.1f s (provision %.1f s, start and fill %.1f s)" %
            (ready - began, provisioned - began, ready - provisioned))
        socket_path = os.path.join(folder, "control")
        serve_control(socket_path, controller, sessions)
        env = dict(os.environ)
        env.pop(INNER_FLAG, None)
        env.update({
            "LUMISTO_DC_ADDRESS": DC_ADDRESS,
            "LUMISTO_DC_NAME": DC_HOST,
            "LUMISTO_DC_DOMAIN": DOMAIN,
            "LUMISTO_DC_REALM": REALM,
            "LUMISTO_DC_SERVICE": DOMAIN + "\\" + SERVICE_USER,
            "LUMISTO_DC_SERVICE_PASSWORD": SERVICE_PASSWORD,
            "LUMISTO_DC_PASSWORD": USER_PASSWORD,
            "LUMISTO_DC_CTL": HERE,
            "LUMISTO_DC_SOCKET": socket_path,
            "LUMISTO_DC_SECONDS": "%.1f" % (ready - began),
        })
        test = subprocess.Popen(command, env=env)
        # Small steps keep the signal handlers able to run.
        while test.poll() is None:
            time.sleep(0.1)
        status = test.returncode
        log("%s ended with %d after %.1f s" % (command[0], status, time.monotonic() - ready))
    except Stop:
        log("stopped by a signal")
        status = 128 + signal.SIGTERM
    except Exception as e:
        log("set-up failed: %s: %s" % (type(e).__name__, e))
    finally:
        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        if test is not None and test.poll() is None:
            end_processes(tree_of(test.pid))
        sessions.close_all()
        controller.stop()
        # Anything else still below us (nothing, normally) goes the same way.
        end_processes([p for p in tree_of(os.getpid()) if p != os.getpid()])
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    return status


def can_unshare():
    try:
        r = subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "true"],
                           capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0


def main(argv):
    if argv[:1] == ["ctl"]:
        return ctl(argv[1:])
    if argv[:1] != ["run"] or "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    options = argv[1:argv.index("--")]
    command = argv[argv.index("--") + 1:]
    keep = None
    if len(options) == 2 and options[0] == "--keep":
        keep = os.path.abspath(options[1])
    elif options or not command:
        print(__doc__, file=sys.stderr)
        return 2
    if os.environ.get(INNER_FLAG) == "1":
        return inner(keep, command)
    if not can_unshare():
        log("skipped: this machine cannot create network, mount and process namespaces")
        return SKIPPED
    for tool in ("samba", "samba-tool", "smbclient", "socat", "ip"):
        if shutil.which(tool) is None:
            log("%s is not installed (scripts/deps installs it)" % tool)
            return SETUP_FAILED
    env = dict(os.environ)
    env[INNER_FLAG] = "1"
    # --kill-child: when unshare is ended (a test time-out), this script,
    # process 1 inside, is sent SIGTERM and stops everything.
    os.execvpe("unshare", [
        "unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
        "--propagation", "private", "--kill-child=SIGTERM",
        "/usr/bin/python3", HERE] + argv, env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
