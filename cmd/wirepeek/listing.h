#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wirepeek {

// Two lower-case hex digits per byte, joined by ':'; empty for an empty address.
std::string linkAddressText(std::span<const std::uint8_t> address);

// "Interface: <name> <address text>\n", as written for one link.
std::string interfaceLine(std::string_view name, std::string_view addressText);

// Writes one report line per network link, in the kernel's order. Writes nothing when the links cannot be
// read.
void listInterfaces();

}  // namespace wirepeek
