// The code page here is UTF-8, the agent's own: both conversions copy.
#include "platform/text_conversion.h"

namespace lumisto::platform {

bool Utf8ToCodePage(std::string_view text, std::string* out) {
  out->assign(text);
  return true;
}

std::string CodePageToUtf8(std::string_view text) { return std::string(text); }

}  // namespace lumisto::platform
