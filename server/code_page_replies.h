// Replies in the system's code page, for a requesting server that reads its
// texts in that rather than in UTF-8 (the registry value WireEncoding ansi;
// platform/text_conversion.h says what the code page is on each system).
//
// Texts are UTF-8 inside the agent, and replies go out in UTF-8 unless
// WireEncoding says otherwise. With the code page, each name of a reply is
// converted as the reply is sent, and the account of a type 5 request is
// read in the code page. A name the code page cannot hold has no faithful
// form there, and a stand-in character would make it another user's name:
// it is left out of the reply, counted, and reported at most once a minute
// (kPeriodSeconds), with the count since the last report and one of them:
//
//   "WireEncoding ansi: N names the code page cannot hold were left out of
//    replies, among them NAME"
//
// The names of a reply, as the requesting server reads them (tools/replies.h):
//   types 1, 2, 5  a text, NUL-terminated: domain texts joined by "++", each
//                  a domain name and "+name" per entry. An entry the code
//                  page cannot hold is left out with its "+"; a domain whose
//                  name it cannot hold is left out with its entries. A reply
//                  left without any domain is the failure reply.
//   type 6         4 bytes of time, then per logon the account up to its "+"
//                  and the four address bytes: a logon whose account the
//                  code page cannot hold is left out; the time stays, so the
//                  requesting server does not ask for it again and again.
// A reply of any other type, or one that is not laid out so, is sent as it
// is from where its layout ends.
//
// Thread-safe: every connection worker converts its replies through the one
// object; the count and the time of the last report are guarded by mu_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/event_sink.h"
#include "base/mutex.h"
#include "cache/byte_buffer.h"
#include "platform/clock.h"

namespace lumisto {

class CodePageReplies {
 public:
  static constexpr uint32_t kPeriodSeconds = 60;

  // The conversions, the system's own by default (tests hand in a code page
  // of their own): UTF-8 to the code page, false when it cannot hold the
  // text; the code page to UTF-8.
  using ToCodePage = bool (*)(std::string_view utf8, std::string* out);
  using FromCodePage = std::string (*)(std::string_view text);

  // `events` and `clock` must outlive the object.
  CodePageReplies(EventSink& events, platform::Clock& clock);
  CodePageReplies(EventSink& events, platform::Clock& clock, ToCodePage toCodePage,
                  FromCodePage fromCodePage);

  // Turns the body of a reply of `type` (`*body`, `*length` bytes) into the
  // code page, in place. False when nothing of a text reply is left: the
  // caller then sends the failure reply.
  bool Encode(uint8_t type, OwnedBytes* body, size_t* length);

  // A request's text (a type 5 account) in UTF-8.
  std::string Decode(const char* text) const;

 private:
  // Converts the domain texts of a text reply; false when none is left.
  bool EncodeDomainTexts(std::string_view text, std::string* out, uint32_t* leftOut,
                         std::string* example) const;
  void EncodeLogons(std::string_view body, std::string* out, uint32_t* leftOut,
                    std::string* example) const;
  // Counts names left out and reports them when the period allows.
  void CountLeftOut(uint32_t leftOut, const std::string& example);

  EventSink& events_;
  platform::Clock& clock_;
  const ToCodePage toCodePage_;
  const FromCodePage fromCodePage_;

  Mutex mu_;
  uint32_t unreported_ GUARDED_BY(mu_) = 0;
  std::string example_ GUARDED_BY(mu_);
  bool reported_ GUARDED_BY(mu_) = false;
  uint32_t reportedAt_ GUARDED_BY(mu_) = 0;
};

// The value of WireEncoding: "ansi" for the code page, "utf8" (or no value)
// for UTF-8, letter case and surrounding blanks ignored. False for any other
// text (the caller reports it and keeps UTF-8).
bool ParseWireEncoding(const std::string& text, bool* codePage);

}  // namespace lumisto
