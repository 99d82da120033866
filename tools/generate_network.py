#!/usr/bin/env python3
"""Writes ncnn networks (text description + weight file) for interfaces without a trained
network, deterministically from a seed.

  weights  weights for an existing description (its layers' weight blocks in ncnn order)
"""
import argparse
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Tuple

import numpy as np

MAGIC = "7767517"
RAW_FLOAT_FLAG = b"\0\0\0\0"  # a weight block stored as plain float32


@dataclass
class Layer:
    type: str
    name: str
    bottoms: List[str]
    tops: List[str]
    params: List[str] = field(default_factory=list)  # "key=value" tokens as written

    def param(self, key: int, default: int) -> int:
        for token in self.params:
            k, _, v = token.partition("=")
            if int(k) == key:
                return int(float(v))
        return default


def parse_description(text: str) -> Tuple[List[Layer], int]:
    """The layers and the declared blob count."""
    lines = [line.split() for line in text.splitlines() if line.strip()]
    if not lines or lines[0] != [MAGIC]:
        raise ValueError("not an ncnn text description (magic line missing)")
    layer_count, blob_count = int(lines[1][0]), int(lines[1][1])
    layers = []
    for tokens in lines[2:]:
        bottoms, tops = int(tokens[2]), int(tokens[3])
        blobs = tokens[4:4 + bottoms + tops]
        layers.append(Layer(tokens[0], tokens[1], blobs[:bottoms], blobs[bottoms:], tokens[4 + bottoms + tops:]))
    if len(layers) != layer_count:
        raise ValueError(f"description declares {layer_count} layers but holds {len(layers)}")
    return layers, blob_count


class WeightWriter:
    """Collects weight blocks in the order ncnn's layers read them."""

    def __init__(self, seed: int):
        self.rng = np.random.default_rng(seed)
        self.blocks: List[bytes] = []

    def raw(self, values: np.ndarray) -> None:
        self.blocks.append(np.ascontiguousarray(values, dtype="<f4").tobytes())

    def flagged(self, values: np.ndarray) -> None:
        self.blocks.append(RAW_FLOAT_FLAG)
        self.raw(values)

    def he_normal(self, size: int, fan_in: int) -> np.ndarray:
        # Keeps activations of stacked layers in a usable range.
        return self.rng.normal(0.0, np.sqrt(2.0 / max(fan_in, 1)), size)

    def small(self, size: int) -> np.ndarray:
        return self.rng.normal(0.0, 0.01, size)

    def save(self, path: Path) -> None:
        path.write_bytes(b"".join(self.blocks))


def convolution_weights(layer: Layer, out: WeightWriter) -> None:
    outputs = layer.param(0, 0)
    size = layer.param(6, 0)
    if layer.param(8, 0) != 0:
        raise ValueError(f"{layer.name}: int8 layers are not supported")
    out.flagged(out.he_normal(size, size // max(outputs, 1)))
    if layer.param(5, 0):
        out.raw(out.small(outputs))


def inner_product_weights(layer: Layer, out: WeightWriter) -> None:
    convolution_weights(Layer(layer.type, layer.name, [], [],
                              [f"0={layer.param(0, 0)}", f"5={layer.param(1, 0)}", f"6={layer.param(2, 0)}",
                               f"8={layer.param(8, 0)}"]), out)


def batch_norm_weights(layer: Layer, out: WeightWriter) -> None:
    channels = layer.param(0, 0)
    out.raw(1.0 + out.small(channels))  # slope
    out.raw(out.small(channels))        # mean
    out.raw(np.ones(channels))          # variance
    out.raw(out.small(channels))        # bias


def prelu_weights(layer: Layer, out: WeightWriter) -> None:
    out.raw(np.full(layer.param(0, 0), 0.25))


def scale_weights(layer: Layer, out: WeightWriter) -> None:
    size = layer.param(0, 0)
    if size == -233:
        raise ValueError(f"{layer.name}: a Scale taking its factors from a blob has no weights to write")
    out.raw(1.0 + out.small(size))
    if layer.param(1, 0):
        out.raw(out.small(size))


def memory_data_weights(layer: Layer, out: WeightWriter) -> None:
    size = max(layer.param(0, 0), 1) * max(layer.param(1, 0), 1) * max(layer.param(2, 0), 1)
    out.raw(out.small(size))


WEIGHTED_LAYERS = {
    "Convolution": convolution_weights,
    "ConvolutionDepthWise": convolution_weights,
    "Deconvolution": convolution_weights,
    "DeconvolutionDepthWise": convolution_weights,
    "InnerProduct": inner_product_weights,
    "BatchNorm": batch_norm_weights,
    "PReLU": prelu_weights,
    "Scale": scale_weights,
    "MemoryData": memory_data_weights,
}
# Layers known to read nothing from the weight file.
UNWEIGHTED_LAYERS = {
    "Input", "BinaryOp", "ReLU", "Sigmoid", "Softmax", "Pooling", "Flatten", "Split", "Concat", "Slice",
    "Eltwise", "Reshape", "Permute", "Crop", "Interp", "Dropout", "Noop", "Clip", "TanH", "Padding",
    "HardSigmoid", "HardSwish", "Swish", "UnaryOp", "ShuffleChannel", "Normalize",
}


def weights_for(layers: List[Layer], seed: int) -> WeightWriter:
    out = WeightWriter(seed)
    for layer in layers:
        if layer.type in WEIGHTED_LAYERS:
            WEIGHTED_LAYERS[layer.type](layer, out)
        elif layer.type not in UNWEIGHTED_LAYERS:
            raise ValueError(f"{layer.name}: no weight rule for layer type {layer.type}")
    return out


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    modes = parser.add_subparsers(dest="mode", required=True)
    weights = modes.add_parser("weights", help="weights for an existing description")
    weights.add_argument("--param", required=True, help="the existing .param")
    weights.add_argument("--seed", type=int, default=20240607)
    weights.add_argument("--out-param", required=True)
    weights.add_argument("--out-bin", required=True)
    args = parser.parse_args(argv)

    try:
        text = Path(args.param).read_text()
        weights_for(parse_description(text)[0], args.seed).save(Path(args.out_bin))
        Path(args.out_param).write_text(text)
    except (OSError, ValueError) as error:
        print(f"generate_network: {error}", file=sys.stderr)
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
