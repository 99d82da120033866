#pragma once
// The input each network the SDK packs or compiles in is fed by its module: the blob name and
// every shape it may take. The description check infers the network's blob shapes from these,
// so a description is checked against what will really run, not against what it declares.
#include <string>
#include <vector>

#include "vision/blob_shape.h"

namespace Kestrova {

struct NetworkInput {
    std::string blob;
    // Networks fed any image size carry samples covering every remainder of their total
    // stride in both sides (and a few large and elongated sizes).
    std::vector<BlobShape> shapes;
};

// By archive file name and description member; null for a network the SDK does not know.
const NetworkInput* packedNetworkInput(const std::string& archiveName, const std::string& descriptionMember);
// By the compiled-in description's data; null for any other data.
const NetworkInput* compiledNetworkInput(const unsigned char* description);

}  // namespace Kestrova
