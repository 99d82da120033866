"""The SDK's C++ compiles for aarch64: each source of the core is checked by the aarch64 cross
compiler (-fsyntax-only) with the flags of the build's own compile command."""
import json
import os
import shlex
import shutil
import subprocess
import sysconfig
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from conftest import BUILD, ROOT

CROSS_COMPILER = "aarch64-linux-gnu-g++"
CHECKED_FOLDERS = ("vision", "sdk", "db", "util", "matching")
# Sources for one processor family only, built only there (cmake/SearchKernels.cmake).
ARCHITECTURE_FOLDERS = {"x86"}


def skip_or_fail_under_ci(reason):
    """CI's setup installs what the check needs: there a missing piece is a failure."""
    if os.environ.get("CI"):
        pytest.fail(f"CI must run the aarch64 compile check: {reason}")
    pytest.skip(reason)


def core_sources():
    """(source, compile command) of every checked source the build compiles for any processor."""
    commands = BUILD / "compile_commands.json"
    if not commands.is_file():
        skip_or_fail_under_ci(f"no {commands}: the build writes it (CMAKE_EXPORT_COMPILE_COMMANDS)")
    sources = []
    for entry in json.loads(commands.read_text()):
        path = Path(entry["file"]).resolve()
        if ROOT not in path.parents:
            continue
        parts = path.relative_to(ROOT).parts
        if parts[0] in CHECKED_FOLDERS and not ARCHITECTURE_FOLDERS.intersection(parts):
            sources.append((path, entry))
    return sorted(sources, key=lambda source: source[0])


def cross_command(entry):
    """The build's command for the source, run by the cross compiler without output."""
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    command = [CROSS_COMPILER]
    rest = iter(arguments[1:])
    for argument in rest:
        if argument == "-o":
            next(rest)  # the object file
        elif argument != "-c":
            command.append(argument)
    # OpenSSL keeps its configuration header in the host's multiarch folder only; a 64-bit
    # little-endian host's describes aarch64 as well. Searched last, so that it gives nothing
    # the cross compiler's own headers have.
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        command += ["-idirafter", f"/usr/include/{multiarch}"]
    return command + ["-fsyntax-only", "-Werror"]


def compile_for_aarch64(source, entry):
    result = subprocess.run(cross_command(entry), cwd=entry["directory"], capture_output=True, text=True)
    return source, result.returncode, result.stderr


def test_core_sources_compile_for_aarch64():
    if shutil.which(CROSS_COMPILER) is None:
        skip_or_fail_under_ci(f"{CROSS_COMPILER} is not installed (Debian package g++-aarch64-linux-gnu)")
    sources = core_sources()
    checked = {path.relative_to(ROOT).parts[0] for path, _ in sources}
    assert checked == set(CHECKED_FOLDERS), f"sources found only in {sorted(checked)}"
    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        results = list(pool.map(lambda source: compile_for_aarch64(*source), sources))
    # A source that failed among the parallel compiles is compiled again on its own: here,
    # one of them now and then misses a header that is there (openssl/opensslconf.h, found
    # at once by the same command alone), while a real fault fails both times.
    entries = dict(sources)
    results = [compile_for_aarch64(path, entries[path]) if code != 0 else (path, code, stderr)
               for path, code, stderr in results]
    failures = [f"{path.relative_to(ROOT)}:\n{stderr[:2000]}" for path, code, stderr in results if code != 0]
    assert not failures, f"{len(failures)} of {len(results)} sources fail for aarch64:\n" + "\n".join(failures)
