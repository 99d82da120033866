"""Change notifications between real processes sharing one PostgreSQL collection: each
gallery applies the others' enrolments and removals at its next drain (every 30 s),
never its own twice, ignores malformed and forged notifications, survives a server
restart, and stays consistent and deadlock-free under load."""
import json
import random
import time
import uuid

import numpy as np

import kvsdk
from pg_support import churn, fresh_database, make_faceprint, start_collection

NOTIFICATION_WAIT = 75  # one 30 s period, a drain and slack for a loaded machine


def memory_uuids(worker, collection):
    code, identities = worker.call("memory_identities", collection)
    assert code == kvsdk.NO_ERROR
    return identities


def wait_until_both_hold(first, second, collection, expected):
    deadline = time.monotonic() + NOTIFICATION_WAIT
    while True:
        seen = (memory_uuids(first, collection), memory_uuids(second, collection))
        if seen == (expected, expected) or time.monotonic() > deadline:
            return seen
        time.sleep(1)


def test_two_processes_stay_in_step_across_a_server_restart(pg_server, workers, capfd):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    a, b = workers(), workers()
    ok = kvsdk.NO_ERROR
    assert a.call("create_database_connection", connection_string) == ok
    assert a.call("create_load_collection", "shared") == ok
    dora = a.call("enroll_faceprint", {"seed": 10}, "dora")[1]
    for seed in (11, 12):
        assert a.call("enroll_faceprint", {"seed": seed}, "eve")[0] == ok
    assert b.call("create_database_connection", connection_string) == ok
    assert b.call("load_collection", "shared") == ok

    # Every connection is dropped: the next call of each process reconnects, reloads and retries.
    pg_server.restart()
    code, ann = a.call("enroll_faceprint", {"seed": 1}, "Ann  Lee")
    assert code == ok
    code, carol = b.call("enroll_faceprint", {"seed": 4}, "carol")
    assert code == ok
    log = capfd.readouterr().out
    assert log.count("Database connection lost. Attempting to reconnect to database.") == 2
    assert log.count("Database connection re-established.") == 2

    # Strangers on the channel: malformed payloads, and forged ones the table contradicts.
    forged_uuid = str(uuid.uuid4())
    pg_server.psql(database, "NOTIFY shared, 'garbage'; NOTIFY shared, 'x delete_by_uuid';"
                   f"NOTIFY shared, 'x delete_by_uuid {ann} extra';"
                   f"NOTIFY shared, 'stranger insert_template {forged_uuid} aaaaaaaa Mallory';"
                   f"NOTIFY shared, 'stranger delete_by_uuid {ann}';"
                   "NOTIFY shared, 'stranger delete_by_identity carol';")

    code, nameless = a.call("enroll_faceprint", {"seed": 2}, "")
    assert code == ok
    assert a.call("remove_by_UUID", dora) == ok
    assert a.call("remove_by_identity", "eve") == (ok, 2)

    # Own changes are applied once, the other's at the next drain, identities byte for byte.
    expected = {"Ann  Lee": [ann], "": [nameless], "carol": [carol]}
    assert wait_until_both_hold(a, b, "shared", expected) == (expected, expected)
    code, found, candidate = b.call("identify_top_candidate", {"seed": 1}, 0.5)
    assert (code, found, candidate["identity"], candidate["UUID"]) == (ok, True, "Ann  Lee", ann)

    log = capfd.readouterr().out
    prefix = "Error: Postgres notification payload of incorrect size, contains: "
    assert prefix + "garbage (7 bytes)" in log
    assert prefix + "x delete_by_uuid (16 bytes)" in log
    assert prefix + "x delete_by_uuid (" + str(len(f"x delete_by_uuid {ann} extra")) + " bytes)" in log
    assert ann + " extra" not in log and "Mallory" not in log


def _alice_replaced(pg_server, workers, key):
    """A enrols "alice"; B loads it and enrols "alice" too; A loads again, removes "alice"
    (both records) and enrols "alice" anew; a stranger forges the removal of "alice" once
    more. Gives A, B and the UUID of A's new record."""
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    a, b = workers(key), workers(key)
    ok = kvsdk.NO_ERROR
    assert a.call("create_database_connection", connection_string) == ok
    assert a.call("create_load_collection", "shared") == ok
    assert a.call("enroll_faceprint", {"seed": 20}, "alice")[0] == ok
    assert b.call("create_database_connection", connection_string) == ok
    assert b.call("load_collection", "shared") == ok
    assert b.call("enroll_faceprint", {"seed": 21}, "alice")[0] == ok
    assert a.call("load_collection", "shared") == ok
    assert a.call("remove_by_identity", "alice") == (ok, 2)
    new = a.call("enroll_faceprint", {"seed": 22}, "alice")[1]
    pg_server.psql(database, "NOTIFY shared, 'stranger delete_by_identity alice';")
    return a, b, new


def test_a_removal_by_identity_reaches_a_process_whatever_is_enrolled_after_it(pg_server, workers):
    # In clear the removal travels by identity, encrypted by UUID; either way B's next drain
    # also holds the new enrolment of "alice" and a forged removal of it.
    scenarios = [_alice_replaced(pg_server, workers, key) for key in (None, "correct horse battery staple")]
    for a, b, new in scenarios:
        expected = {"alice": [new]}
        assert wait_until_both_hold(a, b, "shared", expected) == (expected, expected)
        found = [b.call("identify_top_candidate", {"seed": seed}, 0.99)[1] for seed in (20, 21, 22)]
        assert found == [False, False, True]


def _busy_gallery(sdk, connection_string, quiet_seconds, reload_seconds):
    """Enrols, identifies and removes until the first drain is due, then reloads over and
    over while that drain applies the other process's changes; returns the UUIDs it holds."""
    sdk.create_database_connection(connection_string)
    sdk.load_collection("stress")
    rng = random.Random(2)
    mine = []
    end = time.monotonic() + quiet_seconds
    while time.monotonic() < end:
        code, new_uuid = sdk.enroll_faceprint(make_faceprint(rng.randrange(10**6)), "busy")
        assert code == kvsdk.NO_ERROR
        mine.append(new_uuid)
        sdk.identify_top_candidate(make_faceprint(rng.randrange(10**6)), 0.2)
        sdk.identify_top_candidates(make_faceprint(rng.randrange(10**6)), 3, 0.2)
        if len(mine) > 20:
            assert sdk.remove_by_UUID(mine.pop(0)) == kvsdk.NO_ERROR
    end = time.monotonic() + reload_seconds
    reloads = 0
    while time.monotonic() < end:
        assert sdk.load_collection("stress") == kvsdk.NO_ERROR
        sdk.identify_top_candidate(make_faceprint(rng.randrange(10**6)), 0.2)
        reloads += 1
    code, text = sdk.get_collection_identities("stress")
    return reloads, [u for uuids in json.loads(text).values() for u in uuids]


def test_busy_gallery_under_a_stream_of_notifications(pg_server, workers):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    start_collection(workers(), connection_string, "stress")
    # A large gallery makes applying a drain's changes take long enough for reloads to meet it.
    pg_server.insert_bulk_rows(database, "stress", 100000)

    sender, busy = workers(), workers()
    # The busy gallery's first drain comes 30 s after its load; the sender stops before it,
    # and the reloads start as it applies the changes, next to enrolments and searches.
    busy_result = busy.start(_busy_gallery, connection_string, 30.4, 6)
    changes = sender.start(churn, connection_string, "stress", 27).result(timeout=120)
    reloads, held = busy_result.result(timeout=120)
    assert changes > 100 and reloads > 0
    stored = pg_server.psql(database, "SELECT uuid FROM stress").split()
    assert len(held) == len(set(held)), "a UUID is held twice"
    assert sorted(held) == sorted(stored)


def worker_on_shared(pg_server, workers):
    """A worker with collection "shared" of a fresh database loaded, and that database."""
    database = fresh_database()
    worker = workers()
    assert worker.call("create_database_connection", pg_server.connection_string(database)) == kvsdk.NO_ERROR
    assert worker.call("create_load_collection", "shared") == kvsdk.NO_ERROR
    return worker, database


def announce_inserts(pg_server, database, rows, first=""):
    """Another program runs `first`, writes the rows (UUID, identity, template in hex) into
    "shared" and announces each as an enrolment."""
    statements = [first]
    for row_uuid, identity, template in rows:
        statements.append(f"INSERT INTO shared (uuid, identity, sdk_version, template) "
                          f"VALUES ('{row_uuid}', '\\x{identity.encode().hex()}', '0', '\\x{template}');")
        statements.append(f"NOTIFY shared, 'stranger insert_template {row_uuid} aaaaaaaa {identity}';")
    pg_server.psql(database, "".join(statements))


def held_once_applied(worker, identity, row_uuid):
    """The worker's records once it holds `row_uuid` under `identity` (or the wait is over)."""
    deadline = time.monotonic() + NOTIFICATION_WAIT
    while row_uuid not in memory_uuids(worker, "shared").get(identity, []) and time.monotonic() < deadline:
        time.sleep(1)
    return memory_uuids(worker, "shared")


def test_a_notified_record_no_recognizer_made_is_skipped(pg_server, workers, capfd):
    # Another program writes rows and announces them as enrolments: the sound copy is
    # applied, the one with a flipped exponent bit is left out with a warning.
    a, database = worker_on_shared(pg_server, workers)
    ann = a.call("enroll_faceprint", {"seed": 1}, "ann")[1]
    template = pg_server.psql(database, f"SELECT encode(template, 'hex') FROM shared WHERE uuid = '{ann}'").strip()
    flipped = template[:6] + f"{int(template[6:8], 16) ^ 0x40:02x}" + template[8:]
    sound, damaged = str(uuid.uuid4()), str(uuid.uuid4())
    announce_inserts(pg_server, database, [(damaged, "copy", flipped), (sound, "copy", template)])
    assert held_once_applied(a, "copy", sound) == {"ann": [ann], "copy": [sound]}
    assert f'Skipping record {damaged} of collection "shared": its template has length' in capfd.readouterr().out


def test_a_notified_row_of_another_slot_count_never_sizes_an_empty_gallery(pg_server, workers, capfd):
    # A gallery that loaded its collection before the first template hears of a row of 64
    # slots, then of a sound one of 128 as the collection's metadata says: the first is left
    # out with a warning, so the gallery takes the size of the second and finds it.
    a, database = worker_on_shared(pg_server, workers)
    other, sound = str(uuid.uuid4()), str(uuid.uuid4())
    rows = [(row_uuid, identity, np.asarray(make_faceprint(seed, size).feature_vector, dtype="<f4").tobytes().hex())
            for row_uuid, identity, seed, size in ((other, "other", 3, 64), (sound, "sound", 4, 128))]
    announce_inserts(pg_server, database, rows, first="INSERT INTO shared_metadata (template_size, model_name, "
                     "model_options, encryption) VALUES (128, 'lite', 'none', false);")
    assert held_once_applied(a, "sound", sound) == {"sound": [sound]}
    code, found, candidate = a.call("identify_top_candidate", {"seed": 4}, 0.5)
    assert (code, found, candidate["UUID"]) == (kvsdk.NO_ERROR, True, sound)
    assert (f'Skipping record {other} of collection "shared": its template has 64 slots where the '
            f"collection's templates have 128") in capfd.readouterr().out
