// The link dump from both sides: the parser over datagrams built byte by byte, the duplicate rule's work,
// and the socket conversation against a fake kernel that serves scripted datagrams.
#include "platform/link_dump.h"
#include "bench/colliding_indexes.h"
#include "netlink_bytes.h"
#include "seed_file.h"
#include "tests/fuzz/dump_input.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>

// The dump's buffers are nothrow array news: these refuse the one after this many, while it is not
// negative. The block still comes from the throwing form, so a sanitizer pairs it with its delete[].
namespace {
int arrayNewsBeforeRefusal = -1;
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  if (arrayNewsBeforeRefusal == 0) return nullptr;
  if (arrayNewsBeforeRefusal > 0) --arrayNewsBeforeRefusal;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace wirepeek {
namespace {

using test::addressAttr;
using test::Attr;
using test::Bytes;
using test::Datagram;
using test::kPort;
using test::kSeq;
using test::nameAttr;

Bytes zeros(std::size_t n) {
  return Bytes(n, 0);
}
Bytes ramp(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

// An IFLA_PROP_LIST of count alternative names, each of length bytes (all the same but for their last
// four): as large as rtnetlink makes one, 65476 bytes, with 496 names of 127.
Attr propList(std::size_t count, std::size_t length) {
  Bytes value;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name(length, 'a');
    const std::string number = std::to_string(10000 + i);
    name.replace(length - 4, 4, number.substr(number.size() - 4));
    const std::size_t at = value.size();
    value.resize(at + sizeof(rtattr));
    value.insert(value.end(), name.begin(), name.end());
    value.push_back(0);
    rtattr r{};
    r.rta_len = static_cast<std::uint16_t>(value.size() - at);
    r.rta_type = IFLA_ALT_IFNAME;
    test::put(value, at, r);
    test::padTo4(value);
  }
  return {IFLA_PROP_LIST | NLA_F_NESTED, value};
}

// The largest record a link can have: 496 alternative names of 127 bytes, an alias of 255, a name of 15
// and an address of 32 (MAX_ADDR_LEN).
Bytes largestRecord(std::int32_t index, std::uint32_t seq) {
  Datagram d(index);
  d.link(ARPHRD_INFINIBAND,
         {nameAttr("abcdefghijklmno"), {IFLA_IFALIAS, Bytes(256, 'x')}, propList(496, 127), addressAttr(ramp(32))},
         NLM_F_MULTI, seq);
  return d.bytes();
}

// The names and addresses that a parser produced, in order, as one comparable value.
std::vector<std::pair<std::string, Bytes>> summary(const std::vector<Link>& links) {
  std::vector<std::pair<std::string, Bytes>> out;
  out.reserve(links.size());
  for (const Link& l : links) {
    const auto address = l.address.bytes();
    out.emplace_back(l.name, Bytes(address.begin(), address.end()));
  }
  return out;
}

// With WIREPEEK_SEED_DIR set, every dump that parse() is given is also written there as a seed of the dump
// fuzzer (tests/fuzz/remake_corpus.sh), named after the test and the dump's bytes.
void saveSeed(const std::vector<Bytes>& datagrams) {
  const char* dir = std::getenv("WIREPEEK_SEED_DIR");
  if (dir == nullptr) return;
  test::writeSeed(dir, fuzz::joinDumpInput(kSeq, kPort, datagrams));
}

// Feeds each datagram as its own exactly-sized buffer, so a read past one is a read past an allocation.
LinkDumpParser parse(const std::vector<Bytes>& datagrams) {
  saveSeed(datagrams);
  LinkDumpParser parser(kSeq, kPort);
  for (const Bytes& d : datagrams) {
    const Bytes exact(d.begin(), d.end());
    if (!parser.feed(exact)) break;
  }
  return parser;
}

struct AddressCase {
  const char* what;
  std::uint16_t type;
  Bytes address;
  bool shown;
};

TEST(AddressRules, WhichKernelAddressesAreShown) {
  const AddressCase cases[] = {
      {"ether", ARPHRD_ETHER, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, true},
      {"loopback's six zero bytes", ARPHRD_LOOPBACK, zeros(6), false},
      {"all zero on ether", ARPHRD_ETHER, zeros(6), false},
      {"one non-zero byte among zeros", ARPHRD_ETHER, {0, 0, 0, 0, 0, 1}, true},
      {"no attribute", ARPHRD_NONE, {}, false},
      {"ipip local endpoint", ARPHRD_TUNNEL, {192, 168, 0, 1}, false},
      {"sit local endpoint", ARPHRD_SIT, {192, 168, 0, 1}, false},
      {"gre local endpoint", ARPHRD_IPGRE, {192, 168, 0, 1}, false},
      {"ip6tnl local endpoint", ARPHRD_TUNNEL6, ramp(16), false},
      {"ip6gre local endpoint", ARPHRD_IP6GRE, ramp(16), false},
      {"16 bytes on an IPv4 tunnel", ARPHRD_TUNNEL, ramp(16), true},
      {"16 bytes on sit", ARPHRD_SIT, ramp(16), true},
      {"16 bytes on gre", ARPHRD_IPGRE, ramp(16), true},
      {"4 bytes on an IPv6 tunnel", ARPHRD_TUNNEL6, {192, 168, 0, 1}, true},
      {"4 bytes on ip6gre", ARPHRD_IP6GRE, {192, 168, 0, 1}, true},
      {"4 bytes on a type the rule does not name", ARPHRD_ETHER, {192, 168, 0, 1}, true},
      {"16 bytes on a type the rule does not name", ARPHRD_INFINIBAND, ramp(16), true},
      {"20-byte infiniband", ARPHRD_INFINIBAND, ramp(20), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isShownAddress(c.type, c.address), c.shown) << c.what;
}

TEST(LinkDumpParser, LinksAndDoneInOneDatagramKeepTheKernelsOrder) {
  Datagram d;
  d.link(ARPHRD_LOOPBACK, {nameAttr("lo"), addressAttr(zeros(6))})
      .ether("zz0", {0x52, 0x54, 0x00, 0x12, 0x34, 0x56})
      .ether("aa0", {0x0a, 0xff, 0, 0, 0, 0})
      .done();
  auto parser = parse({d.bytes()});

  EXPECT_TRUE(parser.complete());
  EXPECT_EQ(parser.err(), 0);
  EXPECT_FALSE(parser.interrupted());
  const std::vector<std::pair<std::string, Bytes>> expected = {
      {"lo", {}}, {"zz0", {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}}, {"aa0", {0x0a, 0xff, 0, 0, 0, 0}}};
  EXPECT_EQ(summary(parser.links()), expected);
}

TEST(LinkDumpParser, LinksSpreadOverDatagrams) {
  Datagram first;
  Datagram second(3);
  Datagram last;
  first.ether("eth0", {1, 2, 3, 4, 5, 6}).ether("eth1", {1, 2, 3, 4, 5, 7});
  second.ether("eth2", {1, 2, 3, 4, 5, 8});
  last.done();

  LinkDumpParser parser(kSeq, kPort);
  EXPECT_TRUE(parser.feed(first.bytes()));
  EXPECT_TRUE(parser.feed(second.bytes()));
  EXPECT_FALSE(parser.feed(last.bytes()));
  EXPECT_TRUE(parser.complete());
  ASSERT_EQ(parser.links().size(), 3U);
  EXPECT_EQ(parser.links()[2].name, "eth2");
  // Nothing is taken once the dump is complete.
  EXPECT_FALSE(parser.feed(second.bytes()));
  EXPECT_EQ(parser.links().size(), 3U);
}

TEST(LinkDumpParser, PassesOverOtherTypesAndForeignMessages) {
  Datagram d;
  d.message(NLMSG_NOOP, {})
      .message(NLMSG_NOOP, {0xee})  // a length of 17: the next message starts at 20
      .message(RTM_NEWADDR, Bytes(8, 0xee))
      .message(RTM_DELLINK, Datagram::linkPayload(ARPHRD_ETHER, {nameAttr("gone")}))
      .link(ARPHRD_ETHER, {nameAttr("other-seq")}, NLM_F_MULTI, kSeq + 1)
      .link(ARPHRD_ETHER, {nameAttr("other-port")}, NLM_F_MULTI, kSeq, kPort + 1)
      .done(-EPERM, kSeq + 1)  // an outcome that belongs to another request
      .error(-EPERM, kSeq + 1)
      .ether("mine", {2, 2, 2, 2, 2, 2})
      .done();

  auto parser = parse({d.bytes()});
  EXPECT_TRUE(parser.complete());
  ASSERT_EQ(parser.links().size(), 1U);
  EXPECT_EQ(parser.links()[0].name, "mine");
}

TEST(LinkDumpParser, AppliesTheAddressRulesAndReadsNamesLikeCStrings) {
  Datagram d;
  d.link(ARPHRD_IPGRE, {nameAttr("gre1"), addressAttr({0xc0, 0xa8, 0x00, 0x01})})
      .link(ARPHRD_ETHER, {nameAttr("v4ish"), addressAttr({0xc0, 0xa8, 0x00, 0x01})})
      .link(ARPHRD_NONE, {nameAttr("tun0")})
      .link(ARPHRD_ETHER, {{IFLA_IFNAME, {'n', 'o', 'n', 'u', 'l'}}})               // no final NUL
      .link(ARPHRD_ETHER, {{IFLA_IFNAME, {'a', 0, 'b', 0}}})                        // stops at the first NUL
      .link(ARPHRD_ETHER, {{IFLA_IFNAME | NLA_F_NESTED, {'n', 'e', 's', 't', 0}}})  // flag bits masked off
      .link(ARPHRD_ETHER, {addressAttr({9, 9, 9, 9, 9, 9})})                        // no name at all
      .done();
  auto parser = parse({d.bytes()});
  ASSERT_TRUE(parser.complete());
  const std::vector<std::pair<std::string, Bytes>> expected = {{"gre1", {}},
                                                               {"v4ish", {0xc0, 0xa8, 0x00, 0x01}},
                                                               {"tun0", {}},
                                                               {"nonul", {}},
                                                               {"a", {}},
                                                               {"nest", {}},
                                                               {"", {9, 9, 9, 9, 9, 9}}};
  EXPECT_EQ(summary(parser.links()), expected);
}

// Records as large as the owner of the namespace can make them, and one the kernel would never send.
TEST(LinkDumpParser, TakesTheLargestRecordsWhole) {
  const std::string hostileName("\x1b[31mRED\x01\x7f\\x1b\xc3\xa9", 15);
  struct Case {
    const char* what;
    Bytes record;  // one RTM_NEWLINK message, then a plain link
    std::string name;
    Bytes address;
  };
  const Case cases[] = {
      {"a name of 15 bytes, control bytes among them",
       Datagram().link(ARPHRD_ETHER, {nameAttr(hostileName), addressAttr({2, 0, 0, 0, 0, 1})}).bytes(),
       hostileName,
       {2, 0, 0, 0, 0, 1}},
      {"an address of 32 bytes (MAX_ADDR_LEN)",
       Datagram().link(ARPHRD_INFINIBAND, {nameAttr("ib0"), addressAttr(ramp(32))}).bytes(), "ib0", ramp(32)},
      {"no IFLA_IFNAME",
       Datagram().link(ARPHRD_ETHER, {addressAttr({2, 0, 0, 0, 0, 2})}).bytes(),
       "",
       {2, 0, 0, 0, 0, 2}},
      {"the largest record", largestRecord(1, kSeq), "abcdefghijklmno", ramp(32)},
  };
  for (const auto& c : cases) {
    Datagram rest(2);
    rest.ether("next", {1, 2, 3, 4, 5, 6}).done();
    Bytes datagram = c.record;
    datagram.insert(datagram.end(), rest.bytes().begin(), rest.bytes().end());
    auto parser = parse({datagram});
    ASSERT_TRUE(parser.complete()) << c.what;
    const std::vector<std::pair<std::string, Bytes>> expected = {{c.name, c.address}, {"next", {1, 2, 3, 4, 5, 6}}};
    EXPECT_EQ(summary(parser.links()), expected) << c.what;
  }
}

// Short addresses live inside the record and long ones on the heap; either kind must come out whole after
// the list of links has grown, and so moved its records, many times over.
TEST(LinkDumpParser, KeepsAddressesOfEveryLengthWholeAsTheListGrows) {
  const std::size_t lengths[] = {1, 6, 8, 13, 14, 15, 16, 20, 32, 255};
  Datagram d;
  std::vector<std::pair<std::string, Bytes>> expected;
  for (int round = 0; round < 40; ++round) {
    for (const std::size_t n : lengths) {
      Bytes address = ramp(n);
      address[0] = static_cast<std::uint8_t>(round + 1);
      std::string name = "l";  // built by appending: g++ 12 at -O3 warns falsely on "l" + std::string
      name += std::to_string(round);
      name += '-';
      name += std::to_string(n);
      d.link(ARPHRD_INFINIBAND, {nameAttr(name), addressAttr(address)});
      expected.emplace_back(name, address);
    }
  }
  d.done();
  auto parser = parse({d.bytes()});
  ASSERT_TRUE(parser.complete());
  EXPECT_EQ(summary(parser.links()), expected);
}

TEST(LinkDumpParser, SkipsUnknownAttributesAndToleratesAnUnpaddedLastMessage) {
  Datagram d;
  d.link(ARPHRD_ETHER,
         {{IFLA_MTU, {0xdc, 0x05, 0, 0}}, nameAttr("eth0"), {0x7fff, {1, 2, 3}}, addressAttr({1, 2, 3, 4, 5, 6})})
      .done();
  Bytes bytes = d.bytes();
  // Give the final link no attribute padding: an address of 5 bytes ends off the 4-byte grid.
  Datagram odd(2);
  odd.ether("odd", {1, 2, 3, 4, 5});
  Bytes oddBytes = odd.bytes();
  oddBytes.resize(oddBytes.size() - 3);
  test::put(oddBytes, 0, static_cast<std::uint32_t>(oddBytes.size()));

  auto parser = parse({oddBytes, bytes});
  ASSERT_TRUE(parser.complete()) << parser.err();
  const std::vector<std::pair<std::string, Bytes>> expected = {{"odd", {1, 2, 3, 4, 5}}, {"eth0", {1, 2, 3, 4, 5, 6}}};
  EXPECT_EQ(summary(parser.links()), expected);
}

TEST(LinkDumpParser, MarksAnInterruptedDump) {
  Datagram d;
  d.ether("eth0", {1, 2, 3, 4, 5, 6}, NLM_F_MULTI | NLM_F_DUMP_INTR).done();
  auto parser = parse({d.bytes()});
  EXPECT_TRUE(parser.complete());
  EXPECT_TRUE(parser.interrupted());

  // The kernel may flag only the DONE message.
  Datagram late;
  late.ether("eth0", {1, 2, 3, 4, 5, 6}).message(NLMSG_DONE, Datagram::intPayload(0), NLM_F_MULTI | NLM_F_DUMP_INTR);
  EXPECT_TRUE(parse({late.bytes()}).interrupted());

  // A foreign message's flag says nothing about this dump.
  Datagram foreign;
  foreign.link(ARPHRD_ETHER, {nameAttr("x")}, NLM_F_MULTI | NLM_F_DUMP_INTR, kSeq + 1).done();
  EXPECT_FALSE(parse({foreign.bytes()}).interrupted());
}

// The kernel's answer as (interface index, name) records, datagram by datagram.
using IndexedNames = std::vector<std::pair<std::int32_t, std::string>>;

LinkDumpParser parseIndexed(const std::vector<IndexedNames>& datagrams) {
  std::vector<Bytes> bytes;
  for (const IndexedNames& records : datagrams) {
    Datagram d;
    for (const auto& [index, name] : records) d.indexedLink(index, ARPHRD_ETHER, {nameAttr(name)});
    bytes.push_back(d.bytes());
  }
  Datagram done;
  done.done();
  bytes.push_back(done.bytes());
  return parse(bytes);
}

std::vector<std::string> names(const std::vector<Link>& links) {
  std::vector<std::string> out;
  out.reserve(links.size());
  for (const Link& l : links) out.push_back(l.name);
  return out;
}

// A hash walk resumed after a change sends a link again: within one dump an index is listed once, at its
// first place, whatever its name, and whatever the index.
TEST(LinkDumpParser, ListsEachInterfaceIndexOnce) {
  struct Case {
    const char* what;
    std::vector<IndexedNames> datagrams;
    std::vector<std::string> expected;
  };
  constexpr std::int32_t kTop = INT_MAX;
  const Case cases[] = {
      {"a repeat in the same datagram", {{{1, "lo"}, {7, "a"}, {8, "b"}, {7, "a"}, {9, "c"}}}, {"lo", "a", "b", "c"}},
      {"the first record stands, not the repeat's name", {{{7, "old"}, {8, "b"}, {7, "renamed"}}}, {"old", "b"}},
      {"a repeat in a later datagram", {{{5, "x"}, {6, "y"}}, {{7, "z"}, {5, "x"}, {6, "y"}}}, {"x", "y", "z"}},
      {"one name at two indexes", {{{1, "same"}, {2, "same"}}}, {"same", "same"}},
      {"the largest index", {{{kTop, "top"}, {kTop - 1, "below"}, {kTop, "top"}}}, {"top", "below"}},
      {"index 0", {{{0, "zero"}, {1, "one"}, {0, "zero"}}}, {"zero", "one"}},
      {"a negative index", {{{-1, "neg"}, {1, "one"}, {-1, "neg"}}}, {"neg", "one"}},
  };
  for (const auto& c : cases) {
    auto parser = parseIndexed(c.datagrams);
    EXPECT_TRUE(parser.complete()) << c.what;
    EXPECT_EQ(names(parser.links()), c.expected) << c.what;
  }
}

// Thousands of indexes, some small and some near the largest, a third of them sent again in between and all
// of them again at the end: each is listed once, in the order of its first record, as the set grows.
TEST(LinkDumpParser, ListsEachOfThousandsOfIndexesOnce) {
  IndexedNames first;
  IndexedNames repeats;
  std::vector<std::string> expected;
  for (std::int32_t i = 1; i <= 6000; ++i) {
    const std::int32_t index = i % 2 == 0 ? i * 1024 : INT_MAX - i * 4096;
    std::string name = "l";
    name += std::to_string(i);
    first.emplace_back(index, name);
    if (i % 3 == 0) repeats.emplace_back(index, name + "-again");
    expected.push_back(name);
  }
  auto parser = parseIndexed({first, repeats, first});
  ASSERT_TRUE(parser.complete());
  EXPECT_EQ(names(parser.links()), expected);
}

// The rule's work, counted rather than timed: at most 3 n log2 n comparisons, whatever the indexes. Among
// them, indexes chosen so that the Fibonacci-hashed table the rule once used put them all in one slot,
// where its probes grew with the square of the links (some 2 million for these 2048). And the first
// record of each index stays, in its place.
TEST(KeepFirstOfEachIndex, BoundedWorkForAnyIndexes) {
  constexpr std::size_t kLinks = 2048;
  const std::vector<std::uint32_t> colliding = bench::fibonacciCollisions(kLinks, 14);
  ASSERT_EQ(colliding.size(), kLinks);
  std::vector<std::uint32_t> ascending(kLinks);
  for (std::size_t i = 0; i < kLinks; ++i) ascending[i] = static_cast<std::uint32_t>(i + 1);
  std::vector<std::uint32_t> random(kLinks);
  std::uint32_t x = 12345;
  for (auto& index : random) index = (x = x * 1103515245U + 12345U) >> 1;  // any index below 2^31
  auto reversed = [](std::vector<std::uint32_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
  };
  auto eachTwice = [](const std::vector<std::uint32_t>& v) {  // a, b, ..., then a, b, ... again
    std::vector<std::uint32_t> out(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
    out.insert(out.end(), out.begin(), out.end());
    return out;
  };
  std::vector<std::uint32_t> organPipe(ascending.begin(), ascending.begin() + kLinks / 2);
  organPipe.insert(organPipe.end(), organPipe.rbegin(), organPipe.rend());
  struct Case {
    const char* what;
    std::vector<std::uint32_t> indexes;
  };
  const Case cases[] = {
      {"the kernel's numbering", ascending},
      {"descending", reversed(ascending)},
      {"random", random},
      {"one index throughout", std::vector<std::uint32_t>(kLinks, 7)},
      {"each index twice", eachTwice(random)},
      {"up, then down again", organPipe},
      {"chosen to collide", colliding},
      {"chosen to collide, descending", reversed(colliding)},
      {"chosen to collide, each twice", eachTwice(colliding)},
  };
  const std::uint64_t bound = 3 * kLinks * static_cast<std::uint64_t>(std::bit_width(kLinks - 1));
  for (const auto& c : cases) {
    std::vector<Link> links(c.indexes.size());
    std::vector<std::string> expected;
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < links.size(); ++i) {
      links[i].index = c.indexes[i];
      links[i].name = std::to_string(i);
      if (seen.insert(c.indexes[i]).second) expected.push_back(links[i].name);
    }
    const std::uint64_t comparisons = keepFirstOfEachIndex(links);
    EXPECT_LE(comparisons, bound) << c.what;
    EXPECT_EQ(names(links), expected) << c.what;
  }

  // The kernel's numbering costs one pass, which finds it ascending, and nothing more.
  std::vector<Link> links(kLinks);
  for (std::size_t i = 0; i < kLinks; ++i) links[i].index = ascending[i];
  EXPECT_EQ(keepFirstOfEachIndex(links), kLinks - 1);
}

// A position takes all 32 bits of its half of the key: of 65 537 links, the last repeating the first's
// index, the first is kept and the last dropped.
TEST(KeepFirstOfEachIndex, KeepsTheFirstOfLinksPastSixteenBitsOfPosition) {
  constexpr std::size_t kLinks = 65537;
  std::vector<Link> links(kLinks);
  for (std::size_t i = 0; i < kLinks; ++i) links[i].index = static_cast<std::uint32_t>(i + 1);
  links.back().index = 1;
  links.back().name = "repeat";
  links.front().name = "first";
  keepFirstOfEachIndex(links);
  ASSERT_EQ(links.size(), kLinks - 1);
  EXPECT_EQ(links.front().name, "first");
  EXPECT_EQ(links.back().index, kLinks - 1);
}

struct OutcomeCase {
  const char* what;
  Bytes datagram;
  int err;  // 0: the dump completes
};

TEST(LinkDumpParser, KernelOutcomes) {
  auto doneWith = [](const Bytes& payload) {
    Datagram d;
    d.ether("eth0", {1, 2, 3, 4, 5, 6}).message(NLMSG_DONE, payload);
    return d.bytes();
  };
  auto errorWith = [](int code) {
    Datagram d;
    d.ether("eth0", {1, 2, 3, 4, 5, 6}).error(code);
    return d.bytes();
  };
  const OutcomeCase cases[] = {
      {"DONE with 0", doneWith(Datagram::intPayload(0)), 0},
      {"DONE without its error field", doneWith({}), 0},
      {"DONE with a negative error", doneWith(Datagram::intPayload(-EMSGSIZE)), EMSGSIZE},
      {"DONE with INT_MIN", doneWith(Datagram::intPayload(INT_MIN)), EPROTO},
      {"ERROR with a negative error", errorWith(-ENOBUFS), ENOBUFS},
      {"ERROR acknowledging with 0", errorWith(0), EPROTO},
      {"ERROR with a positive code", errorWith(5), EPROTO},
      {"ERROR with INT_MIN", errorWith(INT_MIN), EPROTO},
      {"ERROR too short for its code", Datagram().message(NLMSG_ERROR, {1, 2}).bytes(), EBADMSG},
  };
  for (const auto& c : cases) {
    auto parser = parse({c.datagram});
    EXPECT_EQ(parser.err(), c.err) << c.what;
    EXPECT_EQ(parser.complete(), c.err == 0) << c.what;
  }
}

// Each case damages one length field of a valid datagram; every one must fail the dump without a read
// past the buffer.
TEST(LinkDumpParser, RejectsLengthsThatPointPastTheData) {
  Datagram good;
  good.link(ARPHRD_ETHER, {nameAttr("eth0"), addressAttr({1, 2, 3, 4, 5, 6})}).done();
  const Bytes base = good.bytes();
  // The link's layout: header 16, ifinfomsg 16, then the name (4 + 5, padded to 12) and the address
  // (4 + 6, padded to 12).
  constexpr std::size_t nameAttrAt = 32;
  constexpr std::size_t addressAttrAt = 44;

  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
  };
  const Damage damages[] = {
      {"message length below its header", [](Bytes& b) { test::put<std::uint32_t>(b, 0, 15); }},
      {"message length zero", [](Bytes& b) { test::put<std::uint32_t>(b, 0, 0); }},
      {"message length past the datagram",
       [](Bytes& b) { test::put<std::uint32_t>(b, 0, static_cast<std::uint32_t>(b.size() + 1)); }},
      {"datagram ends inside the header after the link", [](Bytes& b) { b.resize(addressAttrAt + 12 + 8); }},
      {"datagram cut inside the first message", [](Bytes& b) { b.resize(30); }},
      {"link too short for its ifinfomsg",
       [](Bytes& b) {
         Datagram d;
         d.message(RTM_NEWLINK, Bytes(sizeof(ifinfomsg) - 1, 0)).done();
         b = d.bytes();
       }},
      {"attribute length below its header", [](Bytes& b) { test::put<std::uint16_t>(b, nameAttrAt, 3); }},
      {"attribute length past its message", [](Bytes& b) { test::put<std::uint16_t>(b, addressAttrAt, 13); }},
      {"attribute header cut by the message end", [](Bytes& b) { test::put<std::uint32_t>(b, 0, addressAttrAt + 2); }},
      // Nothing after it: a read of the whole header would pass the datagram, which AddressSanitizer sees.
      {"attribute header cut by the datagram end",
       [](Bytes& b) {
         b.resize(addressAttrAt + 2);
         test::put<std::uint32_t>(b, 0, addressAttrAt + 2);
       }},
      {"empty datagram", [](Bytes& b) { b.clear(); }},
  };
  std::uint32_t linkLen;
  std::memcpy(&linkLen, base.data(), sizeof linkLen);
  ASSERT_EQ(linkLen, addressAttrAt + 12);  // the layout the damages rely on
  ASSERT_TRUE(parse({base}).complete());
  for (const auto& d : damages) {
    Bytes bytes = base;
    d.apply(bytes);
    auto parser = parse({bytes});
    EXPECT_FALSE(parser.complete()) << d.what;
    EXPECT_EQ(parser.err(), EBADMSG) << d.what;
  }
}

// Replies to requests for one link, sequence numbers [kSeq, kSeq + 3) on port kPort, read a datagram at a
// time: only those numbers and that port count, and a datagram with a length that breaks gives nothing.
TEST(LinkReplies, CountOnlyTheRequestsMadeOnThisPort) {
  struct Case {
    const char* what;
    Bytes datagram;
    int err;
    std::vector<std::pair<std::uint32_t, int>> replies;  // seq and error; 0 for a record
  };
  const auto record = [](std::uint32_t seq, std::uint16_t flags = 0, std::uint32_t port = kPort) {
    return Datagram().indexedLink(9, ARPHRD_ETHER, {nameAttr("r")}, flags, seq, port).bytes();
  };
  Bytes two = record(kSeq);
  const Bytes second = Datagram().error(-ENODEV, kSeq + 2).bytes();
  two.insert(two.end(), second.begin(), second.end());
  Bytes cut = two;
  test::put<std::uint32_t>(cut, two.size() - second.size(), static_cast<std::uint32_t>(second.size() + 4));
  const Case cases[] = {
      {"a record, as the kernel sends it: no NLM_F_MULTI", record(kSeq + 1), 0, {{kSeq + 1, 0}}},
      {"a record with NLM_F_MULTI", record(kSeq, NLM_F_MULTI), 0, {{kSeq, 0}}},
      {"ENODEV", Datagram().error(-ENODEV, kSeq).bytes(), 0, {{kSeq, ENODEV}}},
      {"another error", Datagram().error(-EPERM, kSeq + 2).bytes(), 0, {{kSeq + 2, EPERM}}},
      {"an error for a number before them", Datagram().error(-ENODEV, kSeq - 1).bytes(), 0, {}},
      {"an error for a number after them", Datagram().error(-ENODEV, kSeq + 3).bytes(), 0, {}},
      {"an error for number 0", Datagram().error(-ENODEV, 0).bytes(), 0, {}},
      {"a record from another port", record(kSeq, 0, kPort + 1), 0, {}},
      {"an acknowledgement", Datagram().error(0, kSeq).bytes(), 0, {}},
      {"a dump's DONE", Datagram().done(0, kSeq).bytes(), 0, {}},
      {"two in one datagram", two, 0, {{kSeq, 0}, {kSeq + 2, ENODEV}}},
      {"two, the second's length past the datagram", cut, EBADMSG, {}},
      {"an error too short for its code", Datagram().message(NLMSG_ERROR, {1, 2}, 0, kSeq).bytes(), EBADMSG, {}},
      {"a record too short for its ifinfomsg",
       Datagram().message(RTM_NEWLINK, Bytes(8, 0), 0, kSeq).bytes(),
       EBADMSG,
       {}},
      {"empty", {}, EBADMSG, {}},
  };
  for (const auto& c : cases) {
    std::vector<LinkReply> replies;
    const Bytes exact(c.datagram.begin(), c.datagram.end());
    EXPECT_EQ(readLinkReplies(exact, kPort, kSeq, kSeq + 3, replies), c.err) << c.what;
    std::vector<std::pair<std::uint32_t, int>> got;
    for (const LinkReply& r : replies) {
      got.emplace_back(r.seq, r.err);
      if (r.err != 0) continue;
      EXPECT_EQ(r.link.name, "r") << c.what;
      EXPECT_EQ(r.link.index, 9U) << c.what;
    }
    EXPECT_EQ(got, c.replies) << c.what;
  }
}

// Stands in for the kernel behind a netlink socket: answers each dump request with scripted datagrams.
struct Delivery {
  Bytes bytes;
  std::uint32_t senderPort = 0;  // the kernel's
  int flags = 0;
  int err = 0;              // recvmsg fails with this when non-zero
  bool isGetReply = false;  // the last of a reply to a request for one link
};
using Answer = std::function<std::vector<Delivery>(std::uint32_t seq)>;
// The reply to a request for the link of one index.
using GetAnswer = std::function<std::vector<Delivery>(std::uint32_t index, std::uint32_t seq)>;

struct FakeKernel {
  std::vector<Answer> answers;  // one per dump request, in order
  GetAnswer get;                // for every request for one link
  std::deque<Delivery> queue;
  std::vector<std::uint32_t> requestSeqs;  // of the dump requests
  std::vector<Bytes> requests;             // every request
  std::vector<std::uint32_t> getIndexes;   // asked for alone, in order
  std::set<std::uint32_t> seqs;            // of every request
  std::size_t getsUnread = 0;              // requests for one link whose reply waits in the queue
  std::size_t mostGetsUnread = 0;
  int getSendErr = 0;
  std::size_t getSendFailsAt = 0;  // with getSendErr, only the send of this request for one link (from 1) fails
  std::size_t getSends = 0;
  int sendErr = 0;
  int sendInterrupts = 0;  // sends that fail with EINTR before the next one goes
  int connectErr = 0;
  bool connected = false;
  int getSockNameErr = 0;
  std::vector<int> readFlags;          // of each recvmsg
  std::int64_t nowNs = 5'000'000'000;  // CLOCK_MONOTONIC, which each dump advances by dumpNs
  std::int64_t dumpNs = 1'000'000;
  int clockErr = 0;

  static FakeKernel* current;

  static int connect(int /*fd*/, const sockaddr* addr, socklen_t len) {
    FakeKernel& k = *current;
    EXPECT_EQ(len, sizeof(sockaddr_nl));
    EXPECT_EQ(reinterpret_cast<const sockaddr_nl*>(addr)->nl_family, AF_NETLINK);
    EXPECT_EQ(reinterpret_cast<const sockaddr_nl*>(addr)->nl_pid, 0U);
    if (k.connectErr != 0) {
      errno = k.connectErr;
      return -1;
    }
    k.connected = true;
    return 0;
  }

  static ssize_t sendTo(int /*fd*/, const void* buf, size_t len, int /*flags*/, const sockaddr* to, socklen_t tolen) {
    FakeKernel& k = *current;
    if (k.sendInterrupts > 0) {
      --k.sendInterrupts;
      errno = EINTR;
      return -1;
    }
    if (k.sendErr != 0) {
      errno = k.sendErr;
      return -1;
    }
    EXPECT_EQ(tolen, sizeof(sockaddr_nl));
    EXPECT_EQ(reinterpret_cast<const sockaddr_nl*>(to)->nl_pid, 0U);
    EXPECT_TRUE(k.connected) << "a request before the socket was connected to the kernel";
    nlmsghdr h;
    EXPECT_GE(len, sizeof h);
    std::memcpy(&h, buf, sizeof h);
    EXPECT_EQ(h.nlmsg_type, RTM_GETLINK);
    EXPECT_TRUE(k.seqs.insert(h.nlmsg_seq).second) << "sequence number " << h.nlmsg_seq << " used again";
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    k.requests.emplace_back(bytes, bytes + len);
    if (h.nlmsg_flags == NLM_F_REQUEST) return k.sendGet(h.nlmsg_seq, k.requests.back());
    EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
    // The kernel runs one dump at a time on a socket and refuses another (EBUSY) until the last is read.
    EXPECT_TRUE(k.queue.empty()) << "a request while " << k.queue.size() << " datagram(s) of a dump wait";
    EXPECT_TRUE(k.getIndexes.empty()) << "a dump after a request for one link";
    const std::size_t n = k.requestSeqs.size();
    k.requestSeqs.push_back(h.nlmsg_seq);
    if (n < k.answers.size())
      for (Delivery& d : k.answers[n](h.nlmsg_seq)) k.queue.push_back(std::move(d));
    k.nowNs += k.dumpNs;
    return static_cast<ssize_t>(len);
  }

  // A request for one link: its index in ifi_index, the same filter as the dump's, and the reply queued
  // before the send returns, as the kernel does.
  ssize_t sendGet(std::uint32_t seq, const Bytes& request) {
    if (getSendErr != 0 && (getSendFailsAt == 0 || ++getSends == getSendFailsAt)) {
      errno = getSendErr;
      return -1;
    }
    Bytes mask(sizeof(std::uint32_t));
    test::put<std::uint32_t>(mask, 0, RTEXT_FILTER_SKIP_STATS);
    ifinfomsg info{};
    EXPECT_EQ(request.size(), NLMSG_HDRLEN + Datagram::linkPayload(0, {{IFLA_EXT_MASK, mask}}).size());
    if (request.size() < NLMSG_HDRLEN + sizeof info) return -1;
    std::memcpy(&info, request.data() + NLMSG_HDRLEN, sizeof info);
    const auto index = static_cast<std::uint32_t>(info.ifi_index);
    EXPECT_EQ(Bytes(request.begin() + NLMSG_HDRLEN, request.end()),
              Datagram::linkPayload(0, {{IFLA_EXT_MASK, mask}}, info.ifi_index));
    getIndexes.push_back(index);
    if (!get) {
      ADD_FAILURE() << "asked for link " << index << " alone";
    } else {
      std::vector<Delivery> replies = get(index, seq);
      if (!replies.empty()) {
        replies.back().isGetReply = true;
        mostGetsUnread = std::max(mostGetsUnread, ++getsUnread);
      }
      for (Delivery& d : replies) queue.push_back(std::move(d));
    }
    return static_cast<ssize_t>(request.size());
  }

  static int clockGetTime(clockid_t clock, timespec* now) {
    EXPECT_EQ(clock, CLOCK_MONOTONIC);
    if (current->clockErr != 0) {
      errno = current->clockErr;
      return -1;
    }
    now->tv_sec = current->nowNs / 1'000'000'000;
    now->tv_nsec = current->nowNs % 1'000'000'000;
    return 0;
  }

  static int getSockName(int /*fd*/, sockaddr* addr, socklen_t* len) {
    EXPECT_TRUE(current->connected) << "the port id asked for before the connect that gives it";
    if (current->getSockNameErr != 0) {
      errno = current->getSockNameErr;
      return -1;
    }
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_pid = kPort;
    std::memcpy(addr, &self, sizeof self);
    *len = sizeof self;
    return 0;
  }

  static ssize_t recvMsg(int /*fd*/, msghdr* msg, int flags) {
    FakeKernel& k = *current;
    EXPECT_EQ(flags & ~(MSG_TRUNC | MSG_DONTWAIT), 0) << "flags " << flags;
    k.readFlags.push_back(flags);
    if (k.queue.empty()) {
      errno = EAGAIN;
      if ((flags & MSG_DONTWAIT) == 0) ADD_FAILURE() << "a read that would wait for ever";
      return -1;
    }
    Delivery d = std::move(k.queue.front());
    k.queue.pop_front();
    if (d.isGetReply) --k.getsUnread;
    if (d.err != 0) {
      errno = d.err;
      return -1;
    }
    sockaddr_nl sender{};
    sender.nl_family = AF_NETLINK;
    sender.nl_pid = d.senderPort;
    std::memcpy(msg->msg_name, &sender, sizeof sender);
    msg->msg_namelen = sizeof sender;
    const std::size_t n = std::min(d.bytes.size(), msg->msg_iov[0].iov_len);
    std::memcpy(msg->msg_iov[0].iov_base, d.bytes.data(), n);
    msg->msg_flags = d.flags | (n < d.bytes.size() ? MSG_TRUNC : 0);
    // As netlink_recvmsg(): MSG_TRUNC in the flags returns the datagram's whole length.
    return static_cast<ssize_t>((flags & MSG_TRUNC) != 0 ? d.bytes.size() : n);
  }
};
FakeKernel* FakeKernel::current = nullptr;

class DumpOverSocket : public ::testing::Test {
 protected:
  void SetUp() override { FakeKernel::current = &kernel; }
  void TearDown() override { FakeKernel::current = nullptr; }
  static LinkList dump() {
    return dumpLinksOver(-1, NetlinkCalls{FakeKernel::connect, FakeKernel::sendTo, FakeKernel::getSockName,
                                          FakeKernel::recvMsg, FakeKernel::clockGetTime});
  }
  FakeKernel kernel;
};

// A dump of the named links, flagged as interrupted or not, in two datagrams with DONE in the second.
Answer linksAnswer(const std::vector<std::string>& names, bool interrupted = false) {
  return [names, interrupted](std::uint32_t seq) {
    const std::uint16_t flags = NLM_F_MULTI | (interrupted ? NLM_F_DUMP_INTR : 0);
    Datagram links;
    Datagram rest;
    for (const auto& n : names) links.link(ARPHRD_ETHER, {nameAttr(n), addressAttr({1, 2, 3, 4, 5, 6})}, flags, seq);
    rest.done(0, seq);
    return std::vector<Delivery>{{links.bytes()}, {rest.bytes()}};
  };
}

std::vector<std::string> names(const LinkList& list) {
  return names(list.links);
}

TEST_F(DumpOverSocket, OneRequestForAnUninterruptedDump) {
  kernel.answers = {linksAnswer({"lo", "eth0"})};
  const LinkList list = dump();
  EXPECT_EQ(list.err, 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"lo", "eth0"}));
  EXPECT_EQ(kernel.requestSeqs.size(), 1U);
  // Each read waits for its datagram and takes it whole: no peek before it.
  EXPECT_EQ(kernel.readFlags, (std::vector<int>{MSG_TRUNC, MSG_TRUNC}));
}

// Every link, of every family, with the per-link statistics left out and nothing else filtered: the
// other filters drop the address (RTEXT_FILTER_NAME_ONLY) or add to the answer (RTEXT_FILTER_VF).
TEST_F(DumpOverSocket, TheRequestLeavesOutOnlyTheStatistics) {
  kernel.answers = {linksAnswer({"lo"})};
  ASSERT_EQ(dump().err, 0);
  ASSERT_EQ(kernel.requests.size(), 1U);
  const Bytes& request = kernel.requests[0];
  Bytes mask(sizeof(std::uint32_t));
  test::put<std::uint32_t>(mask, 0, RTEXT_FILTER_SKIP_STATS);
  const Bytes body = Datagram::linkPayload(0, {{IFLA_EXT_MASK, mask}});
  ASSERT_EQ(request.size(), NLMSG_HDRLEN + body.size());
  EXPECT_EQ(Bytes(request.begin() + NLMSG_HDRLEN, request.end()), body);
  nlmsghdr h;
  std::memcpy(&h, request.data(), sizeof h);
  EXPECT_EQ(h.nlmsg_len, request.size());
}

TEST_F(DumpOverSocket, AnInterruptedDumpIsRequestedAgain) {
  kernel.answers = {linksAnswer({"a", "a"}, true), linksAnswer({"a", "b"})};
  const LinkList list = dump();
  EXPECT_EQ(list.err, 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(kernel.requestSeqs.size(), 2U);
  EXPECT_NE(kernel.requestSeqs[0], kernel.requestSeqs[1]);
}

// A flagged answer is asked for again while both bounds allow; the answer that stops the retries is listed,
// flagged or not, without a link twice.
TEST_F(DumpOverSocket, RetriesAFlaggedDumpWithinTheBounds) {
  constexpr std::uint32_t kMax = kMaxDumpRequests;
  static_assert(kMax >= 3, "the cases below need a third request to be allowed");
  struct Case {
    const char* what;
    std::vector<bool> flagged;  // of each answer the kernel would give
    std::int64_t dumpNs;
    int clockErr;
    std::uint32_t requests;  // that go out; the last one's answer is listed
  };
  const std::int64_t quick = kDumpRetryBudgetNs / (4 * std::int64_t{kMax});
  const std::vector<bool> alwaysFlagged(kMax + 2, true);
  const Case cases[] = {
      {"a clean answer", {false, true}, quick, 0, 1},
      {"flagged, then clean", {true, false, true}, quick, 0, 2},
      {"flagged every time", alwaysFlagged, quick, 0, kMax},
      {"a first dump as long as the budget", alwaysFlagged, kDumpRetryBudgetNs, 0, 1},
      {"a first dump just within the budget", alwaysFlagged, kDumpRetryBudgetNs - 1, 0, 2},
      {"two dumps past the budget", alwaysFlagged, kDumpRetryBudgetNs / 2 + 1, 0, 2},
      {"no clock to tell the time", alwaysFlagged, quick, EINVAL, 1},
      {"no clock, and a clean answer", {false}, quick, EINVAL, 1},
  };
  for (const auto& c : cases) {
    kernel = FakeKernel{};
    kernel.dumpNs = c.dumpNs;
    kernel.clockErr = c.clockErr;
    for (std::size_t i = 0; i < c.flagged.size(); ++i) {
      // Each answer names its links after itself and sends its first link again at the end.
      const std::string a = std::to_string(i + 1);
      const std::uint16_t flags = NLM_F_MULTI | (c.flagged[i] ? NLM_F_DUMP_INTR : 0);
      kernel.answers.emplace_back([a, flags](std::uint32_t seq) {
        Datagram d;
        d.indexedLink(1, ARPHRD_ETHER, {nameAttr(a + "lo")}, flags, seq)
            .indexedLink(2, ARPHRD_ETHER, {nameAttr(a + "eth0")}, flags, seq)
            .indexedLink(1, ARPHRD_ETHER, {nameAttr(a + "lo")}, flags, seq)
            .done(0, seq);
        return std::vector<Delivery>{{d.bytes()}};
      });
    }
    const LinkList list = dump();
    EXPECT_EQ(list.err, 0) << c.what;
    EXPECT_EQ(kernel.requestSeqs.size(), c.requests) << c.what;
    const std::string last = std::to_string(c.requests);
    EXPECT_EQ(names(list), (std::vector<std::string>{last + "lo", last + "eth0"})) << c.what;
  }
}

// What the kernel does with a request for one link, in the cases below: sends the record under a name,
// or an error, or sends something else first, or nothing at all, or makes the read after it fail (and
// then sends the record, when interrupted), or sends a record longer than the buffer, or sends the record
// and then an error for the same request.
struct GetReply {
  enum Kind {
    record,
    error,
    silence,
    otherIndex,
    noiseFirst,
    unsentErrorFirst,
    failedRead,
    interruptedFirst,
    longRecord,
    twice,
    shortErrorBefore,
    nextGoneFirst
  } kind = record;
  std::string name;  // of the record
  int err = 0;       // of the error, negated as the kernel sends it; of the read, as it is
};
GetReply named(std::string name) {
  return {GetReply::record, std::move(name), 0};
}
GetReply failing(int err) {
  return {GetReply::error, "", -err};
}

GetAnswer getAnswers(std::map<std::uint32_t, GetReply> replies) {
  return [replies = std::move(replies)](std::uint32_t index, std::uint32_t seq) {
    const auto found = replies.find(index);
    if (found == replies.end()) {
      ADD_FAILURE() << "asked for link " << index << ", which the case does not expect";
      return std::vector<Delivery>{};
    }
    const GetReply& r = found->second;
    Datagram d;
    switch (r.kind) {
      case GetReply::silence:
        return std::vector<Delivery>{};
      case GetReply::failedRead:
        return std::vector<Delivery>{{{}, 0, 0, r.err}};
      case GetReply::twice: {
        // The record, then ENODEV for the same request: only the first reply counts.
        d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name)}, 0, seq);
        Datagram again;
        again.error(-ENODEV, seq);
        return std::vector<Delivery>{{d.bytes()}, {again.bytes()}};
      }
      case GetReply::interruptedFirst:
        d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name)}, 0, seq);
        return std::vector<Delivery>{{{}, 0, 0, EINTR}, {d.bytes()}};
      case GetReply::longRecord: {
        // Its name first, within the buffer, then attributes of 60000 bytes: with r.err of them past the
        // first, the last one's header lies past a buffer of 64 KiB.
        const Attr filler{IFLA_IFALIAS, Bytes(60000, 'x')};
        if (r.err == 1) {
          d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name), filler, filler}, 0, seq);
        } else {
          d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name), filler, filler, filler}, 0,
                        seq);
        }
        break;
      }
      case GetReply::error:
        d.error(r.err, seq);
        break;
      case GetReply::otherIndex:
        d.indexedLink(static_cast<std::int32_t>(index) + 1000, ARPHRD_ETHER, {nameAttr(r.name)}, 0, seq);
        break;
      case GetReply::noiseFirst: {
        // Errors for requests not made (a dump's number, the numbers after), another port's record, an
        // acknowledgement; then the reply, as the kernel never sends it: with NLM_F_MULTI.
        Datagram noise;
        noise.error(-ENODEV, seq + 1).error(-ENODEV, seq + 1000).error(-ENODEV, 1).error(0, seq);
        noise.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr("forged")}, 0, seq, kPort + 1);
        d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name)}, NLM_F_MULTI, seq);
        return std::vector<Delivery>{{noise.bytes()}, {d.bytes()}};
      }
      case GetReply::shortErrorBefore:
        // In the reply's datagram, before it: an error too short for its code, for the request before.
        d.message(NLMSG_ERROR, {1, 2}, 0, seq - 1);
        d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name)}, 0, seq);
        break;
      case GetReply::nextGoneFirst:
        d.error(-ENODEV, seq + 1);
        d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name)}, 0, seq);
        break;
      case GetReply::unsentErrorFirst:
        // For the number of a request that is not out yet, while as many as may be are.
        d.error(-ENODEV, seq + kMaxLinkGetsInFlight);
        [[fallthrough]];
      case GetReply::record:
        d.indexedLink(static_cast<std::int32_t>(index), ARPHRD_ETHER, {nameAttr(r.name)}, 0, seq);
        break;
    }
    return std::vector<Delivery>{{d.bytes()}};
  };
}

// A dump answer of (index, name) records, flagged or not, DONE in a datagram of its own.
Answer indexedAnswer(IndexedNames records, bool flagged) {
  return [records = std::move(records), flagged](std::uint32_t seq) {
    const std::uint16_t flags = NLM_F_MULTI | (flagged ? NLM_F_DUMP_INTR : 0);
    Datagram links;
    Datagram done;
    for (const auto& [index, name] : records) links.indexedLink(index, ARPHRD_ETHER, {nameAttr(name)}, flags, seq);
    done.done(0, seq);
    return std::vector<Delivery>{{links.bytes()}, {done.bytes()}};
  };
}

// The requests of a run whose table changed: each case gives the dumps the kernel answers (all flagged but
// the last unless said otherwise) and what it does with each request for one link, and checks the dumps,
// the links asked for alone and what their replies made of the list (where each goes: JoinAnswers.*).
TEST_F(DumpOverSocket, JoinsTheAnswersOfAnInterruptedRun) {
  struct Case {
    const char* what;
    std::vector<IndexedNames> dumps;
    std::map<std::uint32_t, GetReply> gets;
    std::vector<std::string> expected;
    std::vector<std::uint32_t> asked;  // in order
    bool lastFlagged = false;
  };
  IndexedNames many;
  IndexedNames manyStepped;  // every other link stepped over
  std::map<std::uint32_t, GetReply> manyGets;
  std::vector<std::string> manyNames;
  std::vector<std::uint32_t> manyAsked;
  static_assert(kMaxLinkGetsInFlight < 20, "the case below needs more links stepped over than in flight");
  for (std::int32_t i = 1; i <= 41; ++i) {
    const std::string name = "m" + std::to_string(i);
    many.emplace_back(i * 256, name);
    manyNames.push_back(name);
    if (i % 2 == 1) {
      manyStepped.emplace_back(i * 256, name);
    } else {
      manyGets[static_cast<std::uint32_t>(i * 256)] = {i == 2 ? GetReply::unsentErrorFirst : GetReply::record, name, 0};
      manyAsked.push_back(static_cast<std::uint32_t>(i * 256));
    }
  }
  const Case cases[] = {
      {"the walk steps over a link",
       {{{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}}, {{1, "lo"}, {2, "a"}, {4, "c"}}},
       {{3, named("b")}},
       {"lo", "a", "b", "c"},
       {3}},
      {"a link lost for good",
       {{{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}}, {{1, "lo"}, {2, "a"}, {4, "c"}}},
       {{3, failing(ENODEV)}},
       {"lo", "a", "c"},
       {3}},
      {"a link renamed between answers, which the last has",
       {{{1, "lo"}, {2, "old"}, {3, "x"}}, {{1, "lo"}, {2, "new"}, {3, "x"}}},
       {},
       {"lo", "new", "x"},
       {}},
      {"a link renamed, which the last lacks: the kernel's record now",
       {{{1, "lo"}, {2, "e-old"}, {3, "f"}}, {{1, "lo"}, {2, "e-mid"}}, {{1, "lo"}, {3, "f"}}},
       {{2, named("e-new")}},
       {"lo", "e-new", "f"},
       {2}},
      {"a link renamed, which the last lacks, its request failing: the newest answer's record",
       {{{1, "lo"}, {2, "e-old"}, {3, "f"}}, {{1, "lo"}, {2, "e-mid"}}, {{1, "lo"}, {3, "f"}}},
       {{2, failing(EPERM)}},
       {"lo", "e-mid", "f"},
       {2}},
      {"no reply to it at all",
       {{{1, "lo"}, {2, "a"}}, {{1, "lo"}}},
       {{2, {GetReply::silence, "", 0}}},
       {"lo", "a"},
       {2}},
      {"a reply for another index",
       {{{1, "lo"}, {2, "a"}}, {{1, "lo"}}},
       {{2, {GetReply::otherIndex, "intruder", 0}}},
       {"lo", "a"},
       {2}},
      {"errors for requests not made pass over",
       {{{1, "lo"}, {2, "a"}}, {{1, "lo"}}},
       {{2, {GetReply::noiseFirst, "a-now", 0}}},
       {"lo", "a-now"},
       {2}},
      // While the request before it still waits, so that its number is still read.
      {"a second reply to one request passes over",
       {{{1, "lo"}, {2, "a"}, {3, "b"}}, {{1, "lo"}}},
       {{2, {GetReply::silence, "", 0}}, {3, {GetReply::twice, "b-now", 0}}},
       {"lo", "a", "b-now"},
       {2, 3}},
      // Only the numbers still waited for are read: the request before is settled, its number passes over.
      {"a short error for a settled request, before the reply awaited",
       {{{1, "lo"}, {2, "a"}, {3, "b"}}, {{1, "lo"}}},
       {{2, named("a-now")}, {3, {GetReply::shortErrorBefore, "b-now", 0}}},
       {"lo", "a-now", "b-now"},
       {2, 3}},
      {"a short error for a request still waited for breaks its datagram",
       {{{1, "lo"}, {2, "a"}, {3, "b"}}, {{1, "lo"}}},
       {{2, {GetReply::silence, "", 0}}, {3, {GetReply::shortErrorBefore, "b-now", 0}}},
       {"lo", "a", "b"},
       {2, 3}},
      // An error counts for the request its number names, whichever reply's datagram holds it.
      {"an error for the next request, before the reply: that request, unanswered, is gone",
       {{{1, "lo"}, {2, "a"}, {3, "b"}}, {{1, "lo"}}},
       {{2, {GetReply::nextGoneFirst, "a-now", 0}}, {3, {GetReply::silence, "", 0}}},
       {"lo", "a-now"},
       {2, 3}},
      {"an error for the number after the last request passes over",
       {{{1, "lo"}, {2, "a"}}, {{1, "lo"}}},
       {{2, {GetReply::nextGoneFirst, "a-now", 0}}},
       {"lo", "a-now"},
       {2}},
      // The window has moved past eight settled requests when the ninth's reply comes.
      {"a short error for a settled request, past the first window",
       {{{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}, {5, "d"}, {6, "e"}, {7, "f"}, {8, "g"}, {9, "h"}, {10, "i"}},
        {{1, "lo"}}},
       {{2, named("a-now")},
        {3, named("b-now")},
        {4, named("c-now")},
        {5, named("d-now")},
        {6, named("e-now")},
        {7, named("f-now")},
        {8, named("g-now")},
        {9, named("h-now")},
        {10, {GetReply::shortErrorBefore, "i-now", 0}}},
       {"lo", "a-now", "b-now", "c-now", "d-now", "e-now", "f-now", "g-now", "h-now", "i-now"},
       {2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"each of five flagged answers stepping over another link",
       {{{1, "lo"}, {3, "b"}, {4, "c"}, {5, "d"}, {6, "e"}},
        {{1, "lo"}, {2, "a"}, {4, "c"}, {5, "d"}, {6, "e"}},
        {{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}, {6, "e"}},
        {{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}, {5, "d"}},
        {{1, "lo"}, {2, "a"}, {3, "b"}, {5, "d"}, {6, "e"}}},
       {{4, named("c")}},
       {"lo", "a", "b", "c", "d", "e"},
       {4},
       true},
      {"more links stepped over than requests in flight", {many, manyStepped}, manyGets, manyNames, manyAsked},
  };
  for (const auto& c : cases) {
    kernel = FakeKernel{};
    for (std::size_t i = 0; i < c.dumps.size(); ++i)
      kernel.answers.push_back(indexedAnswer(c.dumps[i], i + 1 < c.dumps.size() || c.lastFlagged));
    kernel.get = getAnswers(c.gets);
    const LinkList list = dump();
    EXPECT_EQ(list.err, 0) << c.what;
    EXPECT_EQ(names(list), c.expected) << c.what;
    EXPECT_EQ(kernel.requestSeqs.size(), c.dumps.size()) << c.what;
    EXPECT_EQ(kernel.getIndexes, c.asked) << c.what;
    EXPECT_LE(kernel.mostGetsUnread, kMaxLinkGetsInFlight) << c.what;
    EXPECT_TRUE(kernel.queue.empty()) << c.what;
  }
}

// Requests for one link that cannot be sent fail nothing: those links are listed from the answers.
TEST_F(DumpOverSocket, RequestsForOneLinkThatCannotBeSentFailNothing) {
  kernel.answers = {indexedAnswer({{1, "lo"}, {2, "a"}, {3, "b"}}, true), indexedAnswer({{1, "lo"}}, false)};
  kernel.getSendErr = ENOBUFS;
  kernel.get = getAnswers({});
  const LinkList list = dump();
  EXPECT_EQ(list.err, 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"lo", "a", "b"}));
}

// A request for one link that the socket would not send is given up, and nothing more is sent: its
// sequence number is never used again, and its link is listed from the answers.
TEST_F(DumpOverSocket, AFailedSendGivesTheRequestUp) {
  for (const std::size_t failedSend : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    kernel = FakeKernel{};
    kernel.answers = {indexedAnswer({{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}}, true),
                      indexedAnswer({{1, "lo"}}, false)};
    kernel.getSendErr = EPERM;
    kernel.getSendFailsAt = failedSend;
    kernel.get = getAnswers({{2, named("a-now")}, {3, named("b-now")}, {4, named("c-now")}});
    const LinkList list = dump();
    EXPECT_EQ(list.err, 0) << failedSend;
    std::vector<std::uint32_t> asked;
    std::vector<std::string> expected = {"lo", "a", "b", "c"};
    for (std::size_t k = 1; k < failedSend; ++k) {
      asked.push_back(static_cast<std::uint32_t>(k + 1));
      expected[k] += "-now";
    }
    EXPECT_EQ(kernel.getIndexes, asked) << failedSend;
    EXPECT_EQ(names(list), expected) << failedSend;
    EXPECT_EQ(kernel.seqs.size(), 2 + failedSend) << failedSend;  // the two dumps', and each request's once
  }
}

// Ten links recovered, from 2 to 11: the kernel does first with the request for link 2, others with those
// for 3 to 9, and answers those for 10 and 11, each reply naming its link "-new"; the answers name them
// "-old".
struct TenRecovered {
  IndexedNames firstAnswer{{1, "lo"}};
  std::map<std::uint32_t, GetReply> gets;
  std::vector<std::uint32_t> asked;
  std::vector<std::string> expected{"lo"};
};
TenRecovered tenRecovered(const GetReply& first, const GetReply& others, bool lastTwoAsked, bool firstEightNew) {
  TenRecovered out;
  for (std::int32_t i = 2; i <= 11; ++i) {
    const std::string name = "n" + std::to_string(i);
    const bool ofTheEight = i <= 9;
    out.firstAnswer.emplace_back(i, name + "-old");
    GetReply reply = ofTheEight ? (i == 2 ? first : others) : named("");
    reply.name = name + "-new";
    out.gets[static_cast<std::uint32_t>(i)] = reply;
    if (ofTheEight || lastTwoAsked) out.asked.push_back(static_cast<std::uint32_t>(i));
    out.expected.push_back(name + ((ofTheEight ? firstEightNew : lastTwoAsked) ? "-new" : "-old"));
  }
  return out;
}

// A read that fails while replies to requests for one link are waited for gives those requests up; the
// requests after them still go out unless the socket itself failed. The first eight requests go out
// together, the kernel makes the reads after them fail (or sends nothing, or replies after a read
// interrupted), and the last two are answered.
TEST_F(DumpOverSocket, RequestsForOneLinkAfterAFailedRead) {
  struct Case {
    const char* what;
    GetReply first;   // for the first of the eight
    GetReply others;  // for the other seven
    bool lastTwoAsked;
    bool firstEightNew;  // listed under the replies' names
  };
  // Named first, not braced in the table: g++ 12 at -O3 warns falsely (-Wmaybe-uninitialized) of
  // strings in an array's braced members.
  const GetReply silence{GetReply::silence, "", 0};
  const GetReply noBuffers{GetReply::failedRead, "", ENOBUFS};
  const GetReply interrupted{GetReply::interruptedFirst, "", 0};
  const GetReply ioError{GetReply::failedRead, "", EIO};
  const Case cases[] = {
      // A full socket dropped replies (ENOBUFS): those requests fail, the ones after are made.
      {"ENOBUFS", noBuffers, named(""), true, false},
      {"nothing at all, a read finds nothing (EAGAIN)", silence, silence, true, false},
      {"a read interrupted (EINTR) is made again", interrupted, named(""), true, true},
      // The socket failed: nothing more is asked of it.
      {"any other error", ioError, named(""), false, false},
  };
  static_assert(kMaxLinkGetsInFlight == 8, "the cases fill the requests in flight");
  for (const auto& c : cases) {
    kernel = FakeKernel{};
    const TenRecovered t = tenRecovered(c.first, c.others, c.lastTwoAsked, c.firstEightNew);
    kernel.answers = {indexedAnswer(t.firstAnswer, true), indexedAnswer({{1, "lo"}}, false)};
    kernel.get = getAnswers(t.gets);
    const LinkList list = dump();
    EXPECT_EQ(list.err, 0) << c.what;
    EXPECT_EQ(kernel.getIndexes, t.asked) << c.what;
    EXPECT_EQ(names(list), t.expected) << c.what;
  }
}

// A failed read gives up every request still waited for, also those after one answered out of turn: the
// reply to 3 comes while 2 still waits (and makes room for 10 to be asked for), then the read for 4 fails
// (ENOBUFS), and the replies to 5 to 10, read after it while 11 is asked for, count no more.
TEST_F(DumpOverSocket, AFailedReadGivesUpTheRequestsAfterOneAnsweredOutOfTurn) {
  IndexedNames first{{1, "lo"}};
  std::map<std::uint32_t, GetReply> gets;
  std::vector<std::uint32_t> asked;
  std::vector<std::string> expected{"lo"};
  for (std::int32_t i = 2; i <= 11; ++i) {
    const std::string name = "n" + std::to_string(i);
    first.emplace_back(i, name + "-old");
    const auto index = static_cast<std::uint32_t>(i);
    gets[index] = named(name + "-new");
    asked.push_back(index);
    expected.push_back(name + (i == 3 || i == 11 ? "-new" : "-old"));
  }
  gets[2] = {GetReply::silence, "", 0};
  gets[4] = {GetReply::failedRead, "", ENOBUFS};
  kernel.answers = {indexedAnswer(first, true), indexedAnswer({{1, "lo"}}, false)};
  kernel.get = getAnswers(gets);
  const LinkList list = dump();
  EXPECT_EQ(list.err, 0);
  EXPECT_EQ(kernel.getIndexes, asked);
  EXPECT_EQ(names(list), expected);
}

// A reply longer than the buffer is lost: its request fails, and none of its bytes is read. The buffer has
// grown to 64 KiB for a long dump datagram first. A read of the lost reply would list its name (its
// attributes' headers all within the buffer), or, where a header lies past it, read past the heap block,
// which AddressSanitizer reports.
TEST_F(DumpOverSocket, AReplyLongerThanTheBufferFailsItsRequest) {
  const auto answer = [](bool withA, bool flagged) {
    return [withA, flagged](std::uint32_t seq) {
      const std::uint16_t flags = NLM_F_MULTI | (flagged ? NLM_F_DUMP_INTR : 0);
      Datagram d;
      d.indexedLink(1, ARPHRD_LOOPBACK, {nameAttr("lo")}, flags, seq)
          .indexedLink(5, ARPHRD_ETHER, {nameAttr("big"), propList(260, 127)}, flags, seq);
      if (withA) d.indexedLink(2, ARPHRD_ETHER, {nameAttr("a")}, flags, seq);
      d.done(0, seq);
      return std::vector<Delivery>{{d.bytes()}};
    };
  };
  for (const int past : {1, 2}) {
    kernel = FakeKernel{};
    kernel.answers = {answer(true, true), answer(true, true), answer(false, false)};
    kernel.get = getAnswers({{2, {GetReply::longRecord, "a-past-the-buffer", past}}});
    const LinkList list = dump();
    EXPECT_EQ(list.err, 0) << past;
    EXPECT_EQ(kernel.requestSeqs.size(), 3U) << past;  // the first lost, for the buffer to grow
    EXPECT_EQ(kernel.getIndexes, (std::vector<std::uint32_t>{2})) << past;
    EXPECT_EQ(names(list), (std::vector<std::string>{"lo", "big", "a"})) << past;
  }
}

// A table that holds still is dumped once and asked nothing more, however many answers a run could have.
TEST_F(DumpOverSocket, ACleanFirstAnswerAsksNothingMore) {
  kernel.answers = {indexedAnswer({{1, "lo"}, {2, "a"}}, false), indexedAnswer({{1, "lo"}}, false)};
  kernel.get = getAnswers({});
  const LinkList list = dump();
  EXPECT_EQ(names(list), (std::vector<std::string>{"lo", "a"}));
  EXPECT_EQ(kernel.requests.size(), 1U);
}

TEST_F(DumpOverSocket, IgnoresDatagramsNotFromTheKernel) {
  kernel.answers = {[](std::uint32_t seq) {
    Datagram forged;
    Datagram real;
    forged.link(ARPHRD_ETHER, {nameAttr("forged")}, NLM_F_MULTI, seq).done(0, seq);
    real.link(ARPHRD_ETHER, {nameAttr("real")}, NLM_F_MULTI, seq).done(0, seq);
    return std::vector<Delivery>{{forged.bytes(), 31337}, {real.bytes()}};
  }};
  const LinkList list = dump();
  EXPECT_EQ(list.err, 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"real"}));
}

TEST_F(DumpOverSocket, RetriesReadsAndRequestsInterruptedBySignals) {
  kernel.sendInterrupts = 2;
  kernel.answers = {[](std::uint32_t seq) {
    Datagram d;
    d.link(ARPHRD_ETHER, {nameAttr("eth0")}, NLM_F_MULTI, seq).done(0, seq);
    return std::vector<Delivery>{{{}, 0, 0, EINTR}, {d.bytes()}};
  }};
  const LinkList list = dump();
  EXPECT_EQ(list.err, 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"eth0"}));
}

// The kernel sizes a dump's datagrams to the largest link record, so a link with many alternative names
// makes them longer than the buffer. Such a datagram is lost to the read that meets it, and the answer
// it belonged to never stands: it is read to its end without waiting (it may have lost the DONE), and
// asked for again with room for the datagram, until one is whole; the time budget does not stop that.
TEST_F(DumpOverSocket, AnswersWithDatagramsLongerThanTheBufferAreAskedForAgain) {
  struct Case {
    const char* what;
    std::vector<std::size_t> propLists;  // the long link's alternative-name bytes in each answer (~)
    std::int64_t dumpNs;
    bool flagged;  // every answer
    std::uint32_t requests;
  };
  const std::int64_t quick = 1'000'000;
  const Case cases[] = {
      {"a record over 32 KiB", {300}, quick, false, 2},
      {"a record at the bound", {496}, quick, false, 2},
      {"a record that grows past the grown buffer", {260, 496}, quick, false, 3},
      // The buffer at least doubles: a record a little longer each time is not lost each time.
      {"a record a little longer in each answer", {260, 265, 270, 275}, quick, false, 2},
      // The whole answer after it stands, flagged as it is, the budget being spent.
      {"a flagged dump as long as the budget", {300}, kDumpRetryBudgetNs, true, 2},
      // A lost answer does not count against the bound on requests.
      {"flagged every time, the first answer lost", {300}, quick, true, kMaxDumpRequests + 1},
  };
  for (const auto& c : cases) {
    for (const bool doneApart : {false, true}) {
      kernel = FakeKernel{};
      kernel.dumpNs = c.dumpNs;
      std::vector<std::size_t> counts = c.propLists;
      counts.resize(kMaxDumpRequests + 2, counts.back());  // and the same again for every later request
      for (const std::size_t count : counts) {
        const std::uint16_t flags = NLM_F_MULTI | (c.flagged ? NLM_F_DUMP_INTR : 0);
        kernel.answers.emplace_back([count, doneApart, flags](std::uint32_t seq) {
          Datagram first;
          first.link(ARPHRD_LOOPBACK, {nameAttr("lo")}, flags, seq);
          Datagram big(2);
          big.link(ARPHRD_ETHER, {nameAttr("big"), propList(count, 127), addressAttr({2, 0, 0, 0, 0, 1})}, flags, seq)
              .link(ARPHRD_ETHER, {nameAttr("after"), addressAttr({2, 0, 0, 0, 0, 2})}, flags, seq);
          Datagram done;
          (doneApart ? done : big).done(0, seq);
          std::vector<Delivery> out{{first.bytes()}, {big.bytes()}};
          if (doneApart) out.push_back({done.bytes()});
          return out;
        });
      }
      const LinkList list = dump();
      EXPECT_EQ(list.err, 0) << c.what;
      EXPECT_EQ(names(list), (std::vector<std::string>{"lo", "big", "after"})) << c.what << doneApart;
      EXPECT_EQ(kernel.requestSeqs.size(), c.requests) << c.what << doneApart;
      EXPECT_TRUE(kernel.queue.empty()) << c.what << doneApart;
    }
  }
}

// Reads that drain an answer after a lost datagram give the length of a datagram they cannot hold either, so
// that one request more holds both, however long the second (here, two of the largest records in one
// datagram: longer than twice the buffer the first made).
TEST_F(DumpOverSocket, ADatagramLostWhileDrainingGrowsTheBufferToHoldIt) {
  kernel.answers.assign(kMaxDumpRequests + 1, [](std::uint32_t seq) {
    Datagram first;
    first.link(ARPHRD_ETHER, {nameAttr("mid"), propList(260, 127)}, NLM_F_MULTI, seq);
    Bytes pair = largestRecord(2, seq);
    const Bytes second = largestRecord(3, seq);
    pair.insert(pair.end(), second.begin(), second.end());
    Datagram done;
    done.done(0, seq);
    return std::vector<Delivery>{{first.bytes()}, {pair}, {done.bytes()}};
  });
  const LinkList list = dump();
  ASSERT_EQ(list.err, 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"mid", "abcdefghijklmno", "abcdefghijklmno"}));
  EXPECT_EQ(kernel.requestSeqs.size(), 2U);
  EXPECT_GT(largestRecord(2, 1).size() * 2, 4 * kReceiveBufferSize);
  // The reads after the lost datagram do not wait, and each asks for the datagram's whole length.
  const std::vector<int> drain(2, MSG_TRUNC | MSG_DONTWAIT);
  EXPECT_EQ(std::vector<int>(kernel.readFlags.begin() + 1, kernel.readFlags.begin() + 3), drain);
}

// The longest datagram the buffer takes is read; one byte more fails the dump (FailuresListNothing).
TEST_F(DumpOverSocket, ReadsADatagramOfTheLongestLength) {
  // A link, a NOOP message as long as it takes, and DONE.
  auto longest = [](std::uint32_t seq) {
    Datagram d;
    d.link(ARPHRD_ETHER, {nameAttr("eth0"), addressAttr({2, 0, 0, 0, 0, 1})}, NLM_F_MULTI, seq);
    const std::size_t rest = kMaxDatagramSize - d.bytes().size() - (NLMSG_HDRLEN + sizeof(int));
    d.message(NLMSG_NOOP, Bytes(rest - NLMSG_HDRLEN, 0xee), NLM_F_MULTI, seq).done(0, seq);
    return d.bytes();
  };
  ASSERT_EQ(longest(1).size(), kMaxDatagramSize);
  kernel.answers.assign(2, [longest](std::uint32_t seq) { return std::vector<Delivery>{{longest(seq)}}; });
  const LinkList list = dump();
  ASSERT_EQ(list.err, 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"eth0"}));
  EXPECT_EQ(kernel.requestSeqs.size(), 2U);
}

// Every field of the largest record comes out whole, and so does the link after it.
TEST_F(DumpOverSocket, ReadsTheLargestRecordWhole) {
  kernel.answers.assign(2, [](std::uint32_t seq) {
    Datagram rest(2);
    rest.link(ARPHRD_ETHER, {nameAttr("next"), addressAttr({1, 2, 3, 4, 5, 6})}, NLM_F_MULTI, seq).done(0, seq);
    return std::vector<Delivery>{{largestRecord(1, seq)}, {rest.bytes()}};
  });
  const LinkList list = dump();
  ASSERT_EQ(list.err, 0);
  EXPECT_EQ(kernel.requestSeqs.size(), 2U);
  const std::vector<std::pair<std::string, Bytes>> expected = {{"abcdefghijklmno", ramp(32)},
                                                               {"next", {1, 2, 3, 4, 5, 6}}};
  EXPECT_EQ(summary(list.links), expected);
  const std::size_t size = largestRecord(1, 1).size();
  EXPECT_GT(size, std::size_t{65536});
  EXPECT_LT(size, kMaxDatagramSize / 2);
}

TEST_F(DumpOverSocket, FailuresListNothing) {
  struct Case {
    const char* what;
    std::function<void(FakeKernel&)> arrange;
    int err;
  };
  const Case cases[] = {
      {"the request cannot be sent", [](FakeKernel& k) { k.sendErr = EPERM; }, EPERM},
      {"the socket has no name", [](FakeKernel& k) { k.getSockNameErr = ENOBUFS; }, ENOBUFS},
      {"a read fails",
       [](FakeKernel& k) { k.answers = {[](std::uint32_t) {
                             return std::vector<Delivery>{{{}, 0, 0, ENOBUFS}};
                           }}; },
       ENOBUFS},
      {"the socket cannot be connected", [](FakeKernel& k) { k.connectErr = EPERM; }, EPERM},
      // Only the reads that drain a lost answer take EAGAIN as its end; elsewhere it is a failure.
      {"the first read finds nothing",
       [](FakeKernel& k) { k.answers = {[](std::uint32_t) {
                             return std::vector<Delivery>{{{}, 0, 0, EAGAIN}};
                           }}; },
       EAGAIN},
      {"a read after some links finds nothing",
       [](FakeKernel& k) {
         k.answers = {[](std::uint32_t seq) {
           Datagram d;
           d.link(ARPHRD_ETHER, {nameAttr("eth0")}, NLM_F_MULTI, seq);
           return std::vector<Delivery>{{d.bytes()}, {{}, 0, 0, EAGAIN}};
         }};
       },
       EAGAIN},
      {"a datagram longer than the kernel builds",
       [](FakeKernel& k) {
         k.answers = {[](std::uint32_t) { return std::vector<Delivery>{{Bytes(kMaxDatagramSize + 1, 0)}}; }};
       },
       EMSGSIZE},
      {"the kernel reports an error",
       [](FakeKernel& k) {
         k.answers = {[](std::uint32_t seq) {
           Datagram d;
           d.link(ARPHRD_ETHER, {nameAttr("eth0")}, NLM_F_MULTI, seq).error(-EINVAL, seq);
           return std::vector<Delivery>{{d.bytes()}};
         }};
       },
       EINVAL},
      {"a retried dump fails",
       [](FakeKernel& k) {
         k.answers = {linksAnswer({"a"}, true), [](std::uint32_t) { return std::vector<Delivery>{{{}, 0, 0, EIO}}; }};
       },
       EIO},
      {"no memory for the receive buffer", [](FakeKernel&) { arrayNewsBeforeRefusal = 0; }, ENOMEM},
      {"no memory for a buffer that holds a longer datagram",
       [](FakeKernel& k) {
         arrayNewsBeforeRefusal = 1;
         k.answers = {[](std::uint32_t) { return std::vector<Delivery>{{Bytes(kReceiveBufferSize + 1, 0)}}; }};
       },
       ENOMEM},
  };
  for (const auto& c : cases) {
    kernel = FakeKernel{};
    c.arrange(kernel);
    const LinkList list = dump();
    arrayNewsBeforeRefusal = -1;
    EXPECT_EQ(list.err, c.err) << c.what;
    EXPECT_TRUE(list.links.empty()) << c.what;
  }
  // Without a buffer nothing is asked of the kernel.
  kernel = FakeKernel{};
  arrayNewsBeforeRefusal = 0;
  EXPECT_EQ(dump().err, ENOMEM);
  arrayNewsBeforeRefusal = -1;
  EXPECT_TRUE(kernel.requests.empty());
}

// The live kernel, through the same code the command runs: this namespace always has a loopback.
TEST(DumpLinks, TheLiveKernelListsTheLoopback) {
  const LinkList list = dumpLinks();
  ASSERT_EQ(list.err, 0);
  ASSERT_FALSE(list.links.empty());
  bool sawLoopback = false;
  for (const Link& l : list.links) {
    EXPECT_FALSE(l.name.empty());
    if (l.name == "lo") {
      sawLoopback = true;
      EXPECT_TRUE(l.address.empty());
    }
  }
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace wirepeek
