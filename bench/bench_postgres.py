"""Enrolment rate and collection load time of the PostgreSQL store against a local server,
next to the SQLite store on the same machine (the ratio travels across machines); then,
with --large N, the maintenance of a collection of N rows written by the server itself:
its load, the first enrolment after it, ordinary enrolments and removals by UUID and by
identity (each a DELETE that finds its rows through an index, or scans the table without).

    PYTHONPATH=build/release python3 bench/bench_postgres.py [--templates N] [--runs R] [--large N]

Uses the server of KVSDK_PG_DSN when set, else starts a throwaway one with
tools/pg_server.sh. Each store runs in a process of its own (the gallery is process-wide).
Every row starts with the machine's load per usable CPU (bench_support.measured_row).
"""
import argparse
import multiprocessing
import os
import random
import shlex
import statistics
import subprocess
import tempfile
import time
import uuid
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

from bench_support import ROOT, measured_row, median_call_ms

SLOTS = 128  # a LITE template
MAINTENANCE_CALLS = 20


def _measure(dbms_name, connection_string, templates, runs):
    import kvsdk

    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.dbms = getattr(kvsdk, dbms_name)
    sdk = kvsdk.SDK(options)
    assert sdk.create_database_connection(connection_string) == kvsdk.NO_ERROR
    assert sdk.create_load_collection("bench") == kvsdk.NO_ERROR
    faceprints = _faceprints(templates, 0)
    for faceprint in faceprints[:20]:  # warm-up: connection, statements, metadata
        sdk.enroll_faceprint(faceprint, "warm-up")
    start = time.perf_counter()
    for i, faceprint in enumerate(faceprints):
        code, _ = sdk.enroll_faceprint(faceprint, f"person {i}")
        assert code == kvsdk.NO_ERROR
    enrol_seconds = time.perf_counter() - start
    load_times = []
    for _ in range(runs + 1):
        start = time.perf_counter()
        assert sdk.load_collection("bench") == kvsdk.NO_ERROR
        load_times.append(time.perf_counter() - start)
    return templates / enrol_seconds, statistics.median(load_times[1:])


def _faceprints(count, seed):
    import kvsdk

    rng = np.random.default_rng(seed)
    vectors = rng.normal(size=(count, SLOTS)).astype(np.float32)
    vectors /= np.linalg.norm(vectors, axis=1, keepdims=True)
    faceprints = []
    for vector in vectors:
        faceprint = kvsdk.Faceprint()
        faceprint.feature_vector = vector.tolist()
        faceprint.model_name = "lite"
        faceprint.sdk_version = kvsdk.SDK.get_version()
        faceprints.append(faceprint)
    return faceprints


def _measure_large(connection_string, rows):
    """Load, first enrolment, enrolment and removals on a collection of `rows` rows whose
    UUIDs are u<i> and identities person<i>."""
    import kvsdk

    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.dbms = kvsdk.POSTGRESQL
    sdk = kvsdk.SDK(options)
    assert sdk.create_database_connection(connection_string) == kvsdk.NO_ERROR
    start = time.perf_counter()
    assert sdk.load_collection("large") == kvsdk.NO_ERROR
    load = time.perf_counter() - start
    faceprints = _faceprints(MAINTENANCE_CALLS + 1, 3)
    start = time.perf_counter()
    assert sdk.enroll_faceprint(faceprints[0], "first")[0] == kvsdk.NO_ERROR
    first = (time.perf_counter() - start) * 1000
    enrol, _ = median_call_ms(lambda f=f: sdk.enroll_faceprint(f, "next") for f in faceprints[1:])
    step = rows // MAINTENANCE_CALLS
    # Rows no earlier attempt of the row removed: a repeated row loads the same table.
    first_row = random.randrange(step // 2) * 2
    by_uuid, _ = median_call_ms(lambda i=i: sdk.remove_by_UUID(f"u{i}") for i in range(first_row, rows, step))
    by_identity, _ = median_call_ms(lambda i=i: sdk.remove_by_identity(f"person{i + 1}")
                                    for i in range(first_row, rows, step))
    return load, first, enrol, by_uuid, by_identity


def _run(function, *args):
    with ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as executor:
        return executor.submit(function, *args).result()


def _psql(connection_string, sql):
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run(["psql", connection_string, "-v", "ON_ERROR_STOP=1", "-qtAc", sql], check=True,
                   capture_output=True, text=True, env=environment)


def large_collection(dsn, rows):
    """A collection of `rows` rows of one unit template, made by the SDK and filled by the
    server, in a database of its own; returns its connection string."""
    import kvsdk

    connection_string = f"{dsn} dbname=bench_{uuid.uuid4().hex[:8]}"
    options = kvsdk.ConfigurationOptions()
    options.dbms = kvsdk.POSTGRESQL
    sdk = kvsdk.SDK(options)
    assert sdk.create_database_connection(connection_string) == kvsdk.NO_ERROR
    assert sdk.create_collection("large") == kvsdk.NO_ERROR
    _psql(connection_string, "INSERT INTO large_metadata (template_size, model_name, model_options, encryption) "
          "VALUES (128, 'lite', 'none', false);"
          "INSERT INTO large (uuid, identity, sdk_version, template) SELECT 'u' || i, convert_to('person' || i, "
          "'UTF8'), NULL, decode('0000803f' || repeat('00', 508), 'hex') "
          f"FROM generate_series(0, {rows - 1}) AS i")
    return connection_string


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--templates", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--large", type=int, default=0, help="rows of the maintenance collection (0: none)")
    arguments = parser.parse_args()

    owned_home = None
    dsn = os.environ.get("KVSDK_PG_DSN")
    if not dsn:
        exports = subprocess.run([str(ROOT / "tools" / "pg_server.sh"), "start"], check=True, capture_output=True,
                                 text=True).stdout
        settings = dict(line.removeprefix("export ").split("=", 1) for line in exports.splitlines())
        dsn = shlex.split(settings["KVSDK_PG_DSN"])[0]
        owned_home = shlex.split(settings["KVSDK_PG_HOME"])[0]
    try:
        with tempfile.TemporaryDirectory() as folder:
            sqlite = measured_row(lambda: _run(_measure, "SQLITE", str(Path(folder) / "bench.db"),
                                               arguments.templates, arguments.runs))
        postgres = measured_row(lambda: _run(_measure, "POSTGRESQL", f"{dsn} dbname=bench_{uuid.uuid4().hex[:8]}",
                                             arguments.templates, arguments.runs))
        print(f"{arguments.templates} templates of {SLOTS} floats, load time median of {arguments.runs} runs")
        print(f"{'load':<6}{'store':<12}{'enrolments/s':>14}{'load ms':>10}")
        for name, ((rate, load_time), load) in (("SQLite", sqlite), ("PostgreSQL", postgres)):
            print(f"{load:<6.2f}{name:<12}{rate:>14.0f}{load_time * 1000:>10.1f}")
        print(f"PostgreSQL / SQLite: enrolment rate x{postgres[0][0] / sqlite[0][0]:.2f}, "
              f"load time x{postgres[0][1] / sqlite[0][1]:.2f}")
        if arguments.large:
            connection_string = _run(large_collection, dsn, arguments.large)
            (load_s, first, enrol, by_uuid, by_identity), load = measured_row(
                lambda: _run(_measure_large, connection_string, arguments.large))
            print(f"\nload {load:4.2f}  PostgreSQL collection of {arguments.large} rows: first load {load_s:.2f} s, "
                  f"first enrolment after it {first:.2f} ms, enrolment {enrol:.2f} ms, remove_by_UUID {by_uuid:.2f} "
                  f"ms, remove_by_identity {by_identity:.2f} ms (medians of {MAINTENANCE_CALLS})")
    finally:
        if owned_home:
            subprocess.run([str(ROOT / "tools" / "pg_server.sh"), "stop", owned_home], check=False)


if __name__ == "__main__":
    main()
