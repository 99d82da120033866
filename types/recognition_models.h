#pragma once
// The recognition models, one row each: everything the recognizer, the facade and the
// gallery need to know of a model. Adding a model means a row here, its network in the
// network catalogue and its enumeration value; nothing else names a model.
//
// Thread-safety: constant data.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "types/early_stopping.h"
#include "types/enums.h"
#include "types/network_id.h"

namespace Kestrova {

struct RecognitionModelEntry {
    FacialRecognitionModel model;
    const char* name;  // the model_name of its Faceprints
    NetworkId network;
    // Values the model's network gives, which its float templates hold.
    std::size_t templateValues;
    // Compressed templates are first projected to this many values by the compiled-in
    // projection; 0: compressed templates pack the network's values as they are.
    std::size_t projectedValues;
    // Checkpoints of the compressed top-candidate search; none: it reads every value.
    EarlyStopping earlyStopping;
    // Match probability of a similarity s: 1 / (1 + exp(-(b + a * s))).
    float probabilityA;
    float probabilityB;
    // Logged at start-up when the model is chosen; null for the most accurate model.
    const char* accuracyWarning;

    // 16-bit values of a compressed template (two per 32-bit slot).
    constexpr std::size_t compressedValues() const { return projectedValues != 0 ? projectedValues : templateValues; }
};

inline constexpr RecognitionModelEntry kRecognitionModels[] = {
    {FacialRecognitionModel::LITE, "lite", NetworkId::RecognizerLite, 128, 0, {}, 12.692123f, -4.0483346f,
     "You have initialized the SDK with the LITE face recognition model configuration option. Be advised that this "
     "is not the most accurate Kestrova face recognition model, which is currently KVV5."},
    {FacialRecognitionModel::LITE_V2, "lite_v2", NetworkId::RecognizerLiteV2, 512, 0, {}, 33.777683f, -10.134074f,
     "You have initialized the SDK with the LITE_V2 face recognition model configuration option. Be advised that "
     "this is not the most accurate Kestrova face recognition model, which is currently KVV5."},
    // Most records of a large collection are dropped after the first tenth of their values.
    {FacialRecognitionModel::FULL, "kvv4", NetworkId::RecognizerFull, 512, 250,
     {{25, 50, 100, 125, 250}, {-0.049f, 0.0249f, 0.1f, 0.2f}}, 24.64509f, -6.6153936f,
     "You have initialized the SDK with the FULL (KVV4) face recognition model configuration option. Be advised "
     "that this is not the most accurate Kestrova face recognition model, which is currently KVV5."},
    {FacialRecognitionModel::KVV5, "kvv5", NetworkId::RecognizerKvv5, 768, 0, {}, 26.104317f, -7.9171963f, nullptr},
};

// Early stopping is laid out for the values of the compressed templates it reads.
constexpr bool earlyStoppingFitsTemplates()
{
    for (const RecognitionModelEntry& entry : kRecognitionModels) {
        if (entry.earlyStopping.stops() && entry.earlyStopping.values() != entry.compressedValues()) {
            return false;
        }
    }
    return true;
}
static_assert(earlyStoppingFitsTemplates(), "an early-stopping plan must end at the compressed template's length");

// Null for a value outside the enumeration; callers report it in their own words.
inline const RecognitionModelEntry* findRecognitionModel(FacialRecognitionModel model)
{
    for (const RecognitionModelEntry& entry : kRecognitionModels) {
        if (entry.model == model) {
            return &entry;
        }
    }
    return nullptr;
}

// The row of a value the caller knows to be in the enumeration; std::logic_error otherwise.
inline const RecognitionModelEntry& recognitionModel(FacialRecognitionModel model)
{
    const RecognitionModelEntry* entry = findRecognitionModel(model);
    if (entry == nullptr) {
        throw std::logic_error("No recognition model has the value " + std::to_string(static_cast<int>(model)));
    }
    return *entry;
}

// By exact, case-sensitive name, compared in enumeration order; null for any other name.
inline const RecognitionModelEntry* findRecognitionModel(const std::string& name)
{
    for (const RecognitionModelEntry& entry : kRecognitionModels) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace Kestrova
