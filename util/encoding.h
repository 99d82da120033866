#pragma once
// The letter encoding of byte data in notification payloads: byte b becomes the two
// lower-case letters 'a' + (b >> 4) and 'a' + (b & 15), so every byte maps to a pair from
// "aa" to "pp" and payload tokens never contain white space or quotes.
//
// Thread-safety: pure functions.
#include <cstddef>

namespace Kestrova::Util::Encoding {

constexpr std::size_t kLettersPerByte = 2;  // one per half byte

// Writes the 2n letters of the n bytes at `in` to `out` (no terminator).
void apEncode(void* out, const void* in, unsigned n);
// Reads n letters at `in` and writes n / 2 bytes to `out`; a trailing odd letter is not read.
// Letters outside 'a'..'p' are not refused: each pair still yields one byte.
void apDecode(void* out, const void* in, unsigned n);

}  // namespace Kestrova::Util::Encoding
