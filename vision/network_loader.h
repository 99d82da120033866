#pragma once
// Loading ncnn networks from model archives in models_path or from data compiled into the
// module. Every archive-backed module follows the same sequence and messages.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <allocator.h>
#include <net.h>

#include "util/teams/adaptive_team.h"
#include "vision/net_with_own_layers.h"
#include "vision/network_catalog.h"

namespace Kestrova {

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

private:
    friend class LoadedNetwork;
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// A network loaded to run, with the decrypted buffers it was loaded from. ncnn references the
// weights it loads from memory instead of copying them, so the buffers must outlive the net:
// they are declared first, hence destroyed last.
//
// Thread-safety: const after construction but for its team's policy, which guards itself;
// each run makes its own extractor. The network is loaded for a team of the entry's thread
// cap lowered to the worker-thread count, and each run takes a team of 1 up to that many
// threads, whichever its recent runs found fastest on the machine as it is now.
class LoadedNetwork {
public:
    // A compiled-in network, or an archive network read from its archive in models_path (the
    // archive's errors pass through). Every constructor throws "There was an error loading the
    // model file into memory" when the description and weights fail the description check
    // (against the input the entry's module feeds) or ncnn rejects them, and runs Softmax
    // layers on one thread: ncnn's x86 Softmax miscomputes with some team sizes.
    LoadedNetwork(const NetworkEntry& entry, const std::string& modelsPath, uint32_t workerThreads);
    // A compiled-in network.
    LoadedNetwork(const NetworkEntry& entry, uint32_t workerThreads);
    // A network of an archive already read: a module whose networks share one archive reads
    // it once.
    LoadedNetwork(const ModelArchive& archive, const NetworkEntry& entry, uint32_t workerThreads);
    LoadedNetwork(const LoadedNetwork&) = delete;
    LoadedNetwork& operator=(const LoadedNetwork&) = delete;

    const ncnn::Net& net() const { return m_net; }

    // Runs body on a new extractor in light mode, on the team chosen for this run, which
    // learns from its time: every extraction the run needs belongs inside body, since ncnn
    // runs the layers there. body feeds `input` to the entry's input blob (other inputs may
    // follow it): its size measures the run's work, and a run that its team may cut (see
    // AdaptiveTeam) runs the layers of the entry's output (of every output where the entry
    // names none) on it first, a layer at a time, finishing on a smaller team once the
    // larger one no longer pays.
    void infer(const ncnn::Mat& input, const std::function<void(ncnn::Extractor&)>& body) const;

    // Runs the entry's input blob on `input` and returns its output blob's values (see
    // runNetwork): empty when the blob cannot be extracted.
    std::vector<float> run(const ncnn::Mat& input) const;

    // The decrypted description (NUL-terminated) and weights of an archive network; empty for
    // a compiled-in one.
    const std::vector<uint8_t>& description() const { return m_description; }
    const std::vector<uint8_t>& weights() const { return m_weights; }

private:
    void loadFromArchive(const ModelArchive& archive, const NetworkEntry& entry);
    void loadCompiled(const NetworkEntry& entry);
    void load(const char* params, const unsigned char* weights, std::size_t weightsSize, const NetworkEntry& entry);

    std::vector<uint8_t> m_description;
    std::vector<uint8_t> m_weights;
    mutable ncnn::PoolAllocator m_blobs;  // the blobs of every run; outlives the net's extractors
    NetWithOwnLayers m_net;               // after the buffers it references
    std::string m_inputBlob;
    std::string m_outputBlob;
    std::vector<int> m_layersToOutput;  // the steps of a try of a larger team
    mutable Util::AdaptiveTeam m_team;
};

// A module's inference thread count: its cap lowered to the facade's worker-thread count.
int moduleThreadCount(int cap, uint32_t workerThreads);

}  // namespace Kestrova
