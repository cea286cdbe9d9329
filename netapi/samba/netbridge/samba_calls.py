"""The bridge's operations, asked through Samba's Python bindings (Debian's
python3-samba): srvsvc for sessions, samr for users and groups, lsa for
trusts, DNS and CLDAP for a domain's controllers.

This is the table of operations the scheduler runs (OPS, logon, session):
the logon is read from the hello request in the bridge; a session (a
Controller) lives in one worker and keeps its pipes to one controller open
between requests. Importing this module loads Samba's modules, which the
bridge does once, before it forks any worker.

What the operations take and answer is described in protocol.py.
"""

import samba
from samba import credentials, net, param
from samba.dcerpc import dns, lsa, nbt, samr, security, srvsvc
from samba.ndr import ndr_unpack

from netbridge import discovery
from netbridge.protocol import (ACCESS_DENIED, BAD_NETPATH, INVALID_LEVEL, INVALID_PARAMETER,
                                MORE_DATA, NOT_ENOUGH_MEMORY, USER_NOT_FOUND, Failure, debug,
                                unsigned)

# ---------------------------------------------------------------- errors

# NTSTATUS values met while opening a pipe that mean "the controller
# refused this logon"; any other failure to open one is "unreachable".
LOGON_REFUSED = {
    0xC000006D,  # LOGON_FAILURE
    0xC0000022,  # ACCESS_DENIED
    0xC000006A,  # WRONG_PASSWORD
    0xC0000064,  # NO_SUCH_USER
    0xC000006E,  # ACCOUNT_RESTRICTION
    0xC000006F,  # INVALID_LOGON_HOURS
    0xC0000070,  # INVALID_WORKSTATION
    0xC0000071,  # PASSWORD_EXPIRED
    0xC0000072,  # ACCOUNT_DISABLED
    0xC0000193,  # ACCOUNT_EXPIRED
    0xC0000224,  # PASSWORD_MUST_CHANGE
    0xC0000234,  # ACCOUNT_LOCKED_OUT
    0xC000015B,  # LOGON_TYPE_NOT_GRANTED
    0xC0000413,  # AUTHENTICATION_FIREWALL_FAILED
}

# NTSTATUS answers of a question (not of the transport) and their results.
QUESTION_STATUS = {
    0xC0000022: ACCESS_DENIED,  # ACCESS_DENIED
    0xC0000073: USER_NOT_FOUND,  # NONE_MAPPED
    0xC0000064: USER_NOT_FOUND,  # NO_SUCH_USER
    0xC0000148: INVALID_LEVEL,  # INVALID_LEVEL
    0xC0000003: INVALID_LEVEL,  # INVALID_INFO_CLASS
    0xC000000D: INVALID_PARAMETER,  # INVALID_PARAMETER
}

# What opening a pipe with Kerberos answers when the credential cache holds
# no usable ticket (none, or expired).
NO_TICKET = 0xC000000D  # INVALID_PARAMETER


def connect_failure(error, kerberos):
    """The result of a failure to open a pipe to a controller."""
    code = unsigned(error.args[0]) if error.args and isinstance(error.args[0], int) else 0
    text = error.args[1] if len(error.args) > 1 else str(error)
    if code in LOGON_REFUSED:
        return Failure(ACCESS_DENIED, "logon refused: %s" % text)
    if kerberos and code == NO_TICKET:
        return Failure(ACCESS_DENIED, "no usable Kerberos ticket: %s" % text)
    return Failure(BAD_NETPATH, "cannot connect: %s" % text)


# ---------------------------------------------------------------- a worker's state


class Logon:
    """The account every connection uses."""

    def __init__(self, hello):
        user = hello.get("user") or ""
        if "\\" in user:
            self.domain, self.user = user.split("\\", 1)
        elif "@" in user:
            self.user, self.domain = user.rsplit("@", 1)
        else:
            self.domain, self.user = "", user
        self.password_file = hello.get("passwordFile") or ""
        self.kerberos = bool(hello.get("kerberos"))

    def credentials(self, lp):
        creds = credentials.Credentials()
        creds.guess(lp)
        if self.kerberos:
            creds.set_kerberos_state(credentials.MUST_USE_KERBEROS)
            return creds
        try:
            with open(self.password_file, encoding="utf-8") as f:
                password = f.readline().rstrip("\r\n")
        except OSError as e:
            raise Failure(ACCESS_DENIED, "password file unreadable: %s" % e.strerror)
        creds.set_kerberos_state(credentials.DONT_USE_KERBEROS)
        creds.set_domain(self.domain)
        creds.set_username(self.user)
        creds.set_password(password)
        return creds


class Controller:
    """The open pipes of one controller, kept between requests."""

    def __init__(self, logon, server):
        self.logon = logon
        self.server = server
        self.lp = param.LoadParm()
        try:
            self.lp.load_default()
        except RuntimeError:
            pass  # no smb.conf: Samba's defaults
        self.pipes = {}  # interface name -> (connection, handle)

    def open(self, kind, timeout):
        if kind in self.pipes:
            return self.pipes[kind]
        creds = self.logon.credentials(self.lp)
        binding = "ncacn_np:%s" % self.server
        try:
            if kind == "srvsvc":
                conn = srvsvc.srvsvc(binding, self.lp, creds)
                handle = None
            elif kind == "samr":
                conn = samr.samr(binding, self.lp, creds)
                handle = self.open_domain(conn)
            else:
                conn = lsa.lsarpc(binding, self.lp, creds)
                handle = conn.OpenPolicy2("", lsa.ObjectAttribute(),
                                          lsa.LSA_POLICY_VIEW_LOCAL_INFORMATION)
        except (samba.NTSTATUSError, RuntimeError) as e:
            raise connect_failure(e, self.logon.kerberos)
        conn.request_timeout = max(1, int(timeout))
        self.pipes[kind] = (conn, handle)
        return self.pipes[kind]

    @staticmethod
    def open_domain(conn):
        """The controller's own domain: the one that is not Builtin."""
        connect = conn.Connect2(None, security.SEC_FLAG_MAXIMUM_ALLOWED)
        _, domains, _ = conn.EnumDomains(connect, 0, 100)
        for entry in domains.entries or []:
            if entry.name.string.lower() != "builtin":
                sid = conn.LookupDomain(connect, entry.name)
                return conn.OpenDomain(connect, security.SEC_FLAG_MAXIMUM_ALLOWED, sid)
        raise Failure(BAD_NETPATH, "the controller has no domain of its own")

    def ask(self, kind, timeout, question):
        """question(connection, handle) on the pipe of `kind`; a cached pipe
        that fails for any reason but the question's own answer is opened
        again once."""
        cached = kind in self.pipes
        try:
            conn, handle = self.open(kind, timeout)
            return question(conn, handle)
        except samba.WERRORError as e:
            raise Failure(e.args[0], e.args[1])
        except samba.NTSTATUSError as e:
            code = unsigned(e.args[0])
            if code in QUESTION_STATUS:
                raise Failure(QUESTION_STATUS[code], e.args[1])
            self.pipes.pop(kind, None)
            if not cached:
                raise Failure(BAD_NETPATH, e.args[1])
        except RuntimeError as e:
            self.pipes.pop(kind, None)
            if not cached:
                raise Failure(BAD_NETPATH, str(e))
        debug("%s pipe to %s failed; opening it again" % (kind, self.server))
        return self.ask(kind, timeout, question)


def logon(hello):
    return Logon(hello)


def session(account, server):
    return Controller(account, server)


# ---------------------------------------------------------------- operations


def session_container(level):
    ctr = srvsvc.NetSessInfoCtr()
    ctr.level = level
    kinds = {0: srvsvc.NetSessCtr0, 1: srvsvc.NetSessCtr1, 2: srvsvc.NetSessCtr2,
             10: srvsvc.NetSessCtr10, 502: srvsvc.NetSessCtr502}
    if level not in kinds:
        raise Failure(INVALID_LEVEL, "level %d" % level)
    ctr.ctr = kinds[level]()
    return ctr


def op_sessions(controller, request, timeout):
    level = int(request.get("level", 502))
    resume = int(request.get("resume", 0))

    def question(conn, _):
        try:
            info, _, resume_out = conn.NetSessEnum(None, request.get("client"),
                                                   request.get("user"), session_container(level),
                                                   0xFFFFFFFF, resume)
        except samba.WERRORError as e:
            if e.args[0] == MORE_DATA:
                # Its entries are lost with the error: the list is not whole.
                raise Failure(NOT_ENOUGH_MEMORY, "the controller split its session list")
            raise
        sessions = []
        for s in info.ctr.array or []:
            entry = {"client": s.client or ""}
            if level != 0:
                entry["user"] = s.user or ""
            sessions.append(entry)
        return {"sessions": sessions, "resume": resume_out or 0}

    return controller.ask("srvsvc", timeout, question)


def op_display(level):
    def op(controller, request, timeout):
        index = int(request.get("index", 0))
        count = int(request.get("count", 1000))

        def question(conn, domain):
            _, _, info = conn.QueryDisplayInfo(domain, level, index, count, 0xFFFFFFFF)
            return {"entries": [{"name": e.account_name.string or "", "next": e.idx}
                                for e in info.entries or []]}

        return controller.ask("samr", timeout, question)

    return op


def op_user_groups(controller, request, timeout):
    user = request.get("user") or ""

    def question(conn, domain):
        rids, types = conn.LookupNames(domain, [lsa.String(user)])
        if not rids.ids or types.ids[0] != lsa.SID_NAME_USER:
            raise Failure(USER_NOT_FOUND, "%s is not a user" % user)
        handle = conn.OpenUser(domain, samr.SAMR_USER_ACCESS_GET_GROUPS, rids.ids[0])
        try:
            membership = conn.GetGroupsForUser(handle)
        finally:
            conn.Close(handle)
        group_rids = [m.rid for m in membership.rids or []]
        if not group_rids:
            return {"groups": []}
        names, _ = conn.LookupRids(domain, group_rids)
        return {"groups": [n.string or "" for n in names.names]}

    return controller.ask("samr", timeout, question)


def op_trusts(controller, request, timeout):
    resume = int(request.get("resume", 0))

    def question(conn, policy):
        resume_out, found = conn.EnumTrustedDomainsEx(policy, resume, 32000)
        domains = [{"netbios": d.netbios_name.string or "", "dns": d.domain_name.string or "",
                    "direction": d.trust_direction} for d in found.domains or []]
        return {"domains": domains, "resume": resume_out}

    return controller.ask("lsa", timeout, question)


def srv_records(name):
    """The SRV records of `name` from the system's resolver: [(priority,
    weight, target)]."""
    answer = discovery.srv_answer(name)
    if not answer:
        return []
    packet = ndr_unpack(dns.name_packet, answer)
    return [(a.rdata.priority, a.rdata.weight, a.rdata.target) for a in packet.answers
            if a.rr_type == dns.DNS_QTYPE_SRV]


def netbios_name(lp, dns_name):
    """The NetBIOS name of domain `dns_name` as one of its controllers
    tells it (CLDAP); "" when none answers."""
    anonymous = credentials.Credentials()
    anonymous.guess(lp)
    anonymous.set_anonymous()
    try:
        found = net.Net(anonymous, lp).finddc(domain=dns_name, flags=nbt.NBT_SERVER_DS)
    except (samba.NTSTATUSError, RuntimeError) as e:
        debug("no controller of %s answered CLDAP: %s" % (dns_name, e))
        return ""
    return found.domain_name or ""


def op_locate(controller, request, timeout):
    lp = controller.lp
    locator = discovery.Locator(srv_records, lambda name: netbios_name(lp, name),
                                lp.get("realm") or "", lp.get("workgroup") or "")
    return locator.locate(request.get("domain") or "", request.get("dns") or "")


OPS = {
    "sessions": op_sessions,
    "users": op_display(1),
    "groups": op_display(3),
    "userGroups": op_user_groups,
    "trusts": op_trusts,
    "locate": op_locate,
}
