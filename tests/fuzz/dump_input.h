#pragma once

// The dump fuzzer's input, which is also the format of its seed files: the dump request's sequence number
// and the socket's port id (4 bytes each), then every datagram the kernel sent, each as a 4-byte length
// followed by its bytes. Numbers are in host byte order, as netlink's own are. A length that runs past the
// input takes what is left of it, so that every input of 8 bytes or more splits into datagrams.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace wirepeek::fuzz {

struct DumpInput {
  std::uint32_t seq = 0;
  std::uint32_t portId = 0;
  std::vector<std::span<const std::uint8_t>> datagrams;
};

inline std::optional<DumpInput> splitDumpInput(std::span<const std::uint8_t> input) {
  auto take32 = [&input](std::uint32_t& value) {
    if (input.size() < sizeof value) return false;
    std::memcpy(&value, input.data(), sizeof value);
    input = input.subspan(sizeof value);
    return true;
  };
  DumpInput out;
  if (!take32(out.seq) || !take32(out.portId)) return std::nullopt;
  std::uint32_t len = 0;
  while (take32(len)) {
    const std::size_t n = std::min<std::size_t>(len, input.size());
    out.datagrams.push_back(input.first(n));
    input = input.subspan(n);
  }
  return out;
}

inline std::vector<std::uint8_t> joinDumpInput(std::uint32_t seq, std::uint32_t portId,
                                               const std::vector<std::vector<std::uint8_t>>& datagrams) {
  std::vector<std::uint8_t> out;
  auto put32 = [&out](std::uint32_t value) {
    const auto at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
  };
  put32(seq);
  put32(portId);
  for (const auto& d : datagrams) {
    put32(static_cast<std::uint32_t>(d.size()));
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

}  // namespace wirepeek::fuzz
