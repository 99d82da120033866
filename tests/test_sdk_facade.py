import os

import pytest

import kvsdk
from child_process import run_code
from conftest import BUILD, FACES


def test_version_without_instance():
    assert kvsdk.SDK.get_version() == "0.32.13318"


def test_gpu_flags_refused_before_logging(capfd):
    options = kvsdk.ConfigurationOptions()
    options.enable_GPU.face_recognizer = True
    with pytest.raises(RuntimeError, match="SDK has not been built with GPU support. Please download the GPU "
                                           "enabled SDK, or disable the GPU flag"):
        kvsdk.SDK(options)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("model,hint,warning", [
    (kvsdk.LITE, None, "LITE face recognition model"),
    (kvsdk.LITE_V2, "download_face_recognition_lite_v2_cpu.sh", "LITE_V2 face recognition model"),
    (kvsdk.FULL, "download_face_recognition_kvv4_cpu.sh", "FULL (KVV4) face recognition model"),
    (kvsdk.KVV5, "download_face_recognition_kvv5_cpu.sh", None),
])
def test_startup_model_check(capfd, tmp_path, model, hint, warning):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = model
    options.models_path = str(tmp_path)
    kvsdk.SDK(options)
    out = capfd.readouterr().out
    if hint:
        assert f"[info] You will need to run {hint} before you can use the face recognition functions." in out
    else:
        assert "You will need to run" not in out
    if warning:
        assert f"[warning] You have initialized the SDK with the {warning} configuration option." in out
        assert "which is currently KVV5." in out
    else:
        assert "[warning]" not in out
    for line in out.splitlines():
        assert "[Kestrova_SDK_v0.32.13318]" in line


LOG_CODE = """
import kvsdk
from child_process import run_code
o = kvsdk.ConfigurationOptions(); o.fr_model = kvsdk.LITE
kvsdk.SDK(o)
"""


@pytest.mark.parametrize("level,shown", [("OFF", False), ("ERROR", False), ("WARN", True), ("debug", True)])
def test_log_level_from_environment(level, shown):
    out = run_code(LOG_CODE, env={"KV_LOG_LEVEL": level}).stdout
    assert ("[warning]" in out) == shown


# The mask is narrowed before the module loads, as taskset or a container's CPU set would.
# Prints the threads the networks started, then those a search of a large gallery started.
THREADS_CODE = """
import os, sys
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])
if sys.argv[2]:
    os.environ["OMP_NUM_THREADS"] = sys.argv[2]
else:
    os.environ.pop("OMP_NUM_THREADS", None)
import kvsdk
from gallery_support import faceprint, unit_vectors
def threads():
    return len(os.listdir("/proc/self/task"))
started = threads()
o = kvsdk.ConfigurationOptions(); o.fr_model = kvsdk.FULL; o.models_path = sys.argv[3]; o.dbms = kvsdk.NONE
sdk = kvsdk.SDK(o)
assert sdk.set_image(sys.argv[4]) == kvsdk.NO_ERROR
code, probe, found = sdk.get_largest_face_feature_vector()
assert code == kvsdk.NO_ERROR and found
print(threads() - started)
started = threads()
assert sdk.create_load_collection("threads") == kvsdk.NO_ERROR
for i, vector in enumerate(unit_vectors(8000, 512)):
    assert sdk.enroll_faceprint(faceprint(vector, "kvv4"), str(i))[0] == kvsdk.NO_ERROR
assert sdk.identify_top_candidate(probe)[0] == kvsdk.NO_ERROR
print(threads() - started)
"""


# The thread that runs every network of the process comes on top.
@pytest.mark.parametrize("cpus,omp_num_threads,most_network_threads,most_search_threads", [
    (1, "", 1, 0),
    (1, "8", 1, 0),
    # An OpenMP team and OpenCV's pool, each at most one thread per further CPU.
    (2, "", 3, 1),
    (2, "8", 3, 1),
    (2, "1", 1, 0),
])
def test_threads_follow_the_cpus_the_process_may_use(cpus, omp_num_threads, most_network_threads,
                                                      most_search_threads):
    # Detection, FULL recognition (thread cap 8) and a search of a gallery large enough for
    # the search team, in a process allowed fewer CPUs than the machine has: no thread per
    # online CPU.
    if len(os.sched_getaffinity(0)) < cpus:
        pytest.skip(f"needs {cpus} CPUs")
    photo = FACES / "varied" / "closeup_Tom_Cruise.jpg"
    out = run_code(THREADS_CODE, cpus, omp_num_threads, BUILD / "models", photo, env={"KV_LOG_LEVEL": "OFF"}).stdout
    network_threads, search_threads = map(int, out.split()[-2:])
    assert network_threads <= most_network_threads
    assert search_threads <= most_search_threads


def test_sdk_class_has_no_attributes_or_copy(sdk):
    with pytest.raises(AttributeError):
        sdk.anything = 1
    assert kvsdk.SDK.__doc__ is None
