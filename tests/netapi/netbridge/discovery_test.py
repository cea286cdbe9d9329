#!/usr/bin/python3
"""Finding a domain's controllers on fake SRV records and fake CLDAP
answers: the candidate DNS names of a NetBIOS name, the order of the
controllers, the PDC."""

import os
import tempfile
import unittest

import harness  # noqa: F401  (puts the package on the path)
from netbridge import discovery
from netbridge.protocol import Failure

# SRV records: (priority, weight, target).
RECORDS = {
    "_ldap._tcp.dc._msdcs.corp.example.com": [
        (10, 0, "dc3.corp.example.com."), (0, 50, "DC2.corp.example.com."),
        (0, 100, "dc1.corp.example.com."), (0, 0, ".")],
    "_ldap._tcp.pdc._msdcs.corp.example.com": [(0, 100, "dc2.corp.example.com.")],
    "_ldap._tcp.dc._msdcs.other.example.com": [(0, 0, "dc9.other.example.com.")],
    "_ldap._tcp.dc._msdcs.lab.example.com": [(0, 0, "dc1.lab.example.com.")],
}
# What a controller of each domain says its NetBIOS name is; those missing
# do not answer.
NETBIOS = {"corp.example.com": "CORP", "other.example.com": "OTHER"}


class LocateTest(unittest.TestCase):
    def locator(self, realm="", workgroup="", search=()):
        self.asked = []

        def netbios_name(dns):
            self.asked.append(dns)
            return NETBIOS.get(dns.lower(), "")

        # DNS names are compared without regard to case.
        return discovery.Locator(lambda name: RECORDS.get(name.lower(), []), netbios_name, realm,
                                 workgroup, lambda: list(search))

    def test_controllers_by_priority_then_weight_and_the_pdc(self):
        found = self.locator().locate("corp.example.com", "")
        self.assertEqual(found, {
            "dns": "corp.example.com", "netbios": "CORP",
            "controllers": [{"name": "dc1.corp.example.com", "pdc": False},
                            {"name": "dc2.corp.example.com", "pdc": True},
                            {"name": "dc3.corp.example.com", "pdc": False}]})

    def test_where_each_domain_is_looked_for(self):
        cases = [
            # wanted, hint, realm, workgroup, search -> dns, netbios, CLDAP asked of
            ("CORP", "", "", "", ["other.example.com", "corp.example.com"],
             "corp.example.com", "CORP", ["other.example.com", "corp.example.com"]),
            ("corp", "", "Corp.Example.Com", "CORP", ["other.example.com"],
             "corp.example.com", "CORP", ["corp.example.com"]),
            # The realm of another workgroup is not a candidate.
            ("OTHER", "", "corp.example.com", "CORP", ["other.example.com"],
             "other.example.com", "OTHER", ["other.example.com"]),
            # A DNS name is taken as it is, its NetBIOS name reported.
            ("Other.Example.COM", "", "", "", [], "other.example.com", "OTHER",
             ["Other.Example.COM"]),
            # The DNS name that came with the request: no CLDAP.
            ("LAB", "lab.example.com", "", "", [], "lab.example.com", "", []),
        ]
        for wanted, hint, realm, workgroup, search, dns, netbios, asked in cases:
            found = self.locator(realm, workgroup, search).locate(wanted, hint)
            self.assertEqual((found["dns"], found["netbios"], self.asked), (dns, netbios, asked),
                             wanted)

    def test_no_controller_found_is_6118(self):
        cases = [
            ("CORP", ""),  # under no search domain
            ("LAB", ""),  # its controllers do not answer (CLDAP)
            ("nowhere.example.com", ""),  # no SRV records
        ]
        for wanted, hint in cases:
            locator = self.locator(search=["lab.example.com", "empty.example.com"])
            with self.assertRaises(Failure) as failed:
                locator.locate(wanted, hint)
            self.assertEqual((failed.exception.status, str(failed.exception)),
                             (6118, "no controller of %s found" % wanted))


class SearchDomainsTest(unittest.TestCase):
    def test_search_and_domain_lines_in_order(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "resolv.conf")
            with open(path, "w") as f:
                f.write("# search commented.out\nnameserver 127.0.0.1\n"
                        "domain corp.example.com.\nsearch lab.example.com other.example.com\n")
            self.assertEqual(discovery.search_domains(path),
                             ["corp.example.com", "lab.example.com", "other.example.com"])
            self.assertEqual(discovery.search_domains(os.path.join(folder, "none")), [])


if __name__ == "__main__":
    unittest.main()
