#pragma once

#include <array>
#include <string_view>

namespace wirepeek {

// Room for "errno " and any int.
using ErrnoText = std::array<char, 24>;

// The built-in lower-case description of error number e; empty where there is none.
std::string_view errorText(int e) noexcept;

// The description to show for error number e: its text, or "errno " and the number in decimal where it
// has none. The latter is written into scratch, which must outlive the result.
std::string_view errorDescription(int e, ErrnoText& scratch) noexcept;

}  // namespace wirepeek
