#pragma once
// Text that Python can take: messages that quote a caller's bytes must be valid UTF-8, or the
// interpreter raises a decoding error in place of the message.
//
// Thread-safety: pure function.
#include <cstddef>
#include <string>
#include <string_view>

namespace Kestrova::Util {

// Length of the well-formed UTF-8 sequence starting at `at` (below text.size()), or 0 when
// the byte there starts none (overlong forms, surrogates and code points past U+10FFFF
// included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// `text` with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD; valid text is returned unchanged.
std::string validUtf8(std::string_view text);

}  // namespace Kestrova::Util
