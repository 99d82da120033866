#pragma once
// Objects whose C++ part was never constructed: `cls.__new__(cls)`, or an unpickling cut
// off before `__setstate__`. pybind11 would hand a member such an object's value storage,
// allocated on the spot and never initialised; every class and enum of the module instead
// loads its arguments (self included) through a caster that refuses such an object with
// TypeError. Included by bindings.h, so every binding file sees the same casters.
#include <pybind11/pybind11.h>

#include "sdk/sdk.h"
#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/faceprint.h"
#include "types/records.h"
#include "vision/object_tracker.h"

namespace Kestrova::Python {

// Throws pybind11::type_error when `object` is an instance of a bound class whose C++ value
// was never constructed; anything else passes.
void refuseUnconstructed(pybind11::handle object);

template <typename Base>
class ConstructedOnlyCaster : public Base {
public:
    bool load(pybind11::handle source, bool convert)
    {
        refuseUnconstructed(source);
        return Base::load(source, convert);
    }
};

}  // namespace Kestrova::Python

#define KVSDK_CONSTRUCTED_ONLY(Type, Base)                                                              \
    namespace pybind11::detail {                                                                        \
    template <>                                                                                         \
    class type_caster<Type> : public Kestrova::Python::ConstructedOnlyCaster<Base<Type>> {};            \
    }

#define KVSDK_CONSTRUCTED_CLASS(Type) KVSDK_CONSTRUCTED_ONLY(Type, type_caster_base)
#define KVSDK_CONSTRUCTED_ENUM(Type) KVSDK_CONSTRUCTED_ONLY(Type, type_caster_enum_type)

KVSDK_CONSTRUCTED_CLASS(Kestrova::Landmark)
KVSDK_CONSTRUCTED_CLASS(Kestrova::ImageProperties)
KVSDK_CONSTRUCTED_CLASS(Kestrova::Point<float>)
KVSDK_CONSTRUCTED_CLASS(Kestrova::BlinkState)
KVSDK_CONSTRUCTED_CLASS(Kestrova::BoundingBox)
KVSDK_CONSTRUCTED_CLASS(Kestrova::InitializeModule)
KVSDK_CONSTRUCTED_CLASS(Kestrova::Faceprint)
KVSDK_CONSTRUCTED_CLASS(Kestrova::FaceBoxAndLandmarks)
KVSDK_CONSTRUCTED_CLASS(Kestrova::ModelOptions)
KVSDK_CONSTRUCTED_CLASS(Kestrova::Candidate)
KVSDK_CONSTRUCTED_CLASS(Kestrova::CollectionMetadata)
KVSDK_CONSTRUCTED_CLASS(Kestrova::EncryptDatabase)
KVSDK_CONSTRUCTED_CLASS(Kestrova::EnableGPU)
KVSDK_CONSTRUCTED_CLASS(Kestrova::ConfigurationOptions)
KVSDK_CONSTRUCTED_CLASS(Kestrova::ObjectTracker)
KVSDK_CONSTRUCTED_CLASS(Kestrova::SDK)

KVSDK_CONSTRUCTED_ENUM(Kestrova::ErrorCode)
KVSDK_CONSTRUCTED_ENUM(Kestrova::FacialRecognitionModel)
KVSDK_CONSTRUCTED_ENUM(Kestrova::DatabaseManagementSystem)
KVSDK_CONSTRUCTED_ENUM(Kestrova::SpoofLabel)
KVSDK_CONSTRUCTED_ENUM(Kestrova::ActiveSpoofStage)
KVSDK_CONSTRUCTED_ENUM(Kestrova::MaskLabel)
KVSDK_CONSTRUCTED_ENUM(Kestrova::GlassesLabel)
KVSDK_CONSTRUCTED_ENUM(Kestrova::FaceDetectionFilter)
KVSDK_CONSTRUCTED_ENUM(Kestrova::ObjectDetectionModel)
KVSDK_CONSTRUCTED_ENUM(Kestrova::ColorCode)
KVSDK_CONSTRUCTED_ENUM(Kestrova::ObjectLabel)

#undef KVSDK_CONSTRUCTED_ENUM
#undef KVSDK_CONSTRUCTED_CLASS
#undef KVSDK_CONSTRUCTED_ONLY
