// UTF-8 helpers the codecs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvix::codec {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there starts none (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, or a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// Appends the UTF-8 form of the code point cp (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t cp);

// Whether the whole of s is valid UTF-8.
bool IsUtf8(std::string_view s);

// Appends the UTF-8 form of bytes read as code page 437, the character set
// of the original IBM PC and of MS-DOS in the United States: bytes below 0x80
// are ASCII, the others letters, symbols and box-drawing characters. Every
// byte gives a character of its own, so different bytes give different texts.
void AppendCp437(std::string& out, std::string_view bytes);

}  // namespace corvix::codec
