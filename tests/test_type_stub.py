"""The type stub installed with the module must describe the built module exactly."""
from pathlib import Path

import kvsdk
from child_process import run


def test_stub_and_marker_sit_in_the_package():
    package = Path(kvsdk.__file__).parent
    assert Path(kvsdk.__file__).name.startswith("__init__.")
    assert (package / "py.typed").is_file()
    assert (package / "__init__.pyi").is_file()


def test_stub_matches_the_built_module(tmp_path):
    """mypy's stubtest imports the module and compares every class, method, property and enum
    value with the stub: a binding added, renamed or removed without the stub fails here."""
    where = str(Path(kvsdk.__file__).parent.parent)
    run(["-m", "mypy.stubtest", "kvsdk"], env={"MYPYPATH": where, "PYTHONPATH": where}, cwd=tmp_path, timeout=600)
