"""LFW verification through the SDK: the standard pairs of faces/lfw_pairs, their chips, and
the figures (fold-wise accuracy, true-accept rate at a false-accept rate).

The photos are 112 x 96 crops aligned to the chip template less 8 pixels on each side, too
tight for the detector: each is first padded (56 pixels above and below, 64 left and right)
and doubled, then detected, aligned and extracted like any photo.
"""
import csv
from collections import namedtuple
from pathlib import Path

import numpy as np

import kvsdk

Pair = namedtuple("Pair", "a b same fold")

# The chip template's five points; the crops were cut 8 pixels narrower on each side.
TEMPLATE = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366), (41.5493, 92.3655), (70.7299, 92.2041)]
CROP_INSET = 8
CROP_WIDTH, CROP_HEIGHT = 96, 112
# Margins of the chip template that put the crop 64 pixels from the left and 56 from the top
# of a 224 x 224 square; doubled, the face is about 200 pixels high.
PAD_MARGIN = 56
PAD_SCALE = 2.0
QUANTISED_UNIT = 2.0 ** 30  # 32768^2: a compressed vector with itself


def read_pairs(lfw_dir):
    with open(Path(lfw_dir) / "pairs.csv", newline="") as rows:
        return [Pair(r["a"], r["b"], r["same"] == "1", int(r["fold"])) for r in csv.DictReader(rows)]


def identity(photo):
    """LFW names photos Person_Name_0001.jpg."""
    return photo.rsplit("_", 1)[0]


def _point(x, y):
    p = kvsdk.Point()
    p.x, p.y = x, y
    return p


def _crop_as_face():
    face = kvsdk.FaceBoxAndLandmarks()
    face.top_left = _point(0.0, 0.0)
    face.bottom_right = _point(CROP_WIDTH, CROP_HEIGHT)
    face.landmarks = [_point(x - CROP_INSET, y) for x, y in TEMPLATE]
    face.score = 1.0
    return face


def padded_photo(sdk, path):
    """The crop at path padded with black and doubled, by the SDK's own alignment warp: the
    crop's landmarks sit on the template, so the warp is a pure shift and scale."""
    if sdk.set_image(str(path)) != kvsdk.NO_ERROR:
        return None
    return sdk.extract_aligned_face(_crop_as_face(), PAD_MARGIN, PAD_MARGIN, PAD_MARGIN, PAD_MARGIN, PAD_SCALE)


def chip_of(sdk, path):
    """The aligned 112 x 112 chip of the largest face the detector finds, or None."""
    pixels = padded_photo(sdk, path)
    if pixels is None or sdk.set_image(pixels, pixels.shape[1], pixels.shape[0], kvsdk.rgb) != kvsdk.NO_ERROR:
        return None
    found, face = sdk.detect_largest_face()
    return sdk.extract_aligned_face(face) if found else None


def chips(sdk, lfw_dir, photos):
    """{photo: chip or None} for the named photos."""
    return {photo: chip_of(sdk, Path(lfw_dir) / "img" / photo) for photo in photos}


def photos_of(pairs):
    return sorted({p.a for p in pairs} | {p.b for p in pairs})


def vector_matrix(faceprints, compressed):
    """Rows of similarity-ready values: unit floats, or the 16-bit values / 2^15 so that a
    dot product equals the SDK's compressed similarity."""
    if compressed:
        return np.array([f.get_quantized_vector()[0] for f in faceprints], dtype=np.float64) / 32768.0
    return np.array([f.feature_vector for f in faceprints], dtype=np.float64)


def fold_accuracy(scores, same, folds):
    """Per fold, the accuracy at the threshold that is best on the other folds."""
    accuracies = []
    for fold in np.unique(folds):
        train = folds != fold
        threshold = best_threshold(scores[train], same[train])
        test = ~train
        accuracies.append(np.mean((scores[test] > threshold) == same[test]))
    return np.array(accuracies)


def best_threshold(scores, same):
    """The midpoint between neighbouring scores that classifies the most pairs right."""
    order = np.argsort(scores)
    s, truth = scores[order], same[order]
    # Threshold below s[i]: pairs 0..i-1 rejected, i.. accepted.
    rejected_right = np.concatenate([[0], np.cumsum(~truth)])
    accepted_right = np.concatenate([np.cumsum(truth[::-1])[::-1], [0]])
    best = int(np.argmax(rejected_right + accepted_right))
    if best == 0:
        return s[0] - 1e-6
    if best == len(s):
        return s[-1]
    return (s[best - 1] + s[best]) / 2.0


def impostor_scores(vectors, photos):
    """Similarities of every two photos of different people (upper triangle)."""
    names = np.array([identity(p) for p in photos])
    scores = []
    for i in range(len(photos) - 1):
        row = vectors[i + 1:] @ vectors[i]
        scores.append(row[names[i + 1:] != names[i]])
    return np.concatenate(scores)


def true_accept_rate(genuine, impostors, false_accept_rate):
    """The share of genuine scores above the threshold that lets false_accept_rate of the
    impostor scores through."""
    allowed = int(np.floor(false_accept_rate * len(impostors)))
    threshold = np.partition(impostors, len(impostors) - 1 - allowed)[len(impostors) - 1 - allowed]
    return float(np.mean(genuine > threshold))
