"""What the SQLite store does with files it did not write cleanly: killed writers, a second
process, corruption, truncation, tables of another shape and damaged template blobs."""
import json
import os
import signal
import sqlite3
import time

import numpy as np
import pytest

import kvsdk
from child_process import case_runner, start_function
from gallery_support import VERSION, faceprint, make_sdk, unit_vectors


isolated = case_runner("test_collection_files")


def spawn(function, *args):
    return start_function("test_collection_files", function, *args)


def scenario_enrol_forever(path):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    vectors = unit_vectors(64, 128)
    i = 0
    while True:
        code, uuid = sdk.enroll_faceprint(faceprint(vectors[i % 64]), f"p{i}")
        assert code == kvsdk.NO_ERROR
        print("ENROLLED", uuid, flush=True)
        i += 1


def scenario_check_enrolled(path, uuids):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.load_collection("faces") == kvsdk.NO_ERROR
    stored = {u for group in json.loads(sdk.get_collection_identities("faces")[1]).values() for u in group}
    assert set(uuids) <= stored
    assert len(stored) <= len(uuids) + 1  # at most the enrolment the kill interrupted
    code, found, candidate = sdk.identify_top_candidate(faceprint(unit_vectors(64, 128)[3]))
    assert found


def test_killed_writer_keeps_every_returned_enrolment(tmp_path):
    path = str(tmp_path / "gallery.db")
    writer = spawn("scenario_enrol_forever", path)
    uuids = []
    deadline = time.monotonic() + 60
    while len(uuids) < 150 and time.monotonic() < deadline:
        line = writer.stdout.readline()
        if line.startswith("ENROLLED"):
            uuids.append(line.split()[1])
    os.kill(writer.pid, signal.SIGKILL)
    writer.wait()
    writer.stdout.close()
    writer.stderr.close()
    assert len(uuids) >= 150
    isolated("scenario_check_enrolled", path, uuids)
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)


def scenario_enrol_many(path, count):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.create_load_collection("shared") == kvsdk.NO_ERROR
    vectors = unit_vectors(count, 128, seed=8)
    failures = 0
    for i in range(count):
        failures += sdk.enroll_faceprint(faceprint(vectors[i]), f"p{i}")[0] != kvsdk.NO_ERROR
    print("FAILURES", failures)


def scenario_load_repeatedly(path, seconds):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    sizes = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        code = sdk.load_collection("shared")
        if code == kvsdk.NO_ERROR:
            # A call that waited too long for the writer's lock reports it and counts nothing.
            code, metadata = sdk.get_collection_metadata("shared")
            if code == kvsdk.NO_ERROR:
                sizes.append(metadata.num_faceprints)
    assert sizes and sizes == sorted(sizes)  # the other process only adds
    print("LOADS", len(sizes))


def test_two_processes_share_one_file(tmp_path):
    path = str(tmp_path / "gallery.db")
    isolated("scenario_enrol_many", path, 1)
    writer = spawn("scenario_enrol_many", path, 300)
    reader = spawn("scenario_load_repeatedly", path, 3)
    out_w, err_w = writer.communicate(timeout=120)
    out_r, err_r = reader.communicate(timeout=120)
    assert writer.returncode == 0, err_w
    assert reader.returncode == 0, err_r
    assert "FAILURES 0" in out_w
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        assert db.execute('SELECT COUNT(*) FROM "shared"').fetchone() == (301,)
        assert db.execute('SELECT COUNT(*) FROM "shared_metadata"').fetchone() == (1,)


def make_collection(path, count=20):
    isolated("scenario_enrol_many", str(path), count)


def scenario_open_damaged(path):
    sdk = make_sdk()
    if sdk.create_database_connection(path) != kvsdk.NO_ERROR:
        return
    code, names = sdk.get_collection_names()
    assert code in (kvsdk.NO_ERROR, kvsdk.FAILED)
    assert sdk.create_load_collection("shared") in (kvsdk.NO_ERROR, kvsdk.COLLECTION_CREATION_ERROR,
                                                    kvsdk.NO_COLLECTION_FOUND)
    sdk.get_collection_metadata("shared")
    sdk.get_collection_identities("shared")
    if sdk.load_collection("shared") == kvsdk.NO_ERROR:
        sdk.identify_top_candidate(faceprint(unit_vectors(1, 128)[0]))
    print("SURVIVED")


@pytest.mark.parametrize("damage", ["garbage", "truncated_header", "truncated_half", "zeroed_pages", "empty"])
def test_damaged_files_give_codes_not_crashes(tmp_path, damage):
    path = tmp_path / "gallery.db"
    make_collection(path, 400)
    data = bytearray(path.read_bytes())
    if damage == "garbage":
        data = bytearray(np.random.default_rng(1).integers(0, 256, len(data), dtype=np.uint8).tobytes())
    elif damage == "truncated_header":
        data = data[:50]
    elif damage == "truncated_half":
        data = data[: len(data) // 2]
    elif damage == "zeroed_pages":
        for start in range(4096, len(data), 3 * 4096):
            data[start:start + 4096] = bytes(4096)
    else:
        data = bytearray()
    path.write_bytes(bytes(data))
    assert "SURVIVED" in isolated("scenario_open_damaged", str(path))


def scenario_codes(path, expectations):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    for call, name, expected in expectations:
        result = getattr(sdk, call)(name)
        code = result[0] if isinstance(result, tuple) else result
        assert code == kvsdk.ERRORCODE.__members__[expected], (call, name, code)


def test_tables_of_another_shape_are_refused(tmp_path):
    path = str(tmp_path / "gallery.db")
    with sqlite3.connect(path) as db:
        db.execute('CREATE TABLE "odd" (a INTEGER, b TEXT)')
        db.execute('CREATE TABLE "odd_metadata" (x REAL)')
        db.execute('CREATE TABLE "lonely" (uuid TEXT, identity TEXT, sdk_version TEXT, template BLOB)')
    isolated("scenario_codes", path, [
        ["load_collection", "odd", "NO_COLLECTION_FOUND"],
        ["create_load_collection", "odd", "NO_COLLECTION_FOUND"],
        ["get_collection_metadata", "odd", "NO_COLLECTION_FOUND"],
        ["get_collection_identities", "odd", "NO_COLLECTION_FOUND"],
        ["load_collection", "lonely", "NO_COLLECTION_FOUND"],
        ["delete_collection", "lonely", "COLLECTION_DELETION_ERROR"],
    ])
    with sqlite3.connect(path) as db:  # the refused drop of the pair removed neither table
        assert db.execute("SELECT COUNT(*) FROM sqlite_master WHERE name='lonely'").fetchone() == (1,)


def scenario_damaged_rows(path, key):
    sdk = make_sdk(key=key)
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.load_collection("shared") == kvsdk.NO_ERROR
    code, found, candidate = sdk.identify_top_candidate(faceprint(unit_vectors(20, 128, seed=8)[5]))
    assert found and candidate.identity == "p5"
    assert sdk.identify_top_candidates(faceprint(unit_vectors(20, 128, seed=8)[5]), 50, -1.0)[2][0].identity == "p5"


@pytest.mark.parametrize("key", [None, "k"])
def test_wrong_size_template_blobs_are_skipped(tmp_path, key):
    path = str(tmp_path / "gallery.db")
    isolated("scenario_enrol_keyed", path, key)
    with sqlite3.connect(path) as db:
        for blob, who in [(b"", "empty"), (b"\x01\x02\x03", "tiny"), (bytes(7), "odd"), (bytes(256), "short"),
                          (bytes(4096), "long"), (bytes(21), "odd_cipher")]:
            db.execute('INSERT INTO "shared" (uuid, identity, sdk_version, template) VALUES (?, ?, ?, ?)',
                       ("00000000-0000-0000-0000-000000000000", who, "0", blob))
    out = isolated("scenario_damaged_rows", path, key)
    assert out.count("Skipping record 00000000-0000-0000-0000-000000000000") == 6


def scenario_enrol_keyed(path, key):
    sdk = make_sdk(key=key)
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.create_load_collection("shared") == kvsdk.NO_ERROR
    vectors = unit_vectors(20, 128, seed=8)
    for i in range(20):
        assert sdk.enroll_faceprint(faceprint(vectors[i]), f"p{i}")[0] == kvsdk.NO_ERROR


def test_bad_metadata_rows_raise_clear_errors(tmp_path):
    path = str(tmp_path / "gallery.db")
    make_collection(path, 3)
    with sqlite3.connect(path) as db:
        db.execute("INSERT INTO \"shared_metadata\" (template_size, model_name, model_options, encryption) "
                   "VALUES (128, 'lite', 'fast', 0)")
    isolated("scenario_bad_metadata", path)


def scenario_bad_metadata(path):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError, match="^Unexpected model option: fast$"):
        sdk.load_collection("shared")
    with pytest.raises(RuntimeError, match="createLoadCollection must be called before enrolling"):
        sdk.enroll_faceprint(faceprint(unit_vectors(1, 128)[0]), "x")


def test_metadata_written_before_the_encryption_column(tmp_path):
    path = str(tmp_path / "gallery.db")
    make_collection(path, 3)
    with sqlite3.connect(path) as db:
        db.execute('ALTER TABLE "shared_metadata" RENAME TO "old"')
        db.execute('CREATE TABLE "shared_metadata" (id INTEGER PRIMARY KEY, template_size INTEGER NOT NULL, '
                   'model_name TEXT NOT NULL, model_options TEXT NOT NULL)')
        db.execute('INSERT INTO "shared_metadata" (template_size, model_name, model_options) VALUES (64, "x", "none")')
        db.execute('INSERT INTO "shared_metadata" (template_size, model_name, model_options) '
                   'VALUES (128, "lite", "none")')
    isolated("scenario_damaged_rows_plain", path)


def scenario_damaged_rows_plain(path):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.load_collection("shared") == kvsdk.NO_ERROR
    code, metadata = sdk.get_collection_metadata("shared")
    assert (metadata.feature_vector_size_bytes, metadata.model_name, metadata.encrypted) == (128, "lite", False)
    assert sdk.identify_top_candidate(faceprint(unit_vectors(3, 128, seed=8)[1]))[2].identity == "p1"


OLD_COLLECTION = ('CREATE TABLE {0} ( id INTEGER PRIMARY KEY, uuid TEXT NOT NULL, identity TEXT NOT NULL, '
                  'sdk_version TEXT NOT NULL, template BLOB NOT NULL)')
OLD_METADATA = ('CREATE TABLE {0} ( id INTEGER PRIMARY KEY, template_size INTEGER NOT NULL, '
                'model_name TEXT NOT NULL, model_options TEXT NOT NULL, encryption INTEGER NOT NULL)')


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


def scenario_create_and_load(path, created, loaded):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.create_load_collection(created) == kvsdk.NO_ERROR
    assert sdk.load_collection(loaded) == kvsdk.NO_ERROR
    assert sdk.remove_by_identity("p1") == (kvsdk.NO_ERROR, 1)


def removal_indexes(db, table):
    names = [n for (n,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", (table,))]
    return {name: [column for _, _, column in db.execute(f"PRAGMA index_info({quoted(name)})")] for name in names}


def test_removal_indexes_on_new_collections_and_files_written_before_them(tmp_path):
    """Removal by UUID and by identity goes through an index: made with a new collection,
    and added to one of an older file when it is loaded, its rows and columns untouched."""
    path = str(tmp_path / "gallery.db")
    old, new = 'old "quoted" one', "new"
    vectors = unit_vectors(3, 128)
    rows = [(f"u{i}", f"p{i}", VERSION, vectors[i].astype("<f4").tobytes()) for i in range(3)]
    with sqlite3.connect(path) as db:
        db.execute(OLD_COLLECTION.format(quoted(old)))
        db.execute(OLD_METADATA.format(quoted(old + "_metadata")))
        db.execute(f"INSERT INTO {quoted(old + '_metadata')} (template_size, model_name, model_options, encryption) "
                   "VALUES (128, 'lite', 'none', 0)")
        db.executemany(f"INSERT INTO {quoted(old)} (uuid, identity, sdk_version, template) VALUES (?, ?, ?, ?)", rows)
        assert removal_indexes(db, old) == {}
    isolated("scenario_create_and_load", path, new, old)
    with sqlite3.connect(path) as db:
        for table in (new, old):
            assert removal_indexes(db, table) == {f"{table}_uuid_ix": ["uuid"], f"{table}_ident_ix": ["identity"]}
            for column in ("uuid", "identity"):
                plan = str(db.execute(f"EXPLAIN QUERY PLAN DELETE FROM {quoted(table)} WHERE {column} = ?",
                                      ("x",)).fetchall())
                assert "USING INDEX" in plan, plan
        assert db.execute(f"SELECT uuid, identity, sdk_version, template FROM {quoted(old)} ORDER BY id").fetchall() \
            == [rows[0], rows[2]]
        assert [r[1] for r in db.execute(f"PRAGMA table_info({quoted(old)})")] == \
            ["id", "uuid", "identity", "sdk_version", "template"]
