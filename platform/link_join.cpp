// The join of a run's answers, apart from the socket conversation that gathers them.
#include "link_join.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

namespace wirepeek {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// A record of an answer, by its place.
struct Entry {
  std::uint32_t index;
  std::uint32_t answer;
  std::uint32_t position;
};

// Every record of every answer, by index, the newest answer's first and, within an answer, the first
// first: the first entry of each index is the record the list takes when no single get gives one.
std::vector<Entry> byIndex(std::span<const std::vector<Link>> answers) {
  std::vector<Entry> entries;
  for (std::uint32_t a = 0; a < answers.size(); ++a) {
    for (std::uint32_t p = 0; p < answers[a].size(); ++p) entries.push_back({answers[a][p].index, a, p});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    if (x.index != y.index) return x.index < y.index;
    return x.answer != y.answer ? x.answer > y.answer : x.position < y.position;
  });
  return entries;
}

// The list is built as a chain of nodes: the last answer's links by their positions, then each link
// recovered from an earlier answer, in ascending order of index, then the place before the first link.
class Join {
 public:
  Join(std::span<std::vector<Link>> answers, std::span<LinkGet> gets)
      : answers_(answers),
        gets_(gets),
        last_(static_cast<std::uint32_t>(answers.size() - 1)),
        lastCount_(static_cast<std::uint32_t>(answers[last_].size())) {}

  std::vector<Link> run() {
    findNodes();
    head_ = lastCount_ + static_cast<std::uint32_t>(recovered_.size());
    dropOlderOfEachName();
    next_.assign(head_ + 1, kNone);
    mark_.assign(head_ + 1, kNone);
    std::uint32_t tail = head_;
    for (std::uint32_t p = 0; p < lastCount_; ++p) {
      if (nodeAt_[last_][p] != p || !listed(p)) continue;  // an index the answer had already, or a name
      next_[tail] = p;
      tail = p;
    }
    for (std::uint32_t a = last_; a-- > 0;) insertFrom(a);
    return emit();
  }

 private:
  struct Recovered {
    std::uint32_t index;
    std::uint32_t answer;  // the newest that has it
    std::uint32_t position;
    bool listed;
    bool fresh;  // its record is the kernel's reply to the request for it alone
  };

  void findNodes() {
    const std::vector<Entry> entries = byIndex(answers_);
    nodeAt_.resize(answers_.size());
    for (std::uint32_t a = 0; a <= last_; ++a) nodeAt_[a].assign(answers_[a].size(), kNone);
    for (std::size_t i = 0; i < entries.size();) {
      const Entry& newest = entries[i];
      std::uint32_t node = newest.position;
      if (newest.answer != last_) {
        const std::size_t k = recovered_.size();
        const bool got =
            k < gets_.size() && gets_[k].outcome == LinkGet::Outcome::record && gets_[k].record.index == newest.index;
        const bool gone = k < gets_.size() && gets_[k].outcome == LinkGet::Outcome::gone;
        if (got) answers_[newest.answer][newest.position] = std::move(gets_[k].record);
        node = lastCount_ + static_cast<std::uint32_t>(k);
        recovered_.push_back({newest.index, newest.answer, newest.position, !gone, got});
      }
      for (; i < entries.size() && entries[i].index == newest.index; ++i)
        nodeAt_[entries[i].answer][entries[i].position] = node;
    }
  }

  // The kernel holds one link of a name at a time: of two records of one name, the older was read after
  // that link had gone or been renamed, so only the newest is listed. Newest: a reply to a request for one
  // link (in the order asked), then a later answer's, then a later place's in one answer, as they were read.
  void dropOlderOfEachName() {
    struct Named {
      std::string_view name;
      std::uint32_t fresh;
      std::uint32_t answer;
      std::uint32_t position;
      std::uint32_t node;
    };
    std::vector<Named> named;
    named.reserve(head_);
    for (std::uint32_t node = 0; node < head_; ++node) {
      if (!listed(node)) continue;
      if (node < lastCount_) {
        named.push_back({answers_[last_][node].name, 0, last_, node, node});
        continue;
      }
      const Recovered& r = recovered_[node - lastCount_];
      named.push_back(
          {answers_[r.answer][r.position].name, r.fresh ? 1U : 0U, r.fresh ? node : r.answer, r.position, node});
    }
    // A sort, not a table keyed by names that the namespace chooses.
    std::sort(named.begin(), named.end(), [](const Named& x, const Named& y) {
      if (x.name != y.name) return x.name < y.name;
      if (x.fresh != y.fresh) return x.fresh < y.fresh;
      return x.answer != y.answer ? x.answer < y.answer : x.position < y.position;
    });
    dropped_.assign(head_, false);
    // A record without a name (no kernel sends one) is held to nothing here.
    for (std::size_t i = 0; i + 1 < named.size(); ++i) {
      if (!named[i].name.empty() && named[i].name == named[i + 1].name) dropped_[named[i].node] = true;
    }
  }

  bool listed(std::uint32_t node) const noexcept {
    if (node < dropped_.size() && dropped_[node]) return false;
    return node < lastCount_ || recovered_[node - lastCount_].listed;
  }
  bool recoveredFrom(std::uint32_t node, std::uint32_t a) const noexcept {
    return node >= lastCount_ && recovered_[node - lastCount_].answer == a;
  }
  std::uint32_t indexOf(std::uint32_t node) const noexcept {
    return node < lastCount_ ? answers_[last_][node].index : recovered_[node - lastCount_].index;
  }

  // Puts in the links that answer a brings: each run of them goes after the link of a before it that the
  // list holds (or the head).
  void insertFrom(std::uint32_t a) {
    order_.clear();
    for (const std::uint32_t node : nodeAt_[a]) {
      if (!listed(node) || mark_[node] == a) continue;
      mark_[node] = a;
      order_.push_back(node);
    }
    std::uint32_t after = head_;
    for (const std::uint32_t node : order_) {
      if (recoveredFrom(node, a)) {
        run_.push_back(node);
        continue;
      }
      insertRun(after, a);
      after = node;
    }
    insertRun(after, a);
  }

  // The run, in a's order, merged by index with the links after `after` that a lacks: a merge's one pass,
  // over links that no other run of a passes.
  void insertRun(std::uint32_t after, std::uint32_t a) {
    std::uint32_t at = after;
    for (const std::uint32_t node : run_) {
      for (std::uint32_t f = next_[at]; f != kNone && mark_[f] != a && indexOf(f) < indexOf(node); f = next_[at])
        at = f;
      next_[node] = next_[at];
      next_[at] = node;
      at = node;
    }
    run_.clear();
  }

  std::vector<Link> emit() {
    std::vector<Link> out;
    out.reserve(head_);
    for (std::uint32_t node = next_[head_]; node != kNone; node = next_[node]) {
      if (node < lastCount_) {
        out.push_back(std::move(answers_[last_][node]));
      } else {
        const Recovered& r = recovered_[node - lastCount_];
        out.push_back(std::move(answers_[r.answer][r.position]));
      }
    }
    return out;
  }

  std::span<std::vector<Link>> answers_;
  std::span<LinkGet> gets_;
  std::uint32_t last_;
  std::uint32_t lastCount_;
  std::uint32_t head_ = 0;
  std::vector<std::vector<std::uint32_t>> nodeAt_;  // the node of each record of each answer
  std::vector<Recovered> recovered_;
  std::vector<bool> dropped_;         // of each node: another record of its name is newer
  std::vector<std::uint32_t> next_;   // of each node in the chain; kNone ends it
  std::vector<std::uint32_t> mark_;   // of each node: the last answer it was met in
  std::vector<std::uint32_t> order_;  // an answer's listed nodes, each once
  std::vector<std::uint32_t> run_;
};

}  // namespace

std::vector<std::uint32_t> indexesToAsk(std::span<const std::vector<Link>> answers) {
  std::vector<std::uint32_t> out;
  if (answers.empty()) return out;
  const std::vector<Entry> entries = byIndex(answers);
  const auto last = static_cast<std::uint32_t>(answers.size() - 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && entries[i - 1].index == entries[i].index) continue;
    if (entries[i].answer != last) out.push_back(entries[i].index);
  }
  return out;
}

// Which links: the last answer's, and each that an earlier answer has and the last lacks, unless the
// kernel, asked for it alone, has no link of that index (gone); and of those that hold one name, only the
// newest record's (a reply, then the later answer's, then the later place's): the kernel holds one link of
// a name at a time, so the others had gone or been renamed when it was read.
// Which record: the last answer's; for a link it lacks, the kernel's reply to the request for it alone,
// or when that failed, the record of the newest answer that has it. Within an answer, an index's first.
// Which place: the last answer's links in its order. Then, from the newest earlier answer to the oldest,
// the links that each brings (those that no newer answer has): every run of them that follows one link
// of that answer the list holds already (or opens the answer) keeps the answer's order and goes after
// that link (or first), merged by index with the links that follow there and that answer lacks, the
// lower index first at each step, as in a merge sort's merge.
// So answers that each ascend by index give an ascending list (those links that follow there lie between
// the same two links of the answer, as the run does), and a hash walk's order is kept wherever no newer
// answer sets the same links otherwise. Each answer costs one pass over it and the list.
std::vector<Link> joinAnswers(std::span<std::vector<Link>> answers, std::span<LinkGet> gets) {
  if (answers.empty()) return {};
  return Join(answers, gets).run();
}

}  // namespace wirepeek
