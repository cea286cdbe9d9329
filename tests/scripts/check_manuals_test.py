#!/usr/bin/env python3
"""scripts/check-manuals on a small tree whose code, guide and manual pages
agree, then made to disagree in each way the check must name."""
import importlib.machinery
import importlib.util
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader(
    "check_manuals", os.path.join(HERE, "..", "..", "scripts", "check-manuals"))
_spec = importlib.util.spec_from_loader("check_manuals", _loader)
check = importlib.util.module_from_spec(_spec)
_loader.exec_module(check)

# Value names reach QueryValue directly, through a function and through a
# lambda; an environment variable through a wrapper of getenv.
TREE = {
    "service/settings.cc": r'''
bool ReadText(Registry& registry, const char* valueName, std::string* text) {
  if (!key) return false;  // a block before the call
  return registry.QueryValue(*key, valueName, nullptr, &size) == 0;
}
bool ReadNumber(Registry& registry, const char* name, int* value) {
  std::string text;
  if (!ReadText(registry, name, &text)) return false;
  return true;
}
Settings Read(Registry& registry) {
  auto text = [&registry](const char* name) {
    std::string value;
    ReadText(registry, name, &value);
    return value;
  };
  ReadNumber(registry, "AgentPort", &port);
  // ReadNumber(registry, "Commented", &port);
  settings.user = text("NetworkUser");
  registry.QueryValue(*key, "InstallDir", nullptr, &size);
  if (ReadText(registry, "TestFault", &fault)) Crash();
  return settings;
}
''',
    "platform/posix/platform.cc": r'''
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}
void Make() { Open(EnvOr("LUMISTO_REGISTRY", "/etc/x.reg")); }
''',
    "netapi/samba/netbridge/protocol.py": 'DEBUG = os.environ.get("LUMISTO_NETBRIDGE_DEBUG") == "1"\n',
    "config/agent_config.h": '''
struct Values {
  int32_t domInterval = 86400;
  int32_t mapInterval = 600;
  bool dolIgnore = true;
};
''',
    "config/agent_config.cc": '''
bool Load() {
  bool complete = reader.ReadInt("DOMInterval", &values_.domInterval) &&
                  reader.ReadInt("MAPInterval", &values_.mapInterval) &&
                  reader.ReadBool("DOLIgnore", &values_.dolIgnore);
  reader.ReadString("DOMMode", &mode);
}
''',
    "domains/domains_list_file.cc": '''
bool ReadDomain() {
  return reader.MatchToken("domain") && reader.MatchToken("{") && reader.MatchToken("dc") &&
         reader.ReadBool("monitor", &m);
}
''',
    "tools/query_options.cc": '''
const char* const kCommands[] = {"ping", "user-groups"};
const OptionSpec kOptions[] = {
    {"--host", true}, {"--json", false},
};
''',
    "packaging/lumisto.reg": "InstallDir=/var/lib/x\n#AgentPort=10240\n",
    "doc/administration.md": '''# Guide

### Registry

| Name | Meaning |
|---|---|
| `InstallDir` | the folder |
| `AgentPort` | the port |
| `NetworkUser` | the account |

### Environment

| Variable | Meaning |
|---|---|
| `LUMISTO_REGISTRY` | the file |
| `LUMISTO_NETBRIDGE_DEBUG` | 1 |

### etc/config.conf

| Keyword | Value | Default | Bounds | Meaning |
|---|---|---|---|---|
| `DOMInterval` | seconds | 86400 | | |
| `MAPInterval` | seconds | 600 | | |
| `DOLIgnore` | word | TRUE | | |
| `DOMMode` | word | not trusted | | |

### Domain list (`etc/dcenums.txt`)

    domain "CORP" { dc "DC1" { monitor TRUE } }

## Next
''',
    "doc/protocol.md": '''# Protocol

## lumisto-query

    lumisto-query [--host HOST] [--json] COMMAND

| Command | Asks |
|---|---|
| `ping` | type 4 |
| `user-groups ACCOUNT` | type 5 |
''',
    "doc/man/Lumisto.8": r'''.TH LUMISTO 8
.SH NAME
Lumisto \- the agent
.SH ENVIRONMENT
.TP
.B LUMISTO_REGISTRY
The file.
.TP
.B LUMISTO_NETBRIDGE_DEBUG
Debug.
.SH FILES
.TP
.I /etc/x.reg
''',
    "doc/man/lumisto.reg.5": r'''.TH LUMISTO.REG 5
.SH NAME
lumisto.reg \- the settings
.SH REGISTRY VALUES
.TP
.B InstallDir
The folder.
.TP
.B AgentPort
The port.
.TP
.B NetworkUser
The account,
.IB DOMAIN \e user .
.SH CONFIG.CONF
.TP
.BI DOMInterval " seconds"
Default 86400; 0, or 3600 and up.
.TP
.BI MAPInterval " seconds"
Default 600.
.TP
.BI DOLIgnore " word"
Default TRUE.
.TP
.BI DOMMode " word"
Trusted or not.
.SH DCENUMS.TXT
The keywords
.BR domain ", " dc " and " monitor .
''',
    "doc/man/lumisto-query.1": r'''.TH LUMISTO-QUERY 1
.SH NAME
lumisto-query \- ask
.SH COMMANDS
.TP
.B ping
Type 4.
.TP
.BI user-groups " ACCOUNT"
Type 5.
.SH OPTIONS
.TP
.BI \-\-host " HOST"
The host.
.TP
.B \-\-json
JSON.
''',
}


class CheckManualsTest(unittest.TestCase):
    def tree(self, **changes):
        """The tree, with (path, old, new) replacements applied."""
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        files = dict(TREE)
        for path, old, new in changes.get("edits", ()):
            self.assertIn(old, files[path], path)
            files[path] = files[path].replace(old, new)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def test_names_are_found_through_wrappers_and_lambdas(self):
        root = self.tree()
        self.assertEqual(check.code_registry_values(root), {"AgentPort", "NetworkUser",
                                                            "InstallDir"})
        self.assertEqual(check.code_environment(root), {"LUMISTO_REGISTRY",
                                                        "LUMISTO_NETBRIDGE_DEBUG"})
        self.assertEqual(check.code_config(root), [("DOMInterval", "86400"),
                                                   ("MAPInterval", "600"),
                                                   ("DOLIgnore", None), ("DOMMode", None)])
        self.assertEqual(check.code_domain_list_keywords(root), {"domain", "dc", "monitor"})
        self.assertEqual(check.check(root), [])

    def test_each_disagreement_is_named(self):
        guide, man, query = ("doc/administration.md", "doc/man/lumisto.reg.5",
                             "doc/man/lumisto-query.1")
        cases = [
            ("a value read by the code and documented nowhere",
             ("service/settings.cc", '  settings.user = text("NetworkUser");',
              '  settings.user = text("NetworkUser");\n  text("PayloadKey");'),
             "registry value PayloadKey: named in the code, not in doc/administration.md "
             "(Registry), doc/man/lumisto.reg.5 (REGISTRY VALUES)"),
            ("a value the manual page leaves out",
             (man, ".TP\n.B AgentPort\nThe port.\n", ""),
             "registry value AgentPort: named in the code, doc/administration.md (Registry), "
             "not in doc/man/lumisto.reg.5 (REGISTRY VALUES)"),
            ("a template value the guide does not know",
             ("packaging/lumisto.reg", "#AgentPort", "#AgentPort=1\n#MetricsPort"),
             "registry value MetricsPort: in packaging/lumisto.reg, not in "
             "doc/administration.md (Registry)"),
            ("config.conf keywords out of order in the guide",
             (guide, "| `DOMInterval` | seconds | 86400 | | |\n| `MAPInterval` | seconds | 600 | | |",
              "| `MAPInterval` | seconds | 600 | | |\n| `DOMInterval` | seconds | 86400 | | |"),
             "config.conf keywords: doc/administration.md (etc/config.conf) lists MAPInterval "
             "DOMInterval DOLIgnore DOMMode; the code reads DOMInterval MAPInterval DOLIgnore "
             "DOMMode"),
            ("a default the manual page has wrong",
             (man, "Default 600.", "Default 300."),
             "config.conf MAPInterval: default 300 in doc/man/lumisto.reg.5 (CONFIG.CONF), "
             "600 in the code"),
            ("a domain list keyword the manual page leaves out",
             (man, '.BR domain ", " dc " and " monitor .', ".BR domain \" and \" monitor ."),
             "dcenums.txt keyword dc: not in doc/man/lumisto.reg.5 (DCENUMS.TXT)"),
            ("a variable read by the code and documented nowhere",
             ("platform/posix/platform.cc", 'Open(EnvOr("LUMISTO_REGISTRY", "/etc/x.reg"));',
              'Open(EnvOr("LUMISTO_REGISTRY", "/etc/x.reg")); EnvOr("LUMISTO_EVENTLOG", "");'),
             "environment variable LUMISTO_EVENTLOG: read by the code, named in neither "
             "doc/administration.md (Environment) nor doc/man/Lumisto.8 (ENVIRONMENT)"),
            ("a command the protocol guide leaves out",
             ("tools/query_options.cc", '"user-groups"}', '"user-groups", "status"}'),
             "lumisto-query command status: named in tools/query_options.cc, not in "
             "doc/protocol.md (lumisto-query), doc/man/lumisto-query.1 (COMMANDS)"),
            ("an option the manual page leaves out",
             (query, ".TP\n.B \\-\\-json\nJSON.\n", ""),
             "lumisto-query option --json: named in tools/query_options.cc, doc/protocol.md "
             "(lumisto-query), not in doc/man/lumisto-query.1 (OPTIONS)"),
        ]
        for name, edit, problem in cases:
            with self.subTest(name):
                self.assertEqual(check.check(self.tree(edits=[edit])), [problem])

    def test_a_missing_section_is_named(self):
        root = self.tree(edits=[("doc/man/Lumisto.8", ".SH ENVIRONMENT", ".SH SETTINGS")])
        with self.assertRaisesRegex(check.CheckError, "Lumisto.8 has no section ENVIRONMENT"):
            check.check(root)

    @unittest.skipIf(shutil.which("groff") is None, "groff is not installed")
    def test_groff_warnings_are_faults(self):
        root = self.tree(edits=[("doc/man/Lumisto.8", ".SH FILES", ".XX\n.SH FILES")])
        problems = check.lint(root)
        self.assertEqual(len(problems), 1, problems)
        self.assertRegex(problems[0], r"^doc/man/Lumisto\.8: .*XX")
        self.assertEqual(check.lint(self.tree()), [])


if __name__ == "__main__":
    unittest.main()
