"""Real faces of the shared photos, and fixtures drawn on them along the 106 landmarks.

The face checks' real-photo tests bound what bench/bench_checks.py measures, so both take
their faces, fixtures and figures from here.
"""
import csv
import math
import statistics
import warnings
from pathlib import Path

import numpy as np

import kvsdk

# Detection from a thirty-second of the image height up to the whole height: group photos
# hold faces down to about 25 pixels high (the default smallest height of 40 misses a
# quarter of them), identity photos faces of up to a thousand.
SMALLEST_FACE_HEIGHT = -1

# A portrait: the aligned chip with a margin of half its side all round, doubled, so the
# face fills the middle of a 448-pixel square and its detected box and landmarks are sharp.
PORTRAIT_MARGIN = 56
PORTRAIT_SCALE = 2.0

# Outlines in the 106-point order: each eye from its first corner over the upper lid to the
# second corner and back along the lower lid; the lower face from the contour at the nose
# bridge's height round the chin, closed at the bridge.
LEFT_EYE = [35, 41, 40, 42, 39, 37, 33, 36]
RIGHT_EYE = [89, 95, 94, 96, 93, 91, 87, 90]
LOWER_FACE = [10, 11, 12, 13, 14, 15, 16, 2, 3, 4, 5, 6, 7, 8, 0,
              24, 23, 22, 21, 20, 19, 18, 32, 31, 30, 29, 28, 27, 26, 73]
MASK_COLOUR = (200, 220, 240)  # a pale blue surgical mask
LASH_COLOUR = (40, 30, 30)

# Placement of the landmarks: each landmark eye's centre near one of the detector's eyes,
# every point inside the face box enlarged on every side.
EYE_TOLERANCE = 0.25   # of the detector's eye distance
BOX_ENLARGEMENT = 0.2  # of the box's width and height


def options(models_path):
    result = kvsdk.ConfigurationOptions()
    result.fr_model = kvsdk.LITE
    result.models_path = str(models_path)
    result.smallest_face_height = SMALLEST_FACE_HEIGHT
    return result


# The SDK reads only these encodings; one identity photo is a WebP file under a .jpg name.
DECODED_FORMATS = {"JPEG", "PNG", "BMP", "TIFF"}


def _manifest(faces_dir, category, kind=None):
    with open(Path(faces_dir) / "manifest.csv", newline="") as handle:
        return [row["path"] for row in csv.DictReader(handle)
                if row["category"] == category and (kind is None or row["kind"] == kind)
                and row["format"] in DECODED_FORMATS]


def identity_photos(faces_dir):
    """The identity photos (not the pre-cut chips), one person's face the largest in each."""
    return _manifest(faces_dir, "identities", "photo")


# The people of the identity photos who wear glasses, in every photo of theirs; looked at one
# by one, nobody else in the identity photos wears any.
GLASSES_WEARERS = ("Guido_van_Rossum", "Paul_Allen")


def wears_glasses(photo):
    return Path(photo).parent.name in GLASSES_WEARERS


def group_photos(faces_dir):
    return _manifest(faces_dir, "multi")


def set_pixels(sdk, pixels):
    pixels = np.ascontiguousarray(pixels)
    assert sdk.set_image(pixels, pixels.shape[1], pixels.shape[0], kvsdk.rgb) == kvsdk.NO_ERROR


def real_faces(sdk, faces_dir):
    """(photo, face) for the largest face of every identity photo and every detected face of
    the group photos; the photo is left as the SDK's current image while its faces are used."""
    for photo in identity_photos(faces_dir):
        face = largest_face(sdk, Path(faces_dir) / photo, required=False)
        if face is not None:
            yield photo, face
    for photo in group_photos(faces_dir):
        assert sdk.set_image(str(Path(faces_dir) / photo)) == kvsdk.NO_ERROR
        for face in sdk.detect_faces():
            yield photo, face


def largest_face(sdk, photo, required=True):
    """The largest face of the photo, which stays the SDK's current image; None when it has
    none, a failure when one is required."""
    assert sdk.set_image(str(photo)) == kvsdk.NO_ERROR
    found, face = sdk.detect_largest_face()
    assert found or not required, f"no face in {photo}"
    return face if found else None


def aligned_chip(sdk, photo, margin=0, scale=1.0, required=True):
    """(face, chip) of the photo's largest face: the aligned chip with `margin` pixels on
    every side, at `scale`. None when the photo has no face and none is required."""
    face = largest_face(sdk, photo, required)
    if face is None:
        return None
    return face, sdk.extract_aligned_face(face, margin, margin, margin, margin, scale)


def portrait(sdk, photo):
    """(pixels, face, landmarks) of a portrait cut from the photo's largest face, left as the
    SDK's current image; None when a face is missing."""
    cut = aligned_chip(sdk, photo, PORTRAIT_MARGIN, PORTRAIT_SCALE, required=False)
    if cut is None:
        return None
    pixels = cut[1]
    set_pixels(sdk, pixels)
    found, face = sdk.detect_largest_face()
    if not found:
        return None
    code, landmarks = sdk.get_face_landmarks(face)
    assert code == kvsdk.NO_ERROR
    return pixels, face, [(p.x, p.y) for p in landmarks]


def portraits(sdk, faces_dir):
    """(photo, pixels, face, landmarks) of a portrait cut from each identity photo's face."""
    for photo in identity_photos(faces_dir):
        cut = portrait(sdk, Path(faces_dir) / photo)
        if cut is not None:
            yield (photo, *cut)


# ---- Drawing on pixels (R, G, B rows).

def fill_polygon(pixels, vertices, colour):
    """Paints the pixels whose centres lie inside the polygon (even-odd rule)."""
    vertices = np.asarray(vertices, float)
    height, width = pixels.shape[:2]
    x0, y0 = np.maximum(np.floor(vertices.min(axis=0)).astype(int), 0)
    x1, y1 = np.minimum(np.ceil(vertices.max(axis=0)).astype(int) + 1, [width, height])
    if x0 >= x1 or y0 >= y1:
        return
    ys, xs = np.mgrid[y0:y1, x0:x1] + 0.5
    inside = np.zeros(ys.shape, bool)
    for (ax, ay), (bx, by) in zip(vertices, np.roll(vertices, -1, axis=0)):
        if ay == by:
            continue  # a level edge crosses no row
        crosses = (ay > ys) != (by > ys)
        inside ^= crosses & (xs < ax + (ys - ay) * (bx - ax) / (by - ay))
    pixels[y0:y1, x0:x1][inside] = colour


def paint_line(pixels, points, thickness, colour):
    points = np.asarray(points, float)
    for a, b in zip(points[:-1], points[1:]):
        direction = b - a
        normal = np.array([-direction[1], direction[0]]) / max(math.hypot(*direction), 1e-6) * thickness / 2
        fill_polygon(pixels, [a + normal, b + normal, b - normal, a - normal], colour)


def shut_eyes(pixels, landmarks):
    """The eyes painted shut: each eye's outline (grown by half) filled with the skin below it,
    and a lash line halfway between the lids from corner to corner."""
    shut = pixels.copy()
    for outline in (LEFT_EYE, RIGHT_EYE):
        eye = np.array([landmarks[i] for i in outline])
        centre = eye.mean(axis=0)
        width = math.dist(eye[0], eye[4])
        below = eye + [0.0, 0.6 * width]
        rows = np.clip(below[:, 1].astype(int), 0, pixels.shape[0] - 1)
        cols = np.clip(below[:, 0].astype(int), 0, pixels.shape[1] - 1)
        skin = np.median(pixels[rows.min():rows.max() + 1, cols.min():cols.max() + 1].reshape(-1, 3), axis=0)
        fill_polygon(shut, centre + (eye - centre) * 1.5, skin)
        upper = eye[[0, 1, 2, 3, 4]]
        lower = eye[[0, 7, 6, 5, 4]]
        paint_line(shut, (upper + lower) / 2, max(width / 12, 1.5), LASH_COLOUR)
    return shut


def draw_mask(pixels, landmarks):
    """A flat mask over nose, mouth and chin, from the contour at the nose bridge downwards."""
    masked = pixels.copy()
    fill_polygon(masked, [landmarks[i] for i in LOWER_FACE], MASK_COLOUR)
    return masked


# ---- Figures.

def landmark_placement(face, landmarks):
    """(distance of the farther landmark eye centre from its detector eye, in the detector's
    eye distance; largest excess of a point over the face box, in box sides)."""
    detector_eyes = [(p.x, p.y) for p in face.landmarks[:2]]
    centres = [((landmarks[a].x + landmarks[b].x) / 2, (landmarks[a].y + landmarks[b].y) / 2)
               for a, b in [(35, 39), (89, 93)]]
    eye_error = max(math.dist(c, e) for c, e in zip(centres, detector_eyes)) / math.dist(*detector_eyes)
    x0, y0, x1, y1 = face.top_left.x, face.top_left.y, face.bottom_right.x, face.bottom_right.y
    width, height = x1 - x0, y1 - y0
    excess = max(max((x0 - p.x) / width, (p.x - x1) / width, (y0 - p.y) / height, (p.y - y1) / height)
                 for p in landmarks)
    return eye_error, excess


def is_placed(eye_error, excess):
    return eye_error <= EYE_TOLERANCE and excess <= BOX_ENLARGEMENT


def check_figures(sdk, faces_dir):
    """Every face check on the real faces, and blink and mask on the portraits painted shut or
    masked, in one pass over the photos:
    - landmarks: faces, faces placed, median and worst eye error;
    - blink: open eyes judged, flagged closed, faces refused (head pose or eye region);
      eyes painted shut, flagged closed, scored below 0.3 by the blink network (a refused
      portrait counts as two eyes not flagged);
    - mask: real faces, called MASK; drawn masks, called MASK;
    - spoof: real faces, scored REAL at the default threshold, score quantiles 5/50/95 %."""
    placements, spoof_scores, real_masks = [], [], []
    blink = {"open_eyes": 0, "false_closed": 0, "refused_faces": 0, "shut_eyes": 0, "shut_flagged": 0,
             "shut_low_scores": 0}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        for _, face in real_faces(sdk, faces_dir):
            code, landmarks = sdk.get_face_landmarks(face)
            assert code == kvsdk.NO_ERROR
            placements.append(landmark_placement(face, landmarks))
            code, state = sdk.detect_blink(face)
            if code == kvsdk.NO_ERROR:
                blink["open_eyes"] += 2
                blink["false_closed"] += state.is_left_eye_closed + state.is_right_eye_closed
            else:
                blink["refused_faces"] += 1
            real_masks.append(sdk.detect_mask(face))
            code, _, score = sdk.detect_spoof(face)
            assert code == kvsdk.NO_ERROR
            spoof_scores.append(score)
    drawn_masks = []
    for _, pixels, face, landmarks in portraits(sdk, faces_dir):
        set_pixels(sdk, shut_eyes(pixels, landmarks))
        code, state = sdk.detect_blink(face)
        blink["shut_eyes"] += 2
        if code == kvsdk.NO_ERROR:  # a refused face counts as eyes not flagged
            blink["shut_flagged"] += state.is_left_eye_closed + state.is_right_eye_closed
            blink["shut_low_scores"] += (state.left_eye_score < 0.3) + (state.right_eye_score < 0.3)
        set_pixels(sdk, draw_mask(pixels, landmarks))
        drawn_masks.append(sdk.detect_mask(face))
    assert all(code == kvsdk.NO_ERROR for code, _ in real_masks + drawn_masks)
    errors = [error for error, _ in placements]
    return {
        "landmarks": {"faces": len(placements), "placed": sum(is_placed(*p) for p in placements),
                      "median_eye_error": statistics.median(errors), "worst_eye_error": max(errors)},
        "blink": blink,
        "mask": {"real_faces": len(real_masks), "real_called_mask": sum(l == kvsdk.MASK for _, l in real_masks),
                 "drawn_masks": len(drawn_masks),
                 "drawn_called_mask": sum(l == kvsdk.MASK for _, l in drawn_masks)},
        "spoof": {"real_faces": len(spoof_scores), "scored_real": sum(s > 0.5 for s in spoof_scores),
                  "score_quantiles": [float(q) for q in np.quantile(spoof_scores, [0.05, 0.5, 0.95])]},
    }


def glasses_figures(sdk, faces_dir):
    """The largest face of every identity photo: people wearing glasses and how many of them
    are called GLASSES; the others and how many of them are called GLASSES."""
    called = {True: [], False: []}
    for photo in identity_photos(faces_dir):
        face = largest_face(sdk, Path(faces_dir) / photo, required=False)
        if face is not None:
            code, label, _ = sdk.detect_glasses(face)
            assert code == kvsdk.NO_ERROR
            called[wears_glasses(photo)].append(label == kvsdk.GLASSES)
    return {"wearers": len(called[True]), "wearers_called": sum(called[True]),
            "others": len(called[False]), "others_called": sum(called[False])}


def orientation_figures(sdk, faces_dir):
    """Group-photo faces whose head orientation fails or gives |yaw| above 45 degrees, the
    faces the blink check refuses."""
    faces = extreme = 0
    for photo in group_photos(faces_dir):
        assert sdk.set_image(str(Path(faces_dir) / photo)) == kvsdk.NO_ERROR
        for face in sdk.detect_faces():
            code, yaw, _, _ = sdk.estimate_head_orientation(face)
            faces += 1
            extreme += code != kvsdk.NO_ERROR or abs(yaw * 57.2958) > 45
    return {"faces": faces, "extreme_or_failed": extreme}
