"""Shared pieces of the benchmark scripts: paths and the warmed-up median timer."""
import os
import statistics
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHARED = Path(os.environ.get("KVSDK_SHARED_DIR", ROOT.parent / "shared"))
BUILD = Path(os.environ.get("KVSDK_BUILD_DIR", ROOT / "build" / "release"))
WARM_UP = 3


def median_ms(call, runs):
    """Median wall time of `call` in milliseconds over `runs` runs, after a warm-up."""
    for _ in range(WARM_UP):
        call()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def median_call_ms(calls):
    """Median and longest wall time in milliseconds of the calls, each run and timed once."""
    times = []
    for call in calls:
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times), max(times)


# A row measured while the machine's one-minute load per usable CPU was above this is
# measured again (up to ROW_ATTEMPTS times in all), and its load is printed beside it.
HIGH_LOAD = 0.5
ROW_ATTEMPTS = 3


def machine_load():
    """The one-minute load average divided by the CPUs this process may run on."""
    return os.getloadavg()[0] / len(os.sched_getaffinity(0))


def measured_row(measure):
    """Runs `measure()` and returns (its result, the load at its start); repeats it while
    that load was high, keeping the attempt that started under the lowest load."""
    best = None
    for _ in range(ROW_ATTEMPTS):
        load = machine_load()
        result = measure()
        if best is None or load < best[1]:
            best = (result, load)
        if load <= HIGH_LOAD:
            break
    return best
