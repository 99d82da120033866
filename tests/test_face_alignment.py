import math

import numpy as np
import pytest

import kvsdk
from child_process import call_in_child
from conftest import FACES
from face_photos import largest_face

# Where the five landmarks sit in the 112 x 112 chip.
TEMPLATE = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366), (41.5493, 92.3655), (70.7299, 92.2041)]


def point(x, y):
    p = kvsdk.Point()
    p.x = x
    p.y = y
    return p


def face_with(landmarks):
    face = kvsdk.FaceBoxAndLandmarks()
    face.landmarks = [point(x, y) for x, y in landmarks]
    return face


def coordinate_image(width=256, height=256):
    """Red holds the column and green the row, so a chip pixel tells where it came from."""
    image = np.zeros((height, width, 3), np.uint8)
    image[:, :, 0] = np.arange(width, dtype=np.uint8)[None, :]
    image[:, :, 1] = np.arange(height, dtype=np.uint8)[:, None]
    image[:, :, 2] = 200
    return image


@pytest.fixture
def coordinate_sdk(sdk):
    image = coordinate_image()
    assert sdk.set_image(image, 256, 256, kvsdk.rgb) == kvsdk.NO_ERROR
    return sdk


@pytest.fixture(scope="module")
def obama():
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    sdk = kvsdk.SDK(options)
    return sdk, largest_face(sdk, FACES / "identities" / "Barack_Obama" / "1.jpg")


@pytest.mark.parametrize("margins,scale,shape", [
    ((0, 0, 0, 0), 1.0, (112, 112, 3)),
    ((10, 0, 10, 0), 0.5, (56, 66, 3)),
    ((0, 0, 0, 0), 1.3, (145, 145, 3)),
    ((10, 10, 10, 10), 2.0, (264, 264, 3)),
    ((0, 0, 0, 0), 0.5, (56, 56, 3)),
    ((-10, 5, 0, 0), 1.0, (117, 102, 3)),
])
def test_chip_shape_follows_margins_and_scale(obama, margins, scale, shape):
    sdk, face = obama
    chip = sdk.extract_aligned_face(face, *margins, scale)
    assert chip.shape == shape
    assert chip.dtype == np.uint8 and chip.flags.c_contiguous and chip.flags.owndata


def test_template_landmarks_give_the_top_left_region(coordinate_sdk):
    chip = coordinate_sdk.extract_aligned_face(face_with(TEMPLATE))
    assert np.abs(chip.astype(int) - coordinate_image()[:112, :112].astype(int)).max() <= 1


def test_margins_and_scale_move_the_template(coordinate_sdk):
    chip = coordinate_sdk.extract_aligned_face(face_with(TEMPLATE), 10, 10, 10, 10, 2.0)
    assert chip.shape == (264, 264, 3)
    for x, y in TEMPLATE:
        column, row = round((x + 10) * 2), round((y + 10) * 2)
        red, green, _ = chip[row, column].astype(float)
        assert red == pytest.approx(column / 2 - 10, abs=1.0)
        assert green == pytest.approx(row / 2 - 10, abs=1.0)
    # Chip pixels whose source lies left of or above the image are black.
    assert not chip[:, :19].any() and not chip[:19, :].any()


def test_aligned_real_face_is_upright_and_centred(obama, sdk):
    _, face = obama
    margin = 40
    chip = obama[0].extract_aligned_face(face, margin, margin, margin, margin)
    height, width = chip.shape[:2]
    assert sdk.set_image(np.ascontiguousarray(chip), width, height, kvsdk.rgb) == kvsdk.NO_ERROR
    again = sdk.detect_faces()
    assert len(again) == 1
    found = np.array([(p.x, p.y) for p in again[0].landmarks])
    expected = np.array(TEMPLATE) + margin
    # The similarity fit spreads its error over the five points; their centre stays put.
    assert np.abs(found.mean(axis=0) - expected.mean(axis=0)).max() < 2.0
    assert np.hypot(*(found - expected).T).max() < 8.0
    left_eye, right_eye = found[0], found[1]
    assert abs(math.atan2(right_eye[1] - left_eye[1], right_eye[0] - left_eye[0])) < math.radians(3)


def test_address_form_writes_the_same_chip_into_caller_memory(obama):
    sdk, face = obama
    buffer = np.zeros((66, 56, 3), np.uint8)  # margins 0, 10, 0, 10 at scale 0.5: height 66, width 56
    code = sdk.extract_aligned_face(buffer.ctypes.data, face, 0, 10, 0, 10, 0.5)
    assert code == kvsdk.NO_ERROR
    assert np.array_equal(buffer, sdk.extract_aligned_face(face, 0, 10, 0, 10, 0.5))


GUARD = 4096  # bytes past the documented size that must stay untouched


@pytest.mark.parametrize("scale", [0.7, 0.29, 0.3, 0.55, 1.1, 1.3, 1.7, 2.01, 0.999999, 3.3])
def test_address_form_writes_exactly_the_documented_size(obama, scale):
    sdk, face = obama
    for left, right in [(0, 0), (29, 29), (3, 7), (-20, 57), (1, 0), (60, 61)]:
        for top, bottom in [(0, 0), (29, 0), (13, 17)]:
            # The sizes the docstring tells a caller to allocate by.
            width = int((112 + left + right) * scale)
            height = int((112 + top + bottom) * scale)
            size = width * height * 3
            buffer = np.full(size + GUARD, 7, np.uint8)
            margins = (left, top, right, bottom)
            assert sdk.extract_aligned_face(buffer.ctypes.data, face, *margins, scale) == kvsdk.NO_ERROR
            assert (buffer[size:] == 7).all(), (margins, scale)
            chip = sdk.extract_aligned_face(face, *margins, scale)
            assert chip.shape == (height, width, 3), (margins, scale)
            assert np.array_equal(buffer[:size].reshape(chip.shape), chip)


@pytest.mark.parametrize("landmarks", [
    [],
    [(50.0, 50.0)] * 4,
    [(50.0, 50.0)] * 5,
    [(float("nan"), 1.0)] * 5,
])
def test_unusable_landmarks_fail_alignment(obama, landmarks):
    sdk, _ = obama
    face = face_with(landmarks)
    assert not sdk.extract_aligned_face(face).any()
    buffer = np.full((112, 112, 3), 7, np.uint8)
    assert sdk.extract_aligned_face(buffer.ctypes.data, face) == kvsdk.FAILED
    assert (buffer == 7).all()


def test_alignment_without_image_fails(sdk):
    face = face_with(TEMPLATE)
    assert not sdk.extract_aligned_face(face).any()
    buffer = np.zeros((112, 112, 3), np.uint8)
    assert sdk.extract_aligned_face(buffer.ctypes.data, face) == kvsdk.FAILED


@pytest.mark.parametrize("margins,scale", [
    ((0, 0, 0, 0), 0.0),
    ((0, 0, 0, 0), -1.0),
    ((0, 0, 0, 0), float("nan")),
    ((-112, 0, 0, 0), 1.0),
    ((0, -60, 0, -60), 1.0),
    ((0, 0, 0, 0), 0.005),
    ((2**31 - 1, 0, 2**31 - 1, 0), 1.0),
])
def test_margins_and_scale_without_chip_are_refused(obama, margins, scale):
    sdk, face = obama
    message = "The margins and scale give no face chip"
    with pytest.raises(ValueError, match=message):
        sdk.extract_aligned_face(face, *margins, scale)
    buffer = np.full(16, 7, np.uint8)
    with pytest.raises(ValueError, match=message):
        sdk.extract_aligned_face(buffer.ctypes.data, face, *margins, scale)
    assert (buffer == 7).all()


def chip_refusals(margins, scale):
    """Run in a child: a chip whose size wraps the imaging library's arithmetic ended the
    process. The refusal of each form, None where it made a chip."""
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    sdk = kvsdk.SDK(options)
    face = largest_face(sdk, FACES / "identities" / "Barack_Obama" / "1.jpg")
    buffer = np.zeros(16, np.uint8)
    refusals = []
    for form in (lambda: sdk.extract_aligned_face(face, *margins, scale),
                 lambda: sdk.extract_aligned_face(buffer.ctypes.data, face, *margins, scale)):
        try:
            form()
            refusals.append(None)
        except ValueError as error:
            refusals.append(str(error))
    return refusals


@pytest.mark.parametrize("margins,scale", [
    ((-113, -2**31, 0, 100), -1.0),  # 1 wide, 2^31 - 212 high
    ((0, 0, 2**31 - 300, 0), 1.0),   # 2^31 - 188 wide, 112 high
    ((0, 0, 0, 0), 1e7),             # both sides near 2^30
])
def test_margins_and_scale_of_an_absurd_chip_are_refused(margins, scale):
    message = ("The margins and scale give no face chip: its width and height must be positive and it may have at "
               "most 268435456 pixels")
    assert call_in_child(chip_refusals, margins, scale) == [message, message]


def test_address_zero_is_refused(obama):
    sdk, face = obama
    with pytest.raises(RuntimeError, match="Assertion failed"):
        sdk.extract_aligned_face(0, face)


def tilted_face(angle, centre=(320.0, 240.0)):
    """A frontal face whose landmarks are symmetric about the centre, turned in the image plane."""
    cos, sin = math.cos(angle), math.sin(angle)
    frontal = [(-33, -30), (33, -30), (0, 5), (-25, 35), (25, 35)]
    return face_with([(centre[0] + x * cos - y * sin, centre[1] + x * sin + y * cos) for x, y in frontal])


@pytest.mark.parametrize("angle", [0.0, 0.2, -0.3])
def test_in_plane_tilt_shows_in_roll(sdk, angle):
    sdk.set_image(np.zeros((480, 640, 3), np.uint8), 640, 480, kvsdk.rgb)
    code, yaw, pitch, roll = sdk.estimate_head_orientation(tilted_face(angle))
    assert code == kvsdk.NO_ERROR
    assert roll == pytest.approx(angle, abs=0.01)
    assert abs(yaw) < 0.01 and abs(pitch) < 0.05


def test_head_turned_sideways_shows_in_yaw(sdk):
    sdk.set_image(np.zeros((480, 640, 3), np.uint8), 640, 480, kvsdk.rgb)
    # The nose and mouth move towards one side, as when the head turns.
    turned = face_with([(290, 210), (350, 210), (340, 245), (305, 275), (350, 275)])
    code, yaw, _, _ = sdk.estimate_head_orientation(turned)
    assert code == kvsdk.NO_ERROR
    assert abs(yaw) > 0.2


def test_frontal_portrait_is_nearly_level(obama):
    sdk, face = obama
    code, yaw, pitch, roll = sdk.estimate_head_orientation(face)
    assert code == kvsdk.NO_ERROR
    assert abs(yaw) < 0.3 and abs(roll) < 0.2


@pytest.mark.parametrize("landmarks", [[], [(1.0, 1.0)] * 4, [(10.0, 10.0)] * 5, [(float("nan"), 0.0)] * 5])
def test_unusable_landmarks_fail_orientation(obama, landmarks):
    sdk, _ = obama
    assert sdk.estimate_head_orientation(face_with(landmarks)) == (kvsdk.FAILED, 0.0, 0.0, 0.0)


def test_orientation_without_image_fails(sdk):
    assert sdk.estimate_head_orientation(tilted_face(0.0)) == (kvsdk.FAILED, 0.0, 0.0, 0.0)


def read_back(sdk, path):
    assert sdk.set_image(str(path)) == kvsdk.NO_ERROR
    properties = sdk.get_image_properties()
    return properties.height, properties.width


def test_save_face_image_appends_jpg_and_swaps_the_callers_array(obama, tmp_path):
    sdk, face = obama
    chip = sdk.extract_aligned_face(face)
    original = chip.copy()
    sdk.save_face_image(chip, str(tmp_path / "face"))
    assert (tmp_path / "face.jpg").is_file()
    assert not (tmp_path / "face").exists()
    assert np.array_equal(chip, original[:, :, ::-1])
    assert read_back(sdk, tmp_path / "face.jpg") == (112, 112)


def test_save_face_image_with_height_before_width(obama, tmp_path):
    sdk, face = obama
    chip = sdk.extract_aligned_face(face, 0, 4, 0, 4, 1.0)  # 120 high, 112 wide
    sdk.save_face_image(chip, str(tmp_path / "tall"), 120, 112)
    assert read_back(sdk, tmp_path / "tall.jpg") == (120, 112)


def test_save_face_image_refuses_read_only_array_before_writing(obama, tmp_path):
    sdk, face = obama
    chip = sdk.extract_aligned_face(face)
    chip.setflags(write=False)
    with pytest.raises(ValueError, match="array is not writeable"):
        sdk.save_face_image(chip, str(tmp_path / "face"))
    assert not (tmp_path / "face.jpg").exists()


def test_save_face_image_refuses_a_path_with_nul(obama, tmp_path):
    sdk, face = obama
    chip = sdk.extract_aligned_face(face)
    original = chip.copy()
    with pytest.raises(ValueError, match="Unable to write the face image: its file path contains a NUL character"):
        sdk.save_face_image(chip, str(tmp_path / "face") + "\0tail")
    assert list(tmp_path.iterdir()) == []
    assert np.array_equal(chip, original)  # refused before the channels are swapped


@pytest.mark.parametrize("shape,height,width,message", [
    ((100, 112, 3), 112, 112, "face_image holds 33600 bytes, but 37632 are needed"),
    ((112, 112, 3), 0, 112, "height and width must be positive"),
    ((112, 112, 3), 112, 0, "height and width must be positive"),
    ((112, 100, 3), 100, 112, r"face_image has shape \(112, 100, 3\), but width 112, height 100 and 3 channels "
                              r"describe \(100, 112, 3\): the height and width disagree"),
    ((112, 112, 4), 112, 112, r"describe \(112, 112, 3\): the channels disagree"),
])
def test_save_face_image_refuses_sizes_the_array_cannot_hold(sdk, tmp_path, shape, height, width, message):
    with pytest.raises(ValueError, match=message):
        sdk.save_face_image(np.zeros(shape, np.uint8), str(tmp_path / "face"), height, width)
    assert not (tmp_path / "face.jpg").exists()


def test_save_face_image_failed_write_is_reported(sdk, tmp_path, capfd):
    with pytest.raises(RuntimeError, match="Unable to write the face image to .*missing/face.jpg"):
        sdk.save_face_image(np.zeros((112, 112, 3), np.uint8), str(tmp_path / "missing" / "face"))
    assert "Unable to write the face image" in capfd.readouterr().out
