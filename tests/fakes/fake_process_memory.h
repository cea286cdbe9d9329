// Process memory for crash report tests: modules and stack words are
// whatever the test lays out.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/process_memory.h"

namespace lumisto::testing {

class FakeProcessMemory : public platform::ProcessMemory {
 public:
  // A loadable segment of a module: [start, start + size) is segment
  // `section` of the file `path`.
  void AddSegment(uintptr_t start, uint64_t size, unsigned section, const std::string& path) {
    segments_.push_back({start, size, section, path});
  }
  // A word of memory; stack words are writable, others only readable.
  void SetWord(uintptr_t address, uint64_t value, bool writable = true) {
    words_[address] = {value, writable};
  }

  bool LocateAddress(uintptr_t address, platform::ModuleLocation* out) override {
    for (const Segment& s : segments_) {
      if (address < s.start || address - s.start >= s.size) continue;
      out->section = s.section;
      out->offset = address - s.start;
      std::strncpy(out->path, s.path.c_str(), sizeof(out->path) - 1);
      out->path[sizeof(out->path) - 1] = '\0';
      return true;
    }
    return false;
  }
  bool ReadWritableWords(uintptr_t address, uint64_t* words, size_t count) override {
    return Read(address, words, count, true);
  }
  bool ReadWords(uintptr_t address, uint64_t* words, size_t count) override {
    return Read(address, words, count, false);
  }

 private:
  struct Segment {
    uintptr_t start;
    uint64_t size;
    unsigned section;
    std::string path;
  };
  struct Word {
    uint64_t value;
    bool writable;
  };
  bool Read(uintptr_t address, uint64_t* words, size_t count, bool mustBeWritable) {
    for (size_t i = 0; i < count; ++i) {
      auto it = words_.find(address + i * sizeof(uint64_t));
      if (it == words_.end() || (mustBeWritable && !it->second.writable)) return false;
      words[i] = it->second.value;
    }
    return true;
  }
  std::vector<Segment> segments_;
  std::map<uintptr_t, Word> words_;
};

}  // namespace lumisto::testing
