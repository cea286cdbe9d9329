#include "server/code_page_replies.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "platform/text_conversion.h"

namespace lumisto {

namespace {

// The parts of `text` between the separators, as the requesting server
// splits it: from the start, each separator found ends one part.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// `text` as a malloc'd block, as replies are held.
bool Store(const std::string& text, OwnedBytes* body, size_t* length) {
  auto* block = static_cast<uint8_t*>(std::malloc(text.empty() ? 1 : text.size()));
  if (block == nullptr) return false;
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  body->reset(block);
  *length = text.size();
  return true;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

CodePageReplies::CodePageReplies(EventSink& events, platform::Clock& clock)
    : CodePageReplies(events, clock, &platform::Utf8ToCodePage, &platform::CodePageToUtf8) {}

CodePageReplies::CodePageReplies(EventSink& events, platform::Clock& clock, ToCodePage toCodePage,
                                 FromCodePage fromCodePage)
    : events_(events), clock_(clock), toCodePage_(toCodePage), fromCodePage_(fromCodePage) {}

bool CodePageReplies::Encode(uint8_t type, OwnedBytes* body, size_t* length) {
  if (!*body) return false;
  const std::string_view in(reinterpret_cast<const char*>(body->get()), *length);
  std::string out;
  uint32_t leftOut = 0;
  std::string example;
  bool ok = true;
  switch (type) {
    case 1:
    case 2:
    case 5: {
      // The text and its NUL.
      const bool terminated = !in.empty() && in.back() == '\0';
      ok = EncodeDomainTexts(terminated ? in.substr(0, in.size() - 1) : in, &out, &leftOut,
                             &example);
      if (terminated) out.push_back('\0');
      break;
    }
    case 6:
      EncodeLogons(in, &out, &leftOut, &example);
      break;
    default:
      return true;
  }
  if (leftOut > 0) CountLeftOut(leftOut, example);
  return ok && Store(out, body, length);
}

bool CodePageReplies::EncodeDomainTexts(std::string_view text, std::string* out, uint32_t* leftOut,
                                        std::string* example) const {
  bool any = false;
  std::string converted;
  auto fails = [&](std::string_view name) {
    if (toCodePage_(name, &converted)) return false;
    ++*leftOut;
    if (example->empty()) example->assign(name);
    return true;
  };
  for (std::string_view domainText : Split(text, "++")) {
    std::vector<std::string_view> fields = Split(domainText, "+");
    if (fails(fields[0])) continue;
    if (any) out->append("++");
    any = true;
    out->append(converted);
    for (size_t i = 1; i < fields.size(); ++i) {
      if (fails(fields[i])) continue;
      out->push_back('+');
      out->append(converted);
    }
  }
  return any;
}

void CodePageReplies::EncodeLogons(std::string_view body, std::string* out, uint32_t* leftOut,
                                   std::string* example) const {
  constexpr size_t kTime = 4, kAddress = 4;
  if (body.size() < kTime) {
    out->assign(body);
    return;
  }
  out->assign(body.substr(0, kTime));
  size_t i = kTime;
  std::string converted;
  while (i < body.size()) {
    const size_t plus = body.find('+', i);
    if (plus == std::string_view::npos || body.size() - plus - 1 < kAddress) break;
    const std::string_view account = body.substr(i, plus - i);
    if (toCodePage_(account, &converted)) {
      out->append(converted);
      out->append(body.substr(plus, 1 + kAddress));
    } else {
      ++*leftOut;
      if (example->empty()) example->assign(account);
    }
    i = plus + 1 + kAddress;
  }
  // Whatever is not laid out as logons goes as it came.
  out->append(body.substr(i));
}

void CodePageReplies::CountLeftOut(uint32_t leftOut, const std::string& example) {
  const uint32_t now = clock_.Now();
  uint32_t count;
  std::string first;
  {
    MutexLock lock(&mu_);
    unreported_ += leftOut;
    if (example_.empty()) example_ = example;
    if (reported_ && now - reportedAt_ < kPeriodSeconds) return;
    count = unreported_;
    first.swap(example_);
    unreported_ = 0;
    reported_ = true;
    reportedAt_ = now;
  }
  events_.LogEvent(kEventWarning,
                   FormatBounded(kMessageBufferSize,
                                 "WireEncoding ansi: %u names the code page cannot hold were left "
                                 "out of replies, among them %s",
                                 count, first.c_str()));
}

std::string CodePageReplies::Decode(const char* text) const {
  return fromCodePage_(text == nullptr ? std::string_view() : std::string_view(text));
}

bool ParseWireEncoding(const std::string& text, bool* codePage) {
  const std::string value = Lower(Trimmed(text));
  if (value == "ansi") {
    *codePage = true;
    return true;
  }
  if (value.empty() || value == "utf8" || value == "utf-8") {
    *codePage = false;
    return true;
  }
  return false;
}

}  // namespace lumisto
