"""Object detection and body pose with the trained networks on real photos."""
import shutil

import numpy as np
import pytest

import kvsdk
from conftest import BUILD, FACES
from child_process import result, run_function

MODELS = BUILD / "models"
ARCHIVES = ["object_detector_v1.kestrova.enc", "body_pose_estimator_v1.kestrova.enc"]
GROUP = FACES / "multi" / "voc_2008_002470.jpg"      # 500 x 332, six people around a table
JOINT_NAMES = ["nose", "left eye", "right eye", "left ear", "right ear", "left shoulder", "right shoulder",
               "left elbow", "right elbow", "left wrist", "right wrist", "left hip", "right hip", "left knee",
               "right knee", "left ankle", "right ankle"]
CONFIDENT = 0.5


def make_sdk(models_path=MODELS, model=kvsdk.ACCURATE, **eager):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.obj_model = model
    options.models_path = str(models_path)
    for flag, value in eager.items():
        setattr(options.initialize_module, flag, value)
    return kvsdk.SDK(options)


def box(label, x, y, width, height):
    b = kvsdk.BoundingBox()
    b.label = label
    b.top_left.x, b.top_left.y = x, y
    b.width, b.height = width, height
    return b


@pytest.fixture(scope="module")
def group_sdk():
    sdk = make_sdk()
    assert sdk.set_image(str(GROUP)) == kvsdk.NO_ERROR
    return sdk


@pytest.fixture(scope="module")
def people(group_sdk):
    return [b for b in group_sdk.detect_objects() if b.label == kvsdk.person and b.probability >= CONFIDENT]


@pytest.fixture(scope="module")
def poses(group_sdk, people):
    return group_sdk.estimate_pose(people)


def test_people_are_detected_inside_the_photo(people):
    assert len(people) >= 4
    for person in people:
        assert -5 <= person.top_left.x and person.top_left.x + person.width <= 505
        assert -5 <= person.top_left.y and person.top_left.y + person.height <= 337
        assert person.width > 20 and person.height > 20


@pytest.mark.parametrize("photo,label", [
    ("noface/horses.jpg", kvsdk.horse),
    ("noface/cat_chelsea.png", kvsdk.cat),
    ("varied/voc_2008_001009.jpg", kvsdk.person),
])
@pytest.mark.parametrize("model", [kvsdk.ACCURATE, kvsdk.FAST])
def test_most_confident_detection_names_the_subject(photo, label, model):
    sdk = make_sdk(model=model)
    assert sdk.set_image(str(FACES / photo)) == kvsdk.NO_ERROR
    best = max(sdk.detect_objects(), key=lambda b: b.probability)
    assert best.label == label
    assert best.probability >= CONFIDENT


def test_detections_have_finite_numbers_and_known_labels(group_sdk):
    for detection in group_sdk.detect_objects():
        assert np.isfinite([detection.probability, detection.top_left.x, detection.top_left.y,
                            detection.width, detection.height]).all()
        assert kvsdk.SDK.get_object_label_string(detection.label)


def boxes_of(sdk, photo):
    assert sdk.set_image(str(FACES / photo)) == kvsdk.NO_ERROR
    return [(b.label, b.probability, b.top_left.x, b.top_left.y, b.width, b.height) for b in sdk.detect_objects()]


# John_Salley's photo has a prior that its network scores as a person beside a strong
# background: its box is decoded, never read from what an earlier photo left behind.
def test_a_photo_gives_the_same_boxes_after_other_photos():
    alone = boxes_of(make_sdk(), "identities/John_Salley/10.jpg")
    sdk = make_sdk()
    for earlier in ["varied/voc_2008_001009.jpg", "multi/collage_bald_guys.jpg"]:
        boxes_of(sdk, earlier)
        assert boxes_of(sdk, "identities/John_Salley/10.jpg") == alone


def detect_people_in_a_fresh_process():
    """Run in a child: its standard error is all the detector wrote there."""
    sdk = make_sdk(object_detector=True)
    return len(boxes_of(sdk, "identities/John_Salley/10.jpg"))


# The detector's own output stage takes ncnn's place without ncnn's notice of an overridden
# layer type on standard error.
def test_loading_the_detector_writes_nothing_to_standard_error():
    child = run_function("test_object_networks", "detect_people_in_a_fresh_process", env={"KV_LOG_LEVEL": "ERROR"})
    assert result(child.stdout) == 1
    assert child.stderr == ""


# Photos whose network scores many priors as person beside a strong background, one after
# another in one SDK.
@pytest.mark.parametrize("model", [kvsdk.ACCURATE, kvsdk.FAST])
def test_every_box_is_finite_and_at_least_a_pixel(model):
    sdk = make_sdk(model=model)
    for photo in ["varied/voc_2008_001009.jpg", "multi/collage_bald_guys.jpg", "identities/John_Salley/10.jpg",
                  "multi/selfie_many_people.jpg"]:
        for label, probability, x, y, width, height in boxes_of(sdk, photo):
            assert np.isfinite([probability, x, y, width, height]).all(), photo
            assert width >= 1 and height >= 1, photo


def test_one_pose_of_17_named_joints_per_person(people, poses):
    assert len(poses) == len(people)
    for pose in poses:
        assert [joint.label for joint in pose] == JOINT_NAMES


def test_confident_joints_lie_in_their_person_region(people, poses):
    for person, pose in zip(people, poses):
        # The crop reaches 0.3 box widths past each edge.
        margin = 0.3 * person.width + 1
        confident = [j for j in pose if j.score >= CONFIDENT]
        for joint in confident:
            assert person.top_left.x - margin <= joint.point.x <= person.top_left.x + person.width + margin
            assert person.top_left.y - margin <= joint.point.y <= person.top_left.y + person.height + margin
    # The people face the camera: eyes and noses are found confidently.
    assert sum(pose[0].score >= CONFIDENT for pose in poses) >= len(poses) // 2


def test_eyes_are_above_shoulders(poses):
    checked = 0
    for pose in poses:
        eyes = [pose[1], pose[2]]
        shoulders = [pose[5], pose[6]]
        if min(j.score for j in eyes + shoulders) >= CONFIDENT:
            assert max(j.point.y for j in eyes) < min(j.point.y for j in shoulders)
            checked += 1
    assert checked >= 1


def test_only_person_boxes_give_poses_in_their_order(group_sdk, people, poses):
    first, second = people[0], people[1]
    mixed = group_sdk.estimate_pose([box(kvsdk.car, 0, 0, 50, 50), first, box(kvsdk.dog, 10, 10, 80, 80), second])
    assert len(mixed) == 2
    for got, expected in zip(mixed, poses[:2]):
        assert [(j.point.x, j.point.y, j.score) for j in got] == [(j.point.x, j.point.y, j.score) for j in expected]


@pytest.mark.parametrize("x,y,width,height,found", [
    (600, 10, 50, 50, False),       # right of the image
    (10, 400, 50, 50, False),       # below it
    (-100, 10, 50, 50, False),      # left of it
    (10, -100, 50, 80, False),      # above it
    (10, 10, 0, 50, False),         # no width
    (float("nan"), 10, 50, 50, False),
    (-40, -40, 120, 200, True),     # reaching past the top-left corner
    (450, 250, 200, 200, True),     # reaching past the bottom-right corner
    (0, 0, 500, 332, True),         # the whole image
])
def test_boxes_partly_or_wholly_outside_the_image(group_sdk, x, y, width, height, found):
    result = group_sdk.estimate_pose([box(kvsdk.person, x, y, width, height)])
    assert len(result) == (1 if found else 0)
    if found:
        assert [j.label for j in result[0]] == JOINT_NAMES


def test_huge_box_is_refused(group_sdk):
    with pytest.raises(ValueError, match="The person bounding box is too large to cut from the image"):
        group_sdk.estimate_pose([box(kvsdk.person, -1e9, 0, 4e9, 100)])


def pose_of_oversized_crop_is_refused(x, y, width, height):
    """Run in a child: a padded crop of 2^31 bytes or more used to end the process."""
    sdk = make_sdk()
    assert sdk.set_image(np.full((480, 640, 3), 90, np.uint8), 640, 480, kvsdk.rgb) == kvsdk.NO_ERROR
    with pytest.raises(ValueError, match="The person bounding box is too large to cut from the image"):
        sdk.estimate_pose([box(kvsdk.person, x, y, width, height)])
    # The SDK stays usable: a box of ordinary size still gets its joints.
    assert len(sdk.estimate_pose([box(kvsdk.person, 100, 50, 200, 300)])[0]) == 17
    print("refused")


@pytest.mark.parametrize("x,y,width,height", [
    (-16680, -16760, 34000, 34000),  # side 34000 around a 640 x 480 image: a 27712 x 27632 crop
    (0, -1e9, 1, 2**31),             # 1 pixel wide, about 1e9 rows inside the grid limit
    (-600, -1e9, 2000, 1e9 + 400),   # each side addressable, the area not
])
def test_crop_too_large_for_the_engine_is_refused(x, y, width, height):
    assert "refused" in run_function("test_object_networks", "pose_of_oversized_crop_is_refused",
                                     x, y, width, height).stdout


def test_draw_pose_refuses_a_path_with_nul(group_sdk, poses, tmp_path):
    with pytest.raises(ValueError, match="Unable to write the pose image: its file path contains a NUL character"):
        group_sdk.draw_pose(str(tmp_path / "group") + "\0tail", poses)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("width,height", [(1, 1), (2, 3), (7, 1), (1, 300), (31, 33)])
def test_tiny_images_give_defined_results(width, height):
    sdk = make_sdk()
    assert sdk.set_image(np.full((height, width, 3), 128, np.uint8), width, height, kvsdk.rgb) == kvsdk.NO_ERROR
    assert isinstance(sdk.detect_objects(), list)
    poses = sdk.estimate_pose([box(kvsdk.person, 0, 0, width, height)])
    assert len(poses) == 1 and len(poses[0]) == 17


def test_detection_without_an_image_is_refused():
    with pytest.raises(RuntimeError, match=r"^Error, must set image before calling SDK::detectObjects$"):
        make_sdk().detect_objects()


def test_pose_without_an_image_skips_every_box():
    assert make_sdk().estimate_pose([box(kvsdk.person, 0, 0, 50, 50)]) == []


def test_draw_pose_writes_a_jpeg_of_the_image(group_sdk, poses, tmp_path):
    group_sdk.draw_pose(str(tmp_path / "group"), poses)
    written = tmp_path / "group.jpg"
    assert written.read_bytes()[:3] == b"\xff\xd8\xff"
    reader = kvsdk.SDK()
    assert reader.set_image(str(written)) == kvsdk.NO_ERROR
    properties = reader.get_image_properties()
    assert (properties.width, properties.height) == (500, 332)
    # Drawing leaves the current image as it was: the same boxes are found again.
    assert len([b for b in group_sdk.detect_objects()
                if b.label == kvsdk.person and b.probability >= CONFIDENT]) == len(poses)


def test_draw_pose_accepts_partial_and_odd_joint_lists(group_sdk, tmp_path):
    joint = kvsdk.Landmark()
    joint.score = 1.0
    joint.point.x, joint.point.y = float("nan"), 1e30
    group_sdk.draw_pose(str(tmp_path / "odd"), [[], [joint], [kvsdk.Landmark()] * 3])
    assert (tmp_path / "odd.jpg").stat().st_size > 0


@pytest.fixture
def private_models(tmp_path):
    for name in ARCHIVES:
        shutil.copy(MODELS / name, tmp_path / name)
    return tmp_path


def remove_archives(directory):
    for name in ARCHIVES:
        (directory / name).unlink()


@pytest.mark.parametrize("flag", ["object_detector", "bodypose_estimator"])
def test_eager_flags_load_the_networks_at_construction(private_models, flag):
    sdk = make_sdk(private_models, **{flag: True})
    remove_archives(private_models)
    assert sdk.set_image(str(GROUP)) == kvsdk.NO_ERROR
    people = [b for b in sdk.detect_objects() if b.label == kvsdk.person and b.probability >= CONFIDENT]
    assert people
    if flag == "bodypose_estimator":
        assert len(sdk.estimate_pose(people[:1])) == 1
    else:
        with pytest.raises(RuntimeError, match="body_pose_estimator_v1.kestrova.enc"):
            sdk.estimate_pose(people[:1])


def test_modules_are_loaded_on_first_use_and_kept(private_models):
    sdk = make_sdk(private_models)
    assert sdk.set_image(str(GROUP)) == kvsdk.NO_ERROR
    sdk.detect_objects()
    remove_archives(private_models)
    assert sdk.detect_objects()
    with pytest.raises(RuntimeError, match="body_pose_estimator_v1.kestrova.enc"):
        sdk.estimate_pose([box(kvsdk.person, 0, 0, 100, 100)])
