"""Finding a domain's controllers in DNS.

The controllers of a domain are the targets of its SRV records
_ldap._tcp.dc._msdcs.<DNS name>, the PDC emulator the target of
_ldap._tcp.pdc._msdcs.<DNS name>. A domain asked for by its NetBIOS name
(no dot) is looked for under candidate DNS names: the machine's realm when
its workgroup is that name, then each search domain of /etc/resolv.conf; a
candidate counts when one of its controllers says (CLDAP) that its domain
has that NetBIOS name.

The records are asked of the system's resolver (libresolv, so that
/etc/resolv.conf and its options apply); the answer packet is read by the
caller (samba_calls, with Samba's DNS structures), and CLDAP is the
caller's too: this module imports nothing of Samba.
"""

import ctypes
import ctypes.util

from netbridge.protocol import NO_BROWSER_SERVERS, Failure

RESOLV_CONF = "/etc/resolv.conf"
CLASS_IN = 1
TYPE_SRV = 33

_res_query = None


def srv_answer(name):
    """The resolver's answer packet to the SRV question for `name`; b""
    when there is none (no such name, no records, no server)."""
    global _res_query
    if _res_query is None:
        lib = ctypes.CDLL(ctypes.util.find_library("resolv") or "libresolv.so.2")
        query = getattr(lib, "__res_query", None) or lib.res_query
        query.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_int]
        query.restype = ctypes.c_int
        _res_query = query
    answer = ctypes.create_string_buffer(65536)
    n = _res_query(name.encode("idna"), CLASS_IN, TYPE_SRV, answer, len(answer))
    return answer.raw[:n] if n > 0 else b""


def search_domains(path=RESOLV_CONF):
    """The search domains (and the "domain" line) of the resolver's
    configuration, in its order."""
    domains = []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if words and words[0] in ("search", "domain"):
                    domains.extend(w.rstrip(".") for w in words[1:])
    except OSError:
        pass
    return domains


class Locator:
    """The controllers of a domain.

    srv_records(name)   the SRV records of `name`: [(priority, weight,
                        target)], [] when there are none
    netbios_name(dns)   the NetBIOS name of domain `dns` as one of its
                        controllers tells it; "" when none answers
    realm, workgroup    the machine's own (smb.conf), "" when not set
    search_domains()    the resolver's search domains
    """

    def __init__(self, srv_records, netbios_name, realm, workgroup,
                 search_domains=search_domains):
        self.srv_records = srv_records
        self.netbios_name = netbios_name
        self.realm = realm
        self.workgroup = workgroup
        self.search_domains = search_domains

    def targets(self, name):
        """The targets of the SRV records of `name`, by priority and then by
        weight (highest first), in lower case."""
        records = sorted(self.srv_records(name), key=lambda r: (r[0], -r[1]))
        return [r[2].rstrip(".").lower() for r in records if r[2] not in ("", ".")]

    def locate(self, wanted, hint):
        """The answer to "locate" of domain `wanted`, `hint` its DNS name
        when known (else ""); Failure 6118 when no controller is found."""
        if hint or "." in wanted:
            candidates, verify = [hint or wanted], False
        else:
            candidates, verify = [], True
            realm = self.realm.lower()
            if realm and self.workgroup.upper() == wanted.upper():
                candidates.append(realm)
            candidates.extend(d.lower() for d in self.search_domains()
                              if d.lower() not in candidates)
        for candidate in candidates:
            names = self.targets("_ldap._tcp.dc._msdcs." + candidate)
            if not names:
                continue
            # A DNS name that came with the request is taken as it is: its
            # controllers need not answer for it to be listed.
            netbios = "" if hint else self.netbios_name(candidate)
            if verify and netbios.upper() != wanted.upper():
                continue
            pdc = self.targets("_ldap._tcp.pdc._msdcs." + candidate)
            return {"dns": candidate.lower(), "netbios": netbios,
                    "controllers": [{"name": n, "pdc": n in pdc} for n in names]}
        raise Failure(NO_BROWSER_SERVERS, "no controller of %s found" % wanted)
