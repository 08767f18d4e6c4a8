// The answers of a run whose table changed under the dump, joined into one list: which links, which record,
// which place. No system call; link_dump.cpp asks the kernel and hands over what it said.
#pragma once

#include "link_parser.h"

#include <cstdint>
#include <span>
#include <vector>

namespace wirepeek {

// What the kernel said when asked for one link alone.
struct LinkGet {
  enum class Outcome : std::uint8_t { record, gone, failed };
  Outcome outcome = Outcome::failed;
  Link record;  // the kernel's, for Outcome::record
};

// The indexes to ask the kernel for alone: each that an earlier answer has and the last lacks, ascending.
// Throws std::bad_alloc.
std::vector<std::uint32_t> indexesToAsk(std::span<const std::vector<Link>> answers);

// The list, from the answers (oldest first) and what became of each request for one link (one outcome per
// index of indexesToAsk(answers), in its order; a missing one counts as failed). Takes the records out of
// answers and gets. The rule is at its definition. Throws std::bad_alloc.
std::vector<Link> joinAnswers(std::span<std::vector<Link>> answers, std::span<LinkGet> gets);

}  // namespace wirepeek
