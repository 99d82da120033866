import re

import numpy as np
import pytest

import kvsdk


def box(label, x, y, width, height, probability=0.9):
    b = kvsdk.BoundingBox()
    b.label = label
    b.probability = probability
    b.top_left.x, b.top_left.y = x, y
    b.width, b.height = width, height
    return b


@pytest.fixture
def no_models(tmp_path, lite_options):
    """An SDK whose models_path holds no archive: any module creation fails loudly."""
    lite_options.models_path = str(tmp_path)
    return kvsdk.SDK(lite_options)


OBJECT_DETECTOR_MISSING = re.escape("Unable to open model file (object_detector_v1.kestrova.enc). Be sure to run "
                                    "download_object_detector_v1.sh and set the modelsPath correctly")
POSE_ESTIMATOR_MISSING = re.escape("Unable to open model file (body_pose_estimator_v1.kestrova.enc). Be sure to run "
                                   "download_body_pose_estimator.sh and set the modelsPath correctly")


@pytest.mark.parametrize("label,name", [
    (kvsdk.person, "person"), (kvsdk.background, "background"), (kvsdk.aeroplane, "aeroplane"),
    (kvsdk.diningtable, "diningtable"), (kvsdk.tvmonitor, "tvmonitor"),
])
def test_object_label_strings(label, name):
    assert kvsdk.SDK.get_object_label_string(label) == name


def test_every_label_name_matches_its_enum_name():
    for label in kvsdk.OBJECTLABEL.__members__.values():
        assert kvsdk.SDK.get_object_label_string(label) == label.name


def test_label_outside_the_classes_is_refused():
    with pytest.raises(RuntimeError, match="Unexpected object class encountered!"):
        kvsdk.SDK.get_object_label_string(kvsdk.OBJECTLABEL(21))


def test_missing_detector_archive_is_reported(no_models):
    with pytest.raises(RuntimeError, match=OBJECT_DETECTOR_MISSING):
        no_models.detect_objects()


def test_detect_objects_before_any_image_names_the_call(models_path, lite_options, capfd):
    lite_options.models_path = models_path
    sdk = kvsdk.SDK(lite_options)
    with pytest.raises(RuntimeError, match=r"^Error, must set image before calling SDK::detectObjects$"):
        sdk.detect_objects()
    assert "[error] Error, must set image before calling SDK::detectObjects" in capfd.readouterr().out


@pytest.mark.parametrize("flag,message", [
    ("object_detector", OBJECT_DETECTOR_MISSING),
    # The pose estimator is created first, so its archive is the one reported.
    ("bodypose_estimator", POSE_ESTIMATOR_MISSING),
])
def test_eager_flags_fail_construction_without_archives(tmp_path, lite_options, flag, message):
    lite_options.models_path = str(tmp_path)
    setattr(lite_options.initialize_module, flag, True)
    with pytest.raises(RuntimeError, match=message):
        kvsdk.SDK(lite_options)


def test_pose_without_person_boxes_needs_no_network(no_models):
    assert no_models.set_image([0] * 300, 10, 10, kvsdk.rgb) == kvsdk.NO_ERROR
    assert no_models.estimate_pose([]) == []
    assert no_models.estimate_pose([box(kvsdk.car, 0, 0, 5, 5), box(kvsdk.dog, 1, 1, 5, 5)]) == []


def test_person_box_needs_the_pose_network(no_models):
    assert no_models.set_image([0] * 300, 10, 10, kvsdk.rgb) == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError, match=POSE_ESTIMATOR_MISSING):
        no_models.estimate_pose([box(kvsdk.person, 0, 0, 5, 5)])


def test_pose_label_outside_the_classes_is_refused(no_models):
    with pytest.raises(RuntimeError, match="Unexpected object class encountered!"):
        no_models.estimate_pose([box(kvsdk.OBJECTLABEL(21), 0, 0, 5, 5)])


def test_draw_pose_without_image_is_refused(no_models, tmp_path, capfd):
    with pytest.raises(RuntimeError, match="Error, must set image before calling SDK::drawPose"):
        no_models.draw_pose(str(tmp_path / "pose"), [])
    assert "Error, must set image before calling SDK::drawPose" in capfd.readouterr().out
    assert not (tmp_path / "pose.jpg").exists()


def test_draw_pose_with_no_poses_writes_the_plain_image(no_models, tmp_path):
    assert no_models.set_image(np.zeros((40, 60, 3), np.uint8), 60, 40, kvsdk.rgb) == kvsdk.NO_ERROR
    target = tmp_path / "plain.pose"
    no_models.draw_pose(str(target), [])
    # Only ".jpg" is appended; the name's own dot stays.
    written = tmp_path / "plain.pose.jpg"
    assert written.read_bytes()[:3] == b"\xff\xd8\xff"
    assert image_size(written) == (60, 40)


def image_size(path):
    """Decodes a written file through the SDK itself and returns its (width, height)."""
    reader = kvsdk.SDK()
    assert reader.set_image(str(path)) == kvsdk.NO_ERROR
    properties = reader.get_image_properties()
    return properties.width, properties.height


def test_failed_pose_image_write_is_reported(no_models, tmp_path, capfd):
    assert no_models.set_image([0] * 300, 10, 10, kvsdk.rgb) == kvsdk.NO_ERROR
    target = tmp_path / "missing_dir" / "pose"
    with pytest.raises(RuntimeError, match="Unable to write the pose image to .*missing_dir/pose.jpg"):
        no_models.draw_pose(str(target), [])
    assert "Unable to write the pose image" in capfd.readouterr().out
