#!/usr/bin/env python3
"""Which smallest_face_height finds both close-up portraits and the small faces of group photos.

For each setting, on the shared photos: the portraits (every identity photo and pre-cut chip
the SDK reads, one person's face filling much of it) in which detect_largest_face finds a
face, the faces of the group photos scoring 0.9 or more, and the median time of detect_faces
per photo, with the machine's load per CPU. The detector searches faces from the setting up
to 32 times it (-1: a range that follows the image height), so a small setting misses close-ups.

Run after a build:
  PYTHONPATH=build/release KVSDK_SHARED_DIR=/work/shared python3 bench/bench_face_sizes.py [HEIGHT ...]
"""
import csv
import os
import statistics
import sys
import time

import kvsdk
from bench_support import SHARED, measured_row

FACES = SHARED / "faces"
HEIGHTS = [40, 20, 16, -1]
SURE_SCORE = 0.9  # below it a "face" may be something else


def photos(category):
    with open(FACES / "manifest.csv", newline="") as rows:
        return [row["path"] for row in csv.DictReader(rows) if row["category"] == category]


def count(smallest_face_height, portraits, groups):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.smallest_face_height = smallest_face_height
    sdk = kvsdk.SDK(options)
    found, readable, sure, times = 0, 0, 0, []
    for photo in portraits:
        if sdk.set_image(str(FACES / photo)) == kvsdk.NO_ERROR:
            readable += 1
            found += sdk.detect_largest_face()[0]
    for photo in groups:
        assert sdk.set_image(str(FACES / photo)) == kvsdk.NO_ERROR, photo
        start = time.perf_counter()
        faces = sdk.detect_faces()
        times.append((time.perf_counter() - start) * 1000.0)
        sure += sum(face.score >= SURE_SCORE for face in faces)
    return found, readable, sure, statistics.median(times)


def main():
    os.environ.setdefault("KV_LOG_LEVEL", "OFF")
    portraits, groups = photos("identities"), photos("multi")
    print(f"{'smallest_face_height':>20} {'portraits found':>16} {'group faces >= 0.9':>19} "
          f"{'ms per group photo':>19} {'load':>5}")
    for height in [int(h) for h in sys.argv[1:]] or HEIGHTS:
        (found, readable, sure, ms), load = measured_row(lambda: count(height, portraits, groups))
        print(f"{height:>20} {found:>9} of {readable:<4} {sure:>19} {ms:>19.1f} {load:>5.2f}", flush=True)


if __name__ == "__main__":
    main()
