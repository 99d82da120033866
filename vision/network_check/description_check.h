#pragma once
// The check every network passes before ncnn sees it. Decrypted model members carry no
// authentication, and ncnn trusts its inputs: a damaged description or weight file can make
// it write out of bounds, divide by zero or read past a buffer while loading or at the first
// inference. The check accepts only the layer types the SDK's networks use, each with the
// parameters it may carry and every value range-checked, infers every blob's shape from the
// input the module feeds, and walks the weights as ncnn reads them; what passes cannot
// drive ncnn into any of those faults.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vision/network_check/blob_shape.h"

namespace Kestrova {

// The input a module feeds its network: the blob name and every shape it may take. The
// check infers the network's blob shapes from these, so a description is checked against
// what will really run, not against what it declares.
struct NetworkInput {
    std::string blob;
    // Networks fed any image size carry samples covering every remainder of their total
    // stride in both sides (and a few large and elongated sizes).
    std::vector<BlobShape> shapes;
};

// True when ncnn can load `description` (NUL-terminated text) with `weights` and run it on
// every shape of `input`: the description is well formed, each layer has a rule and fits it,
// one Input layer produces the fed blob, every layer's inputs have shapes it accepts, and
// the layers consume exactly the weight bytes there are. Without `input` (a network the SDK
// does not know), the Input layer's declared shape is used and must be given in full.
bool isLoadableNetwork(const char* description, const uint8_t* weights, std::size_t weightsSize,
                       const NetworkInput* input);

// The shape of every blob, by name, when the network passes the check, for the first shape of
// `input`; nothing when it does not pass. Data-sized outputs have dims 0. Lets tests hold the
// check's shapes against the ones ncnn computes.
std::optional<std::map<std::string, BlobShape>> checkedBlobShapes(const char* description, const uint8_t* weights,
                                                                  std::size_t weightsSize, const NetworkInput& input);

}  // namespace Kestrova
