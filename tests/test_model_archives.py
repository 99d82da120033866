import io
import os
import shutil
import tarfile

import pytest

import kvsdk
from child_process import run_code
from conftest import SHARED


@pytest.mark.parametrize("model,archive", [
    (kvsdk.LITE_V2, "face_recognition_cpu_lite_v2.kestrova.enc"),
    (kvsdk.FULL, "face_recognition_cpu_v4.kestrova.enc"),
    (kvsdk.KVV5, "face_recognition_cpu_v5.kestrova.enc"),
])
def test_build_packs_recognition_archives_into_models_path(models_path, capfd, model, archive):
    assert os.path.isfile(os.path.join(models_path, archive))
    options = kvsdk.ConfigurationOptions()
    options.fr_model = model
    options.models_path = models_path
    kvsdk.SDK(options)
    assert "before you can use the face recognition functions" not in capfd.readouterr().out


@pytest.mark.parametrize("archive", ["object_detector_v1.kestrova.enc", "body_pose_estimator_v1.kestrova.enc"])
def test_build_packs_object_and_pose_archives(models_path, archive):
    assert os.path.getsize(os.path.join(models_path, archive)) > 0


HEADER = 40  # the model member header before the body
LOAD_ERROR = "There was an error loading the model file into memory"
KVV5_DESCRIPTION = SHARED / "models" / "face_recognizer_kvv5_fusion3" / "lite_sface_edgefacexs_fusion_768.param"


def read_members(archive):
    with tarfile.open(archive) as tar:
        return [(m.name, tar.extractfile(m).read()) for m in tar.getmembers()]


def write_members(archive, members):
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


def group_turned_weight_count(members, _):
    """KVV5's first "7=256" (a depthwise group) turned "6=256" (its weight count): members are
    enciphered in counter mode, so flipping a ciphertext bit flips the same plaintext bit."""
    at = HEADER + KVV5_DESCRIPTION.read_bytes().index(b" 7=256") + 1
    params = bytearray(dict(members)["params.kv"])
    params[at] ^= ord("7") ^ ord("6")
    return [(name, bytes(params) if name == "params.kv" else data) for name, data in members]


# The object detector's int8 weights cut inside the first depthwise layer's scales: the first
# convolution takes 4 + 864 + 128 + 128 + 4 bytes (tag, int8 kernel, bias, weight scales,
# input scale), the depthwise one 4 + 288 + 128 + 128 before its input scale.
INT8_CUT = HEADER + 1128 + 548


def cut_member(data, size):
    """The member cut to `size` bytes, its enciphered span (the whole body) cut with it, so
    that it decrypts to the first bytes of the original body."""
    assert data[20:24] == bytes(4)  # the span starts at the body
    return data[:16] + (size - HEADER).to_bytes(4, "little") + data[20:size]


def int8_weights_cut_short(members, _):
    return [(name, cut_member(data, INT8_CUT) if name == "model.kv" else data) for name, data in members]


def object_detector_weights(members, models_path):
    int8_weights = dict(read_members(os.path.join(models_path, "object_detector_v1.kestrova.enc")))["model.kv"]
    return [(name, int8_weights if name == "model.kv" else data) for name, data in members]


LOAD_AND_REPORT = """
import sys, kvsdk
options = kvsdk.ConfigurationOptions()
options.models_path = sys.argv[1]
options.fr_model = kvsdk.KVV5
setattr(options.initialize_module, sys.argv[2], True)
try:
    kvsdk.SDK(options)
    print("loaded")
except RuntimeError as error:
    print(error)
"""


@pytest.mark.parametrize("archive,module,damage", [
    ("face_recognition_cpu_v5.kestrova.enc", "face_recognizer", group_turned_weight_count),
    ("object_detector_v1.kestrova.enc", "object_detector", int8_weights_cut_short),
    ("face_landmark_detector_v2.kestrova.enc", "landmark_detector", object_detector_weights),
    ("body_pose_estimator_v1.kestrova.enc", "bodypose_estimator", object_detector_weights),
])
def test_damaged_archive_fails_to_load_without_crashing(models_path, tmp_path, archive, module, damage):
    damaged = tmp_path / "models"
    shutil.copytree(models_path, damaged)
    write_members(damaged / archive, damage(read_members(damaged / archive), models_path))
    result = run_code(LOAD_AND_REPORT, damaged, module, check=False)
    assert (result.returncode, result.stdout.strip()) == (0, LOAD_ERROR), result.stderr


@pytest.mark.parametrize("kind", ["fifo", "directory"])
def test_model_archive_that_is_not_a_regular_file_is_missing_not_blocking(tmp_path, kind):
    """In a child with a timeout: a FIFO opened for reading would wait for a writer forever."""
    archive = tmp_path / "face_recognition_cpu_v5.kestrova.enc"
    if kind == "fifo":
        os.mkfifo(archive)
    else:
        archive.mkdir()
    result = run_code(LOAD_AND_REPORT, tmp_path, "face_recognizer", timeout=60, check=False)
    assert (result.returncode, result.stdout.strip().splitlines()[-1]) == (
        0, "Unable to open model file (face_recognition_cpu_v5.kestrova.enc). Be sure to run "
           "download_face_recognition_kvv5_cpu.sh and set the modelsPath correctly"), result.stderr
