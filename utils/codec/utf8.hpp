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

}  // namespace corvix::codec
