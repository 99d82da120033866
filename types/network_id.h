#pragma once
// Names every network the SDK runs; the network catalogue holds one entry per id.
#include <cstddef>

namespace Kestrova {

enum class NetworkId {
    FaceDetector,
    RecognizerLite,
    RecognizerLiteV2,
    RecognizerFull,
    RecognizerKvv5,
    Landmarks,
    Blink,
    Mask,
    Glasses,
    ObjectDetector,
    BodyPose,
    SpoofChip,
    SpoofImage,
    SpoofEnsemble,
    Count,  // not a network: the number of ids, which sizes the catalogue
};

constexpr std::size_t kNetworkCount = static_cast<std::size_t>(NetworkId::Count);

}  // namespace Kestrova
