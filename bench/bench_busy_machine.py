#!/usr/bin/env python3
"""The main road on a machine other processes keep busy: the default thread teams against
fixed OMP_NUM_THREADS settings.

Per photo: set_image from a file, the largest face, its template, for each recognition
model. The machine carries 0, 1, 2 and 3 busy processes per usable CPU, which the bench
starts itself and which end on their own after --load-seconds. At each load, every setting
takes its turn, round after round, in one long-lived process per model and setting (built
once, warmed up), so the settings share the machine's state. Then a cold start: a new
process from its start to the first template, for the default and for one thread.

    PYTHONPATH=build/release python3 bench/bench_busy_machine.py [--models LITE KVV5]
        [--loads 0 2] [--rounds 10] [--seconds 0.5] [--also NAME=BUILD_DIR ...]

--also adds the default of another build (an older commit's build/release, say) as a column
headed NAME, measured in the same rounds.
"""
import argparse
import json
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import BUILD, SHARED, machine_load

MODELS = ("LITE", "LITE_V2", "FULL", "KVV5")
FIXED = (1, 2, 4)
PHOTOS = sorted(str(p) for p in (SHARED / "faces" / "identities").glob("*/*") if p.suffix.lower() in (".jpg", ".png"))
COLD_RUNS = 7
FRESH_PHOTOS = 9
COLD_TIMEOUT_S = 600  # a fresh process that takes longer is reported as this
LOADAVG_TEXTS = {"empty": "", "understating": "0.50 0.40 0.30 1/200 4242\n"}

WORKER = r"""
import json, os, sys, time
start = time.perf_counter()
import kvsdk
options = kvsdk.ConfigurationOptions()
options.models_path = os.path.join(os.path.dirname(kvsdk.__file__), "models")
options.fr_model = getattr(kvsdk.FACIALRECOGNITIONMODEL, sys.argv[1])
sdk = kvsdk.SDK(options)
photos = json.loads(sys.argv[2])

def template(photo):
    assert sdk.set_image(photo) == kvsdk.NO_ERROR, photo
    code, _, found = sdk.get_largest_face_feature_vector()
    assert code == kvsdk.NO_ERROR and found, photo

template(photos[0])
if sys.argv[3] == "fresh":
    cold = (time.perf_counter() - start) * 1000.0
    times = []
    for photo in photos[1:]:
        t = time.perf_counter()
        template(photo)
        times.append((time.perf_counter() - t) * 1000.0)
    print(json.dumps([cold, times]), flush=True)
    sys.exit(0)
for photo in photos[:3]:
    template(photo)
print("ready", flush=True)
next_photo = 0
for line in sys.stdin:
    budget = float(line)
    times = []
    began = time.perf_counter()
    while not times or (len(times) < len(photos) and time.perf_counter() - began < budget):
        t = time.perf_counter()
        template(photos[next_photo % len(photos)])
        times.append((time.perf_counter() - t) * 1000.0)
        next_photo += 1
    print(json.dumps(times), flush=True)
"""


def spin(deadline):
    while time.monotonic() < deadline:
        pass


class BusyProcesses:
    """`count` processes that each keep a CPU busy until they are stopped or `seconds` pass."""

    def __init__(self, count, seconds):
        deadline = time.monotonic() + seconds
        self.loops = [multiprocessing.Process(target=spin, args=(deadline,), daemon=True) for _ in range(count)]

    def __enter__(self):
        for loop in self.loops:
            loop.start()
        time.sleep(0.5 if self.loops else 0.0)  # let the scheduler spread them
        return self

    def __exit__(self, *exc):
        for loop in self.loops:
            loop.terminate()
            loop.join()


def command(mode, model, photos, loadavg):
    """The worker's command line; with `loadavg`, it sees that file as /proc/loadavg."""
    worker = [sys.executable, "-c", WORKER, model, json.dumps(photos), mode]
    if loadavg is None:
        return worker
    return ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /proc/loadavg && exec "$@"', loadavg] + worker


def environment(build, omp_num_threads):
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    env["PYTHONPATH"] = str(build)
    env["KV_LOG_LEVEL"] = "OFF"  # the SDK logs to standard output, which carries the figures
    if omp_num_threads is not None:
        env["OMP_NUM_THREADS"] = str(omp_num_threads)
    return env


class Worker:
    """One process holding an SDK of one model under one setting."""

    def __init__(self, build, model, omp_num_threads, photos, loadavg):
        self.process = subprocess.Popen(command("warm", model, photos, loadavg), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True,
                                        env=environment(build, omp_num_threads))
        assert self.process.stdout.readline().strip() == "ready"

    def photos_ms(self, seconds):
        self.process.stdin.write(f"{seconds}\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def fresh_process_ms(build, model, omp_num_threads, photos, loadavg):
    """(start to the first template, median of the next photos' times) of a new process."""
    try:
        out = subprocess.run(command("fresh", model, photos, loadavg), capture_output=True, text=True, check=True,
                             env=environment(build, omp_num_threads), timeout=COLD_TIMEOUT_S).stdout
    except subprocess.TimeoutExpired:
        return COLD_TIMEOUT_S * 1000.0, COLD_TIMEOUT_S * 1000.0
    cold, times = json.loads(out)
    return cold, statistics.median(times)


def loadavg_file(choice, folder):
    """The file to bind over /proc/loadavg for --loadavg `choice`, or None."""
    if choice is None or choice not in LOADAVG_TEXTS:
        return choice
    path = os.path.join(folder, f"loadavg_{choice}")
    with open(path, "w") as file:
        file.write(LOADAVG_TEXTS[choice])
    return path


def settings(args):
    """(column heading, build, OMP_NUM_THREADS) of every setting measured."""
    columns = [("default", BUILD, None)] + [(f"OMP {n}", BUILD, n) for n in FIXED]
    for also in args.also:
        name, _, build = also.partition("=")
        columns.append((name, build, None))
    return columns


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", nargs="*", default=list(MODELS), choices=MODELS,
                        help="models measured in long-lived processes (none: only fresh processes)")
    parser.add_argument("--loads", nargs="+", type=int, default=[0, 1, 2, 3],
                        help="busy processes per usable CPU")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=0.5, help="photos per turn: as many as fit, at least one")
    parser.add_argument("--photos", type=int, default=12)
    parser.add_argument("--load-seconds", type=float, default=900.0, help="longest life of the busy processes")
    parser.add_argument("--also", nargs="*", default=[], metavar="NAME=BUILD_DIR",
                        help="other builds whose default is measured beside")
    parser.add_argument("--cold-models", nargs="*", default=["KVV5"], choices=MODELS,
                        help="models whose fresh processes are measured at each load (none: no fresh processes)")
    parser.add_argument("--fresh-runs", type=int, default=COLD_RUNS, help="fresh processes per setting and load")
    parser.add_argument("--loadavg", help='what the measured processes see as /proc/loadavg: "empty", '
                        '"understating" or a file (needs root)')
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        run(args, loadavg_file(args.loadavg, folder))


def run(args, loadavg):
    cpus = len(os.sched_getaffinity(0))
    photos = PHOTOS[:: max(1, len(PHOTOS) // args.photos)][: args.photos]
    columns = settings(args)
    print(f"{cpus} usable CPUs; {len(photos)} photos; median ms per photo (set_image from a file, largest face, "
          f"template); load = one-minute load average per CPU at the end of the row"
          + (f"; the SDK sees /proc/loadavg as {args.loadavg}" if loadavg else ""))
    workers = {(model, heading): Worker(build, model, omp, photos, loadavg)
               for model in args.models for heading, build, omp in columns}
    rows = []
    try:
        for level in args.loads:
            with BusyProcesses(level * cpus, args.load_seconds):
                times = {key: [] for key in workers}
                order = list(workers)
                for turn in range(args.rounds if order else 0):
                    # Each round starts with another setting: the one that follows a team's
                    # last call shares the machine with that team's spinning threads.
                    for key in order[turn % len(order):] + order[:turn % len(order)]:
                        times[key] += workers[key].photos_ms(args.seconds)
                load = machine_load()
                for model in args.models:
                    medians = {h: statistics.median(times[model, h]) for h, _, _ in columns}
                    best = min(medians[f"OMP {n}"] for n in FIXED)
                    rows.append((level, model, medians, medians["default"] / best, load))
                    print(f"  {level} busy/CPU, {model}: " + ", ".join(f"{h} {m:.1f}" for h, m in medians.items())
                          + f"; default / best fixed {medians['default'] / best:.2f}; load {load:.2f}", flush=True)
                for model in args.cold_models:
                    # The settings take turns, run after run.
                    fresh_columns = [(h, build, omp) for h, build, omp in columns if omp in (None, 1)]
                    runs = [[fresh_process_ms(build, model, omp, photos[:FRESH_PHOTOS], loadavg)
                             for _, build, omp in fresh_columns] for _ in range(args.fresh_runs)]
                    for index, what in enumerate(("cold start to the first template", "photos 2 to 9, median")):
                        ms = {h: statistics.median(run[index] for run in column)
                              for (h, _, _), column in zip(fresh_columns, zip(*runs))}
                        print(f"  {level} busy/CPU, {model}, fresh processes, {what} (ms): "
                              + ", ".join(f"{h} {m:.0f}" for h, m in ms.items())
                              + f"; default / OMP 1 {ms['default'] / ms['OMP 1']:.2f}; load {machine_load():.2f}",
                              flush=True)
    finally:
        for worker in workers.values():
            worker.close()
    headings = [h for h, _, _ in columns]
    print("| busy per CPU | model | " + " | ".join(headings) + " | default ÷ best fixed | load per CPU |")
    print("|---|---|" + "---|" * len(headings) + "---|---|")
    for level, model, medians, ratio, load in rows:
        print(f"| {level} | {model} | " + " | ".join(f"{medians[h]:.1f}" for h in headings)
              + f" | {ratio:.2f} | {load:.2f} |")


if __name__ == "__main__":
    main()
