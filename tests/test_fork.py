"""A process forked after a search that woke the search threads.

fork copies only the calling thread: the child has none of the parent's search helpers,
must still search, and must exit without touching them.
"""
import os
import sys

import kvsdk
from child_process import run_function
from gallery_support import faceprint, make_sdk, unit_vectors

RECORDS = 3000  # 512 values each: enough work to wake the helpers
PROBE = 1234


def search(sdk, vectors):
    code, found, candidate = sdk.identify_top_candidate(faceprint(vectors[PROBE], "kvv5"), 0.9)
    return code == kvsdk.NO_ERROR and found and candidate.identity == f"p{PROBE}"


def scenario_fork_after_search():
    os.environ["OMP_NUM_THREADS"] = "4"  # the gallery reads it when it is built
    sdk = make_sdk(dbms=kvsdk.NONE)
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    vectors = unit_vectors(RECORDS, 512, seed=9)
    for i, vector in enumerate(vectors):
        assert sdk.enroll_faceprint(faceprint(vector, "kvv5"), f"p{i}")[0] == kvsdk.NO_ERROR
    assert search(sdk, vectors)
    child = os.fork()
    if child == 0:
        ok = search(sdk, vectors) and search(sdk, vectors)
        sys.stdout.flush()
        sys.exit(0 if ok else 3)  # a normal exit: the gallery and its search team are destroyed
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0, os.waitstatus_to_exitcode(status)
    assert search(sdk, vectors)


def test_forked_child_searches_and_exits_cleanly():
    run_function("test_fork", "scenario_fork_after_search")
