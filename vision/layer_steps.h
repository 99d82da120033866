#pragma once
// Running a network's layers a step at a time, so that a call can change its team between
// them: ncnn's extractor keeps what it computed, and a later extraction goes on from there.
#include <chrono>
#include <string>
#include <vector>

#include <net.h>

namespace Kestrova {

// The layers whose outputs `blob` depends on, input layers aside, in the order of the
// network's description (each after the layers it reads from); for an empty name, those of
// every output of the network (the blobs no layer reads), as for a module that extracts
// several. Empty when the network has no blob of that name.
std::vector<int> layersLeadingTo(const ncnn::Net& net, const std::string& blob);

// Runs `layers` of `net` on `extractor`, whose inputs are fed, one at a time until all have
// run or `until` has passed; true when all have run or failed (the extraction that follows
// reports a failure). A layer is never cut: a step ends at the end of a layer.
bool runLayersUntil(ncnn::Extractor& extractor, const ncnn::Net& net, const std::vector<int>& layers,
                    std::chrono::steady_clock::time_point until);

}  // namespace Kestrova
