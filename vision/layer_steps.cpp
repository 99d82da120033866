#include "vision/layer_steps.h"

#include <layer.h>

namespace Kestrova {

std::vector<int> layersLeadingTo(const ncnn::Net& net, const std::string& blob)
{
    const std::vector<ncnn::Blob>& blobs = net.blobs();
    const std::vector<ncnn::Layer*>& layers = net.layers();
    std::vector<int> pending;
    for (const ncnn::Blob& candidate : blobs) {
        if (blob.empty() ? candidate.consumer < 0 : candidate.name == blob) {
            pending.push_back(candidate.producer);
        }
    }
    std::vector<bool> needed(layers.size(), false);
    while (!pending.empty()) {
        const int layer = pending.back();
        pending.pop_back();
        if (layer < 0 || static_cast<std::size_t>(layer) >= layers.size() || needed[static_cast<std::size_t>(layer)]) {
            continue;
        }
        needed[static_cast<std::size_t>(layer)] = true;
        for (const int bottom : layers[static_cast<std::size_t>(layer)]->bottoms) {
            pending.push_back(blobs[static_cast<std::size_t>(bottom)].producer);
        }
    }
    std::vector<int> ordered;
    for (std::size_t layer = 0; layer < layers.size(); ++layer) {
        if (needed[layer] && layers[layer]->type != "Input" && !layers[layer]->tops.empty()) {
            ordered.push_back(static_cast<int>(layer));
        }
    }
    return ordered;
}

bool runLayersUntil(ncnn::Extractor& extractor, const ncnn::Net& net, const std::vector<int>& layers,
                    std::chrono::steady_clock::time_point until)
{
    for (const int layer : layers) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        // Extracting a layer's first output runs the layer; the blob is let go at once, so the
        // next layer may work in place on it, as a whole extraction would. Type 1 leaves its
        // packing alone.
        ncnn::Mat output;
        if (extractor.extract(net.layers()[static_cast<std::size_t>(layer)]->tops.front(), output, 1) != 0) {
            return true;
        }
    }
    return true;
}

}  // namespace Kestrova
