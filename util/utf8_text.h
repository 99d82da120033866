#pragma once
// Text that Python can take: messages that quote a caller's bytes must be valid UTF-8, or the
// interpreter raises a decoding error in place of the message.
//
// Thread-safety: pure function.
#include <string>
#include <string_view>

namespace Kestrova::Util {

// `text` with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD; valid text is returned unchanged.
std::string validUtf8(std::string_view text);

}  // namespace Kestrova::Util
