#!/usr/bin/python3
"""Records what a Samba AD DC writes for authentications, and what Debian's
rsyslog forwards of it: the lines of tests/events/data/.

    /usr/bin/python3 tests/samba/samba_dc.py run -- \\
        /usr/bin/python3 tests/events/record_samba_lines.py OUT

Runs beside tests/samba/samba_dc.py's controller, in its namespaces (only
loopback; the controller's name in a hosts file of its own). Stops the
controller samba_dc.py started (`samba -i` logs to its standard output)
and starts it again as Debian's unit does (`samba --foreground
--no-process-group`) with the audit raised, once per recording below; each
time it makes the same logons, each from an address of its own:

    127.0.0.25     an anonymous share list (smbclient -N -L)
    127.0.0.20     alice's SMB session (NTLM)
    127.0.0.21     carol's wrong password over SMB
    127.0.0.22     bob's kinit (Kerberos only: no session), a service
                   ticket, and dave's wrong kinit
    127.0.0.23     an SMB session with bob's ticket
    fd00:1ab::23   carol's SMB session over IPv6
    127.0.0.1      samba_dc.py's own checks, as Administrator

Recordings, each in OUT/NAME/:

    file5    log level = 1 auth_json_audit:5@OUT/file5/auth-json.log
    file3    log level = 1 auth_json_audit:3@OUT/file3/auth-json.log and
             debug syslog format = yes, with rsyslog following that file (imfile) and forwarding it over
             TCP (octet counting, RFC 5424: tcp-octet-5424.raw; LF and
             rsyslog's forwarding format: tcp-lf-forward.raw; LF and RFC
             3164: tcp-lf-3164.raw) and UDP (udp-3164.NNN, one datagram
             each)
    syslog3  log level = 1 auth_json_audit:3, logging = syslog@3 file@1,
             with rsyslog on /dev/log (an overlay over /dev in this mount
             namespace only) forwarding over TCP (tcp-octet-5424.raw)

Needs krb5-user and rsyslog (scripts/deps). Every process it starts is
stopped by process id before it ends.
"""
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "samba"))
import samba_dc  # noqa: E402

OUT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
PASSWORD = os.environ.get("LUMISTO_DC_PASSWORD", "")
REALM = os.environ.get("LUMISTO_DC_REALM", "").upper()


def log(message):
    print("record: " + message, file=sys.stderr, flush=True)


def ctl(*args):
    r = subprocess.run([sys.executable, os.environ["LUMISTO_DC_CTL"], "ctl"] + list(args),
                       capture_output=True, text=True)
    reply = r.stdout.strip()
    if not reply.startswith("ok"):
        raise RuntimeError("ctl %s: %s" % (" ".join(args), reply))
    return reply


def run(args, env=None, stdin=None):
    r = subprocess.run(args, capture_output=True, text=True, env=env, input=stdin, timeout=60)
    log("%s: %d" % (" ".join(args[:2]), r.returncode))


class Relay:
    """socat from a loopback port to the controller, from a chosen source."""

    def __init__(self, source, port, target="127.0.0.10"):
        self.port = samba_dc.free_port()
        self.process = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % self.port,
             "TCP:%s:%d,bind=%s" % (target, port, source)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samba_dc.wait_for_listener(self.port)

    def stop(self):
        samba_dc.end_processes(samba_dc.tree_of(self.process.pid))
        self.process.wait()


class Capture:
    """Listeners on loopback keeping the raw bytes rsyslog sends."""

    def __init__(self, folder):
        self.folder = folder
        self.sockets = []

    def tcp(self, name):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(4)
        self.sockets.append(s)
        path = os.path.join(self.folder, name)

        def loop():
            while True:
                try:
                    c, _ = s.accept()
                except OSError:
                    return
                with c, open(path, "ab") as f:
                    for chunk in iter(lambda: c.recv(65536), b""):
                        f.write(chunk)
        threading.Thread(target=loop, daemon=True).start()
        return s.getsockname()[1]

    def udp(self, name):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        self.sockets.append(s)
        path = os.path.join(self.folder, name)

        def loop():
            n = 0
            while True:
                try:
                    datagram = s.recv(65536)
                except OSError:
                    return
                n += 1
                with open("%s.%03d" % (path, n), "wb") as f:
                    f.write(datagram)
        threading.Thread(target=loop, daemon=True).start()
        return s.getsockname()[1]

    def close(self):
        for s in self.sockets:
            s.close()


def start_rsyslog(folder, follow=None):
    """rsyslogd in the foreground with a configuration of its own: imfile
    on `follow`, or imuxsock on /dev/log."""
    capture = Capture(folder)
    work = os.path.join(folder, "rsyslog-work")
    os.makedirs(work, exist_ok=True)
    lines = ['global(workDirectory="%s" maxMessageSize="64k")' % work]
    if follow:
        lines += ['module(load="imfile")',
                  'input(type="imfile" File="%s" Tag="samba-auth" Severity="info" '
                  'Facility="local5")' % follow]
    else:
        lines += ['module(load="imuxsock" SysSock.Use="on")']
    lines.append('action(type="omfwd" Target="127.0.0.1" Port="%d" Protocol="tcp" '
                 'TCP_Framing="octet-counted" Template="RSYSLOG_SyslogProtocol23Format")'
                 % capture.tcp("tcp-octet-5424.raw"))
    if follow:
        lines.append('action(type="omfwd" Target="127.0.0.1" Port="%d" Protocol="tcp" '
                     'Template="RSYSLOG_ForwardFormat")' % capture.tcp("tcp-lf-forward.raw"))
        lines.append('action(type="omfwd" Target="127.0.0.1" Port="%d" Protocol="tcp")'
                     % capture.tcp("tcp-lf-3164.raw"))
        lines.append('action(type="omfwd" Target="127.0.0.1" Port="%d" Protocol="udp")'
                     % capture.udp("udp-3164"))
    conf = os.path.join(folder, "rsyslog.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    process = subprocess.Popen(
        ["rsyslogd", "-n", "-f", conf, "-i", os.path.join(folder, "rsyslog.pid")],
        stdout=open(os.path.join(folder, "rsyslog.out"), "w"), stderr=subprocess.STDOUT)
    time.sleep(1.5)
    return process, capture


def start_samba(conf, folder):
    process = subprocess.Popen(["samba", "-s", conf, "--foreground", "--no-process-group"],
                               stdin=subprocess.DEVNULL,
                               stdout=open(os.path.join(folder, "samba.out"), "w"),
                               stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("samba ended at start (%d)" % process.returncode)
        if all(samba_dc.port_open("127.0.0.10", p) for p in (445, 389, 88)):
            return process
        time.sleep(0.3)
    samba_dc.end_processes(samba_dc.tree_of(process.pid))
    raise RuntimeError("samba did not answer")


def krb5_conf(folder, port):
    path = os.path.join(folder, "krb5.conf")
    with open(path, "w") as f:
        f.write("[libdefaults]\n default_realm = %s\n udp_preference_limit = 1\n"
                " dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
                "[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n" % (REALM, REALM, port))
    return path


def logons(folder):
    relay = Relay("127.0.0.25", 445)
    run(["smbclient", "-N", "-L", "//127.0.0.1", "-p", str(relay.port)])
    relay.stop()
    ctl("session-close", ctl("session-open", "alice", "127.0.0.20").split()[-1])
    relay = Relay("127.0.0.21", 445)
    run(["smbclient", "//127.0.0.1/netlogon", "-p", str(relay.port), "-U",
         "CORP\\carol%wrong-password", "-c", "quit"])
    relay.stop()
    kdc = Relay("127.0.0.22", 88)
    env = dict(os.environ, KRB5_CONFIG=krb5_conf(folder, kdc.port),
               KRB5CCNAME="FILE:" + os.path.join(folder, "ccache"))
    run(["kinit", "bob@" + REALM], env=env, stdin=PASSWORD + "\n")
    run(["kvno", "cifs/dc1.%s@%s" % (REALM.lower(), REALM)], env=env)
    run(["kinit", "dave@" + REALM], stdin="wrong-password\n",
        env=dict(env, KRB5CCNAME="FILE:" + os.path.join(folder, "ccache-dave")))
    smb = Relay("127.0.0.23", 445)
    run(["smbclient", "//dc1.%s/netlogon" % REALM.lower(), "-I", "127.0.0.1", "-p",
         str(smb.port), "--use-kerberos=required", "-c", "quit"], env=env)
    smb.stop()
    kdc.stop()
    ctl("session-close", ctl("session-open", "carol", "fd00:1ab::23").split()[-1])


def private_dev_log():
    """A /dev of this mount namespace's own, so that rsyslog's /dev/log
    appears nowhere else."""
    upper, work = os.path.join(OUT, "dev-upper"), os.path.join(OUT, "dev-work")
    os.makedirs(upper, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    "lowerdir=/dev,upperdir=%s,workdir=%s" % (upper, work), "/dev"], check=True)


def record(name, settings, rsyslog=None):
    folder = os.path.join(OUT, name)
    os.makedirs(folder, exist_ok=True)
    base = os.path.join(os.path.dirname(os.environ["LUMISTO_DC_SOCKET"]), "dc", "etc", "smb.conf")
    conf = os.path.join(folder, "smb.conf")
    with open(base) as src, open(conf, "w") as dst:
        for line in src:
            dst.write(line)
            if line.strip().lower() == "[global]":
                dst.writelines("\t%s\n" % s.replace("@FOLDER@", folder) for s in settings)
    helper = None
    if rsyslog is not None:
        helper = start_rsyslog(folder, **rsyslog(folder))
    log("%s: samba starting" % name)
    samba = start_samba(conf, folder)
    try:
        time.sleep(2)
        logons(folder)
        time.sleep(3)
    finally:
        samba_dc.end_processes(samba_dc.tree_of(samba.pid))
        samba.wait()
        if helper is not None:
            time.sleep(1)
            samba_dc.end_processes([helper[0].pid])
            helper[0].wait()
            helper[1].close()
    log("%s: done" % name)


def main():
    if OUT is None or "LUMISTO_DC_SOCKET" not in os.environ:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(OUT, exist_ok=True)
    ctl("dc-stop")
    record("file5", ["log level = 1 auth_json_audit:5@@FOLDER@/auth-json.log"])
    # The debug header's format, which leaves the class's file as it is.
    record("file3", ["log level = 1 auth_json_audit:3@@FOLDER@/auth-json.log",
                     "debug syslog format = yes"],
           rsyslog=lambda folder: {"follow": os.path.join(folder, "auth-json.log")})
    private_dev_log()
    record("syslog3", ["log level = 1 auth_json_audit:3", "logging = syslog@3 file@1"],
           rsyslog=lambda folder: {})
    return 0


if __name__ == "__main__":
    sys.exit(main())
