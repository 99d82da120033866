#pragma once
// Image sizes from text headers: the Netpbm family (PBM, PGM, PPM, PAM, PFM) and Radiance
// HDR, and the largest sample value of Netpbm files. Each reads the numbers as the imaging
// library's decoder reads them, and gives nothing for a header too short or damaged to state
// them, or stating a size past a signed 32-bit int.
#include <cstdint>
#include <optional>

#include "sdk/header_bytes.h"
#include "sdk/image_header.h"

namespace Kestrova {

// 'P', a type character from `first` to `last`, white space: how the imaging library tells
// the members of the Netpbm family apart.
bool hasNetpbmSignature(const HeaderBytes& bytes, char first, char last);

std::optional<EncodedImageSize> netpbmSize(const HeaderBytes& bytes);  // P1 to P6
std::optional<EncodedImageSize> pamSize(const HeaderBytes& bytes);     // P7
std::optional<EncodedImageSize> pfmSize(const HeaderBytes& bytes);     // PF and Pf
std::optional<EncodedImageSize> radianceSize(const HeaderBytes& bytes);

// The MAXVAL of a PGM or PPM file (P2, P3, P5, P6) or of a PAM file: the sample value of full
// intensity. Nothing for PBM files, which hold bits, nor for a header that does not state it.
std::optional<uint64_t> netpbmMaxval(const HeaderBytes& bytes);

}  // namespace Kestrova
