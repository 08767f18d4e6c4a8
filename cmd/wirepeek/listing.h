// The listing: one report line per network link, and the line format that keeps whatever the namespace's
// owner names a link from acting on the operator's terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wirepeek {

// The hardware-address text of address, written at out: two lower-case hex digits per byte, the high four
// bits first, with ':' between bytes; 3n - 1 characters for n bytes, none for an empty address. Returns
// the end of the text. Written in place, into room the caller has, so it never grows.
char* linkAddressText(std::span<const std::uint8_t> address, char* out) noexcept;

// Makes "Interface: <name> <address>\n", as written for one link, at the start of line, which only
// grows, so that one buffer serves every line; returns the line, a view into it. The name is written as
// it is where it is well-formed UTF-8 of printable characters: ASCII from 0x20 to 0x7e but the
// backslash, and every character from U+00A0 up but those that could move, hide or fake part of the
// line on a terminal that applies Unicode's bidirectional algorithm (bidi class R, AL or AN,
// Bidi_Control, Default_Ignorable_Code_Point, general category Cf, Zl, Zp and Zs). Each other byte is
// written as "\x" and two lower-case hex digits: the backslash, a C0 control (below 0x20), DEL (0x7f),
// every byte of a C1 control (U+0080 to U+009F) or of a character of those classes, and each byte that
// is not part of a well-formed sequence (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate, a code point past U+10FFFF), the next byte then read afresh. A mark (general category M)
// as the name's first character is escaped too, as it would be drawn on the space before it. And when
// the name's characters mix scripts beyond UTS #39's Highly Restrictive level (by Script_Extensions,
// Common and Inherited aside: one script, or Latin with Han and kana, with Han and Bopomofo, or with
// Han and Hangul), ASCII letters and each "\xHH" counted as Latin, every byte from 0x80 up is escaped,
// so that no name reads as another of other letters. So every line is valid UTF-8 with no control code
// in it but its final line feed, displays left to right in the order written, and each "\x" in it is an
// escape: undone, they give the name's bytes. The address is two lower-case hex digits per byte, joined
// by ':', and nothing for an empty one.
std::string_view interfaceLine(std::string& line, std::string_view name, std::span<const std::uint8_t> address);

// Writes one report line per network link, in the kernel's order. Writes nothing when the links cannot be
// read.
void listInterfaces();

}  // namespace wirepeek
