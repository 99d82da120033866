"""The face checks with the build's trained networks on the real photos of the shared faces.

Each test bounds a figure that bench/bench_checks.py prints; the bounds leave room from the
measured values (in the comments), and with generated weights every test of a network's
answers fails.
"""
import math

import numpy as np
import pytest

import kvsdk
import face_photos
from conftest import BUILD, FACES


@pytest.fixture(scope="module")
def sdk():
    # Hundreds of small inferences, one thread each: the test machine's cores are shared, and
    # waiting OpenMP threads swamp small networks there.
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("OMP_NUM_THREADS", "1")
        return kvsdk.SDK(face_photos.options(BUILD / "models"))


@pytest.fixture(scope="module")
def figures(sdk):
    return face_photos.check_figures(sdk, FACES)


def share(part, whole):
    assert whole > 0
    return part / whole


# ---- Landmarks

@pytest.mark.parametrize("photo", ["identities/Barack_Obama/1.jpg", "identities/Kit_Harington/1.jpg",
                                   "identities/Jacques_Chirac/1.jpg", "identities/John_Salley/1.jpg",
                                   "multi/voc_2008_007676.jpg"])
def test_landmarks_land_on_the_face(sdk, photo):
    face = face_photos.largest_face(sdk, FACES / photo)
    code, points = sdk.get_face_landmarks(face)
    assert code == kvsdk.NO_ERROR
    eye_error, excess = face_photos.landmark_placement(face, points)
    assert eye_error < 0.2 and excess < 0.1
    # Points 35 to 39 are the eye on the image's left, 89 to 93 the one on its right.
    left, right = [((points[a].x + points[b].x) / 2) for a, b in [(35, 39), (89, 93)]]
    assert left < face.landmarks[2].x < right


def test_landmarks_placed_on_identity_and_group_faces(figures):
    landmarks = figures["landmarks"]
    # Measured: 151 of 155 faces placed, median eye error 0.07 of the eye distance.
    assert landmarks["faces"] >= 140
    assert share(landmarks["placed"], landmarks["faces"]) >= 0.9
    assert landmarks["median_eye_error"] < 0.1


# ---- Blink

def test_open_eyes_are_rarely_flagged_closed(figures):
    blink = figures["blink"]
    # Measured: 11 of 302 open eyes flagged closed (4 %), squinting or smiling eyes.
    assert blink["open_eyes"] >= 280
    false_closed = share(blink["false_closed"], blink["open_eyes"])
    assert false_closed <= 0.12
    # Painted shut, eyes are flagged far more often (measured 47 of 172), and the blink
    # network alone scores most of them below 0.3 (140 of 172). The landmark lids close
    # only partly on painted eyes, so the aspect-ratio rule keeps many of them open.
    assert share(blink["shut_flagged"], blink["shut_eyes"]) >= max(3 * false_closed, 0.15)
    assert share(blink["shut_low_scores"], blink["shut_eyes"]) >= 0.65


# Faces whose landmark lids, painted shut, close clearly past the aspect-ratio limit.
@pytest.mark.parametrize("photo", ["identities/Steve_Wozniak/1.jpg", "identities/deepface_person_08/2.jpg"])
def test_eyes_painted_shut_are_flagged_closed(sdk, photo):
    pixels, face, landmarks = face_photos.portrait(sdk, FACES / photo)
    code, state = sdk.detect_blink(face)
    assert code == kvsdk.NO_ERROR and not (state.is_left_eye_closed and state.is_right_eye_closed)
    face_photos.set_pixels(sdk, face_photos.shut_eyes(pixels, landmarks))
    code, state = sdk.detect_blink(face)
    assert code == kvsdk.NO_ERROR
    assert state.is_left_eye_closed and state.is_right_eye_closed
    assert state.left_eye_score < 0.3 and state.right_eye_score < 0.3


# ---- Mask

def test_mask_called_on_drawn_masks_only(figures):
    mask = figures["mask"]
    # Measured: none of 155 real faces called MASK; 81 of 86 drawn masks called MASK.
    assert mask["real_faces"] >= 140 and mask["real_called_mask"] == 0
    assert mask["drawn_masks"] >= 80
    assert share(mask["drawn_called_mask"], mask["drawn_masks"]) >= 0.8


# ---- Glasses

WEARING_GLASSES = [f"identities/{person}/{n}.jpg" for person in face_photos.GLASSES_WEARERS for n in range(1, 6)]
# Frontal, well-lit faces without glasses.
WITHOUT_GLASSES = ["identities/Barack_Obama/2.jpg", "identities/Jacques_Chirac/2.jpg",
                   "identities/Kit_Harington/1.jpg", "identities/deepface_person_01/1.jpg",
                   "identities/deepface_person_04/1.jpg"]


def test_glasses_called_on_the_people_who_wear_them(sdk):
    expected = {photo: kvsdk.GLASSES for photo in WEARING_GLASSES}
    expected.update({photo: kvsdk.NO_GLASSES for photo in WITHOUT_GLASSES})
    called = {}
    for photo in expected:
        face = face_photos.largest_face(sdk, FACES / photo)
        code, label, score = sdk.detect_glasses(face)
        assert code == kvsdk.NO_ERROR
        assert (score > 0.0) == (label == kvsdk.GLASSES)
        called[photo] = label
    assert called == expected


# ---- Passive spoof

def test_real_photos_mostly_score_real(figures):
    spoof = figures["spoof"]
    # Measured: 136 of 155 real faces REAL (88 %); score quantiles 0.38 / 0.76 / 1.00.
    assert spoof["real_faces"] >= 140
    assert share(spoof["scored_real"], spoof["real_faces"]) >= 0.8
    low, median, high = spoof["score_quantiles"]
    assert low < median < high <= 1.0


# ---- Head orientation, the blink check's gate

def test_group_faces_are_seldom_extreme(sdk):
    figures = face_photos.orientation_figures(sdk, FACES)
    # Measured: 1 of 69 faces (a four-point P3P solution gave 33 of 69).
    assert figures["faces"] >= 60
    assert figures["extreme_or_failed"] <= 3


@pytest.mark.parametrize("landmarks", [
    # Small frontal faces of a 500 x 375 group photo, where P3P found no solution.
    [(303.7, 97.7), (317.9, 97.8), (306.4, 106.2), (304.7, 115.5), (316.0, 115.4)],
    [(416.7, 178.0), (431.0, 177.1), (422.2, 185.7), (418.6, 193.7), (430.2, 192.9)],
])
def test_small_frontal_faces_have_moderate_yaw(sdk, landmarks):
    face_photos.set_pixels(sdk, np.zeros((375, 500, 3), np.uint8))
    face = kvsdk.FaceBoxAndLandmarks()
    points = []
    for x, y in landmarks:
        point = kvsdk.Point()
        point.x, point.y = x, y
        points.append(point)
    face.landmarks = points
    code, yaw, _, _ = sdk.estimate_head_orientation(face)
    assert code == kvsdk.NO_ERROR
    assert abs(math.degrees(yaw)) < 30
