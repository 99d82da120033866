#!/usr/bin/env python3
"""Whether object detection gives each photo the same boxes whatever ran before it, how
many of its boxes are no box at all, and how long detect_objects takes.

    PYTHONPATH=build/release KVSDK_SHARED_DIR=/work/shared python3 bench/bench_object_boxes.py \
        [--runs N] [--json FILE] [--against FILE]

The photos of faces/multi and faces/varied run in four orders: forward and reversed in one
SDK each, each photo alone in a fresh SDK, and forward in a child process on one thread
(OMP_NUM_THREADS=1). A photo is stable when every order gives it the same boxes, bit for
bit. A box is degenerate when a number of it is not finite or it is less than a pixel wide
or high. The time is the median of detect_objects on a few photos, with the load per CPU.
--json writes the forward order's boxes; --against compares the boxes of probability 0.5 or
more with such a file (of an earlier build, say): labels, probabilities and coordinates.
"""
import argparse
import json
import math
import os
import subprocess
import sys

import kvsdk
from bench_support import BUILD, SHARED, measured_row, median_ms

PHOTOS = sorted((SHARED / "faces" / "multi").glob("*.jpg")) + sorted((SHARED / "faces" / "varied").glob("*.[jp]*g"))
TIMED = ["multi/voc_2008_002079.jpg", "multi/collage_bald_guys.jpg", "varied/voc_2008_001009.jpg"]
STRONG = 0.5


def make_sdk():
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.models_path = str(BUILD / "models")
    return kvsdk.SDK(options)


def name_of(photo):
    return f"{photo.parent.name}/{photo.name}"


def boxes_of(sdk, photo):
    if sdk.set_image(str(photo)) != kvsdk.NO_ERROR:
        return None
    return [[int(b.label), b.probability, b.top_left.x, b.top_left.y, b.width, b.height]
            for b in sdk.detect_objects()]


def in_one_sdk(photos):
    sdk = make_sdk()
    return {name_of(p): boxes_of(sdk, p) for p in photos}


def degenerate(box):
    return not all(math.isfinite(v) for v in box[1:]) or not (box[4] >= 1.0 and box[5] >= 1.0)


def one_thread_forward():
    child = subprocess.run([sys.executable, __file__, "--child"], check=True, capture_output=True, text=True,
                           env={**os.environ, "OMP_NUM_THREADS": "1"})
    return json.loads(child.stdout)


def compare_strong(forward, earlier_file):
    """Boxes of probability STRONG or more against an earlier run's: the same labels and
    probabilities, and the largest shift of a coordinate in pixels."""
    with open(earlier_file) as file:
        earlier = json.load(file)
    changed = 0
    largest_shift = 0.0
    for name, boxes in forward.items():
        now = sorted(b for b in boxes or [] if b[1] >= STRONG)
        then = sorted(b for b in earlier.get(name) or [] if b[1] >= STRONG)
        if [b[:2] for b in now] != [b[:2] for b in then]:
            changed += 1
            print(f"  strong boxes of {name} differ: {len(then)} then, {len(now)} now")
            continue
        for a, b in zip(now, then):
            largest_shift = max([largest_shift] + [abs(x - y) for x, y in zip(a[2:], b[2:])])
    print(f"photos whose boxes of probability >= {STRONG} differ in label or probability from {earlier_file}: "
          f"{changed} of {len(forward)}; largest shift of a coordinate otherwise: {largest_shift:.2g} px")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--json")
    parser.add_argument("--against")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    os.environ.setdefault("KV_LOG_LEVEL", "ERROR")
    if args.child:
        print(json.dumps(in_one_sdk(PHOTOS)))
        return

    orders = {
        "forward": in_one_sdk(PHOTOS),
        "reversed": in_one_sdk(list(reversed(PHOTOS))),
        "alone": {name_of(p): boxes_of(make_sdk(), p) for p in PHOTOS},
        "one thread": one_thread_forward(),
    }
    forward = orders["forward"]
    print(f"{'photo':<36}{'boxes (forward, reversed, alone, one thread)':>46}{'degenerate':>12}{'stable':>8}")
    stable = degenerate_count = total = 0
    for photo in PHOTOS:
        name = name_of(photo)
        runs = [orders[order][name] for order in orders]
        if runs[0] is None:
            continue
        counts = ", ".join(str(len(r)) for r in runs)
        bad = sum(degenerate(b) for r in runs for b in r)
        same = all(r == runs[0] for r in runs)
        stable += same
        degenerate_count += bad
        total += sum(len(r) for r in runs)
        print(f"{name:<36}{counts:>46}{bad:>12}{'yes' if same else 'NO':>8}")
    print(f"stable photos: {stable} of {len(PHOTOS)}; degenerate boxes: {degenerate_count} of {total}")

    sdk = make_sdk()
    for name in TIMED:
        sdk.set_image(str(SHARED / "faces" / name))
        ms, load = measured_row(lambda: median_ms(sdk.detect_objects, args.runs))
        print(f"detect_objects {name:<32}{ms:>8.2f} ms  load per CPU {load:.2f}")

    if args.json:
        with open(args.json, "w") as file:
            json.dump(forward, file)
    if args.against:
        compare_strong(forward, args.against)


if __name__ == "__main__":
    main()
