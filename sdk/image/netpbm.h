#pragma once
// The Netpbm family: PBM, PGM and PPM (P1 to P6, plain text or binary), PAM (P7) and PFM (PF
// and Pf). Headers are read as the imaging library's decoders read them, each reader giving
// nothing for a header too short or damaged to state what it asks, or stating a side past a
// signed 32-bit int; and the plan says how the samples those decoders give become the file's
// picture, or refuses the file where they give another.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sdk/image/decode_plan.h"
#include "sdk/image/header_bytes.h"
#include "sdk/image/image_header.h"

namespace Kestrova {

// 'P', a type character from `first` to `last`, white space: how the imaging library tells
// the members of the Netpbm family apart.
bool hasNetpbmSignature(const HeaderBytes& bytes, char first, char last);

std::optional<EncodedImageSize> netpbmSize(const HeaderBytes& bytes);  // P1 to P6
std::optional<EncodedImageSize> pamSize(const HeaderBytes& bytes);     // P7
std::optional<EncodedImageSize> pfmSize(const HeaderBytes& bytes);     // PF and Pf

// The MAXVAL of a PGM or PPM file (P2, P3, P5, P6) or of a PAM file: the sample value of full
// intensity. Nothing for PBM files, which hold bits, nor for a header that does not state it.
std::optional<uint64_t> netpbmMaxval(const HeaderBytes& bytes);

// The plan for a PBM, PGM or PPM image (ImageEncoding::netpbm) or a PAM image whose bytes
// these are (the whole file), its header already found to state its size.
DecodePlan netpbmPlan(ImageEncoding encoding, const uint8_t* data, std::size_t size);

}  // namespace Kestrova
