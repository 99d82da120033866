import os
from pathlib import Path

import pytest

import kvsdk

ROOT = Path(__file__).resolve().parent.parent
SHARED = Path(os.environ.get("KVSDK_SHARED_DIR", ROOT.parent / "shared"))
FACES = SHARED / "faces"
BUILD = Path(os.environ.get("KVSDK_BUILD_DIR", ROOT / "build" / "release"))


@pytest.fixture
def lite_options():
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    return options


@pytest.fixture
def sdk(lite_options):
    return kvsdk.SDK(lite_options)


@pytest.fixture
def models_path():
    """The model archives the build packs, a ready models_path."""
    return str(BUILD / "models")


@pytest.fixture(scope="session")
def pg_server():
    """The throwaway PostgreSQL server of tools/pg_server.sh: the one run_tests.sh started
    (KVSDK_PG_DSN), else one started for this session. Without one the PostgreSQL tests
    skip, except under CI, where they fail."""
    from pg_support import PgServer

    server, reason = PgServer.from_environment_or_start()
    if server is None:
        if os.environ.get("CI"):
            pytest.fail(f"CI needs a PostgreSQL server for these tests: {reason}")
        pytest.skip(f"no local PostgreSQL server could be started: {reason}")
    yield server
    server.stop_if_owned()


@pytest.fixture
def workers():
    """Starts spawned processes that each hold one PostgreSQL SDK (pg_support.Worker),
    closed at the end of the test: workers(key=None) gives a new one."""
    from pg_support import Worker

    started = []

    def start(key=None):
        worker = Worker(key)
        started.append(worker)
        return worker

    yield start
    for worker in started:
        worker.close()
