#include "server/dc_server_thread.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace lumisto {

namespace {

uint32_t ReadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

int32_t WriteFailure(CDCProtocol& protocol, CBlockingSocket& connection) {
  return protocol.Write(connection, MSG_FAILURE, nullptr, 0);
}

// Sends the answer of a call that produced a block (in the code page when
// there is one), or the failure reply.
int32_t Reply(CDCProtocol& protocol, CBlockingSocket& connection, uint8_t type, bool ok,
              OwnedBytes& block, size_t length, CodePageReplies* codePage) {
  if (ok && block && codePage != nullptr) ok = codePage->Encode(type, &block, &length);
  if (!ok || !block || length > UINT32_MAX) return WriteFailure(protocol, connection);
  return protocol.Write(connection, type, block.get(), static_cast<uint32_t>(length));
}

}  // namespace

void ServeRequests(CBlockingSocket& connection, CDCProtocol& protocol,
                   const RequestHandlers& handlers, EventSink& events) {
  CReceiveStream stream(connection);
  CodePageReplies* codePage = handlers.codePage.get();
  for (;;) {
    uint8_t type = MSG_FAILURE;
    OwnedBytes request;
    uint32_t requestLength = 0;
    bool lineTooLong = false;
    if (protocol.Read(stream, &type, &request, &requestLength, &lineTooLong) < 1) break;

    OwnedBytes answer;
    size_t answerLength = 0;
    int32_t written;
    switch (type) {
      case MSG_USERS:
      case MSG_GROUPS: {
        bool ok = false;
        if (handlers.directory != nullptr && !lineTooLong) {
          ok = type == MSG_USERS ? handlers.directory->GetUsers(&answer, &answerLength)
                                 : handlers.directory->GetGroups(&answer, &answerLength);
        }
        written = Reply(protocol, connection, type, ok, answer, answerLength, codePage);
        break;
      }
      case MSG_PING:
        written = WriteFailure(protocol, connection);
        break;
      case MSG_USER_GROUPS: {
        bool ok = false;
        if (request && handlers.directory != nullptr && !lineTooLong) {
          const char* account = reinterpret_cast<const char*>(request.get());
          std::string decoded;
          if (codePage != nullptr) {
            decoded = codePage->Decode(account);
            account = decoded.c_str();
          }
          ok = handlers.directory->GetUserGroups(account, &answer, &answerLength);
        }
        written = Reply(protocol, connection, type, ok, answer, answerLength, codePage);
        break;
      }
      case MSG_LOGONS_SINCE: {
        SharedBytes logons;
        bool ok = request && requestLength >= 4 && handlers.logonsSince &&
                  handlers.logonsSince(ReadLittleEndian32(request.get()), &logons) &&
                  logons.data != nullptr;
        if (ok && codePage != nullptr) {
          // The code page is written into a block of this connection's own:
          // the cache's reply may be shared with other requests.
          answer.reset(static_cast<uint8_t*>(std::malloc(logons.length)));
          ok = answer != nullptr;
          if (ok) std::memcpy(answer.get(), logons.data.get(), logons.length);
          written = Reply(protocol, connection, type, ok, answer, logons.length, codePage);
          break;
        }
        written = ok && logons.length <= UINT32_MAX
                      ? protocol.Write(connection, type, logons.data.get(),
                                       static_cast<uint32_t>(logons.length))
                      : WriteFailure(protocol, connection);
        break;
      }
      default:
        events.LogEvent(kEventWarning, "DCServerThreadProc communication unknown");
        written = 0;
        break;
    }
    if (written < 1) break;
  }
}

void DCServerThreadProc(CBlockingSocket& connection, CDCProtocol& protocol,
                        const RequestHandlers& handlers, EventSink& events) {
  ServeRequests(connection, protocol, handlers, events);
  try {
    connection.Close();
  } catch (const CBlockingSocketException&) {
    // The descriptor is gone whatever close said; the worker must not keep it.
    connection.Attach(0);
  }
}

bool CDCServerThread::Start() {
  if (threads_.Start([this] { WorkLoop(); })) return true;
  events_.LogEvent(kEventError, "Unable to continue manager.");
  return false;
}

void CDCServerThread::Run() { ServeRequests(connection_, protocol_, handlers_, events_); }

void CDCServerThread::WorkLoop() {
  while (WaitForConnection(stopping_)) {
    Run();
    EndConnection();
  }
}

}  // namespace lumisto
