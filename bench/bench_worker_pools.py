#!/usr/bin/env python3
"""The main road as services run it: a pool of worker processes that fills the CPUs it may
use, half as many workers as CPUs, and Python threads each with their own SDK; the default
thread teams against fixed OMP_NUM_THREADS settings.

Per photo: set_image from a file, the largest face, its template (KVV5 unless --model says
otherwise). Each case runs round after round, the settings taking turns within each round.
A run starts its workers together: each builds its SDK and makes its first template, waits
for the others, then makes its photos; throughput counts the photos after the first over the
time from the common start to the last worker's end.

    PYTHONPATH=build/release python3 bench/bench_worker_pools.py [--cases cpuset all quota half threads3 threads6]
        [--rounds 3] [--photos 60] [--model KVV5] [--also NAME=BUILD_DIR ...]

cpuset: as many workers as CPUs in a set of 6 (taskset, as a container on a CPU set);
all: a worker per CPU; quota: 4 workers in a CPU quota of 4 CPUs (a cgroup v1 or v2 group
the bench makes; root); half: half as many workers as CPUs; threadsN: one process, N Python
threads with an SDK each (photos / 2 each).
"""
import argparse
import contextlib
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

from bench_support import BUILD, SHARED, machine_load

PHOTOS = sorted(str(p) for p in (SHARED / "faces" / "identities").glob("*/*") if p.suffix.lower() in (".jpg", ".png"))
FIXED = (1, 2)
QUOTA_CPUS = 4
CPUSET_CPUS = 6
RUN_TIMEOUT_S = 900

# A worker: builds its SDK and makes one template, says "ready", waits for "go", then makes
# its photos with each photo's time. With threads 0 it works on its main thread, as the
# processes of a pool do; otherwise on that many threads with an SDK each.
WORKER = r"""
import json, os, sys, threading, time
import kvsdk
model, photos, threads = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])

def new_sdk():
    options = kvsdk.ConfigurationOptions()
    options.models_path = os.path.join(os.path.dirname(kvsdk.__file__), "models")
    options.fr_model = getattr(kvsdk.FACIALRECOGNITIONMODEL, model)
    return kvsdk.SDK(options)

def template(sdk, photo):
    assert sdk.set_image(photo) == kvsdk.NO_ERROR, photo
    code, _, found = sdk.get_largest_face_feature_vector()
    assert code == kvsdk.NO_ERROR and found, photo

def work(index, wait_for_go):
    sdk = new_sdk()
    start = time.perf_counter()
    template(sdk, photos[index % len(photos)])
    first = (time.perf_counter() - start) * 1000.0
    wait_for_go()
    times = []
    for n in range(1, len(photos)):
        t = time.perf_counter()
        template(sdk, photos[(index + n) % len(photos)])
        times.append((time.perf_counter() - t) * 1000.0)
    return [first, times, time.perf_counter()]

def announce_and_wait():
    print("ready", flush=True)
    sys.stdin.readline()

if threads == 0:
    first, times, _ = work(0, announce_and_wait)
    print(json.dumps([[first, times, 0.0]]), flush=True)
    sys.exit(0)
results = [None] * threads
ready = threading.Barrier(threads + 1)
go = threading.Event()

def run(index):
    def wait_for_go():
        ready.wait()
        go.wait()
    results[index] = work(index, wait_for_go)

workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
for w in workers:
    w.start()
ready.wait()
announce_and_wait()
go.set()
began = time.perf_counter()
for w in workers:
    w.join()
print(json.dumps([[first, times, end - began] for first, times, end in results]), flush=True)
"""


def environment(build, omp_num_threads):
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    env["PYTHONPATH"] = str(build)
    env["KV_LOG_LEVEL"] = "OFF"
    if omp_num_threads is not None:
        env["OMP_NUM_THREADS"] = str(omp_num_threads)
    return env


class CpuQuotaGroup:
    """A control group whose processes may use `cpus` CPUs' worth of time (root); entered, it
    gives the command prefix that puts a worker into it."""

    def __init__(self, cpus):
        self.cpus = cpus
        self.paths = []

    def __enter__(self):
        unified = Path("/sys/fs/cgroup")
        v1 = unified / "cpu"
        name = f"kvsdk_bench_{os.getpid()}"
        if (v1 / "cpu.cfs_quota_us").exists():
            self.paths.append(v1 / name)
            self.paths[0].mkdir()
            (self.paths[0] / "cpu.cfs_period_us").write_text("100000")
            (self.paths[0] / "cpu.cfs_quota_us").write_text(str(self.cpus * 100000))
            accounting = unified / "cpuacct"
            if (accounting / "cpuacct.usage").exists() and not (v1 / "cpuacct.usage").exists():
                # As container runtimes do where the accounting controller is mounted apart.
                self.paths.append(accounting / name)
                self.paths[1].mkdir()
        else:
            self.paths.append(unified / name)
            self.paths[0].mkdir()
            (self.paths[0] / "cpu.max").write_text(f"{self.cpus * 100000} 100000")
        # The worker joins the groups before it execs Python, so its threads are all inside.
        joins = " && ".join(f'echo $$ > "{path}/cgroup.procs"' for path in self.paths)
        return ["sh", "-c", joins + ' && exec "$@"', "sh"]

    def __exit__(self, *exc):
        for path in reversed(self.paths):
            path.rmdir()


def run_workers(build, omp, model, photos, processes, threads, prefix):
    """Starts the workers together; returns (photos per second, first templates' ms, later photos' ms)."""
    env = environment(build, omp)
    started = [subprocess.Popen(prefix + [sys.executable, "-c", WORKER, model, json.dumps(photos), str(threads)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
               for _ in range(processes)]
    for process in started:
        assert process.stdout.readline().strip() == "ready"
    began = time.perf_counter()
    for process in started:
        process.stdin.write("go\n")
        process.stdin.flush()
    results = [json.loads(process.communicate(timeout=RUN_TIMEOUT_S)[0]) for process in started]
    wall = time.perf_counter() - began
    per_worker = [worker for result in results for worker in result]
    done = sum(len(times) for _, times, _ in per_worker)
    firsts = [first for first, _, _ in per_worker]
    later = [t for _, times, _ in per_worker for t in times]
    return done / wall, firsts, later


def cases(cpus):
    """(processes, threads per process (0: the main thread), the context that gives the
    workers' command prefix) of every case but threadsN."""
    cpuset = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:CPUSET_CPUS])
    return {
        "cpuset": (min(CPUSET_CPUS, cpus), 0, lambda: contextlib.nullcontext(["taskset", "-c", cpuset])),
        "all": (cpus, 0, lambda: contextlib.nullcontext([])),
        "quota": (QUOTA_CPUS, 0, lambda: CpuQuotaGroup(QUOTA_CPUS)),
        "half": (max(cpus // 2, 1), 0, lambda: contextlib.nullcontext([])),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", nargs="+", default=["cpuset", "all", "quota", "half", "threads3", "threads6"])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--photos", type=int, default=60, help="photos per worker process (threads: half each)")
    parser.add_argument("--model", default="KVV5")
    parser.add_argument("--also", nargs="*", default=[], metavar="NAME=BUILD_DIR",
                        help="other builds whose default is measured beside")
    args = parser.parse_args()
    cpus = len(os.sched_getaffinity(0))
    settings = [("default", BUILD, None)] + [(f"OMP {n}", BUILD, n) for n in FIXED]
    settings += [(name, build, None) for name, _, build in (a.partition("=") for a in args.also)]
    print(f"{cpus} usable CPUs; {args.model}; photos per second after each worker's first template, "
          f"slowest later photo and slowest first template in ms; load = one-minute load per CPU after the case")
    table = []
    for case in args.cases:
        processes, threads, prefix_context = (1, int(case[len("threads"):]), lambda: contextlib.nullcontext([])) \
            if case.startswith("threads") else cases(cpus)[case]
        count = args.photos if threads == 0 else max(args.photos // 2, 2)
        photos = [PHOTOS[i % len(PHOTOS)] for i in range(0, count * 7, 7)]
        figures = {name: {"rate": [], "first": [], "later": []} for name, _, _ in settings}
        with prefix_context() as prefix:
            for turn in range(args.rounds):
                for name, build, omp in settings[turn % len(settings):] + settings[:turn % len(settings)]:
                    rate, firsts, later = run_workers(build, omp, args.model, photos, processes, threads, prefix)
                    figures[name]["rate"].append(rate)
                    figures[name]["first"] += firsts
                    figures[name]["later"] += later
                    print(f"  {case} round {turn + 1}, {name}: {rate:.1f} photos/s, slowest later photo "
                          f"{max(later):.0f} ms, slowest first {max(firsts):.0f} ms", flush=True)
        load = machine_load()
        rates = {name: statistics.median(f["rate"]) for name, f in figures.items()}
        best_fixed = max(rates[f"OMP {n}"] for n in FIXED)
        best_name = max((f"OMP {n}" for n in FIXED), key=lambda n: rates[n])
        row = (case, rates, best_fixed / rates["default"], best_name,
               {name: max(f["later"]) for name, f in figures.items()},
               {name: max(f["first"]) for name, f in figures.items()}, load)
        table.append(row)
        print(f"{case}: " + ", ".join(f"{n} {r:.1f}/s" for n, r in rates.items())
              + f"; best fixed ÷ default {row[2]:.2f}; load {load:.2f}", flush=True)
    names = [name for name, _, _ in settings]
    print("| case | " + " | ".join(f"{n} photos/s" for n in names)
          + " | best fixed ÷ default | slowest later photo ms (" + ", ".join(names)
          + ") | slowest first template ms (" + ", ".join(names) + ") | load per CPU |")
    print("|---|" + "---|" * len(names) + "---|---|---|---|")
    for case, rates, ratio, best_name, slowest, firsts, load in table:
        print(f"| {case} | " + " | ".join(f"{rates[n]:.1f}" for n in names) + f" | {ratio:.2f} ({best_name}) | "
              + ", ".join(f"{slowest[n]:.0f}" for n in names) + " | "
              + ", ".join(f"{firsts[n]:.0f}" for n in names) + f" | {load:.2f} |")


if __name__ == "__main__":
    main()
