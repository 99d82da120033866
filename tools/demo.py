"""The SDK's main road on sample photos."""
import os
import sys
import tempfile
import warnings
from pathlib import Path

import kvsdk

ROOT = Path(__file__).resolve().parent.parent
SHARED = Path(os.environ.get("KVSDK_SHARED_DIR", ROOT.parent / "shared"))
FACES = SHARED / "faces"
MODELS = Path(os.environ.get("KVSDK_BUILD_DIR", ROOT / "build" / "release")) / "models"


def largest_face_faceprint(sdk, photo):
    """The Faceprint of the largest face in a photo, or None when there is none."""
    if sdk.set_image(str(photo)) != kvsdk.NO_ERROR:
        return None
    code, faceprint, found = sdk.get_largest_face_feature_vector()
    return faceprint if found and code == kvsdk.NO_ERROR else None


def collection_demo(sdk, faceprint_of=None, people=6, enrolled_per_person=2, probes_per_person=2):
    """Enrols the first photos of several people of faces/identities into an SQLite collection
    in a temporary directory, then identifies their other photos and prints the candidates.

    faceprint_of(photo) returns the Faceprint of a photo (or None); by default the largest
    face's. Returns the number of probes whose top candidate was the right person.
    """
    faceprint_of = faceprint_of or (lambda photo: largest_face_faceprint(sdk, photo))
    identities = sorted(p for p in (FACES / "identities").iterdir() if p.is_dir())[:people]
    with tempfile.TemporaryDirectory(prefix="kvsdk_demo_") as workdir:
        database = os.path.join(workdir, "people.db")
        if sdk.create_database_connection(database) != kvsdk.NO_ERROR or \
                sdk.create_load_collection("demo_people") != kvsdk.NO_ERROR:
            print("could not open the collection in", database)
            return 0
        probes = []
        for person in identities:
            photos = sorted(person.iterdir())
            enrolled = 0
            for photo in photos:
                if enrolled == enrolled_per_person:
                    probes += [(person.name, p) for p in photos[photos.index(photo):][:probes_per_person]]
                    break
                faceprint = faceprint_of(photo)
                if faceprint is not None and sdk.enroll_faceprint(faceprint, person.name)[0] == kvsdk.NO_ERROR:
                    enrolled += 1
            print(f"enrolled {enrolled} photos of {person.name}")
        code, metadata = sdk.get_collection_metadata("demo_people")
        print(f"collection demo_people: {metadata.num_identities} people, {metadata.num_faceprints} Faceprints")

        correct = 0
        for truth, photo in probes:
            faceprint = faceprint_of(photo)
            if faceprint is None:
                print(f"{truth}/{photo.name}: no face")
                continue
            code, found, candidates = sdk.identify_top_candidates(faceprint, 3, 0.0)
            shown = ", ".join(f"{c.identity} (similarity {c.similarity_measure:.3f}, probability "
                              f"{c.match_probability:.3f})" for c in candidates) if found else "nobody"
            correct += found and candidates[0].identity == truth
            print(f"{truth}/{photo.name}: {shown}")
        print(f"{correct} of {len(probes)} probes identified correctly")
        sdk.delete_collection("demo_people")
        return correct


def largest_face(sdk, photo):
    """The largest face of a photo, left as the SDK's current image, or None."""
    if sdk.set_image(str(photo)) != kvsdk.NO_ERROR:
        print("could not read", photo)
        return None
    found, face = sdk.detect_largest_face()
    if not found:
        print(f"{photo.name}: no face")
        return None
    return face


def glasses_demo(sdk, face):
    code, label, score = sdk.detect_glasses(face)
    print(f"  detect_glasses: {code.name}, {label.name} (score {score:.3f}; above 0 means glasses)")


def face_checks_demo(sdk, photo):
    """Runs landmarks, blink, mask, spoof and glasses on the largest face of a photo and
    prints their answers."""
    face = largest_face(sdk, photo)
    if face is None:
        return
    print(f"{photo.parent.name}/{photo.name}: face checks on the largest face")
    code, points = sdk.get_face_landmarks(face)
    corners = ", ".join(f"{i} ({points[i].x:.0f}, {points[i].y:.0f})" for i in (35, 39, 89, 93))
    print(f"  get_face_landmarks: {code.name}, 106 points; eye corners {corners}")
    code, state = sdk.detect_blink(face)
    print(f"  detect_blink: {code.name}, left eye {'closed' if state.is_left_eye_closed else 'open'} "
          f"(score {state.left_eye_score:.2f}, aspect ratio {state.left_eye_aspect_ratio:.2f}), right eye "
          f"{'closed' if state.is_right_eye_closed else 'open'} (score {state.right_eye_score:.2f}, "
          f"aspect ratio {state.right_eye_aspect_ratio:.2f})")
    code, label = sdk.detect_mask(face)
    print(f"  detect_mask: {code.name}, {label.name}")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        code, label, score = sdk.detect_spoof(face)
    print(f"  detect_spoof: {code.name}, {label.name} (score {score:.3f})")
    glasses_demo(sdk, face)


def main() -> int:
    print("kvsdk", kvsdk.SDK.get_version())
    # Default options: the KVV5 recognizer and an SQLite store; the archives come from the build.
    options = kvsdk.ConfigurationOptions()
    options.models_path = str(MODELS)
    sdk = kvsdk.SDK(options)

    group = FACES / "multi" / "voc_2008_004176.jpg"
    if sdk.set_image(str(group)) != kvsdk.NO_ERROR:
        print("could not read", group)
        return 1
    props = sdk.get_image_properties()
    faces = sdk.detect_faces()
    print(f"{group.name}: {props.width} x {props.height}, {len(faces)} face(s)")
    for face in faces:
        print(f"  box ({face.top_left.x:.0f}, {face.top_left.y:.0f}) - ({face.bottom_right.x:.0f}, "
              f"{face.bottom_right.y:.0f}), score {face.score:.3f}")
    face_checks_demo(sdk, FACES / "identities" / "Barack_Obama" / "1.jpg")
    wearer = FACES / "identities" / "Guido_van_Rossum" / "1.jpg"
    face = largest_face(sdk, wearer)
    if face is not None:
        print(f"{wearer.parent.name}/{wearer.name}: glasses check on the largest face")
        glasses_demo(sdk, face)
    collection_demo(sdk)
    return 0


if __name__ == "__main__":
    sys.exit(main())
