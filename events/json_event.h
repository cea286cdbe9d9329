// One reading of a JSON text for both JSON shapes (samba_json.h,
// windows_json.h).
//
// The text is read as a stream of members (nlohmann's SAX parser): no
// document is built, and only the members a shape uses are kept, so a line
// costs its own bytes and a few short copies. Nesting deeper than
// kMaxJsonDepth, bytes after the object, or anything not JSON make the
// line malformed; nothing throws.
//
// Most of a controller's security events are not authentications: an
// object that names none of the event ids read here (4624, 4625, 4768 to
// 4771) and not Samba's "Authorization" cannot be one, and is not parsed.
// It is answered kOtherEvent when it holds a name of the shapes ("type",
// "EventID", "event_id", "EventId"), kOtherShape otherwise; a broken one
// is not counted as malformed. Parsing costs in proportion to the line;
// the look, a small part of that.
#pragma once

#include <string_view>

#include "events/logon_event.h"

namespace lumisto::events {

inline constexpr size_t kMaxJsonDepth = 16;

enum JsonShapes : unsigned {
  kJsonSamba = 1,
  kJsonWindows = 2,
};

// `shapes`: the shapes to read the text as (kJsonSamba | kJsonWindows).
// kOtherShape for a text that is not a JSON object, or an object of none
// of those shapes.
ParseResult ParseJsonEvent(std::string_view text, unsigned shapes, LogonEvent* event);

}  // namespace lumisto::events
