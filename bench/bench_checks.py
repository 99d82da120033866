#!/usr/bin/env python3
"""Accuracy of each face check on the shared real photos, and its time per face next to the
bare time of the networks it runs.

    PYTHONPATH=build/release KVSDK_SHARED_DIR=/work/shared python3 bench/bench_checks.py [RUNS]

Uses the build's packed archives (build/release/models). Accuracy: the figures the
real-photo tests bound (tests/face_photos.py): landmark placement on the identity photos
and group faces, open eyes flagged closed and eyes painted shut flagged, MASK calls on real
faces and on drawn masks, the REAL share of the passive spoof check, GLASSES calls on the
identity photos of people with and without glasses, and group faces whose head orientation
is extreme or fails. Time, on the first identity photo: the check time
covers everything a call does (crop or alignment, conversions, warps, the networks);
"networks" is the median of bench_networks on the same networks, and "overhead" the
share of the call spent outside them. Medians after a warm-up. On a busy machine OpenMP's
waiting threads swamp these small networks: compare runs made with OMP_NUM_THREADS=1 there.
"""
import os
import subprocess
import sys
import warnings

import kvsdk
from bench_support import BUILD, ROOT, SHARED, median_ms

sys.path.insert(0, str(ROOT / "tests"))
import face_photos  # noqa: E402  (the real-photo tests' faces and fixtures)

PHOTO = SHARED / "faces" / "identities" / "Barack_Obama" / "1.jpg"


def network_times(runs):
    out = subprocess.run([str(BUILD / "bench" / "bench_networks"), str(BUILD / "models"), str(runs)],
                         capture_output=True, text=True, check=True).stdout
    return {name: float(ms) for name, ms, _threads in (line.split() for line in out.splitlines())}


def percent(part, whole):
    return f"{part} of {whole} ({part / whole:.1%})" if whole else "none"


def print_accuracy():
    faces = SHARED / "faces"
    sdk = kvsdk.SDK(face_photos.options(BUILD / "models"))
    figures = face_photos.check_figures(sdk, faces)
    landmarks, blink, mask, spoof = (figures[k] for k in ("landmarks", "blink", "mask", "spoof"))
    glasses = face_photos.glasses_figures(sdk, faces)
    orientation = face_photos.orientation_figures(sdk, faces)
    print("accuracy on the shared real photos (identity photos' largest faces and group-photo faces)")
    print(f"  landmarks placed (eye centres within {face_photos.EYE_TOLERANCE} of the detector's eye distance, "
          f"points inside the box enlarged by {face_photos.BOX_ENLARGEMENT:.0%}): "
          f"{percent(landmarks['placed'], landmarks['faces'])}; eye error median "
          f"{landmarks['median_eye_error']:.3f}, worst {landmarks['worst_eye_error']:.3f}")
    print(f"  blink: open eyes flagged closed {percent(blink['false_closed'], blink['open_eyes'])}, "
          f"faces refused {blink['refused_faces']}; eyes painted shut flagged "
          f"{percent(blink['shut_flagged'], blink['shut_eyes'])}, scored below 0.3 by the network "
          f"{percent(blink['shut_low_scores'], blink['shut_eyes'])}")
    print(f"  mask: real faces called MASK {percent(mask['real_called_mask'], mask['real_faces'])}; "
          f"drawn masks called MASK {percent(mask['drawn_called_mask'], mask['drawn_masks'])}")
    low, median, high = spoof["score_quantiles"]
    print(f"  spoof: real faces REAL at 0.5 {percent(spoof['scored_real'], spoof['real_faces'])}; "
          f"score quantiles 5/50/95 %: {low:.2f} / {median:.2f} / {high:.2f}")
    print(f"  glasses (identity photos): wearing glasses called GLASSES "
          f"{percent(glasses['wearers_called'], glasses['wearers'])}; others called GLASSES "
          f"{percent(glasses['others_called'], glasses['others'])}")
    print(f"  head orientation: group faces with |yaw| above 45 degrees or FAILED "
          f"{percent(orientation['extreme_or_failed'], orientation['faces'])}")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    print_accuracy()
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.models_path = str(BUILD / "models")
    sdk = kvsdk.SDK(options)
    assert sdk.set_image(str(PHOTO)) == kvsdk.NO_ERROR
    found, face = sdk.detect_largest_face()
    assert found, "no face in the benchmark photo"
    code, landmarks = sdk.get_face_landmarks(face)
    assert code == kvsdk.NO_ERROR
    warnings.simplefilter("ignore", DeprecationWarning)

    checks = [
        ("get_face_landmarks", lambda: sdk.get_face_landmarks(face), ["landmarks"]),
        # Blink runs the landmark network and the blink network once per eye; it may stop
        # early on a face whose eye regions leave the image or whose yaw is too large.
        ("detect_blink", lambda: sdk.detect_blink(face), ["landmarks", "blink", "blink"]),
        ("detect_spoof", lambda: sdk.detect_spoof(face), ["spoof_chip", "spoof_image", "spoof_ensemble"]),
        ("detect_mask", lambda: sdk.detect_mask(face), ["mask"]),
        ("detect_glasses", lambda: sdk.detect_glasses(face), ["glasses"]),
        ("detect_active_spoof", lambda: sdk.detect_active_spoof(landmarks, landmarks), []),
        ("check_spoof_image_face_size",
         lambda: sdk.check_spoof_image_face_size(face, sdk.get_image_properties(), kvsdk.ACTIVESPOOFSTAGE.NEAR), []),
    ]
    bare = network_times(runs)
    threads = os.environ.get("OMP_NUM_THREADS", "all")
    print(f"photo {PHOTO.name}, {runs} runs, OMP_NUM_THREADS {threads}, median milliseconds per face")
    print(f"{'check':<28} {'check ms':>10} {'networks ms':>12} {'overhead':>9}")
    for name, call, networks in checks:
        total = median_ms(call, runs)
        network = sum(bare[n] for n in networks)
        share = f"{(total - network) / total:8.0%}" if networks else "       -"
        print(f"{name:<28} {total:10.3f} {network:12.3f} {share:>9}")
    print("blink result on this face:", sdk.detect_blink(face)[0])


if __name__ == "__main__":
    main()
