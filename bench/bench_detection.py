"""Face detection speed: detect_faces against the bare network on the same resized input.

For a 640 x 480 and a 1920 x 1080 frame made from real photos, with smallest_face_height 40
and -1, prints the median time of detect_faces from Python, of the native detection alone,
and of the bare ncnn extraction the native helper measures in the same run (taking turns with
the native detection), with the SDK's own share as a percentage of the network time: natively
(resize, decoding, sort, suppression) and from Python (adding the conversion of the faces).
The resize column is ncnn's resize alone, the largest part of the native share. Also prints
alignment plus quality per face, and extract_aligned_face per face from Python.

Run after a build: python3 bench/bench_detection.py [runs]
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

import kvsdk
from bench_support import BUILD, SHARED, median_ms

HELPER = BUILD / "bench" / "bench_detection"

# Photos with the frame's aspect ratio, so the resize does not distort the faces.
FRAMES = [
    ("multi/voc_2008_001322.jpg", 640, 480),
    ("identities/Guido_van_Rossum/2.jpg", 1920, 1080),
]
HEIGHTS = [40, -1]


def measure(photo, width, height, smallest_face_height, runs, frame_path):
    native = json.loads(subprocess.run(
        [str(HELPER), str(SHARED / "faces" / photo), str(width), str(height), str(smallest_face_height), str(runs),
         frame_path], check=True, capture_output=True, text=True).stdout.splitlines()[-1])
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.smallest_face_height = smallest_face_height
    sdk = kvsdk.SDK(options)
    pixels = np.fromfile(frame_path, dtype=np.uint8)
    assert sdk.set_image(pixels, width, height, kvsdk.rgb) == kvsdk.NO_ERROR
    python_ms = median_ms(sdk.detect_faces, runs)
    faces = sdk.detect_faces()
    extract_ms = median_ms(lambda: [sdk.extract_aligned_face(face) for face in faces], runs) / max(len(faces), 1)
    return native, python_ms, extract_ms, len(faces)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    os.environ.setdefault("KV_LOG_LEVEL", "OFF")
    print(f"median of {runs} runs after 3 warm-up runs; times in ms")
    print(f"{'frame':>10} {'sfh':>4} {'input':>9} {'thr':>3} {'faces':>5} {'network':>8} {'resize':>7} {'native':>8} "
          f"{'python':>8} {'native +%':>9} {'python +%':>9} {'align+q/face':>12} {'extract/face':>12}")
    with tempfile.TemporaryDirectory() as scratch:
        frame_path = os.path.join(scratch, "frame.rgb")
        for photo, width, height in FRAMES:
            for smallest_face_height in HEIGHTS:
                native, python_ms, extract_ms, faces = measure(photo, width, height, smallest_face_height, runs,
                                                               frame_path)
                network_ms = native["network_ms"]
                native_share = (native["native_detect_ms"] - network_ms) / network_ms * 100.0
                python_share = (python_ms - network_ms) / network_ms * 100.0
                print(f"{width:>4}x{height:<5} {smallest_face_height:>4} "
                      f"{native['input_width']:>4}x{native['input_height']:<4} {native['threads']:>3} {faces:>5} "
                      f"{native['network_ms']:>8.2f} {native['resize_ms']:>7.2f} {native['native_detect_ms']:>8.2f} {python_ms:>8.2f} "
                      f"{native_share:>8.1f}% {python_share:>8.1f}% {native['align_quality_ms_per_face']:>12.4f} "
                      f"{extract_ms:>12.4f}")


if __name__ == "__main__":
    main()
