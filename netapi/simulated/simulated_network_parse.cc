// Reading the simulated network's JSON description (layout in
// netapi/simulated/simulated_network.h).
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "netapi/simulated/simulated_network.h"

namespace lumisto::netapi {

using namespace platform;

namespace {

using nlohmann::json;

// A member of the wrong type; its text is the reason reported.
struct SchemaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

void RequireObject(const json& value, const std::string& where) {
  if (!value.is_object()) throw SchemaError(where + " must be an object");
}

uint32_t ToStatus(const json& value, const std::string& where) {
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > UINT32_MAX) throw SchemaError(where + " is out of range");
    return static_cast<uint32_t>(v);
  }
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v < INT32_MIN) throw SchemaError(where + " is out of range");
    return static_cast<uint32_t>(static_cast<int32_t>(v));
  }
  throw SchemaError(where + " must be an integer");
}

void ReadStatus(const json& object, const char* key, const std::string& where, uint32_t* out) {
  if (const json* v = Member(object, key)) *out = ToStatus(*v, where + key);
}

// JSON texts are UTF-8, as the interface's are: taken as they are.
std::string ToName(const json& value, const std::string& where) {
  if (!value.is_string()) throw SchemaError(where + " must be a string");
  return value.get<std::string>();
}

std::vector<std::string> ToNames(const json& value, const std::string& where) {
  if (!value.is_array()) throw SchemaError(where + " must be an array of strings");
  std::vector<std::string> names;
  names.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i)
    names.push_back(ToName(value[i], where + "[" + std::to_string(i) + "]"));
  return names;
}

std::map<std::string, std::vector<std::string>> ToNameLists(const json& value,
                                                            const std::string& where) {
  RequireObject(value, where);
  std::map<std::string, std::vector<std::string>> lists;
  for (auto it = value.begin(); it != value.end(); ++it)
    lists[it.key()] = ToNames(it.value(), where + "." + it.key());
  return lists;
}

SimulatedController ToController(const json& value, const std::string& where) {
  RequireObject(value, where);
  SimulatedController c;
  const std::string w = where + ".";
  if (const json* v = Member(value, "name")) c.name = ToName(*v, w + "name");
  if (const json* v = Member(value, "domain")) c.domain = ToName(*v, w + "domain");
  ReadStatus(value, "type", w, &c.type);
  ReadStatus(value, "sessionStatus", w, &c.sessionStatus);
  ReadStatus(value, "usersStatus", w, &c.usersStatus);
  ReadStatus(value, "groupsStatus", w, &c.groupsStatus);
  ReadStatus(value, "userGroupsStatus", w, &c.userGroupsStatus);
  if (const json* v = Member(value, "sessions")) {
    if (!v->is_array()) throw SchemaError(w + "sessions must be an array");
    c.sessions.reserve(v->size());
    for (size_t i = 0; i < v->size(); ++i) {
      const json& s = (*v)[i];
      const std::string ws = w + "sessions[" + std::to_string(i) + "]";
      RequireObject(s, ws);
      SimulatedSession session;
      if (const json* u = Member(s, "user")) session.user = ToName(*u, ws + ".user");
      if (const json* cl = Member(s, "client")) session.client = ToName(*cl, ws + ".client");
      c.sessions.push_back(std::move(session));
    }
  }
  if (const json* v = Member(value, "users")) c.users = ToNames(*v, w + "users");
  if (const json* v = Member(value, "groups")) c.groups = ToNames(*v, w + "groups");
  if (const json* v = Member(value, "memberOf")) c.memberOf = ToNameLists(*v, w + "memberOf");
  return c;
}

void ToNetwork(const json& doc, SimulatedNetwork* n) {
  RequireObject(doc, "the document");
  if (const json* v = Member(doc, "pageSize")) {
    if (!v->is_number_unsigned() || v->get<uint64_t>() > UINT32_MAX)
      throw SchemaError("pageSize must be an integer of 0 or more");
    n->pageSize = v->get<uint32_t>();
  }
  ReadStatus(doc, "openPolicyStatus", "", &n->openPolicyStatus);
  if (const json* t = Member(doc, "trustedDomains")) {
    RequireObject(*t, "trustedDomains");
    ReadStatus(*t, "status", "trustedDomains.", &n->trustedDomainsStatus);
    if (const json* v = Member(*t, "names"))
      n->trustedDomains = ToNames(*v, "trustedDomains.names");
  }
  if (const json* b = Member(doc, "browser")) {
    RequireObject(*b, "browser");
    ReadStatus(*b, "status", "browser.", &n->browserStatus);
    if (const json* v = Member(*b, "domains")) n->browserDomains = ToNames(*v, "browser.domains");
    if (const json* v = Member(*b, "domainsKnownBy"))
      n->domainsKnownBy = ToNameLists(*v, "browser.domainsKnownBy");
    if (const json* v = Member(*b, "statusFor")) {
      RequireObject(*v, "browser.statusFor");
      for (auto it = v->begin(); it != v->end(); ++it)
        n->statusFor[it.key()] = ToStatus(it.value(), "browser.statusFor." + it.key());
    }
  }
  if (const json* v = Member(doc, "controllers")) {
    if (!v->is_array()) throw SchemaError("controllers must be an array");
    n->controllers.reserve(v->size());
    for (size_t i = 0; i < v->size(); ++i)
      n->controllers.push_back(ToController((*v)[i], "controllers[" + std::to_string(i) + "]"));
  }
  n->Index();
}

}  // namespace

void SimulatedNetwork::Index() {
  byName_.clear();
  for (size_t i = 0; i < controllers.size(); ++i) byName_.emplace(controllers[i].name, i);
}

const SimulatedController* SimulatedNetwork::FindController(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &controllers[it->second];
}

bool ParseSimulatedNetwork(const std::string& text, SimulatedNetwork* network, std::string* error) {
  try {
    SimulatedNetwork parsed;
    ToNetwork(json::parse(text), &parsed);
    *network = std::move(parsed);
    return true;
  } catch (const std::exception& e) {  // JSON errors, SchemaError, or memory exhausted
    *error = e.what();
  }
  return false;
}

}  // namespace lumisto::netapi
