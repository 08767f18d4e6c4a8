/*
 * Grows a byte vector one netlink message at a time. The link calls turn their attributes into an
 * ifinfomsg payload and, like done() and error(), pass it to message(), the one place that writes
 * the netlink header. Messages land in call order, and each call returns the same object so that
 * calls chain; bytes() then gives the result. Sequence number and port default to shared
 * constants, so messages agree unless a call overrides them.
 */
#pragma once

// Builds rtnetlink datagrams byte by byte, the way the kernel lays them out, so that tests can hand the
// dump parser exactly the bytes they mean.

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace wirepeek::test {

using Bytes = std::vector<std::uint8_t>;

struct Attr {
  std::uint16_t type;
  Bytes value;
};

inline Attr nameAttr(std::string_view name) {
  Bytes value(name.begin(), name.end());
  // The terminating zero counts in the attribute's length: "eth0" makes a 5-byte value.
  value.push_back(0);
  return {IFLA_IFNAME, value};
}

inline Attr addressAttr(Bytes address) {
  return {IFLA_ADDRESS, std::move(address)};
}

inline constexpr std::uint32_t kSeq = 7;
inline constexpr std::uint32_t kPort = 4242;

// Overwrites bytes that must already exist, since it never grows out. Copying with memcpy lets
// offset be unaligned for T.
template <typename T>
void put(Bytes& out, std::size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

inline void padTo4(Bytes& out) {
  // Rounds up to a multiple of four with zero bytes: 9 becomes 12, while 12 stays 12.
  out.resize((out.size() + 3) & ~std::size_t{3});
}

// One datagram of messages, each padded to four bytes as the kernel pads them. Its links get the
// interface indexes firstIndex, firstIndex + 1, ... in order, unless given one.
class Datagram {
 public:
  explicit Datagram(std::int32_t firstIndex = 1) : nextIndex_(firstIndex) {}

  Datagram& message(std::uint16_t type, const Bytes& payload, std::uint16_t flags = NLM_F_MULTI,
                    std::uint32_t seq = kSeq, std::uint32_t port = kPort) {
    const std::size_t start = bytes_.size();
    bytes_.resize(start + sizeof(nlmsghdr));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    nlmsghdr h{};
    // Taken before padTo4, so the length covers header and payload but not the padding: a 5-byte
    // payload gives 21, though the buffer grows by 24.
    h.nlmsg_len = static_cast<std::uint32_t>(bytes_.size() - start);
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = seq;
    h.nlmsg_pid = port;
    put(bytes_, start, h);
    padTo4(bytes_);
    return *this;
  }

  Datagram& link(std::uint16_t arphrdType, std::initializer_list<Attr> attrs, std::uint16_t flags = NLM_F_MULTI,
                 std::uint32_t seq = kSeq, std::uint32_t port = kPort) {
    return indexedLink(nextIndex_++, arphrdType, attrs, flags, seq, port);
  }

  // Leaves nextIndex_ alone, so a later link() can repeat an index given here.
  Datagram& indexedLink(std::int32_t index, std::uint16_t arphrdType, std::initializer_list<Attr> attrs,
                        std::uint16_t flags = NLM_F_MULTI, std::uint32_t seq = kSeq, std::uint32_t port = kPort) {
    return message(RTM_NEWLINK, linkPayload(arphrdType, attrs, index), flags, seq, port);
  }

  Datagram& ether(std::string_view name, Bytes address, std::uint16_t flags = NLM_F_MULTI) {
    return link(ARPHRD_ETHER, {nameAttr(name), addressAttr(std::move(address))}, flags);
  }

  Datagram& done(int error = 0, std::uint32_t seq = kSeq, std::uint32_t port = kPort) {
    return message(NLMSG_DONE, intPayload(error), NLM_F_MULTI, seq, port);
  }

  Datagram& error(int code, std::uint32_t seq = kSeq) {
    Bytes payload = intPayload(code);
    payload.resize(payload.size() + sizeof(nlmsghdr));  // the request's header, echoed
    return message(NLMSG_ERROR, payload, 0, seq);
  }

  static Bytes intPayload(int value) {
    Bytes payload(sizeof value);
    put(payload, 0, value);
    return payload;
  }

  static Bytes linkPayload(std::uint16_t arphrdType, std::initializer_list<Attr> attrs, std::int32_t index = 0) {
    Bytes payload(sizeof(ifinfomsg));
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = arphrdType;
    info.ifi_index = index;
    put(payload, 0, info);
    for (const Attr& a : attrs) {
      const std::size_t start = payload.size();
      payload.resize(start + sizeof(rtattr));
      payload.insert(payload.end(), a.value.begin(), a.value.end());
      rtattr r{};
      // Counts the 4-byte rtattr header but not the padding: a 5-byte value gives 9 and takes up
      // 12.
      r.rta_len = static_cast<std::uint16_t>(payload.size() - start);
      r.rta_type = a.type;
      put(payload, start, r);
      padTo4(payload);
    }
    return payload;
  }

  const Bytes& bytes() const { return bytes_; }
  // Edits here bypass the framing: the next message() starts at whatever size is left, without
  // realigning.
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  std::int32_t nextIndex_;
};

}  // namespace wirepeek::test
