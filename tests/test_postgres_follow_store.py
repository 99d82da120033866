"""Galleries that follow their PostgreSQL store: after a server outage a process that only
identifies catches up by itself, a reload misses nothing committed while it reads, a
collection deleted (or deleted and created again) by another process stops answering from
its old records, and an enrolment cut at its commit names the UUID it was writing."""
import re
import time

import pytest

import kvsdk
from pg_support import churn, fresh_database, make_faceprint, start_collection

NOTIFICATION_WAIT = 90  # one 30 s period, a reconnection, a reload and slack for a loaded machine
UUID_PATTERN = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"


def held_uuids(worker, collection):
    """The UUIDs this process's gallery holds (answered from memory, no store call)."""
    code, identities = worker.call("memory_identities", collection)
    assert code == kvsdk.NO_ERROR
    return [u for uuids in identities.values() for u in uuids]


def stored_uuids(pg_server, database, collection):
    return set(pg_server.psql(database, f"SELECT uuid FROM {collection}").split())


def wait_for(condition, timeout=NOTIFICATION_WAIT):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(1)


def difference(held, stored):
    """(missing, stale, held twice) of a gallery against its store."""
    return len(stored - set(held)), len(set(held) - stored), len(held) - len(set(held))


def loaded_pair(workers, connection_string, collection):
    """A writer that has enrolled one record into the collection, and a reader that loaded it."""
    writer, reader = workers(), workers()
    start_collection(writer, connection_string, collection)
    assert reader.call("create_database_connection", connection_string) == kvsdk.NO_ERROR
    assert reader.call("load_collection", collection) == kvsdk.NO_ERROR
    return writer, reader


def _enroll_many(sdk, first_seed, count):
    return [sdk.enroll_faceprint(make_faceprint(seed), f"person {seed}")[1]
            for seed in range(first_seed, first_seed + count)]


def test_a_process_that_only_identifies_catches_up_after_an_outage(pg_server, workers, capfd):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    writer, reader = loaded_pair(workers, connection_string, "gallery")

    pg_server.pause()
    time.sleep(5)
    pg_server.resume()
    # The writer's first call reconnects; the reader never calls the store again.
    enrolled = writer.start(_enroll_many, 1, 248).result(timeout=120)
    assert len(enrolled) == 248

    stored = stored_uuids(pg_server, database, "gallery")
    wait_for(lambda: set(held_uuids(reader, "gallery")) == stored)
    assert difference(held_uuids(reader, "gallery"), stored) == (0, 0, 0)
    code, found, candidate = reader.call("identify_top_candidate", {"seed": 248}, 0.9)
    assert (code, found, candidate["UUID"]) == (kvsdk.NO_ERROR, True, enrolled[-1])
    log = capfd.readouterr().out
    assert log.count("Database connection re-established.") == 2


def test_a_reload_after_reconnecting_misses_nothing_committed_during_it(pg_server, workers):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    writer, reader = loaded_pair(workers, connection_string, "busy")
    # A large collection makes the reload's read long enough for many commits to meet it.
    pg_server.insert_bulk_rows(database, "busy", 100000)
    assert reader.call("load_collection", "busy") == kvsdk.NO_ERROR

    pg_server.restart()
    changes = writer.start(churn, connection_string, "busy", 10)
    time.sleep(3)
    # The reader's next store call finds its connection lost: it reconnects and reloads
    # while the writer commits.
    assert reader.call("get_collection_names")[0] == kvsdk.NO_ERROR
    assert changes.result(timeout=120) > 100

    stored = stored_uuids(pg_server, database, "busy")
    wait_for(lambda: set(held_uuids(reader, "busy")) == stored)
    assert difference(held_uuids(reader, "busy"), stored) == (0, 0, 0)


def _outcome(call):
    try:
        return call()
    except RuntimeError as error:
        return str(error)


def _replace_collections(sdk, connection_string):
    """Another program's view: "faces" deleted and created again with one new record,
    "gone" deleted for good."""
    sdk.create_database_connection(connection_string)
    assert sdk.delete_collection("faces") == kvsdk.NO_ERROR
    assert sdk.delete_collection("gone") == kvsdk.NO_ERROR
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    return sdk.enroll_faceprint(make_faceprint(100), "newcomer")[1]


def test_a_collection_deleted_elsewhere_stops_answering_from_its_old_records(pg_server, workers, capfd):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    owner, faces_reader, gone_reader = workers(), workers(), workers()
    assert owner.call("create_database_connection", connection_string) == kvsdk.NO_ERROR
    for collection in ("faces", "gone"):
        assert owner.call("create_load_collection", collection) == kvsdk.NO_ERROR
        for seed in range(10):
            assert owner.call("enroll_faceprint", {"seed": seed}, f"old {seed}")[0] == kvsdk.NO_ERROR
    for reader, collection in ((faces_reader, "faces"), (gone_reader, "gone")):
        assert reader.call("create_database_connection", connection_string) == kvsdk.NO_ERROR
        assert reader.call("load_collection", collection) == kvsdk.NO_ERROR
        assert len(held_uuids(reader, collection)) == 10

    newcomer = owner.start(_replace_collections, connection_string).result(timeout=120)

    wait_for(lambda: held_uuids(faces_reader, "faces") == [newcomer])
    assert held_uuids(faces_reader, "faces") == [newcomer]
    found = [faces_reader.call("identify_top_candidate", {"seed": seed}, 0.9)[1] for seed in range(10)]
    assert found == [False] * 10
    code, hit, candidate = faces_reader.call("identify_top_candidate", {"seed": 100}, 0.9)
    assert (code, hit, candidate["UUID"]) == (kvsdk.NO_ERROR, True, newcomer)

    # The deleted collection is no longer loaded: no search, no identities from memory.
    wait_for(lambda: gone_reader.call("get_collection_identities", "gone")[0] == kvsdk.NO_COLLECTION_FOUND)
    assert gone_reader.call("get_collection_identities", "gone")[0] == kvsdk.NO_COLLECTION_FOUND
    with pytest.raises(RuntimeError, match="createLoadCollection must be called"):
        gone_reader.call("identify_top_candidate", {"seed": 1}, 0.9)
    log = capfd.readouterr().out
    assert 'Collection "faces" was deleted or created again in the database since it was loaded.' in log
    assert 'Collection "gone" no longer exists in the database; it is no longer loaded.' in log


def _enroll_outcome(sdk, seed):
    try:
        return "code", sdk.enroll_faceprint(make_faceprint(seed), "cut")[0]
    except RuntimeError as error:
        return "error", str(error)


def test_an_enrolment_cut_at_its_commit_names_the_uuid_it_was_writing(pg_server, workers):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    writer = workers()
    start_collection(writer, connection_string, "faces")
    # A check at commit time that logs the row and stalls: the outage falls inside the commit.
    pg_server.psql(database, "CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "RAISE LOG 'committing %', NEW.uuid; PERFORM pg_sleep(10); RETURN NULL; END $$;"
                   "CREATE CONSTRAINT TRIGGER stall AFTER INSERT ON faces DEFERRABLE INITIALLY DEFERRED "
                   "FOR EACH ROW EXECUTE FUNCTION stall();")
    outcome = writer.start(_enroll_outcome, 1)
    time.sleep(3)
    pg_server.pause()
    pg_server.resume()
    kind, message = outcome.result(timeout=120)

    assert kind == "error"
    assert "There is no way to tell whether the transaction succeeded" in message
    written = re.search(f"record with UUID ({UUID_PATTERN})", message)
    assert written, message
    assert f"committing {written.group(1)}" in pg_server.server_log()
