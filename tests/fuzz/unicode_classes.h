#pragma once

// The characters that a report line must never hold raw, the marks and each code point's scripts, read
// from the Unicode Character Database at run time: the dump fuzzer's own tables, made apart from the
// listing's generated ones (tools/escaped_ranges.py), so that a fault in the generator or its output is
// caught, not copied. The marks come from DerivedGeneralCategory.txt, where the generator reads
// UnicodeData.txt.

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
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

// One flag per code point of general category Mn, Mc or Me. Empty when the file cannot be read.
inline std::vector<bool> loadMarks(const std::string& ucd) {
  std::vector<bool> marks(kLastCodePoint + 1);
  const bool read = forEachLine(ucd + "/extracted/DerivedGeneralCategory.txt", [&](std::string_view line) {
    const auto l = parseUcdLine(line);
    if (!l || (l->value != "Mn" && l->value != "Mc" && l->value != "Me")) return;
    for (char32_t c = l->first; c <= l->last; ++c) marks[c] = true;
  });
  return read ? marks : std::vector<bool>();
}

// Each code point's scripts as UTS #39 (section 5.1) counts them for mixed-script detection: its
// Script_Extensions, or its Script where those list nothing, Unknown where Scripts.txt has nothing;
// Common and Inherited stand for every script. Han adds Hanb, Jpan and Kore; Hiragana and Katakana add
// Jpan; Hangul adds Kore; Bopomofo adds Hanb.
class Scripts {
 public:
  using Set = std::bitset<256>;

  // Whether text's characters (code points) pass UTS #39's Highly Restrictive level: one script in
  // common, or each meets Latin + Han + Hiragana + Katakana, or each Latin + Han + Bopomofo, or each
  // Latin + Han + Hangul.
  [[nodiscard]] bool highlyRestrictive(const std::vector<char32_t>& text) const {
    Set common;
    common.set();
    std::array<bool, 3> covered = {true, true, true};
    for (const char32_t c : text) {
      if (every_[setOf_[c]]) continue;
      const Set& set = sets_[setOf_[c]];
      common &= set;
      for (std::size_t k = 0; k < covers_.size(); ++k) covered[k] = covered[k] && (set & covers_[k]).any();
    }
    return common.any() || std::ranges::any_of(covered, [](bool b) { return b; });
  }

  // Of each distinct list of scripts the data gives, its first code point from U+00A0 up for which keep
  // holds, in code point order.
  template <typename Keep>
  [[nodiscard]] std::vector<char32_t> oneOfEachList(const Keep& keep) const {
    std::vector<bool> seen(sets_.size());
    std::vector<char32_t> out;
    for (char32_t c = 0xa0; c < setOf_.size(); ++c) {
      if (seen[setOf_[c]] || !keep(c)) continue;
      seen[setOf_[c]] = true;
      out.push_back(c);
    }
    return out;
  }

  // False when a file cannot be read or names an unknown script.
  bool load(const std::string& ucd) {
    const auto shortName = readScriptNames(ucd + "/PropertyValueAliases.txt");
    if (shortName.empty()) return false;
    // Each distinct value of the two files, as short names; each code point's the last that lists it.
    std::vector<std::vector<std::string>> lists = {{"Zzzz"}};
    std::map<std::string, std::uint16_t, std::less<>> listIndex;
    bool known = true;
    setOf_.assign(kLastCodePoint + 1, 0);
    auto read = [&](const std::string& file) {
      return forEachLine(ucd + file, [&](std::string_view line) {
        const auto l = parseUcdLine(line);
        if (!l) return;
        auto [at, isNew] = listIndex.emplace(std::string(l->value), static_cast<std::uint16_t>(lists.size()));
        if (isNew) lists.push_back(shortNames(shortName, l->value, known));
        for (char32_t c = l->first; c <= l->last; ++c) setOf_[c] = at->second;
      });
    };
    if (!read("/Scripts.txt") || !read("/ScriptExtensions.txt") || !known) return false;

    std::map<std::string, std::size_t> bit;
    for (const std::vector<std::string>& list : lists) {
      const auto [set, every] = augmented(list, bit);
      sets_.push_back(set);
      every_.push_back(every);
    }
    const std::array<std::vector<std::string>, 3> covers = {{
        {"Latn", "Hani", "Hira", "Kana"},
        {"Latn", "Hani", "Bopo"},
        {"Latn", "Hani", "Hang"},
    }};
    for (std::size_t k = 0; k < covers.size(); ++k) {
      for (const std::string& name : covers[k]) covers_[k].set(bitOf(bit, name));
    }
    return bit.size() <= Set().size();
  }

 private:
  using Names = std::map<std::string, std::string, std::less<>>;  // long -> short, short -> short

  // The scripts' names (sc) of PropertyValueAliases.txt; empty when it cannot be read.
  static Names readScriptNames(const std::string& path) {
    Names shortName;
    const bool read = forEachLine(path, [&](std::string_view line) {
      if (!line.starts_with("sc ")) return;
      std::vector<std::string_view> fields;
      for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(';', at), line.size());
        std::string_view f = line.substr(at, end - at);
        while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
        while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
        fields.push_back(f);
        at = end + 1;
      }
      if (fields.size() < 3) return;
      shortName[std::string(fields[2])] = std::string(fields[1]);
      shortName[std::string(fields[1])] = std::string(fields[1]);
    });
    return read ? shortName : Names();
  }

  // The short names of a value's space-separated scripts; known turns false at one not named.
  static std::vector<std::string> shortNames(const Names& shortName, std::string_view value, bool& known) {
    std::vector<std::string> out;
    for (std::size_t from = 0; from < value.size();) {
      const std::size_t end = std::min(value.find(' ', from), value.size());
      const auto found = shortName.find(value.substr(from, end - from));
      if (found == shortName.end()) {
        known = false;
      } else {
        out.push_back(found->second);
      }
      from = end + 1;
    }
    return out;
  }

  static std::size_t bitOf(std::map<std::string, std::size_t>& bit, const std::string& name) {
    const std::size_t next = bit.size();
    return bit.emplace(name, next).first->second;
  }

  // A list of scripts as a set, with UTS #39's augmentation; and whether it stands for every script.
  static std::pair<Set, bool> augmented(const std::vector<std::string>& list, std::map<std::string, std::size_t>& bit) {
    static const std::map<std::string, std::vector<std::string>> kAdded = {{"Hani", {"Hanb", "Jpan", "Kore"}},
                                                                           {"Hira", {"Jpan"}},
                                                                           {"Kana", {"Jpan"}},
                                                                           {"Hang", {"Kore"}},
                                                                           {"Bopo", {"Hanb"}}};
    Set set;
    bool every = false;
    for (const std::string& name : list) {
      if (name == "Zyyy" || name == "Zinh") {
        every = true;
        continue;
      }
      std::vector<std::string> names = {name};
      if (const auto more = kAdded.find(name); more != kAdded.end())
        names.insert(names.end(), more->second.begin(), more->second.end());
      for (const std::string& n : names) {
        if (const std::size_t b = bitOf(bit, n); b < set.size()) set.set(b);
      }
    }
    return {set, every};
  }

  std::vector<std::uint16_t> setOf_;  // each code point's index into sets_ and every_
  std::vector<Set> sets_;
  std::vector<bool> every_;  // Common or Inherited
  std::array<Set, 3> covers_;
};

}  // namespace wirepeek::fuzz
