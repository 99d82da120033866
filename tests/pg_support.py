"""Helpers of the PostgreSQL tests: the throwaway server, faceprints made by hand, and
SDK work run in child processes (the gallery is process-wide and keeps the options of
the first SDK of its process, so each scenario gets a process of its own)."""
import importlib
import json
import os
import random
import shlex
import subprocess
import time
import uuid
from pathlib import Path

import numpy as np

import child_process
import kvsdk

ROOT = Path(__file__).resolve().parent.parent
PG_SERVER = ROOT / "tools" / "pg_server.sh"
SCENARIO_TIMEOUT = 300


def _tool_environment():
    """The server tools run without a sanitizer runtime preloaded for the tests."""
    return {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


class PgServer:
    def __init__(self, dsn, home, owned):
        self.dsn = dsn
        self.home = home
        self.owned = owned

    @classmethod
    def from_environment_or_start(cls):
        if os.environ.get("KVSDK_PG_DSN"):
            return cls(os.environ["KVSDK_PG_DSN"], os.environ.get("KVSDK_PG_HOME"), False), None
        try:
            started = subprocess.run([str(PG_SERVER), "start"], capture_output=True, text=True, timeout=120,
                                     env=_tool_environment())
        except (OSError, subprocess.TimeoutExpired) as error:
            return None, str(error)
        if started.returncode != 0:
            return None, started.stderr.strip() or f"pg_server.sh exited with {started.returncode}"
        settings = {}
        for line in started.stdout.splitlines():
            name, _, value = line.removeprefix("export ").partition("=")
            settings[name] = shlex.split(value)[0]
        return cls(settings["KVSDK_PG_DSN"], settings["KVSDK_PG_HOME"], True), None

    def connection_string(self, dbname):
        return f"{self.dsn} dbname={dbname}"

    def restart(self):
        self._control("restart")

    def pause(self):
        """Shuts the server down (every connection drops) until resume()."""
        self._control("pause")

    def resume(self):
        self._control("resume")

    def _control(self, action):
        subprocess.run([str(PG_SERVER), action, self.home], check=True, timeout=120, env=_tool_environment())

    def server_log(self):
        return (Path(self.home) / "server.log").read_text(errors="replace")

    def psql(self, dbname, sql):
        """Runs SQL as the test role, as another program sharing the database would."""
        return subprocess.run(["psql", self.connection_string(dbname), "-v", "ON_ERROR_STOP=1", "-qtAc", sql],
                              check=True, capture_output=True, text=True, timeout=60, env=_tool_environment()).stdout

    def insert_bulk_rows(self, dbname, collection, count):
        """Rows of one unit template (1.0, then 127 zeros) under the identity "bulk", as fast as
        the server writes them."""
        self.psql(dbname, f"INSERT INTO {collection} (uuid, identity, sdk_version, template) "
                  "SELECT gen_random_uuid()::text, convert_to('bulk', 'UTF8'), NULL, "
                  "decode('0000803f' || repeat('00', 508), 'hex') "
                  f"FROM generate_series(1, {count})")

    def stop_if_owned(self):
        if self.owned:
            subprocess.run([str(PG_SERVER), "stop", self.home], check=False, timeout=120, env=_tool_environment())


def fresh_database():
    return "kvsdk_" + uuid.uuid4().hex[:12]


def make_faceprint(seed, size=128, model_name="lite"):
    """A random unit vector standing in for a LITE feature vector."""
    vector = np.random.default_rng(seed).normal(size=size).astype(np.float32)
    faceprint = kvsdk.Faceprint()
    faceprint.feature_vector = (vector / np.linalg.norm(vector)).tolist()
    faceprint.model_name = model_name
    faceprint.sdk_version = kvsdk.SDK.get_version()
    return faceprint


def postgres_sdk(key=None):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.dbms = kvsdk.POSTGRESQL
    if key is not None:
        options.encrypt_database.enable_encryption = True
        options.encrypt_database.key = key
    return kvsdk.SDK(options)


def start_collection(worker, connection_string, collection):
    """Connects the worker, creates and loads the collection and enrols one record into it."""
    assert worker.call("create_database_connection", connection_string) == kvsdk.NO_ERROR
    assert worker.call("create_load_collection", collection) == kvsdk.NO_ERROR
    assert worker.call("enroll_faceprint", {"seed": 0}, "first")[0] == kvsdk.NO_ERROR


def churn(sdk, connection_string, collection, seconds):
    """Enrols and removes as fast as it can for `seconds`: a stream of commits and
    notifications for other processes. Returns the number of changes."""
    sdk.create_database_connection(connection_string)
    sdk.load_collection(collection)
    rng = random.Random(1)
    mine = []
    end = time.monotonic() + seconds
    changes = 0
    while time.monotonic() < end:
        if mine and rng.random() < 0.4:
            victim = mine.pop(rng.randrange(len(mine)))
            if rng.random() < 0.5:
                sdk.remove_by_UUID(victim[1])
            else:
                sdk.remove_by_identity(victim[0])
        else:
            identity = f"churn {rng.randrange(10**6)}"
            mine.append((identity, sdk.enroll_faceprint(make_faceprint(rng.randrange(10**6)), identity)[1]))
        changes += 1
    return changes


class Worker:
    """A child process holding one SDK, driven call by call, for tests that need two live
    galleries at once; its log lines go to this process's standard output (capfd sees them)."""

    def __init__(self, key=None):
        self._server = child_process.Server("pg_support", "worker_handler", key)

    def call(self, method, *args):
        """Calls an SDK method; {"seed": n} arguments become make_faceprint(n)."""
        return self._server.call("call", method, *args, timeout=SCENARIO_TIMEOUT)

    def start(self, function, *args):
        """Starts function(sdk, *args), a module-level function, in the worker; returns a Reply
        whose result(timeout) gives its return value."""
        return self._server.submit("run", function.__module__, function.__name__, *args)

    def close(self):
        self._server.close()


def worker_handler(key):
    """The worker child's side: one SDK, answering the requests of Worker."""
    sdk = postgres_sdk(key)

    def handle(kind, name, *args):
        if kind == "run":
            function_name, *args = args
            return getattr(importlib.import_module(name), function_name)(sdk, *args)
        return _worker_call(sdk, name, args)
    return handle


def _worker_call(sdk, method, args):
    if method == "memory_identities":
        # The loaded collection answers from memory: what this gallery holds right now.
        name, = args
        code, text = sdk.get_collection_identities(name)
        return code, json.loads(text)
    args = tuple(make_faceprint(a["seed"]) if isinstance(a, dict) and "seed" in a else a for a in args)
    result = getattr(sdk, method)(*args)
    return _plain(result)


def _plain(value):
    """Results made plain data: candidates and metadata become dicts."""
    if isinstance(value, tuple):
        return tuple(_plain(v) for v in value)
    if isinstance(value, list):
        return [_plain(v) for v in value]
    if isinstance(value, kvsdk.Candidate):
        return {"similarity": value.similarity_measure, "identity": value.identity, "UUID": value.UUID}
    if isinstance(value, kvsdk.CollectionMetadata):
        return {name: getattr(value, name) for name in ("collection_name", "num_identities", "num_faceprints",
                                                        "model_name", "feature_vector_size_bytes", "encrypted")}
    return value
