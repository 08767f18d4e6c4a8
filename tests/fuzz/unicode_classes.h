#pragma once

// The characters that a report line must never hold raw, read from the Unicode Character Database at run
// time, one flag per code point: the dump fuzzer's own table, made apart from the listing's generated
// ranges (tools/escaped_ranges.py), so that a fault in the generator or its output is caught, not copied.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wirepeek::fuzz {

inline constexpr char32_t kLastCodePoint = 0x10ffff;

// The UCD's data lines, "XXXX..YYYY ; Value # comment" or "XXXX ; Value", and the commented
// "# @missing: XXXX..YYYY; Value" of the defaults.
struct UcdLine {
  char32_t first = 0;
  char32_t last = 0;
  std::string_view value;
};

inline std::optional<UcdLine> parseUcdLine(std::string_view line) {
  auto hex = [&line](char32_t& out) {
    unsigned value = 0;
    const auto [end, err] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
    if (err != std::errc() || end == line.data() || value > kLastCodePoint) return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    out = value;
    return true;
  };
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  UcdLine out;
  if (!hex(out.first)) return std::nullopt;
  out.last = out.first;
  if (line.starts_with("..")) {
    line.remove_prefix(2);
    if (!hex(out.last) || out.last < out.first) return std::nullopt;
  }
  line = trim(line);
  if (!line.starts_with(';')) return std::nullopt;
  line.remove_prefix(1);
  out.value = trim(line.substr(0, line.find('#')));
  return out;
}

inline bool readWholeFile(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char chunk[65536];
  std::size_t n = 0;
  out.clear();
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

// Calls each(line) for every line of the file; false when it cannot be read.
template <typename Each>
bool forEachLine(const std::string& path, Each each) {
  std::string text;
  if (!readWholeFile(path, text) || text.empty()) return false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    each(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  return true;
}

// Flags each code point of bidi class R, AL or AN: those listed with it, and those not listed whose last
// @missing default covering them is one of these.
inline bool markRightToLeft(const std::string& path, std::vector<bool>& flagged) {
  std::vector<bool> listed(kLastCodePoint + 1);
  std::vector<bool> rightToLeftDefault(kLastCodePoint + 1);
  constexpr std::string_view kMissing = "# @missing: ";
  const bool read = forEachLine(path, [&](std::string_view line) {
    const bool missing = line.starts_with(kMissing);
    const auto l = parseUcdLine(missing ? line.substr(kMissing.size()) : line);
    if (!l) return;
    const bool rtl = missing ? l->value == "Right_To_Left" || l->value == "Arabic_Letter" || l->value == "Arabic_Number"
                             : l->value == "R" || l->value == "AL" || l->value == "AN";
    for (char32_t c = l->first; c <= l->last; ++c) {
      if (missing) {
        rightToLeftDefault[c] = rtl;
      } else {
        listed[c] = true;
        flagged[c] = flagged[c] || rtl;
      }
    }
  });
  for (char32_t c = 0; c <= kLastCodePoint; ++c) flagged[c] = flagged[c] || (!listed[c] && rightToLeftDefault[c]);
  return read;
}

// One flag per code point: true for bidi class R, AL or AN (an unassigned code point taking the last
// @missing default that covers it), Bidi_Control, Default_Ignorable_Code_Point, general category Cf,
// Zl, Zp, and Zs but U+0020. Empty when a file cannot be read.
inline std::vector<bool> loadUnescapableCharacters(const std::string& ucd) {
  std::vector<bool> flagged(kLastCodePoint + 1);
  const bool bidi = markRightToLeft(ucd + "/extracted/DerivedBidiClass.txt", flagged);
  auto withValues = [&](const std::string& file, std::initializer_list<std::string_view> values) {
    return forEachLine(ucd + file, [&](std::string_view line) {
      const auto l = parseUcdLine(line);
      if (!l) return;
      if (std::find(values.begin(), values.end(), l->value) == values.end()) return;
      for (char32_t c = l->first; c <= l->last; ++c) flagged[c] = true;
    });
  };
  const bool others = withValues("/PropList.txt", {"Bidi_Control"}) &&
                      withValues("/DerivedCoreProperties.txt", {"Default_Ignorable_Code_Point"}) &&
                      withValues("/extracted/DerivedGeneralCategory.txt", {"Cf", "Zl", "Zp", "Zs"});
  if (!bidi || !others) return {};
  flagged[U' '] = false;
  return flagged;
}

}  // namespace wirepeek::fuzz
