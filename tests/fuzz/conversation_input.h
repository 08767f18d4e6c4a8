#pragma once

// The conversation fuzzer's input, which is also the format of its seed files: a script of what a kernel
// does behind the dump's socket. Every byte string is a script (a missing byte reads as 0), so that the
// fuzzer's mutations stay meaningful:
//
//   setup  clockStep  clockFail  dumps  { flags chunk pad count { index name }* }*  get*
//
// setup 0xff fails the connect and 0xfe the getsockname; otherwise its bit 0 makes the first send of
// every request fail with EINTR. The clock advances by clockStep 64ths of the
// retry budget at each read; with clockFail's top bit set, its read numbered clockFail & 7 fails. dumps
// (of 8) answer the dump requests in turn; requests past them get the last one again, unflagged and
// unpadded. A dump's flags: bits 0-1 where NLM_F_DUMP_INTR is (none, every message, DONE only, the first
// record only), bit 2 DONE in a datagram of its own, bits 3-5 a fault (kDumpFault), bit 6 a record of
// another sequence number among its records, bit 7 one of another port id; chunk % 8 + 1 records go in
// each datagram; pad puts a message of (pad & 0x7f) * (pad & 0x80 ? 2200 : 300) bytes in the first, for
// datagrams longer than the buffer; count % 32 records follow. A record's index byte gives the interface
// index (b & 0x3f) + 1, times 256 when b & 0x40 (one hash bucket's links), and b & 0x80 sends it under
// another port id; its name byte, its name and address. Each get byte is what the kernel does with the
// next request for one link (kGet): its low four bits the reply, and with bit 7, a message before the
// reply in its datagram, chosen by bits 5-6 (kGetNoise).

#include <cstdint>
#include <span>
#include <vector>

namespace wirepeek::fuzz {

enum DumpFault : std::uint8_t {
  kNoFault = 0,  // 0 to 2
  kEintrFirst = 3,
  kForgedFirst = 4,  // a datagram from a socket other than the kernel
  kCutShort = 5,     // the last datagram ends inside a message
  kSendFails = 6,
  kReadFails = 7,  // ENOBUFS in place of the first datagram
};

// A get byte % 16.
enum GetKind : std::uint8_t {
  kRecord = 0,  // 0 to 3, named after byte >> 4
  kGone = 4,
  kOtherError = 5,
  kSilence = 6,
  kOtherIndex = 7,
  kOtherSeq = 8,
  kForgedReply = 9,  // from a socket other than the kernel
  kOtherPort = 10,
  kReadEnobufs = 11,  // the read fails in place of the reply
  kReadEintr = 12,    // and then the reply
  kLongRecord = 13,   // longer than any buffer
  kGetSendFails = 14,
  kReadEio = 15,
};

// (A get byte >> 5) & 3, with bit 7: what comes before the reply in its datagram.
enum GetNoise : std::uint8_t {
  kShortErrorBefore = 0,  // an error too short for its code, for the request before
  kForeignError = 1,      // ENODEV for this request, from another port id
  kShortRecord = 2,       // a record of this request too short for its ifinfomsg
  kNextGone = 3,          // ENODEV for the next request
};

struct ScriptRecord {
  std::uint8_t index = 1;
  std::uint8_t name = 0;
};

struct ScriptDump {
  std::uint8_t flags = 0;
  std::uint8_t chunk = 7;
  std::uint8_t pad = 0;
  std::vector<ScriptRecord> records;
};

struct Script {
  std::uint8_t setup = 0;
  std::uint8_t clockStep = 1;
  std::uint8_t clockFail = 0;
  std::vector<ScriptDump> dumps;
  std::vector<std::uint8_t> gets;
};

inline std::uint32_t scriptIndex(std::uint8_t b) {
  const std::uint32_t index = (b & 0x3fU) + 1;
  return (b & 0x40U) != 0 ? index * 256 : index;
}

inline Script readScript(std::span<const std::uint8_t> input) {
  std::size_t at = 0;
  auto u8 = [&] { return at < input.size() ? input[at++] : std::uint8_t{0}; };
  Script s;
  s.setup = u8();
  s.clockStep = u8();
  s.clockFail = u8();
  s.dumps.resize(u8() % 8U);
  for (ScriptDump& d : s.dumps) {
    d.flags = u8();
    d.chunk = u8();
    d.pad = u8();
    d.records.resize(u8() % 32U);
    for (ScriptRecord& r : d.records) {
      r.index = u8();
      r.name = u8();
    }
  }
  if (at < input.size()) s.gets.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
  return s;
}

inline std::vector<std::uint8_t> writeScript(const Script& s) {
  std::vector<std::uint8_t> out{s.setup, s.clockStep, s.clockFail, static_cast<std::uint8_t>(s.dumps.size())};
  for (const ScriptDump& d : s.dumps) {
    out.insert(out.end(), {d.flags, d.chunk, d.pad, static_cast<std::uint8_t>(d.records.size())});
    for (const ScriptRecord& r : d.records) out.insert(out.end(), {r.index, r.name});
  }
  out.insert(out.end(), s.gets.begin(), s.gets.end());
  return out;
}

}  // namespace wirepeek::fuzz
