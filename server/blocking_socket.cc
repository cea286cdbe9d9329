#include "server/blocking_socket.h"

namespace lumisto {

namespace {

constexpr int kListenBacklog = 5;
// SendAll gives up once this many sends in a row moved nothing.
constexpr int kMaxZeroSends = 5;

[[noreturn]] void Throw(const char* message) { throw CBlockingSocketException(message); }

}  // namespace

void CBlockingSocket::Cleanup() {
  if (handle_ != 0) sockets_->Close(handle_);
}

void CBlockingSocket::Create() {
  handle_ = sockets_->CreateTcp();
  if (handle_ == platform::kInvalidSocket) Throw("Unable to create socket.");
  if (!sockets_->SetOption(handle_, platform::SocketOption::kReuseAddress, 1))
    events_->LogEvent(kEventError, "webserver setsockopt error");
  if (!sockets_->SetOption(handle_, platform::SocketOption::kNoDelay, 1))
    events_->LogEvent(kEventError, "webserver setsockopt error");
}

void CBlockingSocket::Bind(const SocketAddress& address) {
  if (!sockets_->Bind(handle_, address)) Throw("Unable to bind address.");
}

void CBlockingSocket::Listen() {
  if (!sockets_->Listen(handle_, kListenBacklog)) Throw("Unable to listen to socket.");
}

void CBlockingSocket::Accept(CBlockingSocket& connection, SocketAddress* peer) {
  connection.handle_ = sockets_->Accept(handle_, peer);
  if (connection.handle_ == platform::kInvalidSocket) Throw("Unable to accept connection.");
}

void CBlockingSocket::Connect(const SocketAddress& address) {
  if (!sockets_->Connect(handle_, address)) Throw("Unable to connect socket.");
}

void CBlockingSocket::Close() {
  if (!sockets_->Close(handle_)) Throw("Unable to close socket.");
  handle_ = 0;
}

int CBlockingSocket::Send(const void* buffer, int length, int timeoutSeconds) {
  if (sockets_->Wait(handle_, platform::WaitFor::kWritable, timeoutSeconds) < 1)
    Throw("Unable to select socket when sending data.");
  int sent = sockets_->Send(handle_, buffer, length);
  if (sent < 0) Throw("Unable to send data through socket.");
  return sent;
}

int CBlockingSocket::SendAll(const void* buffer, int length, int timeoutSeconds) {
  const char* bytes = static_cast<const char*>(buffer);
  int sent = 0;
  int zeroCount = 0;
  do {
    int n = Send(bytes + sent, length - sent, timeoutSeconds);
    if (n == 0 && ++zeroCount > kMaxZeroSends) break;
    sent += n;
  } while (sent < length);
  return sent;
}

int CBlockingSocket::Receive(void* buffer, int length, int timeoutSeconds) {
  if (sockets_->Wait(handle_, platform::WaitFor::kReadable, timeoutSeconds) < 1)
    Throw("Unable to select socket when reading data.");
  int received = sockets_->Receive(handle_, buffer, length);
  if (received < 0) Throw("Unable to receive data through socket.");
  return received;
}

}  // namespace lumisto
