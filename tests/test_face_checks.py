"""Landmarks, blink, passive spoof, mask and glasses, driven by constant networks.

The networks of these tests give fixed outputs (tests/constant_networks.py), so every rule
around them (crop and back-projection, eye regions, thresholds, label rules, output-size
checks) is checked exactly. The real-photo tests at the end use the build's networks.
"""
import math

import numpy as np
import pytest

import kvsdk
import constant_networks as nets
from conftest import BUILD, FACES
from face_photos import aligned_chip

LANDMARKS = "face_landmark_detector_v2.kestrova.enc"
BLINK = "blink_detector_v1.kestrova.enc"
SPOOF = "spoof_v5.kestrova.enc"
MASK = "mask_detector_v2.kestrova.enc"

WIDTH = HEIGHT = 400


def point(x, y):
    p = kvsdk.Point()
    p.x, p.y = x, y
    return p


def face_at(cx, cy, side=128, landmarks=None):
    """A square face box around (cx, cy) with frontal five-point landmarks."""
    face = kvsdk.FaceBoxAndLandmarks()
    half = side / 2
    face.top_left = point(cx - half, cy - half)
    face.bottom_right = point(cx + half, cy + half)
    offsets = landmarks or [(-30, -20), (30, -20), (0, 10), (-25, 40), (25, 40)]
    face.landmarks = [point(cx + dx * side / 128, cy + dy * side / 128) for dx, dy in offsets]
    face.score = 0.99
    return face


def textured_image(width=WIDTH, height=HEIGHT):
    rng = np.random.default_rng(7)
    return rng.integers(0, 256, (height, width, 3), dtype=np.uint8)


def make_sdk(models, image=None, **eager):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.models_path = str(models)
    for flag, value in eager.items():
        setattr(options.initialize_module, flag, value)
    sdk = kvsdk.SDK(options)
    if image is not None:
        assert sdk.set_image(image, image.shape[1], image.shape[0], kvsdk.rgb) == kvsdk.NO_ERROR
    return sdk


# ---- Landmarks: a 128-pixel box maps 1:1 into the 192 x 192 crop, so a network value v
# lands at the box centre + 96 v, exactly when 96 v is a multiple of 0.75.

def landmark_values(offsets):
    """Network values that put point i at the box centre + offsets[i] (128-pixel box)."""
    values = np.zeros(212, np.float32)
    for index, (dx, dy) in offsets.items():
        values[2 * index], values[2 * index + 1] = dx / 96, dy / 96
    return values


@pytest.fixture
def models(tmp_path):
    return tmp_path


def pattern(count=106):
    return {i: ((i % 13 - 6) * 9.0, (i % 7 - 3) * 12.0) for i in range(count)}


@pytest.mark.parametrize("top_left,bottom_right", [
    ((150, 150), (246, 246)),   # square 96 x 96: scale 128 / 96
    ((100, 200), (300, 300)),   # 200 x 100: the width governs, scale 0.64
    ((-50, 330), (50, 430)),    # over the corner: the outside is black, points still mapped
    ((-900, -900), (-700, -700)),  # wholly outside the image
])
def test_landmarks_back_projected_through_the_crop(models, top_left, bottom_right):
    offsets = pattern()
    nets.pack(models / LANDMARKS, nets.single_members(nets.landmark_network(landmark_values(offsets))))
    sdk = make_sdk(models, textured_image())
    face = kvsdk.FaceBoxAndLandmarks()
    face.top_left, face.bottom_right = point(*top_left), point(*bottom_right)
    code, points = sdk.get_face_landmarks(face)
    assert code == kvsdk.NO_ERROR and len(points) == 106
    cx, cy = (top_left[0] + bottom_right[0]) / 2, (top_left[1] + bottom_right[1]) / 2
    longer = max(bottom_right[0] - top_left[0], bottom_right[1] - top_left[1])
    for p, (dx, dy) in zip(points, offsets.values()):
        # The longer side spans 128 of the crop's 192 pixels: 96 crop pixels are 0.75 sides.
        assert p.x == pytest.approx(cx + dx / 96 * 0.75 * longer, abs=1e-3)
        assert p.y == pytest.approx(cy + dy / 96 * 0.75 * longer, abs=1e-3)
    assert [(p.x, p.y) for p in sdk.get_face_landmarks(face)[1]] == [(p.x, p.y) for p in points]


@pytest.mark.parametrize("top_left,bottom_right", [
    ((200, 200), (200, 200)),                     # no extent
    ((300, 300), (100, 100)),                     # corners swapped
    ((float("nan"), 100), (200, 200)),
    ((100, 100), (float("inf"), 200)),
])
def test_landmarks_of_degenerate_boxes_fail(models, top_left, bottom_right):
    nets.pack(models / LANDMARKS, nets.single_members(nets.landmark_network(landmark_values(pattern()))))
    sdk = make_sdk(models, textured_image())
    face = kvsdk.FaceBoxAndLandmarks()
    face.top_left, face.bottom_right = point(*top_left), point(*bottom_right)
    code, points = sdk.get_face_landmarks(face)
    assert code == kvsdk.FAILED
    assert all(p.x == 0 and p.y == 0 for p in points)


def test_landmark_network_with_too_few_values_fails(models):
    nets.pack(models / LANDMARKS, nets.single_members(nets.landmark_network(np.zeros(210))))
    sdk = make_sdk(models, textured_image())
    code, points = sdk.get_face_landmarks(face_at(200, 200))
    assert code == kvsdk.FAILED
    assert all(p.x == 0 and p.y == 0 for p in points)


def test_landmarks_without_image_raise(models):
    nets.pack(models / LANDMARKS, nets.single_members(nets.landmark_network(np.zeros(212))))
    with pytest.raises(RuntimeError):
        make_sdk(models).get_face_landmarks(face_at(200, 200))


# ---- Blink: eyes placed by the landmark network, score fixed by the blink network.

def eye_offsets(width=75.0, height=16.5, right_width=None, right_height=None):
    """Landmark offsets of both eyes: corners level at dy = -15, lids above and below."""
    right_width = width if right_width is None else right_width
    right_height = height if right_height is None else right_height
    offsets = {}
    for (c0, c1, above, below), x0, w, h in [((35, 39, 40, 33), -90.0, width, height),
                                             ((89, 93, 94, 87), 15.0, right_width, right_height)]:
        offsets[c0] = (x0, -15.0)
        offsets[c1] = (x0 + w, -15.0)
        offsets[above] = (x0 + w / 2, -15.0 - h / 2)
        offsets[below] = (x0 + w / 2, -15.0 + h / 2)
    return offsets


def blink_models(models, offsets, score=0.9, blink=None):
    nets.pack(models / LANDMARKS, nets.single_members(nets.landmark_network(landmark_values(offsets))))
    nets.pack(models / BLINK, nets.single_members(blink or nets.blink_network(score)))
    return models


@pytest.mark.parametrize("width,height,score,closed", [
    (75.0, 22.5, 0.9, False),    # ratio 0.30, open
    (30.0, 4.5, 0.35, False),    # ratio 0.15, but the score is not below 0.3
    (30.0, 4.5, 0.1, True),      # ratio 0.15, score 0.1: closed
    (75.0, 16.5, 0.1, False),    # ratio exactly 0.22 never counts as closed
    (30.0, 4.5, 0.3, False),     # score exactly 0.3 never counts as closed
])
def test_blink_thresholds(models, width, height, score, closed):
    sdk = make_sdk(blink_models(models, eye_offsets(width, height), score), textured_image())
    code, state = sdk.detect_blink(face_at(200, 200))
    assert code == kvsdk.NO_ERROR
    assert (state.is_left_eye_closed, state.is_right_eye_closed) == (closed, closed)
    assert state.left_eye_score == state.right_eye_score == pytest.approx(score)
    assert state.left_eye_aspect_ratio == state.right_eye_aspect_ratio == pytest.approx(height / width)


def test_blink_judges_each_eye(models):
    sdk = make_sdk(blink_models(models, eye_offsets(75.0, 22.5, 30.0, 4.5), 0.1), textured_image())
    code, state = sdk.detect_blink(face_at(200, 200))
    assert (code, state.is_left_eye_closed, state.is_right_eye_closed) == (kvsdk.NO_ERROR, False, True)


def debug_lines(out):
    return [line.split("[debug] ", 1)[1] for line in out.splitlines() if "[debug] " in line]


def assert_untouched(state):
    assert (state.is_left_eye_closed, state.is_right_eye_closed) == (False, False)
    assert (state.left_eye_score, state.right_eye_score) == (0.0, 0.0)
    assert (state.left_eye_aspect_ratio, state.right_eye_aspect_ratio) == (0.0, 0.0)


def test_blink_eye_outside_frame(models, monkeypatch, capfd):
    monkeypatch.setenv("KV_LOG_LEVEL", "DEBUG")
    sdk = make_sdk(blink_models(models, eye_offsets()), textured_image())
    capfd.readouterr()
    code, state = sdk.detect_blink(face_at(60, 200))  # the left eye starts at x = -30
    assert code == kvsdk.FAILED
    assert_untouched(state)
    assert debug_lines(capfd.readouterr().out) == [
        "Eye ROI is not within rotated frame, out of bounds!",
        "Rotated frame dimensions - cols: 400, rows: 400",
        "Right ROI - tl:(75, 176), br: (150, 193)",
        "Left ROI - tl:(-30, 176), br: (45, 193)",
    ]


@pytest.mark.parametrize("width,code", [(290, kvsdk.NO_ERROR), (289, kvsdk.FAILED)])
def test_blink_eye_region_may_reach_the_last_column(models, width, code):
    # The right eye's region ends at x = 200 + 15 + 75 = 290.
    sdk = make_sdk(blink_models(models, eye_offsets()), textured_image(width=width))
    assert sdk.detect_blink(face_at(200, 200))[0] == code


@pytest.mark.parametrize("width,height", [(0.0, 16.5), (75.0, 0.0)])
def test_blink_empty_eye_region(models, monkeypatch, capfd, width, height):
    monkeypatch.setenv("KV_LOG_LEVEL", "DEBUG")
    sdk = make_sdk(blink_models(models, eye_offsets(75.0, 16.5, width, height)), textured_image())
    capfd.readouterr()
    code, state = sdk.detect_blink(face_at(200, 200))
    assert code == kvsdk.FAILED
    assert_untouched(state)
    assert debug_lines(capfd.readouterr().out) == ["Eye ROI region has zero width or height"]


def test_blink_network_without_output_fails(models):
    sdk = make_sdk(blink_models(models, eye_offsets(), blink=nets.blink_network(0.5, output_name="other")),
                   textured_image())
    code, state = sdk.detect_blink(face_at(200, 200))
    assert code == kvsdk.FAILED
    assert_untouched(state)


def test_blink_messages_hidden_at_info(models, capfd):
    sdk = make_sdk(blink_models(models, eye_offsets()), textured_image())
    capfd.readouterr()
    assert sdk.detect_blink(face_at(60, 200))[0] == kvsdk.FAILED
    assert capfd.readouterr().out == ""


# ---- Passive spoof, mask and glasses on the aligned chip.

def spoof_sdk(models, **network):
    nets.pack(models / SPOOF, nets.spoof_networks(**network))
    return make_sdk(models, textured_image())


def detect_spoof(sdk, *args):
    with pytest.warns(DeprecationWarning) as record:
        result = sdk.detect_spoof(*args)
    assert [str(w.message) for w in record] == ["detect_spoof() is deprecated due to suboptimal performance."]
    return result


@pytest.mark.parametrize("score,threshold,label", [
    (0.5, None, kvsdk.FAKE),          # the default threshold 0.5; equal is a spoof
    (0.500001, None, kvsdk.REAL),
    (0.2, 0.25, kvsdk.FAKE),
    (-3.0, -3.5, kvsdk.REAL),
])
def test_spoof_label_rule(models, score, threshold, label):
    sdk = spoof_sdk(models, score=score)
    args = (face_at(200, 200),) if threshold is None else (face_at(200, 200), threshold)
    code, got_label, got_score = detect_spoof(sdk, *args)
    assert (code, got_label) == (kvsdk.NO_ERROR, label)
    assert got_score == pytest.approx(score)


@pytest.mark.parametrize("network", [
    {"score": 0.9, "chip_features": 1023},
    {"score": 0.9, "image_features": 2047},
    {"score": 0.9, "scores": [0.9, 0.1]},
])
def test_spoof_outputs_of_unexpected_length_fail(models, network):
    sdk = spoof_sdk(models, **network)
    assert detect_spoof(sdk, face_at(200, 200), 0.99) == (kvsdk.FAILED, kvsdk.FAKE, 0.0)


def test_spoof_archive_missing_a_member(models):
    members = nets.spoof_networks(0.9)
    del members["ensemble_b.kv"]
    nets.pack(models / SPOOF, members)
    sdk = make_sdk(models, textured_image())
    with pytest.raises(RuntimeError, match="^Unable to find archive for key: ensemble_b.kv$"):
        detect_spoof(sdk, face_at(200, 200))


@pytest.mark.parametrize("outputs,code,label", [
    ([1.0, 0.0], kvsdk.NO_ERROR, kvsdk.MASK),
    ([0.0, 1.0], kvsdk.NO_ERROR, kvsdk.NO_MASK),
    ([0.5, 0.5], kvsdk.NO_ERROR, kvsdk.NO_MASK),
    ([1.0], kvsdk.FAILED, kvsdk.MASK),
])
def test_mask_label_rule(models, outputs, code, label):
    nets.pack(models / MASK, nets.single_members(nets.mask_network(outputs)))
    sdk = make_sdk(models, textured_image())
    assert sdk.detect_mask(face_at(200, 200)) == (code, label)


@pytest.mark.parametrize("models_path", ["", "/nonexistent/models", "./"])
@pytest.mark.parametrize("cx,cy", [(200, 200), (10, 390), (-300, -300)])
def test_glasses_needs_no_models_path(models_path, cx, cy):
    sdk = make_sdk(models_path, textured_image())
    code, label, score = sdk.detect_glasses(face_at(cx, cy))
    assert code == kvsdk.NO_ERROR and math.isfinite(score)
    assert label == (kvsdk.GLASSES if score > 0 else kvsdk.NO_GLASSES)


# ---- Failing alignment and missing archives.

def unalignable_face():
    face = face_at(200, 200)
    face.landmarks = []
    return face


def test_failed_alignment_creates_no_classifier(models):
    sdk = make_sdk(models, textured_image())  # no archives: creating a classifier would raise
    assert detect_spoof(sdk, unalignable_face()) == (kvsdk.FAILED, kvsdk.FAKE, 0.0)
    assert sdk.detect_mask(unalignable_face()) == (kvsdk.FAILED, kvsdk.MASK)
    assert sdk.detect_glasses(unalignable_face()) == (kvsdk.FAILED, kvsdk.GLASSES, 0.0)


def missing(archive, script):
    return (rf"^Unable to open model file \({archive}\)\. Be sure to run {script} and set the modelsPath "
            r"correctly$")


LANDMARKS_MISSING = missing(LANDMARKS, "download_face_landmarks_v2.sh")
BLINK_MISSING = missing(BLINK, "download_blink_detector_v1.sh")


@pytest.mark.parametrize("call,message", [
    (lambda sdk: sdk.get_face_landmarks(face_at(200, 200)), LANDMARKS_MISSING),
    (lambda sdk: sdk.detect_blink(face_at(200, 200)), LANDMARKS_MISSING),
    (lambda sdk: detect_spoof(sdk, face_at(200, 200)), missing(SPOOF, "download_spoof.sh")),
    (lambda sdk: sdk.detect_mask(face_at(200, 200)), missing(MASK, "download_mask_detector_v2.sh")),
])
def test_missing_archive_named_with_its_script(models, call, message):
    sdk = make_sdk(models, textured_image())
    for _ in range(2):  # the module stays uncreated, so the next call tries again
        with pytest.raises(RuntimeError, match=message):
            call(sdk)


def test_missing_blink_archive_after_landmarks(models):
    nets.pack(models / LANDMARKS, nets.single_members(nets.landmark_network(landmark_values(eye_offsets()))))
    with pytest.raises(RuntimeError, match=BLINK_MISSING):
        make_sdk(models, textured_image()).detect_blink(face_at(200, 200))


@pytest.mark.parametrize("flag,present,message", [
    ("landmark_detector", [], LANDMARKS_MISSING),
    ("active_spoof", [], LANDMARKS_MISSING),
    ("liveness", [], BLINK_MISSING),                 # the blink detector comes first
    ("liveness", [BLINK], LANDMARKS_MISSING),
    ("liveness", [BLINK, LANDMARKS], None),
])
def test_eager_flags_create_their_modules(models, flag, present, message):
    if LANDMARKS in present:
        nets.pack(models / LANDMARKS, nets.single_members(nets.landmark_network(np.zeros(212))))
    if BLINK in present:
        nets.pack(models / BLINK, nets.single_members(nets.blink_network(0.5)))
    if message is None:
        make_sdk(models, **{flag: True})
    else:
        with pytest.raises(RuntimeError, match=message):
            make_sdk(models, **{flag: True})



# ---- The blink check's head-pose gate.

@pytest.mark.parametrize("nose", [40, -40])
def test_blink_refuses_extreme_yaw_before_loading_models(models, monkeypatch, capfd, nose):
    monkeypatch.setenv("KV_LOG_LEVEL", "DEBUG")
    sdk = make_sdk(models, textured_image())  # no archives: loading a model would raise
    face = face_at(200, 200, landmarks=[(-30, -20), (30, -20), (nose, 10), (-25, 40), (25, 40)])
    code, yaw, _, _ = sdk.estimate_head_orientation(face)
    degrees = np.float32(yaw * 57.2958)
    assert code == kvsdk.NO_ERROR and abs(degrees) > 45
    capfd.readouterr()
    code, state = sdk.detect_blink(face)
    assert code == kvsdk.EXTREME_FACE_ANGLE
    assert_untouched(state)
    assert debug_lines(capfd.readouterr().out) == [f"Yaw is too extreme for blink detection: {degrees:f} deg"]


def test_blink_passes_moderate_yaw_on_to_the_landmarks(models):
    face = face_at(200, 200, landmarks=[(-30, -20), (30, -20), (30, 10), (-25, 40), (25, 40)])  # about 43 degrees
    with pytest.raises(RuntimeError, match=LANDMARKS_MISSING):
        make_sdk(models, textured_image()).detect_blink(face)


# ---- Real photos with the build's networks: what must hold for any weights (106 finite
# points, carried with the face through the crop, the same on every call, and a defined
# outcome from every check). What the trained networks answer is checked in
# test_face_checks_photos.py.

PHOTOS = ["identities/Barack_Obama/1.jpg", "identities/Kit_Harington/1.jpg", "varied/partial_face_edge.jpg",
          "multi/selfie_many_people.jpg"]


@pytest.fixture(scope="module")
def built_models():
    path = BUILD / "models"
    assert (path / LANDMARKS).exists(), "the build packs the face-check archives into build/release/models"
    return path


def detected_faces(sdk, photo):
    assert sdk.set_image(str(FACES / photo)) == kvsdk.NO_ERROR
    faces = sdk.detect_faces()
    assert faces, photo
    return faces[:3]


@pytest.mark.parametrize("photo", PHOTOS)
def test_landmarks_on_detected_faces(built_models, photo):
    sdk = make_sdk(built_models)
    for face in detected_faces(sdk, photo):
        code, points = sdk.get_face_landmarks(face)
        assert code == kvsdk.NO_ERROR and len(points) == 106
        assert all(math.isfinite(p.x) and math.isfinite(p.y) for p in points)
        assert [(p.x, p.y) for p in sdk.get_face_landmarks(face)[1]] == [(p.x, p.y) for p in points]


def test_landmarks_move_with_the_face(built_models):
    # The same face shifted inside a larger canvas gives the same crop, so its points move
    # by the shift, as exactly as the warp's sampling allows. The photo's pixels come from a
    # wide aligned chip of its face.
    sdk = make_sdk(built_models)
    _, image = aligned_chip(sdk, FACES / PHOTOS[0], 60, 2.0)
    dx, dy = 37, 23
    canvas = np.zeros((image.shape[0] + 2 * dy, image.shape[1] + 2 * dx, 3), np.uint8)
    canvas[dy:dy + image.shape[0], dx:dx + image.shape[1]] = image
    moved = []
    for pixels, (sx, sy) in [(image, (0, 0)), (canvas, (dx, dy))]:
        assert sdk.set_image(np.ascontiguousarray(pixels), pixels.shape[1], pixels.shape[0], kvsdk.rgb) == kvsdk.NO_ERROR
        face = kvsdk.FaceBoxAndLandmarks()
        face.top_left, face.bottom_right = point(120 + sx, 110 + sy), point(340 + sx, 370 + sy)
        code, points = sdk.get_face_landmarks(face)
        assert code == kvsdk.NO_ERROR
        moved.append([(p.x - sx, p.y - sy) for p in points])
    assert np.allclose(moved[0], moved[1], atol=0.5)


@pytest.mark.parametrize("photo", PHOTOS)
def test_every_check_gives_a_defined_outcome_on_real_faces(built_models, photo):
    sdk = make_sdk(built_models)
    for face in detected_faces(sdk, photo):
        assert sdk.detect_blink(face)[0] in (kvsdk.NO_ERROR, kvsdk.FAILED, kvsdk.EXTREME_FACE_ANGLE)
        code, label, score = detect_spoof(sdk, face)
        assert code == kvsdk.NO_ERROR and math.isfinite(score)
        assert label == (kvsdk.FAKE if score <= 0.5 else kvsdk.REAL)
        assert sdk.detect_mask(face)[0] == kvsdk.NO_ERROR
        code, label, score = sdk.detect_glasses(face)
        assert code == kvsdk.NO_ERROR and label == (kvsdk.GLASSES if score > 0 else kvsdk.NO_GLASSES)


# ---- Docstrings of the methods.

@pytest.mark.parametrize("method,lines", [
    ("get_face_landmarks", ["Obtain the 106 face landmarks."]),
    ("detect_blink", ["Determine if the eyes of the specified face are open or closed.",
                      "Note, this function does not work well with eyeglasses, which can be detected using "
                      ":meth:`kvsdk.SDK.detect_glasses`.",
                      "Note, if the face is not frontal facing, an error will be returned."]),
    ("detect_spoof", ["Detect if there is a spoof attempt. Returns the spoof score."]),
    ("check_spoof_image_face_size", [
        "Ensures that the face size meets the requirements for active spoof.", "Must check function return value!",
        "Active spoof works by analyzing the way a persons face changes as they move closer to a camera.",
        "This function must be called before calling :meth:`kvsdk.SDK.detect_active_spoof`."]),
    ("detect_active_spoof", ["Detect if there is a presentation attack attempt."]),
    ("detect_mask", ["Detect if there is a mask on the face in the given image."]),
    ("detect_glasses", ["Detect if there are eye glasses on the face in the given image.",
                        "By default, we use a glasses score greater than 0.0 to determine that glasses were "
                        "detected."]),
])
def test_docstrings(method, lines):
    doc = [line.strip() for line in getattr(kvsdk.SDK, method).__doc__.splitlines()]
    start = doc.index(lines[0])
    assert doc[start:start + len(lines)] == lines
