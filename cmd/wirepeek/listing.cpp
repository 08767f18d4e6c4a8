#include "listing.h"

#include "platform/line_out.h"
#include "platform/link_dump.h"

namespace wirepeek {

std::string linkAddressText(std::span<const std::uint8_t> address) {
  if (address.empty()) return {};
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(3 * address.size() - 1);
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) text += ':';
    text += digits[address[i] >> 4];
    text += digits[address[i] & 0xf];
  }
  return text;
}

std::string interfaceLine(std::string_view name, std::string_view addressText) {
  constexpr std::string_view prefix = "Interface: ";
  std::string line;
  line.reserve(prefix.size() + name.size() + 1 + addressText.size() + 1);
  line += prefix;
  line += name;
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
