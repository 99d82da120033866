#include "vision/network_loader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

#include <datareader.h>
#include <layer.h>

#include "util/archive.h"
#include "util/crypto.h"
#include "util/teams/network_thread.h"
#include "util/teams/thread_limit.h"
#include "vision/layer_steps.h"
#include "vision/network_check/description_check.h"
#include "vision/network_output.h"

namespace Kestrova {
namespace {

constexpr const char* kLoadError = "There was an error loading the model file into memory";

// ncnn's own memory reader knows no end and would read past a short weight buffer; this
// one stops at the end, so a truncated member fails the load instead. Weights are
// referenced in place, as ncnn's memory loading does.
class BoundedMemoryReader : public ncnn::DataReader {
public:
    BoundedMemoryReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t read(void* buf, std::size_t size) const override
    {
        const std::size_t count = std::min(size, m_size - m_position);
        if (count > 0) {
            std::memcpy(buf, m_data + m_position, count);
        }
        m_position += count;
        return count;
    }

    std::size_t reference(std::size_t size, const void** buf) const override
    {
        if (size > m_size - m_position) {
            return 0;
        }
        *buf = m_data + m_position;
        m_position += size;
        return size;
    }

    std::size_t consumed() const { return m_position; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    mutable std::size_t m_position = 0;  // ncnn reads through a const reference
};

// A failed parse leaves empty layer slots that ncnn's own clear() (also run by ~Net)
// would dereference; drop them, then release the rest.
void discardGraph(ncnn::Net& net) noexcept
{
    std::vector<ncnn::Layer*>& layers = net.mutable_layers();
    layers.erase(std::remove(layers.begin(), layers.end(), nullptr), layers.end());
    net.clear();
}

// ncnn's x86 Softmax across channels returns values above 1 for some thread counts (3, 6, 7
// and 8 were seen on the face detector's score blobs). Softmax blobs are small, so those
// layers run on one thread and the rest of each network keeps its team.
void runSoftmaxSingleThreaded(ncnn::Net& net)
{
    constexpr int kNoThreading = 1 << 7;  // ncnn layer feature mask bit
    for (ncnn::Layer* layer : net.mutable_layers()) {
        if (layer->type == "Softmax") {
            layer->featmask |= kNoThreading;
        }
    }
}

// The description must be NUL-terminated text; the weights are referenced, not copied.
void loadIntoNet(ncnn::Net& net, const char* params, const unsigned char* weights, std::size_t weightsSize,
                 int numThreads, const NetworkInput* input)
{
    if (!isLoadableNetwork(params, weights, weightsSize, input)) {
        throw std::runtime_error(kLoadError);
    }
    // This ncnn fixes a network's thread count when its layers are created; an extractor's
    // own setting has no effect.
    net.opt.num_threads = numThreads;
    bool loaded = false;
    try {
        const BoundedMemoryReader reader(weights, weightsSize);
        loaded = net.load_param_mem(params) == 0 && net.load_model(reader) == 0 && reader.consumed() == weightsSize;
    } catch (const std::exception&) {
        loaded = false;  // allocation failures inside ncnn on absurd sizes
    }
    if (!loaded) {
        discardGraph(net);
        throw std::runtime_error(kLoadError);
    }
    runSoftmaxSingleThreaded(net);
}

// The input the entry's module feeds; null for a network the SDK does not know (no shapes),
// whose declared input shape is then checked.
const NetworkInput* knownInput(const NetworkEntry& entry)
{
    return entry.input.shapes.empty() ? nullptr : &entry.input;
}

}  // namespace

class ModelArchive::Impl {
public:
    explicit Impl(const std::string& path) : extractor(path) {}

    // A member decrypted into `out`.
    void decrypt(const std::string& member, std::vector<uint8_t>& out)
    {
        const uint8_t* data = extractor.getArchiveData(member);
        const std::size_t size = extractor.getArchiveSize(member);
        Util::Cryptography::Block tag{};
        try {
            crypto.decryptBuffer(data, size, out, tag);
        } catch (const std::runtime_error&) {
            // A member too short for its own header is damaged like any other.
            throw std::runtime_error(kLoadError);
        }
    }

    Util::Archive::ArchiveExtractor extractor;
    Util::Cryptography::ModelCrypto crypto;
};

ModelArchive::ModelArchive(const std::string& modelsPath, const std::string& archiveName,
                           const std::string& scriptName)
{
    const std::string path = modelsPath + "/" + archiveName;
    // Only a regular file: the archive reader would block forever on a FIFO without a writer.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw std::runtime_error("Unable to open model file (" + archiveName + "). Be sure to run " + scriptName +
                                 " and set the modelsPath correctly");
    }
    m_impl = std::make_unique<Impl>(path);
}

ModelArchive::~ModelArchive() = default;

LoadedNetwork::LoadedNetwork(const NetworkEntry& entry, const std::string& modelsPath, uint32_t workerThreads)
    : m_inputBlob(entry.input.blob),
      m_outputBlob(entry.output),
      m_team(entry.name, static_cast<unsigned>(moduleThreadCount(entry.threadCap, workerThreads)))
{
    if (entry.isCompiledIn()) {
        loadCompiled(entry);
    } else {
        loadFromArchive(ModelArchive(modelsPath, entry.archive, entry.script), entry);
    }
}

LoadedNetwork::LoadedNetwork(const NetworkEntry& entry, uint32_t workerThreads)
    : m_inputBlob(entry.input.blob),
      m_outputBlob(entry.output),
      m_team(entry.name, static_cast<unsigned>(moduleThreadCount(entry.threadCap, workerThreads)))
{
    loadCompiled(entry);
}

LoadedNetwork::LoadedNetwork(const ModelArchive& archive, const NetworkEntry& entry, uint32_t workerThreads)
    : m_inputBlob(entry.input.blob),
      m_outputBlob(entry.output),
      m_team(entry.name, static_cast<unsigned>(moduleThreadCount(entry.threadCap, workerThreads)))
{
    loadFromArchive(archive, entry);
}

void LoadedNetwork::loadFromArchive(const ModelArchive& archive, const NetworkEntry& entry)
{
    archive.m_impl->decrypt(entry.weightsMember, m_weights);
    archive.m_impl->decrypt(entry.descriptionMember, m_description);
    m_description.push_back('\0');
    load(reinterpret_cast<const char*>(m_description.data()), m_weights.data(), m_weights.size(), entry);
}

void LoadedNetwork::loadCompiled(const NetworkEntry& entry)
{
    // Each embedded blob is followed by a NUL byte, so the description reads as a C string.
    load(reinterpret_cast<const char*>(entry.compiledDescription.data), entry.compiledWeights.data,
         entry.compiledWeights.size, entry);
}

void LoadedNetwork::load(const char* params, const unsigned char* weights, std::size_t weightsSize,
                         const NetworkEntry& entry)
{
    // ncnn repacks the weights on its own threads: on the team the machine has room for now,
    // so that a busy machine's first call is not the slow one.
    Util::runOnNetworkThread([&] {
        Util::runWithThreadLimit(m_team.current(), [&] {
            loadIntoNet(m_net, params, weights, weightsSize, static_cast<int>(m_team.upperBound()), knownInput(entry));
        });
    });
    m_layersToOutput = layersLeadingTo(m_net, m_outputBlob);
}

void LoadedNetwork::infer(const ncnn::Mat& input, const std::function<void(ncnn::Extractor&)>& body) const
{
    const double units = static_cast<double>(input.total());
    Util::runOnNetworkThread([&] {
        m_team.run(units, [&](const Util::TeamTurn& turn) {
            ncnn::Extractor extractor = m_net.create_extractor();
            extractor.set_light_mode(true);
            // The network's own pool: ncnn copies every blob it hands out of its shared pool,
            // which a call that goes a layer at a time would pay at every layer.
            extractor.set_blob_allocator(&m_blobs);
            bool cut = false;
            Util::runWithThreadLimit(turn.team, [&] {
                // A call that may be cut goes layer by layer, and stops once its team no longer pays.
                if (turn.cuttable()) {
                    extractor.input(m_inputBlob.c_str(), input);
                    cut = !runLayersUntil(extractor, m_net, m_layersToOutput, turn.cutAt);
                }
                if (!cut) {
                    body(extractor);
                }
            });
            if (!cut) {
                return turn.team;
            }
            Util::runWithThreadLimit(turn.finishOn, [&] { body(extractor); });
            return turn.finishOn;
        });
    });
}

std::vector<float> LoadedNetwork::run(const ncnn::Mat& input) const
{
    std::vector<float> values;
    infer(input, [&](ncnn::Extractor& extractor) {
        values = runNetwork(extractor, m_inputBlob.c_str(), input, m_outputBlob.c_str());
    });
    return values;
}

int moduleThreadCount(int cap, uint32_t workerThreads)
{
    return static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(cap), workerThreads));
}

}  // namespace Kestrova
