#include "events/syslog_framing.h"

#include <algorithm>
#include <cstring>

namespace lumisto::events {

namespace {

// RFC 6587 bounds nothing; 10 digits hold every length up to 4 GiB.
constexpr size_t kMaxLengthDigits = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SyslogStreamDecoder::SyslogStreamDecoder(size_t maxMessage) : max_(maxMessage) {}

void SyslogStreamDecoder::EndLine(std::string_view line, MessageSink& sink) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  if (line.size() > max_) {
    ++counts_.oversized;
    return;
  }
  ++counts_.messages;
  sink.Message(line);
}

void SyslogStreamDecoder::Feed(std::string_view bytes, MessageSink& sink) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    switch (state_) {
      case State::kStart:
        held_.clear();
        state_ = (*p >= '1' && *p <= '9') ? State::kLength : State::kLine;
        break;

      case State::kLength: {
        while (p < end && IsDigit(*p) && held_.size() < kMaxLengthDigits) held_.push_back(*p++);
        if (p == end) break;
        if (*p == ' ') {
          ++p;
          uint64_t length = 0;
          for (char c : held_) length = length * 10 + static_cast<uint64_t>(c - '0');
          held_.clear();
          remaining_ = length;
          if (length > max_) {
            ++counts_.oversized;
            state_ = State::kSkip;
          } else {
            state_ = State::kCounted;
          }
        } else if (IsDigit(*p)) {
          // Too long a length to skip by: the rest of the line goes.
          ++counts_.malformed;
          held_.clear();
          state_ = State::kSkipLine;
        } else {
          // Not a length field: the digits begin a line.
          state_ = State::kLine;
        }
        break;
      }

      case State::kCounted: {
        size_t available = static_cast<size_t>(end - p);
        if (held_.empty() && available >= remaining_) {
          // The whole message is in this piece: no copy.
          std::string_view message(p, static_cast<size_t>(remaining_));
          p += remaining_;
          state_ = State::kStart;
          ++counts_.messages;
          sink.Message(message);
          break;
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, available));
        held_.append(p, take);
        p += take;
        remaining_ -= take;
        if (remaining_ == 0) {
          state_ = State::kStart;
          ++counts_.messages;
          sink.Message(held_);
          held_.clear();
        }
        break;
      }

      case State::kLine: {
        const char* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = lf != nullptr ? lf : end;
        size_t length = static_cast<size_t>(stop - p);
        // Room for the bound and a CR before the LF.
        if (held_.size() + length > max_ + 1) {
          ++counts_.oversized;
          held_.clear();
          state_ = lf != nullptr ? State::kStart : State::kSkipLine;
          p = lf != nullptr ? lf + 1 : end;
          break;
        }
        if (lf == nullptr) {
          held_.append(p, length);
          p = end;
          break;
        }
        state_ = State::kStart;
        if (held_.empty()) {
          std::string_view line(p, length);
          p = lf + 1;
          EndLine(line, sink);
        } else {
          held_.append(p, length);
          p = lf + 1;
          EndLine(held_, sink);
          held_.clear();
        }
        break;
      }

      case State::kSkip: {
        size_t take =
            static_cast<size_t>(std::min<uint64_t>(remaining_, static_cast<uint64_t>(end - p)));
        p += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::kStart;
        break;
      }

      case State::kSkipLine: {
        const char* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lf == nullptr) {
          p = end;
        } else {
          p = lf + 1;
          state_ = State::kStart;
        }
        break;
      }
    }
  }
}

void SyslogStreamDecoder::Finish() {
  // A line without its LF is dropped too: nothing tells a whole line from
  // one cut short, and a cut line can read as a shorter account name.
  bool begun = state_ == State::kLength || state_ == State::kCounted ||
               (state_ == State::kLine && !held_.empty());
  if (begun) ++counts_.truncated;
  state_ = State::kStart;
  held_.clear();
  held_.shrink_to_fit();
  remaining_ = 0;
}

std::string_view DatagramMessage(std::string_view datagram) {
  while (!datagram.empty() &&
         (datagram.back() == '\n' || datagram.back() == '\r' || datagram.back() == '\0'))
    datagram.remove_suffix(1);
  return datagram;
}

}  // namespace lumisto::events
