"""Object detection and body-pose times of the SDK next to the bare network times.

The SDK figures time whole Python calls (resize, normalisation, inference, row parsing;
for pose also the padded crop and the joint translation). The bare figures come from
bench_objects, which runs the same trained networks loaded straight from their
files on the same inputs, so the ratio is the SDK's own overhead and travels across
machines. The bare detector runs ncnn's output stage; the "output stage" rows time that
stage alone, the SDK's own (which decodes every box it reports) against ncnn's, on the
inputs the network computes for the photo.

Usage: PYTHONPATH=build/release KVSDK_SHARED_DIR=/work/shared python3 bench/bench_objects.py [runs]
"""
import os
import subprocess
import sys
from pathlib import Path

import kvsdk
from bench_support import BUILD, SHARED, WARM_UP, median_ms

PHOTO = SHARED / "faces" / "multi" / "voc_2008_002079.jpg"
MIN_PERSON_PROBABILITY = 0.5


def make_sdk(model):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.obj_model = model
    options.models_path = str(BUILD / "models")
    sdk = kvsdk.SDK(options)
    if sdk.set_image(str(PHOTO)) != kvsdk.NO_ERROR:
        sys.exit(f"cannot read {PHOTO}")
    return sdk


def bare_network_times(runs):
    output = subprocess.run([str(BUILD / "bench" / "bench_objects"), str(SHARED / "models"), str(PHOTO),
                             str(runs)], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in output.splitlines():
        name, size, ms = line.split()
        times[name] = (size, float(ms))
    return times


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    os.environ.setdefault("KV_LOG_LEVEL", "ERROR")
    bare = bare_network_times(runs)
    print(f"photo {PHOTO.name}, median of {runs} runs after {WARM_UP} warm-up runs, "
          f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}")
    print(f"{'call':<40}{'input':>10}{'SDK ms':>10}{'bare ms':>10}{'ratio':>8}")

    def row(call, size, sdk_ms, bare_ms):
        print(f"{call:<40}{size:>10}{sdk_ms:>10.3f}{bare_ms:>10.3f}{sdk_ms / bare_ms:>8.2f}")

    for name, model in [("ACCURATE", kvsdk.ACCURATE), ("FAST", kvsdk.FAST)]:
        sdk = make_sdk(model)
        size, bare_ms = bare[f"detector_{name}"]
        row(f"detect_objects ({name})", size, median_ms(sdk.detect_objects, runs), bare_ms)
        size, stage_ms = bare[f"detector_stage_{name}"]
        size, own_stage_ms = bare[f"detector_own_stage_{name}"]
        row(f"output stage, own vs ncnn's ({name})", size, own_stage_ms, stage_ms)

    sdk = make_sdk(kvsdk.ACCURATE)
    people = [b for b in sdk.detect_objects()
              if b.label == kvsdk.person and b.probability >= MIN_PERSON_PROBABILITY and b.width > 0]
    if not people:
        sys.exit("no person found in the benchmark photo")
    size, bare_ms = bare["pose"]
    row("estimate_pose (one person)", size, median_ms(lambda: sdk.estimate_pose(people[:1]), runs), bare_ms)
    row(f"estimate_pose ({len(people)} people, per person)", size,
        median_ms(lambda: sdk.estimate_pose(people), runs) / len(people), bare_ms)
    poses = sdk.estimate_pose(people)
    target = Path("/tmp") / f"kvsdk_bench_pose_{os.getpid()}"
    draw_ms = median_ms(lambda: sdk.draw_pose(str(target), poses), runs)
    Path(str(target) + ".jpg").unlink()
    print(f"{'draw_pose (' + str(len(poses)) + ' poses, JPEG write)':<40}{'':>10}{draw_ms:>10.2f}")


if __name__ == "__main__":
    main()
