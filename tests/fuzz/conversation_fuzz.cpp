// The whole conversation with the kernel under libFuzzer: dumpLinksOver() against a kernel behind
// NetlinkCalls whose every answer, flag, datagram, error, reply and clock reading comes from the input
// (conversation_input.h says how), and after each run the promises of link_dump.h checked against what
// that kernel said. The datagrams are copied into the command's own buffer as recvmsg() would, so that a
// read past a grown buffer is AddressSanitizer's to see, in the sanitize preset; the other presets replay
// the corpus without sanitizers, where the checks below and a crash fail it.

#include "platform/link_dump.h"
#include "tests/fuzz/conversation_input.h"
#include "tests/netlink_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using wirepeek::Link;
using wirepeek::fuzz::Script;
using wirepeek::fuzz::ScriptDump;
using wirepeek::test::addressAttr;
using wirepeek::test::Bytes;
using wirepeek::test::Datagram;
using wirepeek::test::nameAttr;
namespace fuzz = wirepeek::fuzz;

constexpr std::uint32_t kPort = wirepeek::test::kPort;

void check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "the dump broke a promise of link_dump.h: %s\n", what);
  std::abort();
}

// A record as the kernel sent it.
struct Record {
  std::uint32_t index = 0;
  std::string name;
  Bytes address;
  bool matches(const Link& l) const {
    return l.index == index && l.name == name && std::ranges::equal(l.address.bytes(), address);
  }
};

struct Delivery {
  Bytes bytes;
  std::uint32_t sender = 0;  // the kernel's port id
  int err = 0;               // recvmsg fails with this
  int dump = -1;             // of the dump it belongs to
  int get = -1;              // of the request for one link it settles, when read whole
  int noiseOf = -1;          // of the request whose reply follows the noise in this datagram
  std::uint8_t noise = 0;    // a GetNoise
  std::optional<Record> record;
  bool gone = false;
};

struct DumpLog {
  std::vector<Record> records;  // those of this request's number and port, in order
  bool flagged = false;
  bool whole = true;  // no datagram of it lost
};

struct GetLog {
  std::uint32_t index = 0;
  bool waiting = false;
  std::optional<Record> record;  // read whole while waited for
  bool gone = false;
};

class Kernel {
 public:
  explicit Kernel(Script script) : script_(std::move(script)) {}

  static Kernel* current;

  static int connect(int /*fd*/, const sockaddr* /*addr*/, socklen_t /*len*/) {
    if (current->script_.setup == 0xff) return fail(EPERM);
    current->connected_ = true;
    return 0;
  }

  static int getSockName(int /*fd*/, sockaddr* addr, socklen_t* len) {
    check(current->connected_, "the port id asked for before the connect");
    if (current->script_.setup == 0xfe) return fail(ENOBUFS);
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_pid = kPort;
    std::memcpy(addr, &self, sizeof self);
    *len = sizeof self;
    return 0;
  }

  static int clockGetTime(clockid_t /*clock*/, timespec* now) {
    Kernel& k = *current;
    const std::uint64_t read = k.clockReads_++;
    const bool failing = (k.script_.clockFail & 0x80U) != 0 && read == (k.script_.clockFail & 7U);
    k.lastClock_ = -1;
    if (failing) return fail(EINVAL);
    const std::int64_t t =
        1'000'000'000 + static_cast<std::int64_t>(read) * k.script_.clockStep * (wirepeek::kDumpRetryBudgetNs / 64);
    if (read == 0) k.firstClock_ = t;
    k.lastClock_ = t;
    now->tv_sec = t / 1'000'000'000;
    now->tv_nsec = t % 1'000'000'000;
    return 0;
  }

  static ssize_t sendTo(int /*fd*/, const void* buf, size_t len, int /*flags*/, const sockaddr* /*to*/,
                        socklen_t /*tolen*/) {
    Kernel& k = *current;
    check(k.connected_, "a request before the connect");
    // With the setup's bit 0, every request's first send is interrupted by a signal.
    if ((k.script_.setup & 1U) != 0 && k.script_.setup < 0xfe && !std::exchange(k.interrupted_, true))
      return fail(EINTR);
    k.interrupted_ = false;
    nlmsghdr h{};
    ifinfomsg info{};
    check(len >= NLMSG_LENGTH(sizeof info), "a request shorter than its header");
    std::memcpy(&h, buf, sizeof h);
    std::memcpy(&info, static_cast<const std::uint8_t*>(buf) + NLMSG_HDRLEN, sizeof info);
    check(k.seqs_.insert(h.nlmsg_seq).second, "a sequence number used twice");
    if ((h.nlmsg_flags & NLM_F_DUMP) != 0) return k.dump(h.nlmsg_seq, len);
    return k.get(h.nlmsg_seq, static_cast<std::uint32_t>(info.ifi_index), len);
  }

  static ssize_t recvMsg(int /*fd*/, msghdr* msg, int flags) {
    Kernel& k = *current;
    const bool dontWait = (flags & MSG_DONTWAIT) != 0;
    if (k.queue_.empty()) {
      check(dontWait, "a read that would wait for ever");
      k.readFailed(EAGAIN);
      return fail(EAGAIN);
    }
    Delivery d = std::move(k.queue_.front());
    k.queue_.pop_front();
    if (d.err != 0) {
      k.readFailed(d.err);
      return fail(d.err);
    }
    sockaddr_nl sender{};
    sender.nl_family = AF_NETLINK;
    sender.nl_pid = d.sender;
    std::memcpy(msg->msg_name, &sender, sizeof sender);
    msg->msg_namelen = sizeof sender;
    const std::size_t room = msg->msg_iov[0].iov_len;
    const std::size_t n = std::min(d.bytes.size(), room);
    if (n > 0) std::memcpy(msg->msg_iov[0].iov_base, d.bytes.data(), n);
    const bool whole = n == d.bytes.size();
    msg->msg_flags = whole ? 0 : MSG_TRUNC;
    if (d.sender == 0 && !whole && d.dump >= 0) k.dumps_[static_cast<std::size_t>(d.dump)].whole = false;
    if (d.sender == 0 && whole && k.readsWhole(d) && d.get >= 0) k.settle(static_cast<std::size_t>(d.get), d);
    return static_cast<ssize_t>((flags & MSG_TRUNC) != 0 ? d.bytes.size() : n);
  }

  void checkPromises(const wirepeek::LinkList& list) const;

 private:
  struct Earlier {
    std::map<std::uint32_t, const Record*> recovered;
    bool allAscending = true;
  };
  Earlier earlier(const std::map<std::uint32_t, const Record*>& last) const;

  static int fail(int err) {
    errno = err;
    return -1;
  }

  static Delivery failedRead(int err, int dump = -1) {
    Delivery d;
    d.err = err;
    d.dump = dump;
    return d;
  }
  static Delivery datagram(Bytes bytes, int dump, std::uint32_t sender = 0) {
    Delivery d;
    d.bytes = std::move(bytes);
    d.dump = dump;
    d.sender = sender;
    return d;
  }

  static Record record(std::uint32_t index, std::string name, std::uint8_t tag) {
    return {index, std::move(name), {2, 0, 0, 0, static_cast<std::uint8_t>(index), tag}};
  }
  static void put(Datagram& d, const Record& r, std::uint16_t flags, std::uint32_t seq, std::uint32_t port = kPort) {
    d.indexedLink(static_cast<std::int32_t>(r.index), ARPHRD_ETHER, {nameAttr(r.name), addressAttr(r.address)}, flags,
                  seq, port);
  }

  // A dump request once a whole answer came: only after a flagged one, within both bounds.
  void checkAskedAgain() const {
    if (dumps_.empty() || !dumps_.back().whole) return;
    check(dumps_.back().flagged, "a clean answer asked for again");
    const auto whole = std::ranges::count_if(dumps_, [](const DumpLog& d) { return d.whole; });
    check(static_cast<std::uint64_t>(whole) < wirepeek::kMaxDumpRequests, "more whole answers than the bound");
    check(firstClock_ >= 0 && lastClock_ >= firstClock_ && lastClock_ - firstClock_ < wirepeek::kDumpRetryBudgetNs,
          "a dump requested after the budget, or with no clock");
  }

  // The script's dump for the nth request; past them, the last one's records, unflagged and unpadded.
  ScriptDump scriptFor(std::size_t n) const {
    if (n < script_.dumps.size()) return script_.dumps[n];
    ScriptDump d;
    if (script_.dumps.empty()) return d;
    d.records = script_.dumps.back().records;
    d.chunk = script_.dumps.back().chunk;
    return d;
  }

  // The script's records, chunk % 8 + 1 to a datagram, each with the flags flagsFor gives.
  template <typename Flags>
  static void putRecords(const ScriptDump& d, std::uint32_t seq, DumpLog& log, std::vector<Datagram>& datagrams,
                         const Flags& flagsFor) {
    const std::size_t chunk = d.chunk % 8U + 1;
    std::size_t inDatagram = 0;
    for (const fuzz::ScriptRecord& r : d.records) {
      if (inDatagram == chunk) {
        datagrams.emplace_back();
        inDatagram = 0;
      }
      ++inDatagram;
      const bool foreign = (r.index & 0x80U) != 0;
      const Record rec = record(fuzz::scriptIndex(r.index), std::string("n").append(std::to_string(r.name)), r.name);
      const bool first = !foreign && log.records.empty();
      if (first && (d.flags & 3U) == 3) log.flagged = true;
      put(datagrams.back(), rec, flagsFor(false, first), seq, foreign ? kPort + 1 : kPort);
      if (!foreign) log.records.push_back(rec);
    }
  }

  // The datagrams of a dump's answer; logs the records of the request's number and port.
  static std::vector<Datagram> answer(const ScriptDump& d, std::uint32_t seq, DumpLog& log) {
    const unsigned intr = d.flags & 3U;
    const auto flagsFor = [intr](bool done, bool firstRecord) {
      const bool flagged = intr == 1 || (intr == 2 && done) || (intr == 3 && firstRecord);
      return static_cast<std::uint16_t>(NLM_F_MULTI | (flagged ? NLM_F_DUMP_INTR : 0));
    };
    log.flagged = intr == 1 || intr == 2;
    std::vector<Datagram> datagrams(1);
    if ((d.flags & 0x40U) != 0) put(datagrams.back(), record(1, "other-seq", 0), NLM_F_MULTI, seq + 1000);
    if ((d.flags & 0x80U) != 0) put(datagrams.back(), record(2, "other-port", 0), NLM_F_MULTI, seq, kPort + 1);
    if (d.pad != 0) {
      const std::size_t bytes = std::size_t{d.pad & 0x7fU} * ((d.pad & 0x80U) != 0 ? 2200 : 300);
      datagrams.back().message(NLMSG_NOOP, Bytes(bytes, 0xee), NLM_F_MULTI, seq);
    }
    putRecords(d, seq, log, datagrams, flagsFor);
    if ((d.flags & 4U) != 0) datagrams.emplace_back();
    datagrams.back().done(0, seq);
    if (flagsFor(true, false) != NLM_F_MULTI) {
      // DONE is the last message: flag it in place.
      std::uint8_t* done =
          datagrams.back().bytes().data() + datagrams.back().bytes().size() - NLMSG_LENGTH(sizeof(int));
      nlmsghdr h{};
      std::memcpy(&h, done, sizeof h);
      h.nlmsg_flags = flagsFor(true, false);
      std::memcpy(done, &h, sizeof h);
    }
    return datagrams;
  }

  ssize_t dump(std::uint32_t seq, std::size_t len) {
    check(gets_.empty(), "a dump after a request for one link");
    check(std::ranges::none_of(queue_, [](const Delivery& d) { return d.dump >= 0; }),
          "a dump requested while the last one's datagrams wait");
    checkAskedAgain();
    const std::size_t n = dumps_.size();
    const ScriptDump d = scriptFor(n);
    const unsigned fault = (d.flags >> 3) & 7U;
    if (fault == fuzz::kSendFails) return fail(EPERM);
    dumps_.emplace_back();
    DumpLog& log = dumps_.back();
    const auto at = static_cast<int>(n);
    if (fault == fuzz::kEintrFirst) queue_.push_back(failedRead(EINTR, at));
    if (fault == fuzz::kReadFails) queue_.push_back(failedRead(ENOBUFS, at));
    if (fault == fuzz::kForgedFirst) {
      Datagram forged;
      put(forged, record(3, "forged", 0), NLM_F_MULTI, seq);
      forged.done(0, seq);
      queue_.push_back(datagram(std::move(forged.bytes()), at, 77));
    }
    std::vector<Datagram> datagrams = answer(d, seq, log);
    if (fault == fuzz::kCutShort) datagrams.back().bytes().resize(datagrams.back().bytes().size() - 3);
    for (Datagram& g : datagrams) queue_.push_back(datagram(std::move(g.bytes()), at));
    return static_cast<ssize_t>(len);
  }

  ssize_t get(std::uint32_t seq, std::uint32_t index, std::size_t len) {
    check(std::ranges::none_of(gets_, [index](const GetLog& g) { return g.index == index; }),
          "a link asked for alone twice");
    const auto waiting = std::ranges::count_if(gets_, [](const GetLog& g) { return g.waiting; });
    check(static_cast<std::size_t>(waiting) < wirepeek::kMaxLinkGetsInFlight, "more requests in flight than the bound");
    const std::size_t k = gets_.size();
    const std::uint8_t b = k < script_.gets.size() ? script_.gets[k] : 0;
    gets_.push_back({index, true, std::nullopt, false});
    const unsigned kind = b % 16U;
    if (kind == fuzz::kGetSendFails) {
      gets_.back().waiting = false;
      sendFailed_ = true;
      return fail(EPERM);
    }
    // Appended, not "r" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) of a literal + std::string.
    std::string name = "r";
    name.append(std::to_string(b >> 4)).append("-").append(std::to_string(index));
    const Record rec = record(index, name, b);
    const auto at = static_cast<int>(k);
    Datagram d;
    Delivery reply = datagram({}, -1);
    reply.get = at;
    switch (kind) {
      case fuzz::kGone:
        reply.gone = true;
        d.error(-ENODEV, seq);
        break;
      case fuzz::kOtherError:
        d.error(-EPERM, seq);
        break;
      case fuzz::kSilence:
        return static_cast<ssize_t>(len);
      case fuzz::kOtherIndex:
        put(d, record(index + 1000, "other-index", b), 0, seq);
        break;
      case fuzz::kOtherSeq:
        reply.get = -1;
        put(d, rec, 0, seq + 0x10000000);
        break;
      case fuzz::kForgedReply:
        reply.get = -1;
        reply.sender = 99;
        put(d, rec, 0, seq);
        break;
      case fuzz::kOtherPort:
        reply.get = -1;
        put(d, rec, 0, seq, kPort + 1);
        break;
      case fuzz::kReadEnobufs:
        queue_.push_back(failedRead(ENOBUFS));
        return static_cast<ssize_t>(len);
      case fuzz::kReadEio:
        queue_.push_back(failedRead(EIO));
        return static_cast<ssize_t>(len);
      case fuzz::kLongRecord: {
        // Its name first; past any buffer in all.
        const Bytes filler(60000, 0xaa);
        d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER,
                      {nameAttr(rec.name),
                       {IFLA_IFALIAS, filler},
                       {IFLA_IFALIAS, filler},
                       {IFLA_IFALIAS, filler},
                       {IFLA_IFALIAS, filler},
                       {IFLA_IFALIAS, filler}},
                      0, seq);
        break;
      }
      case fuzz::kReadEintr:
        queue_.push_back(failedRead(EINTR));
        [[fallthrough]];
      default:
        reply.record = rec;
        put(d, rec, 0, seq);
        break;
    }
    reply.bytes = std::move(d.bytes());
    if ((b & 0x80U) != 0) {
      reply.noiseOf = at;
      reply.noise = static_cast<std::uint8_t>((b >> 5) & 3U);
      Datagram noise;
      switch (reply.noise) {
        case fuzz::kShortErrorBefore:
          noise.message(NLMSG_ERROR, {1, 2}, 0, seq - 1);
          break;
        case fuzz::kForeignError:
          noise.message(NLMSG_ERROR, Datagram::intPayload(-ENODEV), 0, seq, kPort + 1);
          break;
        case fuzz::kShortRecord:
          noise.message(RTM_NEWLINK, Bytes(8, 0), 0, seq);
          break;
        default:
          noise.error(-ENODEV, seq + 1);
          break;
      }
      reply.bytes.insert(reply.bytes.begin(), noise.bytes().begin(), noise.bytes().end());
    }
    queue_.push_back(std::move(reply));
    return static_cast<ssize_t>(len);
  }

  // Whether a datagram of the kernel's, read whole, keeps its replies: a message too short to read breaks
  // it when its number is one still waited for, from the oldest request waiting to the last sent. Settles
  // as gone the request that an error ahead of the reply names.
  bool readsWhole(const Delivery& d) {
    if (d.noiseOf < 0) return true;
    const auto k = static_cast<std::size_t>(d.noiseOf);
    const auto waitingUpTo = [this](std::size_t end) {
      return std::any_of(gets_.begin(), gets_.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const GetLog& g) { return g.waiting; });
    };
    switch (d.noise) {
      case fuzz::kShortErrorBefore:
        return !waitingUpTo(k);
      case fuzz::kShortRecord:
        return !waitingUpTo(k + 1);
      case fuzz::kNextGone:
        if (k + 1 < gets_.size() && gets_[k + 1].waiting)
          gets_[k + 1] = {gets_[k + 1].index, false, std::nullopt, true};
        return true;
      default:
        return true;
    }
  }

  void settle(std::size_t k, const Delivery& d) {
    GetLog& g = gets_[k];
    if (!g.waiting) return;
    g.waiting = false;
    g.record = d.record;
    g.gone = d.gone;
  }

  // A failed read, once requests for one link are out, gives up every one still waited for; one that is
  // neither EAGAIN nor ENOBUFS stops the requests.
  void readFailed(int err) {
    if (gets_.empty() || err == EINTR) return;
    for (GetLog& g : gets_) g.waiting = false;
    if (err != EAGAIN && err != ENOBUFS) readStopped_ = true;
  }

  Script script_;
  bool connected_ = false;
  bool interrupted_ = false;  // the last send was
  std::set<std::uint32_t> seqs_;
  std::deque<Delivery> queue_;
  std::vector<DumpLog> dumps_;
  std::vector<GetLog> gets_;
  bool sendFailed_ = false;
  bool readStopped_ = false;
  std::uint64_t clockReads_ = 0;
  std::int64_t firstClock_ = -1;
  std::int64_t lastClock_ = -1;
};
Kernel* Kernel::current = nullptr;

// Each index's first record in records.
std::map<std::uint32_t, const Record*> firstOfEach(const std::vector<Record>& records) {
  std::map<std::uint32_t, const Record*> out;
  for (const Record& r : records) out.emplace(r.index, &r);
  return out;
}

bool ascending(const std::vector<std::uint32_t>& indexes) {
  return std::ranges::adjacent_find(indexes, std::greater_equal<>()) == indexes.end();
}

// Of each index that only an earlier whole answer has, the newest such answer's record; and whether every
// whole answer ascends by index.
Kernel::Earlier Kernel::earlier(const std::map<std::uint32_t, const Record*>& last) const {
  Earlier out;
  for (std::size_t n = dumps_.size(); n-- > 0;) {
    if (!dumps_[n].whole) continue;
    for (const auto& [index, r] : firstOfEach(dumps_[n].records)) {
      if (!last.contains(index)) out.recovered.emplace(index, r);
    }
    std::vector<std::uint32_t> indexes;
    std::set<std::uint32_t> seen;
    for (const Record& r : dumps_[n].records) {
      if (seen.insert(r.index).second) indexes.push_back(r.index);
    }
    out.allAscending = out.allAscending && ascending(indexes);
  }
  return out;
}

void Kernel::checkPromises(const wirepeek::LinkList& list) const {
  if (list.err != 0) {
    check(list.links.empty(), "links listed beside an error");
    return;
  }
  check(!dumps_.empty() && dumps_.back().whole, "a list without a whole last answer");
  const auto last = firstOfEach(dumps_.back().records);
  const Earlier e = earlier(last);
  std::map<std::uint32_t, const GetLog*> asked;
  for (const GetLog& g : gets_) {
    check(e.recovered.contains(g.index), "a link asked for alone that no earlier answer alone had");
    asked.emplace(g.index, &g);
  }
  if (!sendFailed_ && !readStopped_) check(asked.size() == e.recovered.size(), "a recovered link not asked for");
  const auto gone = [&asked](std::uint32_t index) {
    const auto got = asked.find(index);
    return got != asked.end() && got->second->gone;
  };

  const bool joined =
      std::ranges::count_if(dumps_, [](const DumpLog& d) { return d.whole; }) > 1 || dumps_.back().flagged;
  std::set<std::uint32_t> listed;
  std::set<std::string> names;
  std::vector<std::uint32_t> order;
  for (const Link& l : list.links) {
    check(listed.insert(l.index).second, "an interface index listed twice");
    // A table that held still has one link of a name; a changing one, the newest record of each.
    check(l.name.empty() || names.insert(l.name).second || !joined, "a name listed twice");
    order.push_back(l.index);
    if (const auto in = last.find(l.index); in != last.end()) {
      check(in->second->matches(l), "a link of the last answer not with its record there");
      continue;
    }
    const auto from = e.recovered.find(l.index);
    check(from != e.recovered.end(), "a link listed that no whole answer had");
    const auto got = asked.find(l.index);
    const bool reply = got != asked.end() && got->second->record;
    check(reply ? got->second->record->matches(l) : from->second->matches(l),
          "a recovered link not with the newest record the kernel gave");
    check(!gone(l.index), "a link listed that the kernel said is gone");
  }
  // A link missing is one whose name a newer record holds, listed in its place.
  const auto named = [&names](const std::string& name) { return !name.empty() && names.contains(name); };
  for (const auto& [index, r] : last)
    check(listed.contains(index) || named(r->name), "a link of the last answer missing");
  for (const auto& [index, r] : e.recovered) {
    const auto got = asked.find(index);
    const std::string& name = got != asked.end() && got->second->record ? got->second->record->name : r->name;
    check(listed.contains(index) || gone(index) || named(name), "a recovered link missing");
  }
  if (e.allAscending) check(ascending(order), "ascending answers gave a list out of order");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Kernel kernel(fuzz::readScript({data, size}));
  Kernel::current = &kernel;
  const wirepeek::LinkList list = wirepeek::dumpLinksOver(
      -1, {Kernel::connect, Kernel::sendTo, Kernel::getSockName, Kernel::recvMsg, Kernel::clockGetTime});
  kernel.checkPromises(list);
  Kernel::current = nullptr;
  return 0;
}
