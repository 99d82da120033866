import inspect
import pickle

import numpy as np
import pytest

import kvsdk
from child_process import result, run_function

ENUMS = [
    ("FACIALRECOGNITIONMODEL", ["LITE", "LITE_V2", "FULL", "KVV5"]),
    ("DATABASEMANAGEMENTSYSTEM", ["SQLITE", "POSTGRESQL", "NONE"]),
    ("SPOOFLABEL", ["FAKE", "REAL"]),
    ("ACTIVESPOOFSTAGE", ["NEAR", "FAR"]),
    ("MASKLABEL", ["MASK", "NO_MASK"]),
    ("GLASSESLABEL", ["GLASSES", "NO_GLASSES"]),
    ("FACEDETECTIONFILTER", ["HIGH_RECALL", "HIGH_PRECISION", "BALANCED", "UNFILTERED"]),
    ("OBJECTDETECTIONMODEL", ["ACCURATE", "FAST"]),
    ("ERRORCODE", ["NO_ERROR", "EXTREME_FACE_ANGLE", "FILE_READ_FAIL", "UNSUPPORTED_IMAGE_FORMAT",
                   "UNSUPPORTED_MODEL", "NO_FACE_IN_FRAME", "FACE_TOO_CLOSE", "FACE_TOO_FAR",
                   "COLLECTION_CREATION_ERROR", "DATABASE_CONNECTION_ERROR", "ENROLLMENT_ERROR", "FAILED",
                   "NO_RECORD_FOUND", "NO_COLLECTION_FOUND", "COLLECTION_DELETION_ERROR"]),
    ("COLORCODE", ["bgr", "rgb", "bgra", "rgba", "gray", "yuv_i420", "yuv_nv12"]),
]


@pytest.mark.parametrize("type_name,members", ENUMS)
def test_enum_members_in_registration_order(type_name, members):
    enum_type = getattr(kvsdk, type_name)
    assert list(enum_type.__members__) == members
    for name in members:
        exported = hasattr(kvsdk, name)
        assert exported == (type_name != "ACTIVESPOOFSTAGE"), name
        if exported:
            assert getattr(kvsdk, name) is getattr(enum_type, name) or getattr(kvsdk, name) == getattr(enum_type, name)


@pytest.mark.parametrize("value,number", [
    (kvsdk.ERRORCODE.NO_ERROR, 0), (kvsdk.ERRORCODE.FAILED, 6), (kvsdk.ERRORCODE.FACE_TOO_FAR, 16),
    (kvsdk.ERRORCODE.NO_RECORD_FOUND, 11), (kvsdk.KVV5, 3), (kvsdk.NONE, 2), (kvsdk.FAKE, 1),
    (kvsdk.UNFILTERED, 3), (kvsdk.FAST, 1), (kvsdk.yuv_nv12, 6), (kvsdk.person, 15), (kvsdk.tvmonitor, 20),
])
def test_enum_numbers(value, number):
    assert int(value) == number


def test_enum_semantics():
    assert (kvsdk.ERRORCODE.NO_ERROR == 0) is False
    assert kvsdk.ERRORCODE(6) == kvsdk.ERRORCODE.FAILED
    assert kvsdk.ERRORCODE.NO_ERROR != kvsdk.FACIALRECOGNITIONMODEL.LITE
    with pytest.raises(TypeError):
        kvsdk.ERRORCODE.NO_ERROR < kvsdk.ERRORCODE.FAILED
    assert str(kvsdk.ERRORCODE.FAILED) == "ERRORCODE.FAILED"
    assert hash(kvsdk.ERRORCODE.FAILED) == 6
    assert pickle.loads(pickle.dumps(kvsdk.ERRORCODE.FAILED)) == kvsdk.ERRORCODE.FAILED
    assert len(kvsdk.OBJECTLABEL.__members__) == 21
    assert kvsdk.OBJECTLABEL(15).name == "person"
    assert kvsdk.FACIALRECOGNITIONMODEL(7).value == 7


def test_enum_docstrings():
    doc = kvsdk.FACIALRECOGNITIONMODEL.__doc__
    assert doc.startswith("Facial recognition models.")
    assert "The current most accurate model is KVV5." in doc
    assert "Our most lightweight model" in doc
    assert kvsdk.DATABASEMANAGEMENTSYSTEM.__doc__.startswith("Database Management System for storing Faceprints")


def test_options_defaults():
    o = kvsdk.ConfigurationOptions()
    assert o.fr_model == kvsdk.KVV5
    assert o.obj_model == kvsdk.ACCURATE
    assert o.smallest_face_height == 40
    assert o.fd_filter == kvsdk.BALANCED
    assert o.dbms == kvsdk.SQLITE
    assert o.models_path == "./"
    assert o.fr_vector_compression is False
    assert (o.enable_GPU.face_detector, o.enable_GPU.face_recognizer) == (False, False)
    assert o.GPU_device_index == 0
    assert o.batch_sizes == []
    flags = ["face_detector", "face_recognizer", "object_detector", "bodypose_estimator", "liveness",
             "active_spoof", "landmark_detector"]
    assert not any(getattr(o.initialize_module, f) for f in flags)
    assert o.encrypt_database.enable_encryption is False
    assert o.encrypt_database.key == ""


def test_options_attribute_rules():
    o = kvsdk.ConfigurationOptions()
    o.enable_GPU = True
    assert o.enable_GPU.face_detector and o.enable_GPU.face_recognizer
    with pytest.raises(TypeError):
        o.enable_GPU = 1
    assert not kvsdk.EnableGPU(False).face_detector
    o.initialize_module.face_detector = True
    assert o.initialize_module.face_detector
    o.batch_sizes.append(8)
    assert o.batch_sizes == []
    o.batch_sizes = [8, 16]
    assert o.batch_sizes == [8, 16]
    with pytest.raises(TypeError):
        o.fr_model = 3
    o.fr_model = kvsdk.FACIALRECOGNITIONMODEL.LITE
    assert o.fr_model == kvsdk.LITE
    o.GPU_device_index = 4294967295
    assert o.GPU_device_index == 4294967295
    with pytest.raises(TypeError):
        o.GPU_device_index = -1
    assert o.GPU_device_index == 4294967295
    with pytest.raises(TypeError):
        o.smallest_face_height = 2**31


def changed_options():
    o = kvsdk.ConfigurationOptions()
    o.fr_model = kvsdk.LITE_V2
    o.obj_model = kvsdk.FAST
    o.smallest_face_height = -1
    o.fd_filter = kvsdk.UNFILTERED
    o.dbms = kvsdk.POSTGRESQL
    o.models_path = "/models"
    o.fr_vector_compression = True
    o.enable_GPU = True
    o.GPU_device_index = 3
    o.batch_sizes = [4]
    o.initialize_module.liveness = True
    o.encrypt_database.enable_encryption = True
    o.encrypt_database.key = "secret"
    return o


def test_options_state_roundtrip_keeps_nine_fields_only():
    original = changed_options()
    state = original.__getstate__()
    assert len(state) == 9
    assert "secret" not in repr(state)
    restored = kvsdk.ConfigurationOptions.__new__(kvsdk.ConfigurationOptions)
    restored.__setstate__(state)
    for name in ["fr_model", "obj_model", "smallest_face_height", "fd_filter", "dbms", "models_path",
                 "fr_vector_compression", "GPU_device_index"]:
        assert getattr(restored, name) == getattr(original, name), name
    assert restored.enable_GPU.face_detector and restored.enable_GPU.face_recognizer
    assert restored.batch_sizes == []
    assert not restored.initialize_module.liveness
    assert restored.encrypt_database.key == "" and not restored.encrypt_database.enable_encryption


def test_options_pickle_module_roundtrip():
    restored = pickle.loads(pickle.dumps(changed_options()))
    assert restored.fr_model == kvsdk.LITE_V2 and restored.enable_GPU.face_recognizer


@pytest.mark.parametrize("state,error,message", [
    (tuple(range(8)), RuntimeError, "Invalid state!"),
    (tuple(range(10)), RuntimeError, "Invalid state!"),
    ((0, kvsdk.ACCURATE, 40, kvsdk.BALANCED, kvsdk.SQLITE, "./", False, False, 0), RuntimeError, "Unable to cast"),
])
def test_options_setstate_errors(state, error, message):
    restored = kvsdk.ConfigurationOptions.__new__(kvsdk.ConfigurationOptions)
    with pytest.raises(error, match=message):
        restored.__setstate__(state)


def test_options_setstate_bool_gpu_and_non_tuple():
    state = list(kvsdk.ConfigurationOptions().__getstate__())
    state[7] = True
    restored = kvsdk.ConfigurationOptions.__new__(kvsdk.ConfigurationOptions)
    restored.__setstate__(tuple(state))
    assert restored.enable_GPU.face_detector and restored.enable_GPU.face_recognizer
    with pytest.raises(TypeError):
        kvsdk.ConfigurationOptions.__new__(kvsdk.ConfigurationOptions).__setstate__(state)


def test_numpy_bool_becomes_enable_gpu():
    o = kvsdk.ConfigurationOptions()
    o.enable_GPU = np.True_
    assert o.enable_GPU.face_detector and o.enable_GPU.face_recognizer
    o.enable_GPU = np.False_
    assert not o.enable_GPU.face_detector and not o.enable_GPU.face_recognizer
    state = list(o.__getstate__())
    state[7] = np.True_
    restored = kvsdk.ConfigurationOptions.__new__(kvsdk.ConfigurationOptions)
    restored.__setstate__(tuple(state))
    assert restored.enable_GPU.face_detector and restored.enable_GPU.face_recognizer
    with pytest.raises(TypeError):
        o.enable_GPU = 1  # a number is no bool here, as before


# Classes whose instances pickle; every other class of the module refuses with TypeError.
PICKLED = {"Faceprint", "ModelOptions", "EnableGPU", "ConfigurationOptions"}
CLASSES = sorted(name for name, value in vars(kvsdk).items() if inspect.isclass(value))
def filled_faceprint():
    f = kvsdk.Faceprint()
    f.feature_vector = [0.5, -0.25, 0.125]
    f.model_name = "LITE"
    f.sdk_version = "1.2.3"
    return f


SPECIAL_INSTANCES = {
    "Faceprint": filled_faceprint,
    "ConfigurationOptions": changed_options,
    "EnableGPU": lambda: kvsdk.EnableGPU(True),
    "ObjectTracker": lambda: kvsdk.ObjectTracker(3),
}


def instance_of(name):
    cls = getattr(kvsdk, name)
    if name in SPECIAL_INSTANCES:
        return SPECIAL_INSTANCES[name]()
    if hasattr(cls, "__members__"):
        return list(cls.__members__.values())[-1]
    return cls()


def pickle_every_class_at_every_protocol():
    """Run in a child: protocols 0 and 1 used to end the process."""
    outcomes = {}
    for name in CLASSES:
        original = instance_of(name)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            try:
                restored = pickle.loads(pickle.dumps(original, protocol))
            except TypeError as error:
                outcomes[f"{name}/{protocol}"] = f"TypeError: {error}"
                continue
            same = type(restored) is type(original) and pickle.dumps(restored, 5) == pickle.dumps(original, 5)
            outcomes[f"{name}/{protocol}"] = "same" if same else "changed"
    return outcomes


@pytest.fixture(scope="module")
def pickle_outcomes():
    return result(run_function("test_enums_and_options", "pickle_every_class_at_every_protocol").stdout)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("name", CLASSES)
def test_every_pickle_protocol_works_or_refuses_cleanly(pickle_outcomes, name, protocol):
    outcome = pickle_outcomes[f"{name}/{protocol}"]
    if name in PICKLED or hasattr(getattr(kvsdk, name), "__members__"):
        assert outcome == "same"
    else:
        assert outcome == f"TypeError: cannot pickle 'kvsdk.{name}' object"
