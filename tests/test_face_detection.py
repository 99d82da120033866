import csv
import json

import numpy as np
import pytest

import kvsdk
from conftest import FACES
from child_process import result, run_function
from face_photos import aligned_chip

with open(FACES / "manifest.csv", newline="") as manifest:
    MANIFEST = list(csv.DictReader(manifest))
NO_FACE_PHOTOS = [row["path"] for row in MANIFEST if row["category"] == "noface"]
# One photo per person keeps the run short while covering every identity.
IDENTITY_PHOTOS = sorted({row["identity"]: row["path"] for row in MANIFEST if row["category"] == "identities"}.values())
GROUP_ANNOTATIONS = json.loads((FACES / "annotations" / "dlib_voc_faces.json").read_text())["images"]
COLLAGE = FACES / "multi" / "collage_bald_guys.jpg"
OBAMA = FACES / "identities" / "Barack_Obama" / "1.jpg"


def make_sdk(smallest_face_height=40, fd_filter=kvsdk.BALANCED, eager=False):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.smallest_face_height = smallest_face_height
    options.fd_filter = fd_filter
    options.initialize_module.face_detector = eager
    return kvsdk.SDK(options)


def detect(sdk, path):
    assert sdk.set_image(str(path)) == kvsdk.NO_ERROR
    return sdk.detect_faces()


def box(face):
    return face.top_left.x, face.top_left.y, face.bottom_right.x, face.bottom_right.y


def as_tuple(face):
    return box(face) + (face.score,) + tuple((p.x, p.y) for p in face.landmarks)


def inside(point, face, slack=0.0):
    x0, y0, x1, y1 = box(face)
    return x0 - slack <= point.x <= x1 + slack and y0 - slack <= point.y <= y1 + slack


def iou(a, b):
    width = min(a[2], b[2]) - max(a[0], b[0])
    height = min(a[3], b[3]) - max(a[1], b[1])
    if width <= 0 or height <= 0:
        return 0.0
    overlap = width * height
    return overlap / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - overlap)


def assert_zero_face(face):
    assert box(face) == (0.0, 0.0, 0.0, 0.0)
    assert face.score == 0.0
    assert face.landmarks == []


@pytest.fixture(scope="module")
def detector():
    return make_sdk()


@pytest.mark.parametrize("photo", IDENTITY_PHOTOS)
def test_identity_photo_has_its_face_with_landmarks_inside(detector, photo):
    faces = detect(detector, FACES / photo)
    assert faces, photo
    found, largest = detector.detect_largest_face()
    assert found
    assert largest.score > 0.8
    assert len(largest.landmarks) == 5
    left_eye, right_eye, nose, left_mouth, right_mouth = largest.landmarks
    assert all(inside(p, largest) for p in largest.landmarks)
    # Upright portraits: eyes above the nose, the nose above the mouth corners.
    assert max(left_eye.y, right_eye.y) < nose.y < min(left_mouth.y, right_mouth.y)
    assert left_eye.x < right_eye.x and left_mouth.x < right_mouth.x


@pytest.mark.parametrize("photo", NO_FACE_PHOTOS)
def test_no_face_photo_gives_no_face(detector, photo):
    assert detect(detector, FACES / photo) == []
    found, face = detector.detect_largest_face()
    assert not found
    assert_zero_face(face)


@pytest.mark.parametrize("photo", sorted(GROUP_ANNOTATIONS))
def test_every_labelled_group_face_is_found_with_its_landmarks(photo):
    faces = detect(make_sdk(smallest_face_height=16), FACES / photo)
    labelled = GROUP_ANNOTATIONS[photo]["faces"]
    matched = set()
    for face in labelled:
        x, y, w, h = face["box_xywh"]
        best = max(range(len(faces)), key=lambda k: iou(box(faces[k]), (x, y, x + w, y + h)))
        # The labels are tight squares, the detector's boxes taller: a loose overlap suffices.
        assert iou(box(faces[best]), (x, y, x + w, y + h)) > 0.4, (photo, face["box_xywh"])
        assert best not in matched
        matched.add(best)
        points = face["five_points_image_order"]
        expected = [points["eye_on_image_left"], points["eye_on_image_right"], points["nose_tip"],
                    points["mouth_corner_image_left"], points["mouth_corner_image_right"]]
        for found, (ex, ey) in zip(faces[best].landmarks, expected):
            assert np.hypot(found.x - ex, found.y - ey) < 0.25 * w, (photo, face["box_xywh"])


def test_scores_are_probabilities_in_descending_order(detector):
    faces = detect(detector, COLLAGE)
    scores = [face.score for face in faces]
    assert len(faces) >= 20
    assert scores == sorted(scores, reverse=True)
    assert all(0.722 <= score <= 1.0 for score in scores)


def test_detections_identical_run_to_run_and_across_sdks(detector):
    first = [as_tuple(face) for face in detect(detector, COLLAGE)]
    again = [as_tuple(face) for face in detector.detect_faces()]
    other = [as_tuple(face) for face in detect(make_sdk(), COLLAGE)]
    assert first == again == other


def collage_detections():
    """Run in a child: the thread count is read when the first SDK starts."""
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    sdk = kvsdk.SDK(options)
    sdk.set_image(str(COLLAGE))
    return [box(face) + (face.score,) for face in sdk.detect_faces()]


@pytest.mark.parametrize("threads", ["1", "3"])
def test_thread_count_does_not_change_detections(detector, threads):
    # Three threads once broke the network's score layer; the results must not depend on the team.
    env = {"OMP_NUM_THREADS": threads, "KV_LOG_LEVEL": "OFF"}
    detections = result(run_function("test_face_detection", "collage_detections", env=env).stdout)
    expected = [box(face) + (face.score,) for face in detect(detector, COLLAGE)]
    assert detections == pytest.approx(expected, abs=1e-4)


def test_largest_face_is_the_widest(detector):
    faces = detect(detector, COLLAGE)
    found, largest = detector.detect_largest_face()
    widths = [face.bottom_right.x - face.top_left.x for face in faces]
    widest = faces[widths.index(max(widths))]
    assert found
    assert as_tuple(largest) == as_tuple(widest)


def test_largest_face_keeps_landmarks_of_detect_faces(detector):
    faces = detect(detector, FACES / "varied" / "closeup_Tom_Cruise.jpg")
    assert len(faces) == 1
    found, largest = detector.detect_largest_face()
    assert found
    assert as_tuple(largest) == as_tuple(faces[0])


@pytest.mark.parametrize("side", [None, 1, 19])
def test_no_image_or_too_small_image_gives_nothing(side):
    sdk = make_sdk()
    if side is not None:
        assert sdk.set_image(np.zeros((side, side, 3), np.uint8), side, side, kvsdk.rgb) == kvsdk.NO_ERROR
    assert sdk.detect_faces() == []
    found, face = sdk.detect_largest_face()
    assert not found
    assert_zero_face(face)


def test_twenty_pixel_image_is_searched():
    sdk = make_sdk()
    sdk.set_image(np.zeros((20, 20, 3), np.uint8), 20, 20, kvsdk.rgb)
    assert sdk.detect_faces() == []


@pytest.mark.parametrize("height,warned", [(10, True), (0, True), (-5, True), (15, True), (16, False), (-1, False)])
def test_smallest_face_height_below_16_warns_once_and_uses_16(capfd, height, warned):
    sdk = make_sdk(smallest_face_height=height, eager=True)
    warning = "smallestFaceHeight must be at least 16 pixels. Using smallestFaceHeight of 16 instead"
    assert capfd.readouterr().out.count(warning) == (1 if warned else 0)
    if warned:
        photo = FACES / "multi" / "voc_2008_002079.jpg"
        expected = [as_tuple(face) for face in detect(make_sdk(smallest_face_height=16), photo)]
        assert [as_tuple(face) for face in detect(sdk, photo)] == expected


@pytest.mark.parametrize("height", [16, 40, 80])
def test_smallest_face_height_drops_smaller_faces(height):
    faces = detect(make_sdk(smallest_face_height=height), COLLAGE)
    assert faces
    # Boxes clamped at the image border may be shorter than the face the network saw.
    assert all(face.bottom_right.y - face.top_left.y > height - 0.01 for face in faces
               if 0 < face.top_left.y and face.bottom_right.y < 1544)


def test_default_height_keeps_small_and_large_faces():
    # -1 searches at a scale of a thirty-second of the image height and drops nothing by size.
    faces = detect(make_sdk(smallest_face_height=-1), FACES / "multi" / "voc_2008_002470.jpg")
    assert len(faces) >= 5


@pytest.mark.parametrize("fd_filter,threshold", [
    (kvsdk.HIGH_RECALL, 0.15), (kvsdk.HIGH_PRECISION, 0.89), (kvsdk.BALANCED, 0.722), (kvsdk.UNFILTERED, 0.01),
])
def test_face_filter_sets_the_lowest_score(fd_filter, threshold):
    faces = detect(make_sdk(smallest_face_height=16, fd_filter=fd_filter), FACES / "multi" / "voc_2007_007763.jpg")
    assert faces
    assert min(face.score for face in faces) >= np.float32(threshold)


def test_unfiltered_reports_weak_candidates():
    photo = FACES / "multi" / "voc_2007_007763.jpg"
    unfiltered = detect(make_sdk(smallest_face_height=16, fd_filter=kvsdk.UNFILTERED), photo)
    precise = detect(make_sdk(smallest_face_height=16, fd_filter=kvsdk.HIGH_PRECISION), photo)
    assert len(unfiltered) > len(precise)
    assert min(face.score for face in unfiltered) < 0.15


def cropped_face_at_left_border(sdk):
    """A real face cut by the image's left edge, made from an aligned chip with margins."""
    _, chip = aligned_chip(sdk, OBAMA, 60)
    return np.ascontiguousarray(chip[:, 100:])


def test_face_at_border_has_clamped_box_but_free_landmarks(detector):
    image = cropped_face_at_left_border(detector)
    height, width = image.shape[:2]
    assert detector.set_image(image, width, height, kvsdk.rgb) == kvsdk.NO_ERROR
    faces = detector.detect_faces()
    assert len(faces) == 1
    x0, y0, x1, y1 = box(faces[0])
    assert x0 == 0.0 and 0 <= y0 < y1 <= height - 1 and x1 <= width - 1
    assert min(p.x for p in faces[0].landmarks) < 0.0


@pytest.mark.parametrize("photo,faces", [("varied/cameraman_profile.png", 1), ("varied/rgba_32bit.png", 1)])
def test_grey_and_rgba_files(detector, photo, faces):
    assert len(detect(detector, FACES / photo)) == faces


@pytest.mark.parametrize("code,convert", [
    (kvsdk.gray, lambda rgb: rgb.mean(axis=2).astype(np.uint8)),
    (kvsdk.rgba, lambda rgb: np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])),
    (kvsdk.bgra, lambda rgb: np.dstack([rgb[:, :, ::-1], np.full(rgb.shape[:2], 255, np.uint8)])),
])
def test_grey_and_four_channel_arrays(detector, code, convert):
    _, rgb = aligned_chip(detector, OBAMA, 60)
    pixels = np.ascontiguousarray(convert(rgb))
    assert detector.set_image(pixels, rgb.shape[1], rgb.shape[0], code) == kvsdk.NO_ERROR
    assert len(detector.detect_faces()) == 1


@pytest.mark.parametrize("smallest_face_height", [40, -1])
def test_huge_image(smallest_face_height):
    sdk = make_sdk(smallest_face_height=smallest_face_height)
    assert sdk.set_image(np.full((6000, 8000, 3), 90, np.uint8), 8000, 6000, kvsdk.rgb) == kvsdk.NO_ERROR
    assert sdk.detect_faces() == []


def test_eager_flag_creates_the_detector_in_the_constructor(capfd):
    # The height warning comes from the detector's constructor, so it shows when it was built.
    make_sdk(smallest_face_height=10, eager=True)
    assert "smallestFaceHeight must be at least 16" in capfd.readouterr().out
    sdk = make_sdk(smallest_face_height=10)
    assert "smallestFaceHeight" not in capfd.readouterr().out
    sdk.detect_faces()
    sdk.detect_largest_face()
    assert capfd.readouterr().out.count("smallestFaceHeight must be at least 16") == 1


def faces_of_an_image_past_the_engine_offsets():
    """Run in a child (about 4.5 GB at its peak): the engine's resize used to end the process."""
    sdk = make_sdk(smallest_face_height=-1)
    face, tile = aligned_chip(sdk, OBAMA, 78)  # 268 x 268 around the aligned face
    code, reference = sdk.get_face_feature_vector(face)
    assert code == kvsdk.NO_ERROR
    assert sdk.set_image(tile, 268, 268, kvsdk.rgb) == kvsdk.NO_ERROR
    small = sdk.detect_faces()
    assert len(small) == 1
    factor = 100
    side = 268 * factor
    image = np.repeat(np.repeat(tile, factor, axis=0), factor, axis=1)
    assert image.nbytes > 2**31
    assert sdk.set_image(image, side, side, kvsdk.rgb) == kvsdk.NO_ERROR
    del image
    faces = sdk.detect_faces()
    assert len(faces) == 1
    scaled = [value * factor for value in box(small[0])]
    assert max(abs(a - b) for a, b in zip(box(faces[0]), scaled)) < 0.03 * side
    found, largest = sdk.detect_largest_face()
    assert found and box(largest) == box(faces[0])
    code, faceprint, found = sdk.get_largest_face_feature_vector()
    assert code == kvsdk.NO_ERROR and found
    code, probability, similarity = sdk.get_similarity(reference, faceprint)
    assert code == kvsdk.NO_ERROR and probability > 0.9, similarity
    print("found", len(faces))


def test_image_past_the_engine_offsets_is_searched():
    assert "found 1" in run_function("test_face_detection", "faces_of_an_image_past_the_engine_offsets").stdout
