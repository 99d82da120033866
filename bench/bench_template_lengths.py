#!/usr/bin/env python3
"""Lengths of real templates, per recognition model, plain and compressed.

Enrolment and loading refuse a template whose length lies further from 1 than the
gallery's tolerance; this prints the spread the recognizers really give on the shared
photos (the largest face of every identity photo and every face of the group photos),
so the tolerance can be checked against it.

Run after a build:
  PYTHONPATH=build/release KVSDK_SHARED_DIR=/work/shared python3 bench/bench_template_lengths.py
"""
import sys

import numpy as np

import kvsdk
from bench_support import BUILD, ROOT, SHARED

sys.path.insert(0, str(ROOT / "tests"))
from face_photos import real_faces  # noqa: E402

MODELS = [("lite", kvsdk.LITE), ("lite_v2", kvsdk.LITE_V2), ("kvv4", kvsdk.FULL), ("kvv5", kvsdk.KVV5)]
QUANT = 32768.0


def template_length(faceprint):
    if faceprint.model_options.fr_vector_compression:
        values = faceprint.get_quantized_vector()[0].astype(np.int64)
        return float(np.sqrt(np.sum(values * values))) / QUANT
    return float(np.linalg.norm(np.asarray(faceprint.feature_vector, dtype=np.float64)))


def make_sdk(model=kvsdk.LITE, compressed=False):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = model
    options.models_path = str(BUILD / "models")
    options.fr_vector_compression = compressed
    options.smallest_face_height = -1
    return kvsdk.SDK(options)


def aligned_chips():
    sdk = make_sdk()
    return [sdk.extract_aligned_face(face) for _, face in real_faces(sdk, SHARED / "faces")]


def lengths(chips, model, compressed):
    code, faceprints = make_sdk(model, compressed).get_face_feature_vectors(chips)
    assert code == kvsdk.NO_ERROR
    return np.array([template_length(f) for f in faceprints])


def main():
    chips = aligned_chips()
    print(f"{'model':8} {'form':11} {'faces':>5} {'min':>10} {'max':>10} {'max |1 - length|':>17}")
    for name, model in MODELS:
        for compressed in (False, True):
            found = lengths(chips, model, compressed)
            print(f"{name:8} {'compressed' if compressed else 'float':11} {len(found):5d} {found.min():10.6f} "
                  f"{found.max():10.6f} {np.abs(found - 1).max():17.2e}", flush=True)


if __name__ == "__main__":
    main()
