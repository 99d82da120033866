"""Time for a gallery to answer again after a PostgreSQL outage longer than its reconnection
rule (12 attempts 5 s apart): the server goes down, an enrolment gives up after the rule,
the server comes back after OUTAGE seconds, and the script then identifies once a second
until a search finds the enrolled record again (or CAP seconds pass). It also reports what
the calls answered while the server was down.

    PYTHONPATH=build/release python3 bench/bench_outage_recovery.py [--outage 90] [--cap 120]

Starts a throwaway server with tools/pg_server.sh (the outage stops and starts it) unless
KVSDK_PG_HOME and KVSDK_PG_DSN name one. The gallery is process-wide: run it in a process
of its own.
"""
import argparse
import json
import os
import shlex
import subprocess
import time
import uuid

import numpy as np

import kvsdk
from bench_support import ROOT, machine_load

PG_SERVER = ROOT / "tools" / "pg_server.sh"
SLOTS = 128  # a LITE template


def faceprint(seed):
    vector = np.random.default_rng(seed).normal(size=SLOTS).astype(np.float32)
    result = kvsdk.Faceprint()
    result.feature_vector = (vector / np.linalg.norm(vector)).tolist()
    result.model_name = "lite"
    result.sdk_version = kvsdk.SDK.get_version()
    return result


def outcome(call):
    """'NO_ERROR ...' with what the call found, or the exception's first line."""
    try:
        result = call()
    except Exception as error:  # every answer is recorded, whatever its kind
        return f"{type(error).__name__}: {str(error).splitlines()[0]}"
    return result


def server():
    if os.environ.get("KVSDK_PG_HOME") and os.environ.get("KVSDK_PG_DSN"):
        return os.environ["KVSDK_PG_HOME"], os.environ["KVSDK_PG_DSN"], False
    exports = subprocess.run([str(PG_SERVER), "start"], check=True, capture_output=True, text=True).stdout
    values = dict(line.removeprefix("export ").split("=", 1) for line in exports.splitlines())
    return shlex.split(values["KVSDK_PG_HOME"])[0], shlex.split(values["KVSDK_PG_DSN"])[0], True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--outage", type=float, default=90.0)
    parser.add_argument("--cap", type=float, default=120.0)
    args = parser.parse_args()
    home, dsn, owned = server()
    try:
        options = kvsdk.ConfigurationOptions()
        options.fr_model = kvsdk.LITE
        options.dbms = kvsdk.POSTGRESQL
        sdk = kvsdk.SDK(options)
        assert sdk.create_database_connection(f"{dsn} dbname=outage_{uuid.uuid4().hex[:8]}") == kvsdk.NO_ERROR
        assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
        ann = faceprint(1)
        assert sdk.enroll_faceprint(ann, "ann")[0] == kvsdk.NO_ERROR

        def identify():
            code, found, candidate = sdk.identify_top_candidate(ann, 0.5)
            return f"{code.name} found={found} {candidate.identity}"

        def identities():
            code, text = sdk.get_collection_identities("faces")
            return f"{code.name} {sorted(json.loads(text)) if text else text}"

        load = machine_load()
        subprocess.run([str(PG_SERVER), "pause", home], check=True)
        down = time.monotonic()
        # A process of its own: the calls below keep the interpreter lock while they wait.
        resume = subprocess.Popen(["sh", "-c", f'sleep {args.outage} && "{PG_SERVER}" resume "{home}"'])
        print(f"enrolment during the outage: {outcome(lambda: sdk.enroll_faceprint(faceprint(2), 'bob'))} "
              f"after {time.monotonic() - down:.0f} s")
        print(f"identify while down:   {outcome(identify)}")
        print(f"identities while down: {outcome(identities)}")
        resume.wait()
        back = time.monotonic()
        answer = None
        while time.monotonic() - back < args.cap:
            answer = outcome(identify)
            if answer == "NO_ERROR found=True ann":
                break
            time.sleep(1)
        waited = time.monotonic() - back
        recovered = answer == "NO_ERROR found=True ann"
        print(f"outage {args.outage:.0f} s; first identify after the server is back: {answer}")
        print(f"identities then: {outcome(identities)}")
        print(f"time to recover after the server is back: "
              f"{f'{waited:.1f} s' if recovered else f'never within {args.cap:.0f} s'}; "
              f"load {load:.2f} per CPU")
    finally:
        if owned:
            subprocess.run([str(PG_SERVER), "stop", home], check=False)


if __name__ == "__main__":
    main()
