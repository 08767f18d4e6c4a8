#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wirepeek {

// Two lower-case hex digits per byte, joined by ':'; empty for an empty address. Made in one allocation.
std::string linkAddressText(std::span<const std::uint8_t> address);

// "Interface: <name> <address text>\n", as written for one link. In the name, a byte below 0x20 and 0x7f
// (DEL), which a terminal would take as control codes, are written as "\x" and two lower-case hex digits;
// every other byte is written as it is. Made in one allocation.
std::string interfaceLine(std::string_view name, std::string_view addressText);

// Writes one report line per network link, in the kernel's order. Writes nothing when the links cannot be
// read.
void listInterfaces();

}  // namespace wirepeek
