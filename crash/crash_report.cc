/*
 * Writes one crash report for a fault. The report is appended to a report file, or to standard
 * error when that file cannot be opened. The constructor opens the stream and picks the first
 * symbolizing library that starts. WriteReport then writes the heading, the exception parameters,
 * the fault address with its module location, an optional minidump, the registers and a call
 * stack. All text is built in fixed-size TextBuffers and sent through the two Write overloads into
 * stream_. The stack comes from the library's walker when one started; otherwise it comes from
 * following saved frame pointers through process memory.
 */
#include "crash/crash_report.h"

#include <cstring>
#include <initializer_list>

#include "crash/exception_names.h"
#include "platform/crash_file.h"
#include "platform/path.h"

namespace lumisto::crash {

namespace {

// Every 64-bit value is printed zero-padded to 16 hexadecimal digits.
constexpr int kAddressDigits = 16;
constexpr const char* kReportExtension = "elog";
constexpr const char* kMinidumpExtension = "dmp";
constexpr size_t kSymbolNameSize = 512;

}  // namespace

// Example with '/' as separator: programPath "/opt/a/agent.bin.x", installDir "/var/lib" and
// extension "elog" give "/var/lib/agent.elog". Without installDir they give "/opt/a/agent.elog".
bool CCrashReport::BuildFileName(const char* installDir, const char* programPath,
                                 const char* extension, char* out, size_t size) {
  // Returns before touching `out`, because FixedText needs at least one byte for the terminator.
  if (size == 0) return false;
  out[0] = '\0';
  if (programPath == nullptr) programPath = "";
  const char* slash = strrchr(programPath, platform::kPathSeparator);
  const char* base = slash != nullptr ? slash + 1 : programPath;
  // The first dot is used, not the last, so "agent.bin.x" has the stem "agent".
  const char* dot = strchr(base, '.');
  size_t stemLength = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);

  FixedText name(out, size);
  if (installDir != nullptr) {
    const char separator[2] = {platform::kPathSeparator, '\0'};
    name.Text(installDir).Text(separator).Text(base, stemLength);
  } else {
    // base - programPath counts the directory and its trailing separator, so the name keeps the
    // program's folder.
    name.Text(programPath, static_cast<size_t>(base - programPath) + stemLength);
  }
  name.Text(".").Text(extension);
  // The text was cut when it fills the buffer to the last byte.
  if (name.size() + 1 >= size) {
    // Cleared so that a caller never sees a partial name.
    out[0] = '\0';
    return false;
  }
  return true;
}

// stream_ starts as standard error with ownsStream_ false, so the destructor closes only a file
// this object opened.
CCrashReport::CCrashReport(const CrashReportSetup& setup)
    : setup_(setup), library_(nullptr), stream_(platform::StandardErrorFile()), ownsStream_(false) {
  char fileName[platform::kMaxPathSize];
  if (BuildFileName(setup.installDir, setup.programPath, kReportExtension, fileName,
                    sizeof(fileName))) {
    platform::FileHandle file = platform::OpenFileForAppend(fileName);
    if (file != platform::kInvalidFile) {
      stream_ = file;
      ownsStream_ = true;
    }
  }
  // The loop stops at the first library that starts; later candidates are never started.
  for (size_t i = 0; i < setup.libraryCount && library_ == nullptr; ++i) {
    const LibraryCandidate& candidate = setup.libraries[i];
    if (candidate.library == nullptr) continue;
    // A library missing procedures is named in the report. Any other load state except kLoaded is
    // skipped silently.
    if (candidate.load == platform::LibraryLoad::kMissingProcedures) {
      Write("Error: ");
      Write(candidate.library->FileName());
      Write(" doesn't have all the procedures\n");
      continue;
    }
    if (candidate.load != platform::LibraryLoad::kLoaded) continue;
    int error = 0;
    // On failure, Start's error code is written in decimal and the next candidate is tried.
    if (candidate.library->Start(&error)) {
      library_ = candidate.library;
    } else {
      TextBuffer<64> line;
      line.Text("Error ").Dec(error).Text(" initializing debug library\n");
      Write(line);
    }
  }
}

CCrashReport::~CCrashReport() {
  if (ownsStream_) platform::CloseFile(stream_);
  if (library_ != nullptr) library_->Stop();
}

void CCrashReport::Write(const FixedText& text) {
  platform::WriteFully(stream_, text.c_str(), text.size());
}

void CCrashReport::Write(const char* text) { platform::WriteFully(stream_, text, strlen(text)); }

void CCrashReport::WriteReport(const platform::FaultRecord& fault) {
  const platform::FaultRecord& record = fault;
  {
    TextBuffer<platform::kMaxPathSize + 128> line;
    line.Text("Unhandled ")
        .Text(NameException(record.code, kUnknownInReport))
        .Text(" exception (0x")
        .Hex(record.code, 8)
        .Text(") in thread 0x")
        .Hex(fault.threadId, 8)
        .Text(" of ")
        .Text(setup_.programPath)
        .Text("\n");
    Write(line);
  }
  if (record.parameterCount > 0) {
    TextBuffer<512> parameters;
    parameters.Text("Exception parameters:");
    for (int i = 0; i < record.parameterCount; ++i)
      parameters.Text(" 0x").Hex(record.parameters[i], kAddressDigits);
    Write(parameters);
    Write("\n");
  }
  {
    TextBuffer<64> line;
    line.Text("Fault address: 0x").Hex(record.address, kAddressDigits);
    Write(line);
    // The location goes on the same line as the address; the newline follows it.
    WriteLocation(record.address);
    Write("\n");
  }
  // A minidump needs a started library that has a writer.
  if (library_ != nullptr && library_->HasMinidumpWriter()) WriteMinidump(fault);
  Write("\n");
  Write("Registers:\n");
  WriteRegisters(fault.registers);
  // The library's walker is preferred; the frame-pointer walk is the fallback.
  if (library_ != nullptr) {
    WriteLibraryStack(fault);
  } else {
    WriteDirectStack(fault);
  }
  Write("End of the exception report\n");
  Write("\n");
}

// " %02X:%08lX <module>" when the address lies in a module's segment.
void CCrashReport::WriteLocation(uint64_t address) {
  platform::ModuleLocation location;
  // With no memory reader, or an address outside every module, nothing is appended.
  if (setup_.memory == nullptr || !setup_.memory->LocateAddress(address, &location)) return;
  TextBuffer<64> line;
  line.Text(" ").Hex(location.section, 2).Text(":").Hex(location.offset, 8).Text(" ");
  Write(line);
  Write(location.path);
}

// The minidump, "<stem>.dmp" beside the report, replaced at every crash. A
// file the library could not write whole is deleted.
void CCrashReport::WriteMinidump(const platform::FaultRecord& fault) {
  char fileName[platform::kMaxPathSize];
  platform::FileHandle file = platform::kInvalidFile;
  if (BuildFileName(setup_.installDir, setup_.programPath, kMinidumpExtension, fileName,
                    sizeof(fileName))) {
    file = platform::CreateFileForWriting(fileName);
  }
  // When the name does not fit, BuildFileName has already emptied fileName, so the error line
  // names an empty file.
  if (file == platform::kInvalidFile) {
    Write("Error creatting minidump file ");
    Write(fileName);
    Write("\n");
    return;
  }
  if (library_->WriteMinidump(file, fault)) {
    Write("Minidump written to ");
    Write(fileName);
    Write("\n");
    platform::CloseFile(file);
  } else {
    Write("Error writting minidump to ");
    Write(fileName);
    Write("\n");
    platform::CloseFile(file);
    // The file is removed so that no partial minidump is left behind.
    platform::RemoveFile(fileName);
  }
}

void CCrashReport::WriteRegisters(const platform::CpuRegisters& r) {
  struct Named {
    const char* label;
    uint64_t value;
  };
  // Example: a line of five registers takes 5 × (4 + 16) characters, 4 spaces and a newline, 105
  // in all. That fits the 160 bytes.
  auto line = [this](std::initializer_list<Named> registers) {
    TextBuffer<160> text;
    bool first = true;
    for (const Named& n : registers) {
      if (!first) text.Text(" ");
      text.Text(n.label).Hex(n.value, kAddressDigits);
      first = false;
    }
    text.Text("\n");
    Write(text);
  };
  line({{"RAX:", r.rax}, {"RBX:", r.rbx}, {"RCX:", r.rcx}, {"RDX:", r.rdx}, {"FLA:", r.rflags}});
  line({{"RSI:", r.rsi}, {"RDI:", r.rdi}, {"RIP:", r.rip}, {"RSP:", r.rsp}, {"RBP:", r.rbp}});
  TextBuffer<80> segments;
  // Segment selectors are printed as 4 digits, not 16.
  segments.Text("CS:").Hex(r.cs, 4).Text(" SS:").Hex(r.ss, 4).Text(" DS:").Hex(r.ds, 4);
  segments.Text("  ES:").Hex(r.es, 4).Text("  FS:").Hex(r.fs, 4).Text("  GS:").Hex(r.gs, 4);
  segments.Text("\n");
  Write(segments);
  line({{" R8:", r.r8}, {" R9:", r.r9}, {"R10:", r.r10}, {"R11:", r.r11}});
  line({{"R12:", r.r12}, {"R13:", r.r13}, {"R14:", r.r14}, {"R15:", r.r15}});
}

// "\tParameters: 0x%016lx x4": the four words just above a frame's return
// address, where the caller puts the arguments that do not fit registers.
void CCrashReport::WriteParameters(uint64_t address) {
  uint64_t words[4];
  // If the words cannot be read, only the heading is written.
  bool read = setup_.memory != nullptr && setup_.memory->ReadWords(address, words, 4);
  WriteParameterWords(read ? words : nullptr);
}

// "\tParameters:" and the four words, or nothing after it without them.
void CCrashReport::WriteParameterWords(const uint64_t* words) {
  TextBuffer<128> line;
  line.Text("\tParameters:");
  for (int i = 0; words != nullptr && i < 4; ++i)
    line.Text(" 0x").Hex(words[i], kAddressDigits, false);
  line.Text("\n");
  Write(line);
}

void CCrashReport::WriteLibraryStack(const platform::FaultRecord& fault) {
  Write("\n");
  Write("Call stack (");
  Write(library_->Name());
  Write("):\n");
  Write("Address           Frame             Logical address\n");
  // If the walk cannot begin, only the headings are written.
  if (!library_->BeginWalk(fault.context)) return;
  platform::WalkFrame frame;
  // The loop is bounded both by kMaxStackFrames and by the walker running out of frames.
  for (int n = 0; n < kMaxStackFrames && library_->NextFrame(&frame); ++n) {
    // A zero frame address ends the walk.
    if (frame.frame == 0) break;
    TextBuffer<64> head;
    head.Hex(frame.pc, kAddressDigits).Text("  ").Hex(frame.frame, kAddressDigits);
    Write(head);
    platform::ModuleLocation location;
    bool located = setup_.memory != nullptr && setup_.memory->LocateAddress(frame.pc, &location);
    if (located) {
      char name[kSymbolNameSize];
      uint64_t displacement = 0;
      // Example: symbol "Run" with displacement 0x1a0 prints "Run+1A0". Without a symbol, the
      // section is printed with 4 digits.
      if (library_->FrameSymbol(name, sizeof(name), &displacement)) {
        TextBuffer<kSymbolNameSize + 64> text;
        text.Text("  ").Text(name).Text("+").Hex(displacement, 1).Text(" on ");
        Write(text);
      } else {
        TextBuffer<64> text;
        text.Text("  ").Hex(location.section, 4).Text(":").Hex(location.offset, 8).Text(" ");
        Write(text);
      }
      Write(location.path);
    }
    Write("\n");
    // Parameter words come from the walker when it supplies them; otherwise they are read from
    // memory at the frame address.
    if (frame.hasParameters) {
      WriteParameterWords(frame.parameters);
    } else {
      WriteParameters(frame.frame);
    }
  }
}

void CCrashReport::WriteDirectStack(const platform::FaultRecord& fault) {
  Write("\n");
  Write("Call stack (direct):\n");
  Write("Address           Frame             Logical addr  Module\n");
  // The walk starts from the faulting instruction and frame pointer.
  uint64_t pc = fault.registers.rip;
  uint64_t frame = fault.registers.rbp;
  uint64_t previous = 0;
  for (int n = 0; n < kMaxStackFrames; ++n) {
    // A frame holds the caller's frame address and the return address.
    uint64_t words[2];
    // A misaligned frame address ends the walk before any memory is read.
    if (frame % sizeof(uint64_t) != 0) break;
    // Each caller's frame must lie strictly above the last one. Example: previous 0x7000 and frame
    // 0x6ff0 stops the walk, which prevents loops.
    if (n > 0 && frame <= previous) break;
    // The frame must be readable, writable memory; without a memory reader the stack is empty.
    if (setup_.memory == nullptr || !setup_.memory->ReadWritableWords(frame, words, 2)) break;
    TextBuffer<64> head;
    head.Hex(pc, kAddressDigits).Text("  ").Hex(frame, kAddressDigits);
    Write(head);
    platform::ModuleLocation location;
    if (setup_.memory->LocateAddress(pc, &location)) {
      TextBuffer<64> text;
      text.Text("  ").Hex(location.section, 4).Text(":").Hex(location.offset, 8).Text(" ");
      Write(text);
      Write(location.path);
    }
    Write("\n");
    // Parameters start past the saved frame pointer and the return address, 16 bytes above the
    // frame.
    WriteParameters(frame + 2 * sizeof(uint64_t));
    previous = frame;
    // The saved frame pointer becomes the next frame, and the return address becomes the next pc.
    frame = words[0];
    pc = words[1];
  }
}

}  // namespace lumisto::crash
