#!/usr/bin/env python3
"""Fits the projection matrix of compressed FULL templates and writes it as the TIFF the build
compiles in: 250 x 512, little-endian, one 32-bit IEEE float sample per pixel, 512 pixels wide,
250 high, 4 rows per strip, uncompressed (written by hand: numpy only).

The rows are the 250 leading principal directions (orthonormal) of FULL feature vectors made
by the built module: the largest face of every shared identity photo and chip and the photos
of LFW folds 4 to 7. Folds 8 to 10 are held out: on them the tool prints verification through the
fitted projection next to uncompressed FULL and a random orthonormal projection.

Run after a build (it needs the FULL archive):
  PYTHONPATH=build/release python3 tools/fit_projection.py
"""
import argparse
import csv
import os
import struct
import sys
from pathlib import Path

import numpy as np

import kvsdk

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
import lfw  # noqa: E402  (the benchmark's LFW pairs, chips and figures)

SHARED = Path(os.environ.get("KVSDK_SHARED_DIR", ROOT.parent / "shared"))
BUILD = Path(os.environ.get("KVSDK_BUILD_DIR", ROOT / "build" / "release"))
FACES = SHARED / "faces"
OUTPUT = ROOT / "vision" / "networks" / "pca_250d.tiff"
FIT_FOLDS = range(4, 8)
HELD_OUT_FOLDS = range(8, 11)
RANDOM_SEED = 20240607  # the random projection compiled in before the fitted one
FALSE_ACCEPT_RATE = 1e-3
DECODED_FORMATS = {"JPEG", "PNG"}

ROWS, COLS = 250, 512
ROWS_PER_STRIP = 4

# Tag numbers and field types of baseline TIFF.
SHORT, LONG = 3, 4
IMAGE_WIDTH, IMAGE_LENGTH, BITS_PER_SAMPLE, COMPRESSION = 256, 257, 258, 259
PHOTOMETRIC, STRIP_OFFSETS, SAMPLES_PER_PIXEL, ROWS_PER_STRIP_TAG = 262, 273, 277, 278
STRIP_BYTE_COUNTS, PLANAR_CONFIGURATION, SAMPLE_FORMAT = 279, 284, 339
NO_COMPRESSION, BLACK_IS_ZERO, CHUNKY, IEEE_FLOAT = 1, 1, 1, 3


def random_rows(seed: int) -> np.ndarray:
    q, r = np.linalg.qr(np.random.default_rng(seed).normal(size=(COLS, ROWS)))
    q *= np.sign(np.diag(r))
    return q.T.astype("<f4")  # rows are the orthonormal columns of q


def principal_rows(vectors: np.ndarray) -> np.ndarray:
    """The leading eigenvectors of the vectors' second-moment matrix, as rows. Similarities
    are dot products about the origin, so the moments are not centred."""
    values, directions = np.linalg.eigh(vectors.T.astype(np.float64) @ vectors.astype(np.float64))
    rows = directions[:, np.argsort(values)[::-1][:ROWS]].T
    # An eigenvector's sign is arbitrary: fix it so the file does not depend on the solver.
    rows *= np.sign(rows[np.arange(ROWS), np.argmax(np.abs(rows), axis=1)])[:, None]
    return rows.astype("<f4")


def compressed(vectors: np.ndarray, projection: np.ndarray) -> np.ndarray:
    """What the SDK stores for compressed FULL (project, unit length, 16-bit with halves away
    from zero), as values / 2^15 so that dot products are its similarities."""
    projected = vectors.astype(np.float32) @ projection.T
    projected /= np.linalg.norm(projected, axis=1, keepdims=True)
    quantised = np.clip(np.sign(projected) * np.floor(np.abs(projected) * 32768.0 + 0.5), -32768, 32767)
    return quantised.astype(np.float64) / 32768.0


def tiff_bytes(matrix: np.ndarray) -> bytes:
    rows, cols = matrix.shape
    strip_bytes = [min(ROWS_PER_STRIP, rows - top) * cols * 4 for top in range(0, rows, ROWS_PER_STRIP)]
    strips = len(strip_bytes)
    entries = 11
    ifd_offset = 8
    offsets_at = ifd_offset + 2 + entries * 12 + 4
    counts_at = offsets_at + 4 * strips
    data_at = counts_at + 4 * strips
    strip_offsets = [data_at + sum(strip_bytes[:i]) for i in range(strips)]

    def entry(tag: int, kind: int, count: int, value: int) -> bytes:
        packed = struct.pack("<H", value) + b"\0\0" if kind == SHORT and count == 1 else struct.pack("<I", value)
        return struct.pack("<HHI", tag, kind, count) + packed

    ifd = struct.pack("<H", entries) + b"".join([
        entry(IMAGE_WIDTH, LONG, 1, cols),
        entry(IMAGE_LENGTH, LONG, 1, rows),
        entry(BITS_PER_SAMPLE, SHORT, 1, 32),
        entry(COMPRESSION, SHORT, 1, NO_COMPRESSION),
        entry(PHOTOMETRIC, SHORT, 1, BLACK_IS_ZERO),
        entry(STRIP_OFFSETS, LONG, strips, offsets_at),
        entry(SAMPLES_PER_PIXEL, SHORT, 1, 1),
        entry(ROWS_PER_STRIP_TAG, LONG, 1, ROWS_PER_STRIP),
        entry(STRIP_BYTE_COUNTS, LONG, strips, counts_at),
        entry(PLANAR_CONFIGURATION, SHORT, 1, CHUNKY),
        entry(SAMPLE_FORMAT, SHORT, 1, IEEE_FLOAT),
    ]) + struct.pack("<I", 0)  # no further image
    header = b"II" + struct.pack("<HI", 42, ifd_offset)
    return (header + ifd + struct.pack(f"<{strips}I", *strip_offsets) + struct.pack(f"<{strips}I", *strip_bytes)
            + matrix.astype("<f4").tobytes())


def full_sdk(models_path):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.FULL
    options.models_path = str(models_path)
    return kvsdk.SDK(options)


def identity_vectors(sdk):
    with open(FACES / "manifest.csv", newline="") as rows:
        photos = [r["path"] for r in csv.DictReader(rows)
                  if r["category"] == "identities" and r["format"] in DECODED_FORMATS]
    vectors = []
    for photo in photos:
        if sdk.set_image(str(FACES / photo)) != kvsdk.NO_ERROR:
            continue
        code, faceprint, found = sdk.get_largest_face_feature_vector()
        if found and code == kvsdk.NO_ERROR:
            vectors.append(faceprint.feature_vector)
    return np.array(vectors, dtype=np.float32)


def lfw_vectors(sdk, lfw_dir, photos):
    """{photo: FULL vector} of the photos whose face the detector finds."""
    chips = {p: c for p, c in lfw.chips(sdk, lfw_dir, photos).items() if c is not None}
    return {p: np.array(sdk.get_face_feature_vector(c)[1].feature_vector, dtype=np.float32) for p, c in chips.items()}


def verification(rows_of, pairs):
    """(fold-wise accuracy, TAR at FAR 1e-3) of the pairs whose photos both have rows."""
    scored = [p for p in pairs if p.a in rows_of and p.b in rows_of]
    scores = np.array([rows_of[p.a] @ rows_of[p.b] for p in scored])
    same = np.array([p.same for p in scored])
    accuracy = lfw.fold_accuracy(scores, same, np.array([p.fold for p in scored]))
    photos = sorted(rows_of)
    impostors = lfw.impostor_scores(np.array([rows_of[p] for p in photos]), photos)
    return accuracy.mean(), lfw.true_accept_rate(scores[same], impostors, FALSE_ACCEPT_RATE)


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models-path", default=str(BUILD / "models"))
    parser.add_argument("--output", default=str(OUTPUT))
    args = parser.parse_args(argv)

    lfw_dir = FACES / "lfw_pairs"
    pairs = lfw.read_pairs(lfw_dir)
    fit_pairs = [p for p in pairs if p.fold in FIT_FOLDS]
    held_out = [p for p in pairs if p.fold in HELD_OUT_FOLDS]
    sdk = full_sdk(args.models_path)
    vectors = lfw_vectors(sdk, lfw_dir, lfw.photos_of(pairs))
    fit_photos = [p for p in lfw.photos_of(fit_pairs) if p in vectors]
    fit_set = np.vstack([identity_vectors(sdk), np.array([vectors[p] for p in fit_photos])])
    projection = principal_rows(fit_set)
    print(f"fitted on {len(fit_set)} FULL vectors (identity photos and chips, LFW folds 4 to 7)")

    held_out_photos = sorted(p for p in lfw.photos_of(held_out) if p in vectors)
    plain = np.array([vectors[p] for p in held_out_photos], dtype=np.float64)
    print(f"LFW folds 8 to 10 ({len(held_out)} pairs): accuracy %, TAR at FAR 1e-3 %")
    for name, rows in (("FULL", plain), ("FULL compressed, random projection", compressed(plain, random_rows(RANDOM_SEED))),
                       ("FULL compressed, fitted projection", compressed(plain, projection))):
        accuracy, tar = verification(dict(zip(held_out_photos, rows)), held_out)
        print(f"  {name:36s} {100 * accuracy:6.2f} {100 * tar:6.2f}")
    Path(args.output).write_bytes(tiff_bytes(projection))
    print("wrote", args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
