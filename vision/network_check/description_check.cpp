/*
 * Decides whether a parsed description and its weight bytes are fit for ncnn, in two passes that
 * must run in this order. loadableNetwork parses the text, requires exactly one Input layer, and
 * has loadsExactly match each layer to its rule and walk the weights to their last byte. Only then
 * does runsOn look each rule up again, without a null check, and propagate shapes from every fed
 * shape. isLoadableNetwork tries every fed shape, while checkedBlobShapes runs only the first and
 * names the results.
 */
#include "vision/network_check/description_check.h"

#include <algorithm>
#include <optional>

#include "vision/network_check/layer_rules.h"
#include "vision/network_check/network_description.h"

namespace Kestrova {
namespace {

constexpr const char* kInputType = "Input";

// The Input layer's declared shape: 0 w, 1 h, 2 c, each given.
std::optional<BlobShape> declaredShape(const LayerParams& params)
{
    // dims follows the highest id given, so 0=64 and 1=48 give {2, 64, 48, 1}.
    const BlobShape shape{params.has(2) ? 3 : params.has(1) ? 2 : 1, params.integer(0, 0), params.integer(1, 1),
                          params.integer(2, 1)};
    // A width is required, and a c without an h would leave a three-dimensional shape with a
    // default h, so 0=64 and 2=3 alone are refused.
    if (!params.has(0) || (shape.dims == 3 && !params.has(1))) {
        return std::nullopt;
    }
    return shape;
}

bool isValidShape(const BlobShape& shape)
{
    // Sides beyond dims must stay 1, so {1, 8, 2, 1} is refused; the default BlobShape{} has dims
    // 0 and fails too.
    return shape.dims >= 1 && shape.dims <= 3 && shape.w >= 1 && shape.h >= 1 && shape.c >= 1 &&
           shape.size() <= kMaxBlobSize && (shape.dims >= 2 || shape.h == 1) && (shape.dims == 3 || shape.c == 1);
}

bool isValidInputLayer(const LayerDescription& layer)
{
    // Sides of 0 pass here; only the shape actually fed has to be valid.
    return layer.bottoms.empty() && layer.tops.size() == 1 && layer.params.onlyThese({{0, false}, {1, false}, {2, false}}) &&
           inRange(layer.params.integer(0, 0), 0, kMaxSide) && inRange(layer.params.integer(1, 0), 0, kMaxSide) &&
           inRange(layer.params.integer(2, 0), 0, kMaxChannels);
}

// Each layer's rule checks its counts and parameters and walks its weights, in file order as
// ncnn loads them.
bool loadsExactly(const NetworkDescription& network, const uint8_t* weights, std::size_t weightsSize)
{
    // One cursor runs across every layer, so each rule's load must consume its weights in the file
    // order ncnn reads them.
    WeightLayout layout(weights, weightsSize);
    for (const LayerDescription& layer : network.layers) {
        if (layer.type == kInputType) {
            if (!isValidInputLayer(layer)) {
                return false;
            }
            continue;
        }
        // Every non-Input layer needs a rule here, because runsOn calls findLayerRule later
        // without checking for null.
        const LayerRule* rule = findLayerRule(layer.type);
        const auto bottoms = static_cast<int>(layer.bottoms.size());
        const auto tops = static_cast<int>(layer.tops.size());
        if (rule == nullptr || bottoms < rule->minBottoms || bottoms > rule->maxBottoms || tops < rule->minTops ||
            tops > rule->maxTops || !layer.params.onlyThese(rule->params) || !rule->load(layer.params, layout)) {
            return false;
        }
    }
    // Leftover bytes fail as well as a short file, so the weights must match the description
    // exactly.
    return layout.atEnd();
}

// Every blob's shape for one fed shape, layer by layer (each layer's inputs come before it).
bool runsOn(const NetworkDescription& network, const BlobShape& fed, std::vector<BlobShape>& shapes)
{
    // Every blob starts with dims 0, which isValidShape refuses, so a layer reading a blob that no
    // earlier layer produced fails.
    shapes.assign(network.blobNames.size(), BlobShape{});
    std::vector<BlobShape> in;
    std::vector<BlobShape> out;
    for (const LayerDescription& layer : network.layers) {
        if (layer.type == kInputType) {
            // The Input layer's params are not read here; the fed shape replaces whatever it
            // declares.
            shapes[layer.tops.front()] = fed;
            continue;
        }
        in.clear();
        for (const int bottom : layer.bottoms) {
            if (!isValidShape(shapes[bottom])) {
                return false;
            }
            in.push_back(shapes[bottom]);
        }
        out.assign(layer.tops.size(), BlobShape{});
        // Dereferenced without a check because loadsExactly already found a rule for every layer.
        if (!findLayerRule(layer.type)->infer(layer.params, in, out)) {
            return false;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Data-sized outputs pass here; a layer taking one as input fails above.
            if (out[i].dims != 0 && !isValidShape(out[i])) {
                return false;
            }
            shapes[layer.tops[i]] = out[i];
        }
    }
    return true;
}

// The network when it passes every check but the shapes, and the shapes it is to run on.
std::optional<NetworkDescription> loadableNetwork(const char* description, const uint8_t* weights,
                                                 std::size_t weightsSize, const NetworkInput* input,
                                                 std::vector<BlobShape>& fed)
{
    std::optional<NetworkDescription> network = parseDescription(description);
    if (!network) {
        return std::nullopt;
    }
    const auto isInput = [](const LayerDescription& layer) { return layer.type == kInputType; };
    const auto inputLayer = std::find_if(network->layers.begin(), network->layers.end(), isInput);
    // Counting after find_if also rejects a second Input layer, which find_if alone would not see.
    if (inputLayer == network->layers.end() ||
        std::count_if(network->layers.begin(), network->layers.end(), isInput) != 1 ||
        !loadsExactly(*network, weights, weightsSize)) {
        return std::nullopt;
    }
    fed.clear();
    if (input != nullptr) {
        // The module's blob must be the Input layer's top, or the shapes would be checked on a
        // blob the module never feeds.
        if (network->blobNames[inputLayer->tops.front()] != input->blob) {
            return std::nullopt;
        }
        fed = input->shapes;
    } else if (const auto declared = declaredShape(inputLayer->params)) {
        fed.push_back(*declared);
    }
    // An empty list fails here instead of letting all_of pass with nothing checked in
    // isLoadableNetwork.
    if (fed.empty() || !std::all_of(fed.begin(), fed.end(), isValidShape)) {
        return std::nullopt;
    }
    return network;
}

}  // namespace

bool isLoadableNetwork(const char* description, const uint8_t* weights, std::size_t weightsSize,
                       const NetworkInput* input)
{
    std::vector<BlobShape> fed;
    // shapes is reused for each fed shape because runsOn reassigns it, and all_of stops at the
    // first shape that fails.
    const std::optional<NetworkDescription> network = loadableNetwork(description, weights, weightsSize, input, fed);
    std::vector<BlobShape> shapes;
    return network && std::all_of(fed.begin(), fed.end(),
                                  [&](const BlobShape& shape) { return runsOn(*network, shape, shapes); });
}

std::optional<std::map<std::string, BlobShape>> checkedBlobShapes(const char* description, const uint8_t* weights,
                                                                  std::size_t weightsSize, const NetworkInput& input)
{
    std::vector<BlobShape> fed;
    const std::optional<NetworkDescription> network = loadableNetwork(description, weights, weightsSize, &input, fed);
    std::vector<BlobShape> shapes;
    // fed holds at least one shape whenever network is set, so front() has an element; only that
    // first shape is reported.
    if (!network || !runsOn(*network, fed.front(), shapes)) {
        return std::nullopt;
    }
    std::map<std::string, BlobShape> byName;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // When two blobs share a name, emplace keeps the first one.
        byName.emplace(network->blobNames[i], shapes[i]);
    }
    return byName;
}

}  // namespace Kestrova
