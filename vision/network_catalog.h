#pragma once
// Every network the SDK runs, each written once: where it comes from (an archive in
// models_path with its members, or data compiled into the module), the input its module
// feeds and how the pixels are scaled, the output it reads and the thread cap of its
// inference. The modules, the loader's description check, the facade's start-up model check
// and the benchmarks read this table; the recognition models name their networks here.
//
// Thread-safety: the table is built once, on first use, and never changes.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <mat.h>

#include "types/network_id.h"
#include "vision/compiled_networks.h"
#include "vision/network_check/description_check.h"

namespace Kestrova {

// The face detector's input is scaled so that the smallest face searched is this high.
constexpr int kFaceDetectorSmallestFace = 16;
// The object detector's input sides are multiples of its total stride, at most the longest.
constexpr int kObjectDetectorStride = 32;
constexpr int kObjectDetectorLongestSide = 512;

// One step of ncnn's substract_mean_normalize on every channel: (x - mean) * scale, or
// x * scale alone when the step has no mean. Grey inputs read the first element only.
struct InputScaling {
    bool subtractsMean = false;
    std::array<float, 3> mean{};
    std::array<float, 3> scale{};
};

struct NetworkEntry {
    const char* name = "";  // how benchmarks and test traces call it
    // Archive-backed networks: the archive file, the download script its missing-file
    // message names, and the two members. Compiled-in networks leave `archive` empty.
    std::string archive;
    std::string script;
    std::string descriptionMember = "params.kv";
    std::string weightsMember = "model.kv";
    EmbeddedBlob compiledDescription{};
    EmbeddedBlob compiledWeights{};
    // The blob the module feeds and every shape it may feed it; the description check
    // infers the network's shapes from these (no shapes: the declared input shape is used).
    NetworkInput input;
    std::vector<InputScaling> scaling;  // in order, after the pixels are read
    std::string output;                 // empty: the module extracts several blobs itself
    std::size_t outputLength = 0;       // values the module reads; 0: whatever the network gives
    int threadCap = 4;

    bool isCompiledIn() const { return archive.empty(); }
    // Width and height of the first shape fed: the size of a network fed one size.
    int inputWidth() const { return input.shapes.front().w; }
    int inputHeight() const { return input.shapes.front().h; }
    void scale(ncnn::Mat& pixels) const;
};

const NetworkEntry& networkEntry(NetworkId id);
// Every entry, in NetworkId order.
const std::vector<NetworkEntry>& networkCatalog();

}  // namespace Kestrova
