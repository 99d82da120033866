#!/usr/bin/env python3
"""set_image(path) over the shared identity photos, next to the imaging library's plain read.

Per photo, in turn: the SDK's set_image of the file, OpenCV's cv2.imread of the same file
(the baseline), and cv2.imread followed by cv2.cvtColor to R-G-B (a decode and a second
full-size conversion, as a reference). Each round sums every photo; a row gives the median
round in seconds and its ratio to the baseline's, which travels across machines and builds
(run it once per build to compare builds). The load per CPU is printed beside each row.

    PYTHONPATH=build/release python3 bench/bench_set_image.py [--rounds N]

Needs the opencv-python package (cv2) for the baseline.
"""
import argparse
import statistics
import time

import cv2

import kvsdk
from bench_support import SHARED, WARM_UP, machine_load, measured_row

PHOTOS = sorted(p for p in (SHARED / "faces" / "identities").glob("*/*") if p.is_file())


def plain_read(path):
    cv2.imread(str(path), cv2.IMREAD_COLOR)


def read_and_convert(path):
    cv2.cvtColor(cv2.imread(str(path), cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)


def one_round(contenders):
    """Seconds each contender spent over all photos, taking turns photo by photo."""
    totals = [0.0] * len(contenders)
    for path in PHOTOS:
        for i, (_, call) in enumerate(contenders):
            start = time.perf_counter()
            call(path)
            totals[i] += time.perf_counter() - start
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    sdk = kvsdk.SDK(options)
    decoded = sum(sdk.set_image(str(p)) == kvsdk.NO_ERROR for p in PHOTOS)
    contenders = [("cv2.imread (baseline)", plain_read), ("set_image(path)", lambda p: sdk.set_image(str(p))),
                  ("cv2.imread + cvtColor", read_and_convert)]
    for _ in range(WARM_UP):
        one_round(contenders)
    rounds = []
    for _ in range(args.rounds):
        rounds.append(measured_row(lambda: one_round(contenders)))
    print(f"{decoded} of {len(PHOTOS)} photos decoded by set_image; median of {args.rounds} rounds, "
          f"load per CPU at round starts {min(load for _, load in rounds):.2f}-{max(load for _, load in rounds):.2f}")
    baseline = statistics.median(totals[0] for totals, _ in rounds)
    for i, (name, _) in enumerate(contenders):
        seconds = statistics.median(totals[i] for totals, _ in rounds)
        print(f"  {name:24s} {seconds:7.3f} s  {seconds / baseline:5.2f} x baseline")
    print(f"load per CPU at the end: {machine_load():.2f}")


if __name__ == "__main__":
    main()
