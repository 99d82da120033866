#!/usr/bin/env python3
"""The main road as services run it: a pool of worker processes that fills the CPUs it may
use, half as many workers as CPUs, Python threads each with their own SDK, and a pool of warm
workers that gets its work in bursts; the default thread teams against fixed OMP_NUM_THREADS
settings.

Per photo: set_image from a file, the largest face, its template (KVV5 unless --model says
otherwise). Each case runs round after round, the settings taking turns within each round.
A run starts its callers together: each builds its SDK and makes its first template, waits
for the others, then makes its photos; throughput counts the photos after the first over the
time from the common start to the last caller's end (in bursts: over the bursts' times only).

    PYTHONPATH=build/release python3 bench/bench_worker_pools.py
        [--cases cpuset all quota half threads3 threads6 mainthreads3 warmup3 burst]
        [--rounds 3] [--photos 60] [--model KVV5] [--also NAME=BUILD_DIR ...]

cpuset: as many workers as CPUs in a set of 6 (taskset, as a container on a CPU set);
all: a worker per CPU; quota: 4 workers in a CPU quota of 4 CPUs (a cgroup v1 or v2 group
the bench makes; root); half: half as many workers as CPUs;
threadsN: one process, N Python threads with an SDK each (photos / 2 each);
mainthreadsN: one process, its main thread and N other threads with an SDK each (photos / 3 each);
warmupN: one process whose main thread makes one warm-up template with its own SDK, as a
server does at import, then only waits for N threads with an SDK each (photos / 3 each);
burst: the workers of cpuset, warm, take 3 bursts of photos / 3 photos each, idle 2 s before
each (run it with --model LITE and --model KVV5).

The runs of the default teams (and of --also builds) log at trace level; the table gives the
worst try of a network's larger team against the call before it (per unit of work) and the
number of team size changes.
With KVSDK_BUILD_DIR=DIR the bench measures the build in DIR instead of build/release.
"""
import argparse
import contextlib
import functools
import json
import os
import queue
import re
import statistics
import subprocess
import sys
import threading
import time
from collections import namedtuple
from pathlib import Path

from bench_support import BUILD, SHARED, machine_load

PHOTOS = sorted(str(p) for p in (SHARED / "faces" / "identities").glob("*/*") if p.suffix.lower() in (".jpg", ".png"))
FIXED = (1, 2)
QUOTA_CPUS = 4
CPUSET_CPUS = 6
BURSTS = 3
BURST_IDLE_S = 2.0  # long enough for a team to see the pool's CPUs idle before the work comes
RUN_TIMEOUT_S = 900
SLOWEST_BOUND = 2.0  # a later photo may take up to this many times the slowest with OMP 1
MARKER = "@@"  # starts the worker's own lines; the SDK logs to the same stream

TRY_LINE = re.compile(r"Thread team of (.+?): a try of (\d+) threads cost ([0-9.]+) times .*?\(([0-9.]+) ms\)")
# OpenCV's colour conversions, a millisecond or less, run their tries whole: the table gives
# the networks' tries.
UNCUT_TEAM = "OpenCV"
SIZE_CHANGE_LINE = re.compile(r"Thread team of .+?: \d+ -> \d+ threads")

# A worker process: its callers (`threads` Python threads, and its main thread where `main` is
# "work") each build an SDK and make one template, then make their photos burst by burst. All
# callers wait for each burst at one barrier, whose last arrival says "ready" and waits for
# "go"; the callers' times come last, as "result". Where `main` is "warm" the main thread
# first makes one template with an SDK of its own, as a server that warms up at import.
WORKER = r"""
import json, os, sys, threading, time
import kvsdk
model, photos, bursts = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
threads, main = int(sys.argv[4]), sys.argv[5]

def new_sdk():
    options = kvsdk.ConfigurationOptions()
    options.models_path = os.path.join(os.path.dirname(kvsdk.__file__), "models")
    options.fr_model = getattr(kvsdk.FACIALRECOGNITIONMODEL, model)
    return kvsdk.SDK(options)

def template(sdk, photo):
    assert sdk.set_image(photo) == kvsdk.NO_ERROR, photo
    code, _, found = sdk.get_largest_face_feature_vector()
    assert code == kvsdk.NO_ERROR and found, photo

def say(text):
    print("@@" + text, flush=True)

def announce_and_wait():
    say("ready")
    sys.stdin.readline()

gate = threading.Barrier(threads + (main == "work"), action=announce_and_wait)

def work(index):
    sdk = new_sdk()
    mine = [photos[(index + n) % len(photos)] for n in range(1 + sum(bursts))]
    start = time.perf_counter()
    template(sdk, mine[0])
    first = (time.perf_counter() - start) * 1000.0
    times, done = [], 1
    for size in bursts:
        gate.wait()
        for photo in mine[done:done + size]:
            t = time.perf_counter()
            template(sdk, photo)
            times.append((time.perf_counter() - t) * 1000.0)
        done += size
    return [first, times]

if main == "warm":
    warm = new_sdk()
    template(warm, photos[0])
results = [None] * gate.parties

def run(index):
    results[index] = work(index)

others = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
for other in others:
    other.start()
if main == "work":
    run(threads)
for other in others:
    other.join()
say("result " + json.dumps(results))
"""

# processes; Python threads per process; the main thread's part ("work", "warm" or "idle");
# photos per caller in each burst; idle seconds before each burst; the context that gives the
# workers' command prefix.
Case = namedtuple("Case", "processes threads main bursts idle_s prefix")

# What the main thread does and the share of --photos each caller makes, by threaded kind.
THREADED = {"threads": ("idle", 2), "mainthreads": ("work", 3), "warmup": ("warm", 3)}


def environment(build, omp_num_threads, trace):
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    env["PYTHONPATH"] = str(build)
    env["KV_LOG_LEVEL"] = "TRACE" if trace else "OFF"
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


class Worker:
    """A worker process and a thread that reads its output as it comes: the marked lines are
    what the worker says, the others the SDK's log."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.said = queue.Queue()
        self.log = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            # A log line written at the same moment may stand before the marker.
            log, marker, said = line.rstrip("\n").partition(MARKER)
            self.log.append(log)
            if marker:
                self.said.put(said)
        self.said.put(None)

    def expect(self, word):
        said = self.said.get(timeout=RUN_TIMEOUT_S)
        assert said is not None and said.startswith(word), f"worker said {said!r} where {word!r} was due"
        return said[len(word):]

    def go(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()


def hear(workers, word):
    """What each worker says after `word`, and the time when the last of them has said it."""
    said = [worker.expect(word) for worker in workers]
    return said, time.perf_counter()


def team_log(lines):
    """The networks' tries of larger teams in the SDK's log lines, as (network, threads, cost ÷
    the call before, ms), and the number of team size changes."""
    tries = [(m.group(1), int(m.group(2)), float(m.group(3)), float(m.group(4)))
             for m in map(TRY_LINE.search, lines) if m and m.group(1) != UNCUT_TEAM]
    return tries, sum(1 for line in lines if SIZE_CHANGE_LINE.search(line))


def run_workers(build, omp, trace, model, photos, case, prefix):
    """Starts the workers, then gives them their bursts all at once; returns (photos per second
    over the bursts, first templates' ms, later photos' ms, the SDK's log lines)."""
    command = prefix + [sys.executable, "-c", WORKER, model, json.dumps(photos), json.dumps(case.bursts),
                        str(case.threads), case.main]
    workers = [Worker(command, environment(build, omp, trace)) for _ in range(case.processes)]
    try:
        busy, began = 0.0, None
        for _ in case.bursts:
            # "ready" also ends the burst before.
            _, heard = hear(workers, "ready")
            busy += heard - began if began is not None else 0.0
            time.sleep(case.idle_s)
            began = time.perf_counter()
            for worker in workers:
                worker.go()
        said, heard = hear(workers, "result")
        busy += heard - began
        for worker in workers:
            worker.process.wait(timeout=RUN_TIMEOUT_S)
            worker.reader.join()
    finally:
        for worker in workers:
            if worker.process.poll() is None:
                worker.process.kill()
    per_caller = [caller for text in said for caller in json.loads(text)]
    later = [t for _, times in per_caller for t in times]
    log = [line for worker in workers for line in worker.log]
    return len(later) / busy, [first for first, _ in per_caller], later, log


def case_for(name, cpus, photos):
    """The Case that a name on the command line stands for."""
    cpuset = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:CPUSET_CPUS])
    on_cpuset = functools.partial(contextlib.nullcontext, ["taskset", "-c", cpuset])
    anywhere = functools.partial(contextlib.nullcontext, [])
    pool = [photos - 1]
    fixed = {
        "cpuset": Case(min(CPUSET_CPUS, cpus), 0, "work", pool, 0.0, on_cpuset),
        "all": Case(cpus, 0, "work", pool, 0.0, anywhere),
        "quota": Case(QUOTA_CPUS, 0, "work", pool, 0.0, functools.partial(CpuQuotaGroup, QUOTA_CPUS)),
        "half": Case(max(cpus // 2, 1), 0, "work", pool, 0.0, anywhere),
        "burst": Case(min(CPUSET_CPUS, cpus), 0, "work", [max(photos // BURSTS, 1)] * BURSTS, BURST_IDLE_S,
                      on_cpuset),
    }
    if name in fixed:
        return fixed[name]
    threaded = re.fullmatch(r"(\D+)(\d+)", name)
    if not threaded or threaded.group(1) not in THREADED:
        raise SystemExit(f"unknown case {name!r}")
    main, share = THREADED[threaded.group(1)]
    return Case(1, int(threaded.group(2)), main, [max(photos // share, 2) - 1], 0.0, anywhere)


def worst_try(tries):
    """The costliest try against the call before it, for the table."""
    if not tries:
        return "–"
    network, threads, ratio, ms = max(tries, key=lambda t: t[2])
    return f"{ratio:.2f} ({network}, {threads} thr, {ms:.1f} ms; {len(tries)} tries)"


def measure_case(name, case, settings, args):
    """Every setting's figures over the rounds: rates, first templates' and later photos' ms,
    tries and team size changes."""
    count = 1 + sum(case.bursts)
    photos = [PHOTOS[i % len(PHOTOS)] for i in range(0, count * 7, 7)]
    figures = {setting: {"rate": [], "first": [], "later": [], "tries": [], "changes": 0} for setting, _, _ in settings}
    with case.prefix() as prefix:
        for turn in range(args.rounds):
            for setting, build, omp in settings[turn % len(settings):] + settings[:turn % len(settings)]:
                load = machine_load()
                rate, firsts, later, log = run_workers(build, omp, omp is None, args.model, photos, case, prefix)
                tries, changes = team_log(log)
                f = figures[setting]
                f["rate"].append(rate)
                f["first"] += firsts
                f["later"] += later
                f["tries"] += tries
                f["changes"] += changes
                print(f"  {name} round {turn + 1}, {setting}: {rate:.1f} photos/s, slowest later photo "
                      f"{max(later):.0f} ms, slowest first {max(firsts):.0f} ms, worst try {worst_try(tries)}, "
                      f"{changes} team size changes; load before {load:.2f}", flush=True)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", nargs="+", default=["cpuset", "all", "quota", "half", "threads3", "threads6",
                                                       "mainthreads3", "warmup3", "burst"])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--photos", type=int, default=60,
                        help="photos per worker process (threadsN: half each; mainthreadsN, warmupN: a third each)")
    parser.add_argument("--model", default="KVV5")
    parser.add_argument("--also", nargs="*", default=[], metavar="NAME=BUILD_DIR",
                        help="other builds whose default is measured beside")
    args = parser.parse_args()
    cpus = len(os.sched_getaffinity(0))
    settings = [("default", BUILD, None)] + [(f"OMP {n}", BUILD, n) for n in FIXED]
    settings += [(name, build, None) for name, _, build in (a.partition("=") for a in args.also)]
    names = [name for name, _, _ in settings]
    traced = [name for name, _, omp in settings if omp is None]
    print(f"{cpus} usable CPUs; {args.model}; photos per second after each caller's first template, "
          f"slowest later photo and slowest first template in ms; load = one-minute load per CPU after the case")
    table = []
    for case in args.cases:
        figures = measure_case(case, case_for(case, cpus, args.photos), settings, args)
        load = machine_load()
        rates = {name: statistics.median(f["rate"]) for name, f in figures.items()}
        best_name = max((f"OMP {n}" for n in FIXED), key=lambda n: rates[n])
        slowest = {name: max(f["later"]) for name, f in figures.items()}
        table.append((case, rates, rates[best_name] / rates["default"], best_name, slowest,
                      slowest["default"] / slowest["OMP 1"], {name: max(f["first"]) for name, f in figures.items()},
                      figures, load))
        print(f"{case}: " + ", ".join(f"{n} {r:.1f}/s" for n, r in rates.items())
              + f"; best fixed ÷ default {table[-1][2]:.2f}; load {load:.2f}", flush=True)
    print("| case | " + " | ".join(f"{n} photos/s" for n in names)
          + " | best fixed ÷ default | slowest later photo ms (" + ", ".join(names)
          + f") | slowest later ÷ slowest with OMP 1 (bound {SLOWEST_BOUND:g}) | slowest first template ms ("
          + ", ".join(names) + ") | worst try ÷ call before (" + ", ".join(traced)
          + ") | team size changes (" + ", ".join(traced) + ") | load per CPU |")
    print("|---|" + "---|" * len(names) + "---|---|---|---|---|---|---|")
    for case, rates, ratio, best_name, slowest, bound, firsts, figures, load in table:
        print(f"| {case} | " + " | ".join(f"{rates[n]:.1f}" for n in names) + f" | {ratio:.2f} ({best_name}) | "
              + ", ".join(f"{slowest[n]:.0f}" for n in names)
              + f" | {bound:.2f} ({'within' if bound <= SLOWEST_BOUND else 'over'}) | "
              + ", ".join(f"{firsts[n]:.0f}" for n in names) + " | "
              + ", ".join(worst_try(figures[n]["tries"]) for n in traced) + " | "
              + ", ".join(str(figures[n]["changes"]) for n in traced) + f" | {load:.2f} |")


if __name__ == "__main__":
    main()
