#pragma once
// Image sizes from headers made of tagged records: WebP's RIFF chunks, JPEG 2000's boxes and
// codestream markers, OpenEXR's attributes. Each reads the size the imaging library's decoder
// allocates for, and gives nothing for a header too short or damaged to state it.
#include <cstdint>
#include <optional>

#include "sdk/image/header_bytes.h"
#include "sdk/image/image_header.h"

namespace Kestrova {

// A little-endian view of a RIFF file whose form is WEBP.
std::optional<EncodedImageSize> webpSize(const HeaderBytes& bytes);
// A big-endian view of a JP2 file: the size of its codestream.
std::optional<EncodedImageSize> jpeg2000Size(const HeaderBytes& bytes);
// A big-endian view holding a codestream at `start`: the image area of its SIZ segment.
std::optional<EncodedImageSize> jpeg2000CodestreamSize(const HeaderBytes& bytes, uint64_t start);
// A little-endian view of an OpenEXR file: its (first part's) data window.
std::optional<EncodedImageSize> openExrSize(const HeaderBytes& bytes);

}  // namespace Kestrova
