// Sockets for tests: every connection reads from one script of incoming
// events and records what is sent; every call can be made to fail.
//
// The script is a queue: data chunks (a receive takes at most the front
// chunk, and at most maxReceiveChunk bytes of it), silences (the wait before
// a receive times out) and receive failures. Once the script is used up the
// peer has closed: receives return 0.
//
// Accepts hand out the queued connections (handle and peer address); when
// none is queued, Accept blocks until one is queued or Shutdown is called,
// and then fails.
#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace lumisto::testing {

class FakeSockets : public platform::Sockets {
 public:
  // --- The incoming script.
  void Incoming(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back({Step::kData, bytes});
  }
  void Incoming(const std::string& bytes) {
    Incoming(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  void IncomingSilence() {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back({Step::kSilence, {}});
  }
  void IncomingReceiveError() {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back({Step::kError, {}});
  }

  // --- Accepts.
  void QueueConnection(platform::SocketHandle handle, uint32_t peerNetworkAddress) {
    std::lock_guard<std::mutex> lock(mu_);
    accepts_.push_back({handle, peerNetworkAddress});
    cv_.notify_all();
  }
  void Shutdown() {
    std::lock_guard<std::mutex> lock(mu_);
    shutdown_ = true;
    hold_ = false;
    cv_.notify_all();
  }
  // While held, every wait for a readable socket blocks (a peer that stays
  // connected and silent) until released or shut down.
  void HoldReceives(bool hold) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = hold;
    cv_.notify_all();
  }
  // How many waits are blocked by HoldReceives now.
  int Held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  // While receives are held: whether the held peers count as gone (closed,
  // but not yet noticed by the receiver, which is still held).
  void SetHeldPeersClosed(bool closed) {
    std::lock_guard<std::mutex> lock(mu_);
    heldPeersClosed_ = closed;
  }
  // Called (without the fake's lock) before each wait for a readable socket
  // returns: lets a test move its clock as the peer's bytes arrive.
  void OnReadableWait(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    onReadableWait_ = std::move(hook);
  }

  // Called (without the fake's lock) after each PeerClosed has made its
  // answer and before it returns it: lets a test change things while the
  // caller looks.
  void OnPeerClosed(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    onPeerClosed_ = std::move(hook);
  }

  // --- What happened.
  std::vector<uint8_t> Sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::vector<int> SendSizes() {
    std::lock_guard<std::mutex> lock(mu_);
    return sendSizes_;
  }
  std::vector<int> ReceiveSizes() {
    std::lock_guard<std::mutex> lock(mu_);
    return receiveSizes_;
  }
  std::vector<int> WaitTimeouts() {
    std::lock_guard<std::mutex> lock(mu_);
    return waitTimeouts_;
  }
  // The sockets waited on to read, in order.
  std::vector<platform::SocketHandle> ReadWaits() {
    std::lock_guard<std::mutex> lock(mu_);
    return readWaits_;
  }
  std::vector<platform::SocketHandle> Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  int Creates() {
    std::lock_guard<std::mutex> lock(mu_);
    return creates_;
  }
  int Binds() {
    std::lock_guard<std::mutex> lock(mu_);
    return binds_;
  }
  platform::SocketAddress LastBound() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastBound_;
  }

  // --- Failures (set before use; the counts count down as calls fail).
  bool failCreate = false;
  int failSetOption = 0;  // this many SetOption calls fail
  int failBind = 0;       // this many Bind calls fail
  bool failListen = false;
  bool failClose = false;
  int zeroSends = 0;  // this many Send calls move nothing
  bool failSend = false;
  bool sendTimesOut = false;
  int maxSendChunk = INT_MAX;
  int maxReceiveChunk = INT_MAX;

  // --- platform::Sockets
  platform::SocketHandle CreateTcp() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++creates_;
    return failCreate ? platform::kInvalidSocket : nextHandle_++;
  }
  bool SetOption(platform::SocketHandle, platform::SocketOption, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (failSetOption > 0) return failSetOption--, false;
    return true;
  }
  bool Bind(platform::SocketHandle, const platform::SocketAddress& address) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++binds_;
    lastBound_ = address;
    if (failBind > 0) return failBind--, false;
    return true;
  }
  bool Listen(platform::SocketHandle, int backlog) override {
    std::lock_guard<std::mutex> lock(mu_);
    lastBacklog = backlog;
    return !failListen;
  }
  platform::SocketHandle Accept(platform::SocketHandle, platform::SocketAddress* peer) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return shutdown_ || !accepts_.empty(); });
    if (accepts_.empty()) return platform::kInvalidSocket;
    auto next = accepts_.front();
    accepts_.pop_front();
    if (peer != nullptr) {
      *peer = platform::SocketAddress{};
      peer->address = next.peer;
    }
    return next.handle;
  }
  bool Connect(platform::SocketHandle, const platform::SocketAddress&) override { return true; }
  bool Close(platform::SocketHandle s) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (failClose) return false;
    closed_.push_back(s);
    return true;
  }
  bool LocalAddress(platform::SocketHandle, platform::SocketAddress* address) override {
    std::lock_guard<std::mutex> lock(mu_);
    *address = lastBound_;
    return true;
  }
  int Wait(platform::SocketHandle s, platform::WaitFor what, int timeoutSeconds) override {
    std::unique_lock<std::mutex> lock(mu_);
    waitTimeouts_.push_back(timeoutSeconds);
    if (what == platform::WaitFor::kWritable) return sendTimesOut ? 0 : 1;
    readWaits_.push_back(s);
    if (hold_) {
      ++held_;
      cv_.wait(lock, [&] { return !hold_; });
      --held_;
    }
    std::function<void()> hook = onReadableWait_;
    int result = 1;
    if (!script_.empty() && script_.front().kind == Step::kSilence) {
      script_.pop_front();
      result = 0;
    }
    lock.unlock();
    if (hook) hook();
    return result;
  }
  int Send(platform::SocketHandle, const void* buffer, int length) override {
    std::lock_guard<std::mutex> lock(mu_);
    sendSizes_.push_back(length);
    if (failSend) return -1;
    if (zeroSends > 0) return zeroSends--, 0;
    int n = length < maxSendChunk ? length : maxSendChunk;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    sent_.insert(sent_.end(), bytes, bytes + n);
    return n;
  }
  int Receive(platform::SocketHandle, void* buffer, int length) override {
    std::lock_guard<std::mutex> lock(mu_);
    receiveSizes_.push_back(length);
    if (script_.empty()) return 0;
    Step& front = script_.front();
    if (front.kind == Step::kError) {
      script_.pop_front();
      return -1;
    }
    size_t n = front.bytes.size() - front.used;
    if (n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
    if (n > static_cast<size_t>(maxReceiveChunk)) n = static_cast<size_t>(maxReceiveChunk);
    if (n > 0) std::memcpy(buffer, front.bytes.data() + front.used, n);
    front.used += n;
    if (front.used == front.bytes.size()) script_.pop_front();
    return static_cast<int>(n);
  }

  bool PeerClosed(platform::SocketHandle) override {
    std::unique_lock<std::mutex> lock(mu_);
    bool closed = hold_ ? heldPeersClosed_ : script_.empty();
    std::function<void()> hook = onPeerClosed_;
    lock.unlock();
    if (hook) hook();
    return closed;
  }

  int lastBacklog = 0;

 private:
  struct Step {
    enum Kind { kData, kSilence, kError } kind;
    std::vector<uint8_t> bytes;
    size_t used = 0;
  };
  struct Pending {
    platform::SocketHandle handle;
    uint32_t peer;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Step> script_;
  std::deque<Pending> accepts_;
  bool shutdown_ = false;
  bool hold_ = false;
  bool heldPeersClosed_ = false;
  int held_ = 0;
  std::function<void()> onReadableWait_;
  std::function<void()> onPeerClosed_;
  std::vector<uint8_t> sent_;
  std::vector<int> sendSizes_;
  std::vector<int> receiveSizes_;
  std::vector<int> waitTimeouts_;
  std::vector<platform::SocketHandle> readWaits_;
  std::vector<platform::SocketHandle> closed_;
  platform::SocketHandle nextHandle_ = 3;
  int creates_ = 0;
  int binds_ = 0;
  platform::SocketAddress lastBound_;
};

}  // namespace lumisto::testing
