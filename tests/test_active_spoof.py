import pytest

import kvsdk
from child_process import run_code
from conftest import FACES

NEAR = kvsdk.ACTIVESPOOFSTAGE.NEAR
FAR = kvsdk.ACTIVESPOOFSTAGE.FAR


def face_with_area(width, height):
    face = kvsdk.FaceBoxAndLandmarks()
    face.top_left = kvsdk.Point()
    bottom_right = kvsdk.Point()
    bottom_right.x, bottom_right.y = width, height
    face.bottom_right = bottom_right
    return face


def properties(height):
    p = kvsdk.ImageProperties()
    p.height = height
    return p


@pytest.mark.parametrize("height,stage,width,face_height,code", [
    # Height 480, near: expected area 320 * 480 = 153600, accepted from 0.9 to 1.4 times it.
    (480, NEAR, 1, 138240, kvsdk.NO_ERROR),
    (480, NEAR, 1, 215040, kvsdk.NO_ERROR),
    (480, NEAR, 1, 138239.9, kvsdk.FACE_TOO_FAR),
    (480, NEAR, 1, 215040.1, kvsdk.FACE_TOO_CLOSE),
    # Far: half the height, 160 * 240 = 38400, accepted from 0.8 to 1.1 times it.
    (480, FAR, 1, 30720, kvsdk.NO_ERROR),
    (480, FAR, 1, 42240, kvsdk.NO_ERROR),
    (480, FAR, 1, 30719.9, kvsdk.FACE_TOO_FAR),
    (480, FAR, 1, 42240.1, kvsdk.FACE_TOO_CLOSE),
    # The far image's half height is truncated: 481 has the bounds of 480.
    (481, FAR, 1, 30720, kvsdk.NO_ERROR),
    (481, FAR, 1, 42240.1, kvsdk.FACE_TOO_CLOSE),
    # Tall images: the expected area 40000 * 60000 no longer fits 32 bits.
    (60000, NEAR, 60000, 40000, kvsdk.NO_ERROR),
    (60000, NEAR, 60000, 30000, kvsdk.FACE_TOO_FAR),
    (120000, FAR, 60000, 40000, kvsdk.NO_ERROR),
    # Heights past 3.7e9 overflow signed 64 bits: (2 * 3.8e9 / 3) * 3.8e9 is about 9.6e18.
    (3_800_000_000, NEAR, 1e9, 1e9, kvsdk.FACE_TOO_FAR),
    (3_800_000_000, NEAR, 1e10, 0.963e9, kvsdk.NO_ERROR),
    (2**32 - 1, NEAR, 1e10, 1.23e9, kvsdk.NO_ERROR),
    (2**32 - 1, NEAR, 1e10, 1.8e9, kvsdk.FACE_TOO_CLOSE),
    (2**32 - 1, FAR, 1e10, 0.3e9, kvsdk.NO_ERROR),
    # Degenerate boxes are refused, never accepted.
    (480, NEAR, 0, 0, kvsdk.FACE_TOO_FAR),
    (480, NEAR, -400, 400, kvsdk.FACE_TOO_FAR),
    (480, NEAR, float("nan"), 400, kvsdk.FACE_TOO_FAR),
])
def test_face_size_bounds(sdk, height, stage, width, face_height, code):
    assert sdk.check_spoof_image_face_size(face_with_area(width, face_height), properties(height), stage) == code


def test_face_size_uses_given_height_not_current_image(sdk):
    assert sdk.set_image(str(FACES / "identities/Barack_Obama/1.jpg")) == kvsdk.NO_ERROR
    assert sdk.get_image_properties().height != 480
    assert sdk.check_spoof_image_face_size(face_with_area(1, 153600), properties(480), NEAR) == kvsdk.NO_ERROR


MESSAGES_CODE = """
import kvsdk
o = kvsdk.ConfigurationOptions(); o.fr_model = kvsdk.LITE
sdk = kvsdk.SDK(o)
def face(h):
    f = kvsdk.FaceBoxAndLandmarks(); p = kvsdk.Point(); p.x, p.y = 1, h; f.bottom_right = p; return f
props = kvsdk.ImageProperties(); props.height = 480
for stage in (kvsdk.ACTIVESPOOFSTAGE.NEAR, kvsdk.ACTIVESPOOFSTAGE.FAR):
    for area in (10, 153600 if stage == kvsdk.ACTIVESPOOFSTAGE.NEAR else 38400, 1e9):
        print(int(sdk.check_spoof_image_face_size(face(area), props, stage)), flush=True)
"""


def test_face_size_debug_messages_in_order():
    out = run_code(MESSAGES_CODE, env={"KV_LOG_LEVEL": "DEBUG"}).stdout.splitlines()
    lines = [line.split("[debug] ", 1)[1] if "[debug] " in line else line for line in out if "[warning]" not in line]
    assert lines == [
        "Face was further away from the camera than expected. For near image, face should be 8-9 inches from camera.",
        "16",
        "0",
        "Face was closer to the camera than expected. For near image, face should be 8-9 inches from camera.",
        "15",
        "Face was further away from the camera than expected. For far image, face should be ~18 inches from camera.",
        "16",
        "0",
        "Face was closer to the camera than expected. For far image, face should be ~18 inches from camera.",
        "15",
    ]


def test_face_size_messages_hidden_at_info(sdk, capfd):
    capfd.readouterr()
    assert sdk.check_spoof_image_face_size(face_with_area(1, 10), properties(480), NEAR) == kvsdk.FACE_TOO_FAR
    assert capfd.readouterr().out == ""


def landmarks(numerator=1.0, denominator=1.0):
    """106 points whose distance ratio |p77 - p83| / |p10 - p26| is numerator / denominator."""
    points = [kvsdk.Point() for _ in range(106)]
    points[83].x = numerator
    points[26].y = denominator
    return points


@pytest.mark.parametrize("near,far,score,label", [
    (landmarks(), landmarks(), 1.0, kvsdk.FAKE),
    (landmarks(1.05), landmarks(), pytest.approx(1.05), kvsdk.FAKE),  # the threshold itself is a spoof
    (landmarks(1.0501), landmarks(), pytest.approx(1.0501), kvsdk.REAL),
    (landmarks(3.0, 2.0), landmarks(1.0, 2.0), 3.0, kvsdk.REAL),
    (landmarks(1.0), landmarks(2.0), 0.5, kvsdk.FAKE),
])
def test_active_spoof_ratio_rule(sdk, near, far, score, label):
    assert sdk.detect_active_spoof(near, far) == (kvsdk.NO_ERROR, score, label)


def test_active_spoof_degenerate_landmarks_are_fake(sdk):
    code, score, label = sdk.detect_active_spoof(landmarks(0.0, 0.0), landmarks(0.0, 0.0))
    assert (code, label) == (kvsdk.NO_ERROR, kvsdk.FAKE)
    assert score != score  # 0 / 0: no number


@pytest.mark.parametrize("count", [105, 107, 0])
def test_active_spoof_needs_exactly_106_points(sdk, count):
    with pytest.raises(TypeError):
        sdk.detect_active_spoof([kvsdk.Point()] * count, landmarks())
    with pytest.raises(TypeError):
        sdk.detect_active_spoof(landmarks(), [kvsdk.Point()] * count)


def test_active_spoof_needs_no_model_files(tmp_path, lite_options):
    lite_options.models_path = str(tmp_path / "missing")
    sdk = kvsdk.SDK(lite_options)
    assert sdk.detect_active_spoof(landmarks(), landmarks())[0] == kvsdk.NO_ERROR
    assert sdk.check_spoof_image_face_size(face_with_area(1, 153600), properties(480), NEAR) == kvsdk.NO_ERROR
