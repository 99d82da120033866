#include "sdk/decode_plan.h"

#include <optional>

#include "sdk/header_bytes.h"
#include "sdk/text_image_headers.h"
#include "sdk/tiff_directory.h"

namespace Kestrova {
namespace {

// Netpbm samples run from 0 to the header's MAXVAL, which the imaging library does not scale
// by: in colour mode it keeps 8-bit samples as they are and cuts 16-bit ones to their high
// byte. Its PAM reader in colour mode also leaves R-G-B in file order and garbles grey with
// alpha and colour with alpha; read unchanged, it gives the samples in file order.
DecodePlan netpbmPlan(ImageEncoding encoding, const uint8_t* data, std::size_t size)
{
    DecodePlan plan;
    const bool pam = encoding == ImageEncoding::pam;
    const std::optional<uint64_t> maxval = netpbmMaxval(HeaderBytes(data, size, true));
    if (pam && maxval == uint64_t{1}) {
        plan.refusal = "PAM images of one-bit samples (MAXVAL 1) are not decoded: the imaging library's reader "
                       "takes their bytes for packed bits";
        return plan;
    }
    if (!maxval && !pam) {
        return plan;  // PBM: bits, read right in colour mode
    }
    plan.readMode = cv::IMREAD_UNCHANGED;
    plan.layout.rgbOrder = pam;
    plan.layout.fullScale = maxval ? static_cast<double>(*maxval) : 0.0;
    return plan;
}

}  // namespace

DecodePlan decodePlanOf(ImageEncoding encoding, const uint8_t* data, std::size_t size)
{
    DecodePlan plan;
    switch (encoding) {
    case ImageEncoding::netpbm:
    case ImageEncoding::pam:
        return netpbmPlan(encoding, data, size);
    case ImageEncoding::openExr:
        // Its colour mode gives a black picture; unchanged, the floats lie on 0..1.
        plan.readMode = cv::IMREAD_UNCHANGED;
        plan.layout.fullScale = 1.0;
        return plan;
    case ImageEncoding::tiff:
    case ImageEncoding::bigTiff:
        // Either mode reads 8-bit colour with an unassociated alpha through libtiff's RGBA
        // reader, which multiplies the colours by the alpha; unchanged, the alpha is kept to
        // divide it out again (and 16-bit samples are read as they are stored).
        if (tiffTagValue(data, size, kTiffExtraSamples) == kTiffUnassociatedAlpha) {
            plan.readMode = cv::IMREAD_UNCHANGED;
            plan.layout.premultiplied = true;
        }
        return plan;
    default:
        return plan;
    }
}

}  // namespace Kestrova
