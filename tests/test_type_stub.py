"""The type stub installed with the module must describe the built module exactly."""
import os
import subprocess
import sys
from pathlib import Path

import kvsdk


def test_stub_and_marker_sit_in_the_package():
    package = Path(kvsdk.__file__).parent
    assert Path(kvsdk.__file__).name.startswith("__init__.")
    assert (package / "py.typed").is_file()
    assert (package / "__init__.pyi").is_file()


def test_stub_matches_the_built_module(tmp_path):
    """mypy's stubtest imports the module and compares every class, method, property and enum
    value with the stub: a binding added, renamed or removed without the stub fails here."""
    where = str(Path(kvsdk.__file__).parent.parent)
    env = dict(os.environ, MYPYPATH=where, PYTHONPATH=where)
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "kvsdk"], capture_output=True, text=True,
                            env=env, cwd=tmp_path, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
