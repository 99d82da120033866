#!/usr/bin/env python3
"""How each network's time depends on its thread team, and what a process allowed only some
of the machine's CPUs gets by default.

1. Every network of the SDK alone (bench_networks: a fixed input of its size, every output
   extracted, in a process of its own), median ms on teams of 1, 2, 4 and 8 threads, first
   as the machine is, then with --load busy-loop processes added (the "loaded machine"
   columns). A figure of the first kind is measured again while the machine's load per CPU
   was high (bench_support.measured_row); each shows the load per CPU at its start.
2. FULL and KVV5 (thread cap 8) in a process allowed the first 2 or 4 CPUs, as taskset
   would: the module's default team against OMP_NUM_THREADS set to that CPU count, and
   against a team of every online CPU (what the default was when it counted online CPUs).

    PYTHONPATH=build/release python3 bench/bench_network_threads.py [--models DIR] [--runs N]
        [--load N] [--networks NAME...] [--parts 1 2]

--models defaults to the build's packed archives (build/release/models).
"""
import argparse
import multiprocessing
import os
import statistics
import subprocess
from contextlib import contextmanager

from bench_support import BUILD, machine_load, measured_row

NETWORKS = ["face_detector", "lite", "lite_v2", "kvv4", "kvv5", "landmarks", "blink", "mask", "glasses",
            "objects", "pose", "spoof_chip", "spoof_image", "spoof_ensemble"]
TEAMS = (1, 2, 4, 8)
RESTRICTED_CPUS = (2, 4)
RECOGNIZERS = ("kvv4", "kvv5")
ROUNDS = 3


def spin():
    while True:
        pass


@contextmanager
def busy_loops(count):
    """`count` processes that each keep one CPU busy, as other work on a shared machine does."""
    loops = [multiprocessing.Process(target=spin, daemon=True) for _ in range(count)]
    for loop in loops:
        loop.start()
    try:
        yield
    finally:
        for loop in loops:
            loop.terminate()
            loop.join()


def run_bench(argv, cpus=None, omp_num_threads=None):
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    if omp_num_threads is not None:
        env["OMP_NUM_THREADS"] = str(omp_num_threads)
    allowed = sorted(os.sched_getaffinity(0))[:cpus] if cpus else None
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, check=True, env=env,
                          preexec_fn=(lambda: os.sched_setaffinity(0, allowed)) if allowed else None).stdout


def network_ms(build, models, runs, team, name):
    """Median ms of one network on a team of `team` threads, in a process of its own."""
    out = run_bench([build / "bench" / "bench_networks", models, runs, team, name])
    return float(out.split()[1])


def print_team_table(networks, headings, cells):
    """cells: {(network, heading): (ms, load)}; each cell shows the load per CPU at its start."""
    print("| network | " + " | ".join(headings) + " |")
    print("|---|" + "---|" * len(headings))
    for name in networks:
        print(f"| {name} | " + " | ".join(f"{cells[name, h][0]:.2f} (load {cells[name, h][1]:.1f})"
                                         for h in headings) + " |")


def restricted_ms(args, model, cpus, team, omp_num_threads=None):
    """Median ms of a recognition network in a process allowed the first `cpus` CPUs; team 0
    is the module's own team (its cap lowered to the default worker count)."""
    out = run_bench([BUILD / "bench" / "bench_networks", args.models, args.runs, team, model], cpus, omp_num_threads)
    return float(out.split()[1])


def cpu_part(args):
    online = os.cpu_count()
    print(f"FULL and KVV5 in a process allowed the first CPUs only, median ms per chip: the default "
          f"team, OMP_NUM_THREADS set to the CPU count, and a team of every online CPU ({online}, the "
          f"former default)")
    print("| model | CPUs | default | OMP_NUM_THREADS = CPUs | default / OMP | online CPUs | online / OMP | "
          "load per CPU at start |")
    print("|---|---|---|---|---|---|---|---|")
    for cpus in RESTRICTED_CPUS:
        if cpus > len(os.sched_getaffinity(0)):
            continue
        for model in RECOGNIZERS:
            # The three take turns, ROUNDS times, and each gives its median round: on a busy
            # machine a team of every online CPU takes seconds per chip, so a row is not
            # measured again when the load was high.
            load = machine_load()
            rounds = [(restricted_ms(args, model, cpus, 0), restricted_ms(args, model, cpus, 0, cpus),
                       restricted_ms(args, model, cpus, online)) for _ in range(ROUNDS)]
            default_ms, omp_ms, online_ms = (statistics.median(column) for column in zip(*rounds))
            print(f"| {model} | {cpus} | {default_ms:.2f} | {omp_ms:.2f} | {default_ms / omp_ms:.2f} | "
                  f"{online_ms:.2f} | {online_ms / omp_ms:.2f} | {load:.2f} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", default=str(BUILD / "models"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--load", type=int, default=max(1, len(os.sched_getaffinity(0)) // 2),
                        help="busy-loop processes for the loaded-machine columns (0: none)")
    parser.add_argument("--networks", nargs="+", default=NETWORKS, choices=NETWORKS)
    parser.add_argument("--parts", nargs="+", type=int, default=[1, 2], choices=[1, 2])
    args = parser.parse_args()
    if 1 in args.parts:
        team_part(args)
    if 2 in args.parts:
        cpu_part(args)
    print(f"load per CPU at the end: {machine_load():.2f}")


def team_part(args):

    print(f"median ms per run of each network alone, on teams of {', '.join(map(str, TEAMS))} threads "
          f"({len(os.sched_getaffinity(0))} CPUs usable)")
    # A network's teams are measured one after the other, so they share the machine's state.
    phases = (False, True) if args.load > 0 else (False,)
    headings = [f"{team} thr" + (f", +{args.load} busy" if loaded else "") for loaded in phases for team in TEAMS]
    cells = {}
    for loaded in phases:
        with busy_loops(args.load if loaded else 0):
            for name in args.networks:
                for team in TEAMS:
                    heading = f"{team} thr" + (f", +{args.load} busy" if loaded else "")

                    def measure():
                        return network_ms(BUILD, args.models, args.runs, team, name)
                    if loaded:  # high by design: measured once
                        load = machine_load()
                        cells[name, heading] = (measure(), load)
                    else:
                        cells[name, heading] = measured_row(measure)
                    print(f"  {name}, {heading}: {cells[name, heading][0]:.2f} ms, load per CPU at start "
                          f"{cells[name, heading][1]:.2f}", flush=True)
    print_team_table(args.networks, headings, cells)


if __name__ == "__main__":
    main()
