"""The README's Python programs, run as written from another folder on the shared photos."""
import re
from pathlib import Path

import pytest

import kvsdk
from child_process import run
from conftest import FACES, ROOT

PROGRAM = re.compile(r"```python\n(# (\w+\.py): python3 \2 .*?\n.*?)```", re.S)
PACKAGE_PARENT = str(Path(kvsdk.__file__).parent.parent)


def readme_programs():
    section = (ROOT / "README.md").read_text().split("## Use from Python", 1)[1].split("\n## ", 1)[0]
    return {name: code for code, name in PROGRAM.findall(section)}


def run_program(tmp_path, name, *args):
    path = tmp_path / name
    path.write_text(readme_programs()[name])
    # Few threads: the programs' networks share the machine with the rest of the suite.
    result = run([path, *args], env={"PYTHONPATH": PACKAGE_PARENT, "OMP_NUM_THREADS": "2"}, cwd=tmp_path, timeout=600)
    return [line for line in result.stdout.splitlines() if not line.startswith("[")]  # log lines start with "["


def test_readme_has_the_three_programs():
    assert sorted(readme_programs()) == ["check_face.py", "enrol_and_identify.py", "find_faces.py"]


def test_find_faces_saves_one_crop_per_face(tmp_path):
    # A group photo whose seven faces are mostly under 40 pixels high.
    lines = run_program(tmp_path, "find_faces.py", FACES / "multi" / "voc_2008_002079.jpg", tmp_path / "crops")
    crops = sorted((tmp_path / "crops").iterdir())
    assert len(lines) == len(crops) >= 6
    sdk = kvsdk.SDK()
    for crop in crops:
        assert sdk.set_image(crop) == kvsdk.NO_ERROR
        assert (sdk.get_image_properties().width, sdk.get_image_properties().height) == (112, 112)


@pytest.mark.parametrize("person,probe", [("Guido_van_Rossum", "4.jpg"), ("Kit_Harington", "3.jpg")])
def test_enrol_and_identify_names_the_person(tmp_path, person, probe):
    people = tmp_path / "people"
    for name in ("Barack_Obama", "Guido_van_Rossum", "Kit_Harington"):
        (people / name).mkdir(parents=True)
        for photo in ("1.jpg", "2.jpg"):
            (people / name / photo).write_bytes((FACES / "identities" / name / photo).read_bytes())
    lines = run_program(tmp_path, "enrol_and_identify.py", people, FACES / "identities" / person / probe)
    assert lines[-1].startswith(f"{person}: similarity "), lines


def test_check_face_answers_every_check_on_an_opencv_array(tmp_path):
    pytest.importorskip("cv2", reason="the README's OpenCV program needs opencv-python-headless")
    lines = run_program(tmp_path, "check_face.py", FACES / "identities" / "Barack_Obama" / "1.jpg")
    assert re.fullmatch(r"head: yaw -?\d+, pitch -?\d+, roll -?\d+ degrees", lines[0]), lines
    assert "mask: NO_MASK" in lines
    assert "eyes closed: left False, right False" in lines
    spoof = next(line for line in lines if line.startswith("spoof: "))
    assert re.fullmatch(r"spoof: (REAL|FAKE) \(score [01]\.\d\d\)", spoof)


def test_programs_type_check_against_the_stub(tmp_path):
    """mypy reads the package's stub: the README's calls agree with the module's types."""
    pytest.importorskip("mypy")
    paths = []
    for name, code in readme_programs().items():
        (tmp_path / name).write_text(code)
        paths.append(name)
    run(["-m", "mypy", "--strict", "--ignore-missing-imports", *paths],
        env={"MYPYPATH": PACKAGE_PARENT, "PYTHONPATH": PACKAGE_PARENT}, cwd=tmp_path, timeout=600)
