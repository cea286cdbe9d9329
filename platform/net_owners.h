// Owners of what the network management and security policy calls hand
// back: a block of records (freed with NetApiBufferFree or LsaFreeMemory)
// and an open policy (closed with LsaClose). Each gives its resource back
// when it goes out of scope, on every path.
//
//   NetBuffer<platform::SessionInfo502> records(net);
//   net.NetSessionEnum(..., records.Out(), ...);
//   for (uint32_t i = 0; i < read && records; ++i) use(records[i]);
#pragma once

#include <cstddef>

#include "platform/netapi.h"

namespace lumisto::platform {

// One block of records of a network management call. `Record` is the
// level's record type (void for calls that return an untyped block).
template <typename Record>
class NetBuffer {
 public:
  explicit NetBuffer(NetApi& net) : net_(net) {}
  ~NetBuffer() { Reset(); }
  NetBuffer(const NetBuffer&) = delete;
  NetBuffer& operator=(const NetBuffer&) = delete;

  // Where a call stores its block; any block held before is freed first.
  Record** Out() {
    Reset();
    return &records_;
  }
  Record* get() const { return records_; }
  explicit operator bool() const { return records_ != nullptr; }
  template <typename R = Record>
  R& operator[](size_t i) const {
    return records_[i];
  }
  void Reset() {
    if (records_ != nullptr) net_.NetApiBufferFree(records_);
    records_ = nullptr;
  }

 private:
  NetApi& net_;
  Record* records_ = nullptr;
};

// One block of records of a security policy call.
template <typename Record>
class LsaBuffer {
 public:
  explicit LsaBuffer(NetApi& net) : net_(net) {}
  ~LsaBuffer() { Reset(); }
  LsaBuffer(const LsaBuffer&) = delete;
  LsaBuffer& operator=(const LsaBuffer&) = delete;

  Record** Out() {
    Reset();
    return &records_;
  }
  Record* get() const { return records_; }
  void Reset() {
    if (records_ != nullptr) net_.LsaFreeMemory(records_);
    records_ = nullptr;
  }

 private:
  NetApi& net_;
  Record* records_ = nullptr;
};

// An open security policy; 0 is none.
class PolicyHandle {
 public:
  PolicyHandle(NetApi& net, LsaHandle handle) : net_(net), handle_(handle) {}
  ~PolicyHandle() {
    if (handle_ != 0) net_.LsaClose(handle_);
  }
  PolicyHandle(const PolicyHandle&) = delete;
  PolicyHandle& operator=(const PolicyHandle&) = delete;

  LsaHandle get() const { return handle_; }

 private:
  NetApi& net_;
  const LsaHandle handle_;
};

}  // namespace lumisto::platform
