#pragma once
// An ncnn network whose built-in layers of some types are the project's own: DetectionOutput
// (see DetectionOutputLayer). ncnn's register_custom_layer could swap them too, but writes a
// line to stderr for every built-in type it overrides; ncnn asks this hook first instead.
#include <layer.h>
#include <net.h>

namespace Kestrova {

class NetWithOwnLayers : public ncnn::Net {
protected:
    using ncnn::Net::create_overwrite_builtin_layer;
    // Both the text and the binary description reach this overload. The layer returned is
    // owned by the network, which deletes it when cleared.
    ncnn::Layer* create_overwrite_builtin_layer(int typeindex) override;
};

}  // namespace Kestrova
