#include "listing.h"

#include "platform/line_out.h"
#include "platform/link_dump.h"

#include <algorithm>

namespace wirepeek {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// The bytes that would reach a terminal as control codes.
constexpr bool isControl(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

}  // namespace

std::string linkAddressText(std::span<const std::uint8_t> address) {
  if (address.empty()) return {};
  std::string text;
  text.reserve(3 * address.size() - 1);
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) text += ':';
    text += kHexDigits[address[i] >> 4];
    text += kHexDigits[address[i] & 0xf];
  }
  return text;
}

std::string interfaceLine(std::string_view name, std::string_view addressText) {
  constexpr std::string_view prefix = "Interface: ";
  const auto escapes = static_cast<std::size_t>(std::count_if(name.begin(), name.end(), isControl));
  std::string line;
  line.reserve(prefix.size() + name.size() + 3 * escapes + 1 + addressText.size() + 1);
  line += prefix;
  if (escapes == 0) {
    line += name;
  } else {
    for (const char c : name) {
      if (!isControl(c)) {
        line += c;
        continue;
      }
      const auto b = static_cast<unsigned char>(c);
      line += "\\x";
      line += kHexDigits[b >> 4];
      line += kHexDigits[b & 0xf];
    }
  }
  line += ' ';
  line += addressText;
  line += '\n';
  return line;
}

void listInterfaces() {
  // The dump's socket is closed before the first line goes out.
  const LinkList ifaces = dumpLinks();
  if (ifaces.err != 0) return;
  for (const Link& e : ifaces.links) writeLine(interfaceLine(e.name, linkAddressText(e.address.bytes())));
}

}  // namespace wirepeek
