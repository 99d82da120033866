#pragma once
// Loading ncnn networks from model archives in models_path or from data compiled into the
// module. Every archive-backed module follows the same sequence and messages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <net.h>

#include "vision/compiled_networks.h"

namespace Kestrova {

// Decrypted description (NUL-terminated) and weights of one network. ncnn references the
// weights instead of copying them, so the module keeps these next to its ncnn::Net.
struct NetworkBuffers {
    std::vector<uint8_t> params;
    std::vector<uint8_t> weights;
};

// One model archive, read whole and ready to decrypt its members.
class ModelArchive {
public:
    // Throws "Unable to open model file (<archive>). Be sure to run <script> and set the
    // modelsPath correctly" when models_path/<archive> cannot be stat'ed, and the archive
    // reader's errors when it cannot be read.
    ModelArchive(const std::string& modelsPath, const std::string& archiveName, const std::string& scriptName);
    ~ModelArchive();
    ModelArchive(const ModelArchive&) = delete;
    ModelArchive& operator=(const ModelArchive&) = delete;

    // Decrypts one description/weights pair into `buffers` and loads it into `net` to run on
    // `numThreads` (moduleThreadCount); throws "There was an error loading the model file into
    // memory" when the pair fails the description check (against the input its module feeds)
    // or ncnn rejects it.
    void loadNetwork(ncnn::Net& net, NetworkBuffers& buffers, int numThreads,
                     const std::string& paramsMember = "params.kv", const std::string& weightsMember = "model.kv") const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// Loads a compiled-in network through the same check; the weights are the blob's recorded length.
// Both loaders run Softmax layers on one thread: ncnn's x86 Softmax miscomputes with some
// team sizes.
void loadCompiledNetwork(ncnn::Net& net, const EmbeddedBlob& params, const EmbeddedBlob& weights, int numThreads);

// A module's inference thread count: its cap lowered to the facade's worker-thread count.
int moduleThreadCount(int cap, uint32_t workerThreads);

}  // namespace Kestrova
