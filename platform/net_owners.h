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

// One block of records of a call, given back with `Free` (NetApiBufferFree
// for the network management calls, LsaFreeMemory for the security policy).
// `Record` is the level's record type (void for an untyped block).
template <typename Record, uint32_t (NetApi::*Free)(void*)>
class OwnedBlock {
 public:
  explicit OwnedBlock(NetApi& net) : net_(net) {}
  ~OwnedBlock() { Reset(); }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;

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
    if (records_ != nullptr) (net_.*Free)(records_);
    records_ = nullptr;
  }

 private:
  NetApi& net_;
  Record* records_ = nullptr;
};

template <typename Record>
using NetBuffer = OwnedBlock<Record, &NetApi::NetApiBufferFree>;
template <typename Record>
using LsaBuffer = OwnedBlock<Record, &NetApi::LsaFreeMemory>;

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
