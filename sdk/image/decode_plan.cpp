#include "sdk/image/decode_plan.h"

#include "sdk/image/netpbm.h"
#include "sdk/image/tiff_directory.h"

namespace Kestrova {
namespace {

// Whether the imaging library's decoder of this encoding reads from memory. In the OpenCV
// 4.6 of Debian 12, decoding a buffer of each encoding while watching the temporary folder
// showed PFM, Sun raster, Radiance HDR, OpenEXR, NITF and DTED (through GDAL) reading only
// files. JPEG 2000 reads memory through OpenJPEG, Debian's choice, but not through Jasper,
// which other builds use. So the encodings whose decoders read memory in every build are
// named here, and every other one is given a file.
bool decoderReadsMemory(ImageEncoding encoding)
{
    switch (encoding) {
    case ImageEncoding::jpeg:
    case ImageEncoding::png:
    case ImageEncoding::bmp:
    case ImageEncoding::tiff:
    case ImageEncoding::bigTiff:
    case ImageEncoding::webp:
    case ImageEncoding::netpbm:
    case ImageEncoding::pam:
        return true;
    default:
        return false;
    }
}

}  // namespace

DecodePlan decodePlanOf(ImageEncoding encoding, const uint8_t* data, std::size_t size)
{
    DecodePlan plan;
    plan.fromFile = !decoderReadsMemory(encoding);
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
