#!/usr/bin/env python3
"""Face recognition benchmark.

1. Verification on LFW's standard pairs (faces/lfw_pairs, folds 4 to 10) for every available
   model, without and with compression: fold-wise accuracy (threshold chosen on the other
   folds), true-accept rates at false-accept rates of 1e-3 and 1e-4 (against every two photos
   of different people), the share of same-person and different-person pairs whose match
   probability is above 0.5. Then the median time of get_face_feature_vector per chip on one
   thread and on the model's own thread count (its cap, 4 or 8, with OMP_NUM_THREADS unset),
   each with the machine's load per CPU when it was measured.
2. Time per chip of get_face_feature_vector for each available model, and per chip in
   get_face_feature_vectors batches of 1, 8 and 32, next to the bare ncnn extraction of the
   same network measured in the same run by bench_recognition_ncnn.

Run after a build:
  PYTHONPATH=build/release KVSDK_SHARED_DIR=/work/shared python3 bench/bench_recognition.py
Options: --models-path DIR (archives; default build/release/models), --runs N, --rounds N,
--timed-chips N (chips of the per-thread-count times), --models NAME,... (default every available
model), --skip-verification, --skip-speed.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import kvsdk
import lfw
from bench_support import BUILD, SHARED, measured_row

LFW_DIR = SHARED / "faces" / "lfw_pairs"

MODELS = [
    ("lite", kvsdk.LITE, None),
    ("lite_v2", kvsdk.LITE_V2, "face_recognition_cpu_lite_v2.kestrova.enc"),
    ("kvv4", kvsdk.FULL, "face_recognition_cpu_v4.kestrova.enc"),
    ("kvv5", kvsdk.KVV5, "face_recognition_cpu_v5.kestrova.enc"),
]
BATCH_SIZES = (1, 8, 32)
WARMUP_SECONDS = 0.5
FALSE_ACCEPT_RATES = (1e-3, 1e-4)
ACCEPTED_PROBABILITY = 0.5


def make_sdk(model, models_path, compression=False, threads=None):
    """An SDK whose worker-thread count is `threads` (read from OMP_NUM_THREADS when the SDK is
    built); "own" builds it without the variable, so the model runs on its own thread cap."""
    options = kvsdk.ConfigurationOptions()
    options.fr_model = model
    options.models_path = str(models_path)
    options.fr_vector_compression = compression
    if threads is None:
        return kvsdk.SDK(options)
    saved = os.environ.pop("OMP_NUM_THREADS", None)
    if threads != "own":
        os.environ["OMP_NUM_THREADS"] = str(threads)
    try:
        return kvsdk.SDK(options)
    finally:
        os.environ.pop("OMP_NUM_THREADS", None)
        if saved is not None:
            os.environ["OMP_NUM_THREADS"] = saved


def available(models_path, names=None):
    return [(name, model) for name, model, archive in MODELS
            if (archive is None or (Path(models_path) / archive).exists()) and (names is None or name in names)]


def faceprints_of(sdk, chips):
    """{photo: Faceprint} of every chip."""
    faceprints = {}
    for photo, chip in chips.items():
        code, faceprint = sdk.get_face_feature_vector(chip)
        assert code == kvsdk.NO_ERROR, photo
        faceprints[photo] = faceprint
    return faceprints


def ms_per_chip(sdk, chips):
    """(median ms of one get_face_feature_vector call over the chips, load per CPU)."""
    sdk.get_face_feature_vector(chips[0])  # loads the network

    def measure():
        times = []
        for chip in chips:
            start = time.perf_counter()
            sdk.get_face_feature_vector(chip)
            times.append((time.perf_counter() - start) * 1000.0)
        return statistics.median(times)
    return measured_row(measure)


def verification_row(model, models_path, pairs, chips, compressed):
    sdk = make_sdk(model, models_path, compressed)
    faceprints = faceprints_of(sdk, chips)
    scored = [p for p in pairs if p.a in faceprints and p.b in faceprints]
    similarity, probability = [], []
    for pair in scored:
        code, p, s = sdk.get_similarity(faceprints[pair.a], faceprints[pair.b])
        assert code == kvsdk.NO_ERROR
        similarity.append(s)
        probability.append(p)
    similarity, probability = np.array(similarity), np.array(probability)
    same = np.array([p.same for p in scored])
    accuracy = lfw.fold_accuracy(similarity, same, np.array([p.fold for p in scored]))
    photos = sorted(faceprints)
    impostors = lfw.impostor_scores(lfw.vector_matrix([faceprints[p] for p in photos], compressed), photos)
    accepted = probability > ACCEPTED_PROBABILITY
    tars = "  ".join(f"{100 * lfw.true_accept_rate(similarity[same], impostors, far):8.2f}"
                     for far in FALSE_ACCEPT_RATES)
    return (f"{100 * accuracy.mean():6.2f} ± {100 * accuracy.std():4.2f}  {tars}  "
            f"{100 * accepted[same].mean():9.2f} {100 * accepted[~same].mean():9.2f}")


def lfw_chips(photos):
    """{photo: chip} of the photos whose face the detector finds, cut once so that every model
    sees the same faces."""
    return {photo: chip for photo, chip in lfw.chips(make_sdk(kvsdk.LITE, "./"), LFW_DIR, photos).items()
            if chip is not None}


def report_verification(models_path, pairs, chips, names):
    photos = lfw.photos_of(pairs)
    scored = sum(p.a in chips and p.b in chips for p in pairs)
    print(f"== LFW verification: {len(pairs)} pairs (folds 4 to 10), {scored} with both faces found "
          f"({len(chips)} of {len(photos)} photos)")
    print("   accuracy: mean ± sd over folds, threshold chosen on the other folds; TAR at FAR 1e-3 and 1e-4 "
          "against every two photos of different people;\n   accepted: share of same / different pairs with "
          "match probability > 0.5")
    print(f"{'model':8s} {'compressed':10s} {'accuracy %':>14s}  {'TAR@1e-3':>8s}  {'TAR@1e-4':>8s}  "
          f"{'same acc.':>9s} {'diff acc.':>9s}")
    for name, model in available(models_path, names):
        for compressed in (False, True):
            row = verification_row(model, models_path, pairs, chips, compressed)
            print(f"{name:8s} {'yes' if compressed else 'no':10s} {row}", flush=True)


def report_thread_times(models_path, chips, names):
    print(f"\n== Time per LFW chip (ms): median of get_face_feature_vector over {len(chips)} chips on 1 thread and "
          "on the model's own thread count,\n   each with the machine's load per CPU when measured")
    print(f"{'model':8s} {'compressed':10s} {'1 thread':>8s} {'load':>5s}  {'own':>8s} {'load':>5s}")
    for name, model in available(models_path, names):
        for compressed in (False, True):
            times = [ms_per_chip(make_sdk(model, models_path, compressed, threads), chips) for threads in (1, "own")]
            print(f"{name:8s} {'yes' if compressed else 'no':10s} "
                  + "  ".join(f"{ms:8.2f} {load:5.2f}" for ms, load in times), flush=True)


def median_ms(call, runs, per):
    # Half a second of calls first: after the C++ run the process's threads and caches are cold.
    deadline = time.perf_counter() + WARMUP_SECONDS
    while time.perf_counter() < deadline:
        call()
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        samples.append((time.perf_counter() - start) * 1000.0 / per)
    return statistics.median(samples)


MEASURES = ("single",) + tuple(f"batch{b}" for b in BATCH_SIZES)


def core_run(name, models_path, runs):
    """The C++ run: per measure, (SDK ms per chip, bare ms per chip), timed alternately."""
    exe = BUILD / "bench" / "bench_recognition_ncnn"
    env = dict(os.environ, KV_LOG_LEVEL="OFF")
    out = subprocess.run([str(exe), name, str(models_path), str(runs)], capture_output=True, text=True,
                         check=True, env=env).stdout
    figures = {}
    for line in out.splitlines():
        measure, sdk, bare, _ = line.split()
        figures[measure] = (float(sdk), float(bare))
    return figures


def python_run(sdk, chips, runs):
    """Python-level ms per chip of the same calls."""
    figures = {"single": median_ms(lambda: sdk.get_face_feature_vector(chips[0]), runs, 1)}
    for b in BATCH_SIZES:
        figures[f"batch{b}"] = median_ms(lambda: sdk.get_face_feature_vectors(chips[:b]), max(10, runs // b), b)
    return figures


def report_speed(models_path, runs, rounds):
    # Other work on the machine moves a median by tens of percent from one moment to the next.
    # The C++ run times the SDK and the bare extraction alternately in one process; the Python
    # calls run between C++ runs; every figure is the best of its rounds.
    print(f"\n== Time per 112x112 chip (ms), best of {rounds} rounds of medians over {runs} runs")
    print("   bare: ncnn extraction alone; core: the SDK's C++ operation timed alternately with bare in one"
          " process;\n   python: the Python call (single = get_face_feature_vector, batchN ="
          " get_face_feature_vectors of N chips)")
    chips = [np.random.RandomState(seed).randint(0, 256, (112, 112, 3), dtype=np.uint8) for seed in range(32)]
    print(f"{'model':8s} {'measure':8s} {'bare':>7s} {'core':>7s} {'python':>7s}   core vs bare  python vs bare")
    for name, model in available(models_path):
        sdk = make_sdk(model, models_path)
        core_rounds, python_rounds = [], []
        for _ in range(rounds):
            core_rounds.append(core_run(name, models_path, runs))
            python_rounds.append(python_run(sdk, chips, runs))
        for measure in MEASURES:
            core = min(r[measure][0] for r in core_rounds)
            bare = min(r[measure][1] for r in core_rounds)
            python = min(r[measure] for r in python_rounds)
            print(f"{name:8s} {measure:8s} {bare:7.3f} {core:7.3f} {python:7.3f}   "
                  f"{100.0 * (core - bare) / bare:+10.1f}%  {100.0 * (python - bare) / bare:+12.1f}%")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models-path", default=str(BUILD / "models"))
    parser.add_argument("--runs", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timed-chips", type=int, default=16)
    parser.add_argument("--models", help="comma-separated model names (default: every available model)")
    parser.add_argument("--skip-verification", action="store_true")
    parser.add_argument("--skip-speed", action="store_true")
    args = parser.parse_args()
    names = args.models.split(",") if args.models else None
    pairs = lfw.read_pairs(LFW_DIR)
    photos = lfw.photos_of(pairs)
    # Timing alone needs a few chips only (a spare photo for each the detector may miss).
    chips = lfw_chips(photos if not args.skip_verification else photos[:2 * args.timed_chips])
    if not args.skip_verification:
        report_verification(args.models_path, pairs, chips, names)
    report_thread_times(args.models_path, list(chips.values())[:args.timed_chips], names)
    if not args.skip_speed:
        report_speed(args.models_path, args.runs, args.rounds)


if __name__ == "__main__":
    sys.exit(main())
