// The join of a run's answers, without a socket: answers and the single gets' outcomes in, the list out.
#include "platform/link_join.h"
#include "seed_file.h"
#include "tests/fuzz/conversation_input.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace wirepeek {
namespace {

// An answer as (interface index, name) records, in the kernel's order.
using Records = std::vector<std::pair<std::uint32_t, std::string>>;

// What the kernel said when asked for one link alone: its record under a name, or gone, or failed.
struct Said {
  LinkGet::Outcome outcome = LinkGet::Outcome::failed;
  std::string name;
  std::uint32_t index = 0;  // of the record; 0: the index asked for
};
Said record(std::string name, std::uint32_t index = 0) {
  return {LinkGet::Outcome::record, std::move(name), index};
}
Said gone() {
  return {LinkGet::Outcome::gone, "", 0};
}
Said failed() {
  return {LinkGet::Outcome::failed, "", 0};
}

std::vector<Link> links(const Records& records) {
  std::vector<Link> out;
  out.reserve(records.size());
  for (const auto& [index, name] : records) {
    Link l;
    l.index = index;
    l.name = name;
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::vector<Link>> answersOf(const std::vector<Records>& answers) {
  std::vector<std::vector<Link>> out;
  out.reserve(answers.size());
  for (const Records& r : answers) out.push_back(links(r));
  return out;
}

Records joined(const std::vector<Records>& answers, const std::map<std::uint32_t, Said>& said) {
  std::vector<std::vector<Link>> in = answersOf(answers);
  const std::vector<std::uint32_t> toAsk = indexesToAsk(in);
  std::vector<LinkGet> gets(toAsk.size());
  for (std::size_t k = 0; k < toAsk.size(); ++k) {
    const auto found = said.find(toAsk[k]);
    if (found == said.end()) continue;
    const Said& s = found->second;
    gets[k].outcome = s.outcome;
    gets[k].record.name = s.name;
    gets[k].record.index = s.index != 0 ? s.index : toAsk[k];
  }
  Records out;
  for (const Link& l : joinAnswers(in, gets)) out.emplace_back(l.index, l.name);
  return out;
}

// With WIREPEEK_SEED_DIR set, each case is also written there as a seed of the conversation fuzzer
// (tests/fuzz/remake_corpus.sh): its answers as dumps, every one flagged but the last, and what the
// kernel said of each link asked for alone, as conversation_input.h scripts it.
void saveSeed(const std::vector<Records>& answers, const std::map<std::uint32_t, Said>& said) {
  const char* dir = std::getenv("WIREPEEK_SEED_DIR");
  if (dir == nullptr) return;
  fuzz::Script script;
  std::map<std::string, std::uint8_t> nameBytes;
  for (std::size_t a = 0; a < answers.size(); ++a) {
    fuzz::ScriptDump& d = script.dumps.emplace_back();
    d.flags = a + 1 < answers.size() ? 1 : 0;
    for (const auto& [index, name] : answers[a]) {
      const auto code = static_cast<std::uint8_t>(index % 256 == 0 ? 0x40 | (index / 256 - 1) : index - 1);
      const auto [at, added] = nameBytes.emplace(name, static_cast<std::uint8_t>(nameBytes.size()));
      d.records.push_back({code, at->second});
    }
  }
  for (const auto& [index, s] : said) {
    std::uint8_t get = fuzz::kOtherError;
    if (s.outcome == LinkGet::Outcome::gone) get = fuzz::kGone;
    if (s.outcome == LinkGet::Outcome::record) get = s.index != 0 ? fuzz::kOtherIndex : fuzz::kRecord;
    script.gets.push_back(get);
  }
  test::writeSeed(dir, fuzz::writeScript(script));
}

// Each row: the answers (oldest first), what the kernel said of each link asked for alone (the row's keys
// are exactly the links asked for), and the list.
TEST(JoinAnswers, WhichLinksWhichRecordWhichPlace) {
  struct Case {
    const char* what;
    std::vector<Records> answers;
    std::map<std::uint32_t, Said> said;
    Records expected;
  };
  const Case cases[] = {
      {"a lone answer is the list", {{{1, "lo"}, {2, "a"}}}, {}, {{1, "lo"}, {2, "a"}}},
      {"the last answer's links and records, a link renamed between answers",
       {{{1, "lo"}, {2, "old"}, {3, "x"}}, {{1, "lo"}, {3, "x"}, {2, "new"}}},
       {},
       {{1, "lo"}, {3, "x"}, {2, "new"}}},
      {"a link the walk stepped over",
       {{{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}}, {{1, "lo"}, {2, "a"}, {4, "c"}}},
       {{3, record("b")}},
       {{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}}},
      {"a link gone for good",
       {{{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}}, {{1, "lo"}, {2, "a"}, {4, "c"}}},
       {{3, gone()}},
       {{1, "lo"}, {2, "a"}, {4, "c"}}},
      {"the kernel's record, asked for alone",
       {{{1, "lo"}, {2, "e-old"}, {3, "f"}}, {{1, "lo"}, {2, "e-mid"}}, {{1, "lo"}, {3, "f"}}},
       {{2, record("e-new")}},
       {{1, "lo"}, {2, "e-new"}, {3, "f"}}},
      {"that request failed: the newest answer's record",
       {{{1, "lo"}, {2, "e-old"}, {3, "f"}}, {{1, "lo"}, {2, "e-mid"}}, {{1, "lo"}, {3, "f"}}},
       {{2, failed()}},
       {{1, "lo"}, {2, "e-mid"}, {3, "f"}}},
      {"a record of another index counts as failed",
       {{{1, "lo"}, {2, "a"}}, {{1, "lo"}}},
       {{2, record("intruder", 99)}},
       {{1, "lo"}, {2, "a"}}},
      {"first, when no link preceded it",
       {{{7, "h"}, {1, "lo"}}, {{1, "lo"}}},
       {{7, record("h")}},
       {{7, "h"}, {1, "lo"}}},
      // The start of each answer is its own: an older answer's first link is not put after the place a
      // newer answer's last run went.
      {"first in an older answer, after a newer answer's run",
       {{{7, "h"}, {1, "lo"}}, {{1, "lo"}, {5, "q"}}, {{1, "lo"}}},
       {{5, record("q")}, {7, record("h")}},
       {{7, "h"}, {1, "lo"}, {5, "q"}}},
      {"two side by side in the walk keep its order",
       {{{1, "lo"}, {512, "k2"}, {256, "k1"}, {2, "a"}}, {{1, "lo"}, {2, "a"}}},
       {{256, record("k1")}, {512, record("k2")}},
       {{1, "lo"}, {512, "k2"}, {256, "k1"}, {2, "a"}}},
      // q follows p in the oldest answer, and p is recovered from the middle one: q goes after p.
      {"after a link recovered from a newer answer",
       {{{1, "lo"}, {9, "p"}, {5, "q"}, {2, "a"}}, {{1, "lo"}, {9, "p"}, {2, "a"}}, {{1, "lo"}, {2, "a"}}},
       {{5, record("q")}, {9, record("p")}},
       {{1, "lo"}, {9, "p"}, {5, "q"}, {2, "a"}}},
      {"after the one before it, when the one before is gone",
       {{{1, "lo"}, {2, "a"}, {3, "b"}, {4, "c"}}, {{1, "lo"}, {4, "c"}}},
       {{2, gone()}, {3, record("b")}},
       {{1, "lo"}, {3, "b"}, {4, "c"}}},
      // g is recovered from the middle answer and gone: x, which follows g in the oldest, follows lo.
      {"after the link before a gone one",
       {{{1, "lo"}, {5, "g"}, {7, "x"}}, {{1, "lo"}, {5, "g"}}, {{1, "lo"}}},
       {{5, gone()}, {7, record("x")}},
       {{1, "lo"}, {7, "x"}}},
      {"after the link before a gone one, merged with what follows",
       {{{1, "lo"}, {5, "g"}, {7, "x"}, {2, "a"}}, {{1, "lo"}, {5, "g"}, {2, "a"}}, {{1, "lo"}, {2, "a"}}},
       {{5, gone()}, {7, record("x")}},
       {{1, "lo"}, {7, "x"}, {2, "a"}}},
      {"from different answers after the same link, by index",
       {{{1, "lo"}, {9, "p"}, {2, "a"}}, {{1, "lo"}, {5, "q"}, {2, "a"}}, {{1, "lo"}, {2, "a"}}},
       {{5, record("q")}, {9, record("p")}},
       {{1, "lo"}, {5, "q"}, {9, "p"}, {2, "a"}}},
      {"answers in ascending order give an ascending list",
       {{{1, "lo"}, {3, "x"}, {7, "y"}}, {{1, "lo"}, {5, "z"}}, {{1, "lo"}}},
       {{3, record("x")}, {5, record("z")}, {7, record("y")}},
       {{1, "lo"}, {3, "x"}, {5, "z"}, {7, "y"}}},
      {"in the hash walk's order, not by index",
       {{{512, "k2"}, {256, "k1"}, {768, "k3"}, {1, "lo"}}, {{512, "k2"}, {768, "k3"}, {1, "lo"}}},
       {{256, record("k1")}},
       {{512, "k2"}, {256, "k1"}, {768, "k3"}, {1, "lo"}}},
      // b and a swapped places between the answers (a was made again): the newer order stands, and r
      // follows the link it followed in its answer.
      {"answers that disagree",
       {{{1, "lo"}, {3, "b"}, {2, "a"}, {9, "r"}}, {{1, "lo"}, {2, "a"}, {3, "b"}}},
       {{9, record("r")}},
       {{1, "lo"}, {2, "a"}, {9, "r"}, {3, "b"}}},
      // The kernel holds one link of a name at a time: c1 deleted and made again under another index.
      {"a request that failed, for a name the last answer holds at another index: the last answer's",
       {{{1, "lo"}, {5, "c1"}, {2, "a"}}, {{1, "lo"}, {2, "a"}, {9, "c1"}}},
       {{5, failed()}},
       {{1, "lo"}, {2, "a"}, {9, "c1"}}},
      {"a name at two places of one answer: the later one's",
       {{{1, "lo"}, {5, "c1"}, {2, "a"}, {9, "c1"}}},
       {},
       {{1, "lo"}, {2, "a"}, {9, "c1"}}},
      {"a reply that names what the last answer held at another index: the reply's",
       {{{1, "lo"}, {5, "x"}, {2, "a"}}, {{1, "lo"}, {2, "a"}, {9, "c1"}}},
       {{5, record("c1")}},
       {{1, "lo"}, {5, "c1"}, {2, "a"}}},
      {"a name at places of two answers alike: the last place's",
       {{{3, "b"}, {11, "n"}, {4, "n"}, {1, "n"}}, {{3, "b"}, {11, "n"}, {4, "n"}, {1, "n"}}},
       {},
       {{3, "b"}, {1, "n"}}},
      {"one name in two earlier answers, both requests failed: the newer answer's",
       {{{1, "lo"}, {5, "c1"}}, {{1, "lo"}, {6, "c1"}}, {{1, "lo"}}},
       {{5, failed()}, {6, failed()}},
       {{1, "lo"}, {6, "c1"}}},
      // The one before a dropped record is where what followed it goes, as for a gone one.
      {"after the link before a name's older record",
       {{{1, "lo"}, {5, "c1"}, {7, "x"}}, {{1, "lo"}, {5, "c1"}}, {{1, "lo"}, {9, "c1"}}},
       {{5, failed()}, {7, record("x")}},
       {{1, "lo"}, {7, "x"}, {9, "c1"}}},
      {"an index twice in an answer counts once, its first",
       {{{1, "lo"}, {3, "b"}, {3, "b-again"}}, {{1, "lo"}, {2, "a"}, {1, "lo-again"}}},
       {{3, failed()}},
       {{1, "lo"}, {2, "a"}, {3, "b"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> keys;
    for (const auto& s : c.said) keys.push_back(s.first);
    EXPECT_EQ(indexesToAsk(answersOf(c.answers)), keys) << c.what;
    EXPECT_EQ(joined(c.answers, c.said), c.expected) << c.what;
    saveSeed(c.answers, c.said);
  }
}

// Outcomes missing, as when the requests could not be sent: every link is listed from the answers.
TEST(JoinAnswers, MissingOutcomesCountAsFailed) {
  std::vector<std::vector<Link>> in;
  in.push_back(links({{1, "lo"}, {2, "a"}, {3, "b"}}));
  in.push_back(links({{1, "lo"}}));
  std::vector<LinkGet> none;
  Records out;
  for (const Link& l : joinAnswers(in, none)) out.emplace_back(l.index, l.name);
  EXPECT_EQ(out, (Records{{1, "lo"}, {2, "a"}, {3, "b"}}));
}

// A namespace's owner picks the indexes and what each answer holds: tens of thousands of links, every
// answer's runs all after one link and merged with a long run the answer lacks, ascending or not.
// Each answer costs a pass over it and the list, so this stays quick; a placement that walked the list
// once for each link would take some 10^8 steps here.
TEST(JoinAnswers, ThousandsOfLinksInRunsAfterOneLink) {
  constexpr std::uint32_t kLinks = 20000;
  for (const bool ascending : {true, false}) {
    std::vector<Records> answers(5);
    for (std::uint32_t i = 0; i < kLinks; ++i) {
      const std::uint32_t index = ascending ? i + 2 : kLinks + 2 - i;
      // Answer 4 (the last) holds lo alone; answer a < 4 holds lo and the links with i % 4 == a.
      // Appended, not "l" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) of a literal + std::string.
      answers[i % 4].emplace_back(index, std::string("l").append(std::to_string(index)));
    }
    for (Records& r : answers) r.insert(r.begin(), {1, "lo"});
    std::map<std::uint32_t, Said> said;
    for (std::uint32_t i = 0; i < kLinks; ++i) said[i + 2] = failed();
    const Records out = joined(answers, said);
    ASSERT_EQ(out.size(), kLinks + 1);
    EXPECT_EQ(out.front().first, 1U);
    std::vector<std::uint32_t> indexes;
    for (const auto& [index, name] : out) indexes.push_back(index);
    EXPECT_EQ(std::is_sorted(indexes.begin(), indexes.end()), ascending);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end()) << ascending;
  }
}

}  // namespace
}  // namespace wirepeek
