#pragma once
// Face templates and collection results.
#include <cstdint>
#include <string>
#include <vector>

namespace Kestrova {

struct ModelOptions {
    bool fr_vector_compression = false;
};

struct Faceprint {
    // Unit-length floats, or two 16-bit values per slot when compressed.
    std::vector<float> feature_vector;
    std::string sdk_version;
    std::string model_name;
    ModelOptions model_options;
};

struct Candidate {
    float similarity_measure = 0.0f;
    float match_probability = 0.0f;
    std::string identity;
    std::string UUID;
};

struct CollectionMetadata {
    std::string collection_name;
    uint64_t num_identities = 0;
    uint64_t num_faceprints = 0;
    std::string model_name;
    uint16_t feature_vector_size_bytes = 0;  // counts 32-bit slots, not bytes
    ModelOptions model_options;
    bool encrypted = false;
};

}  // namespace Kestrova
