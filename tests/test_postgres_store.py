"""The PostgreSQL store against a real server: every collection operation, with and
without encryption, the name rules and messages, connection strings that carry secrets,
and tables written by an older layout. Each scenario runs in a spawned process of its own
(the gallery is process-wide)."""
import json
import os
import uuid

import numpy as np
import pytest

import kvsdk
from child_process import call_in_child
from pg_support import fresh_database, make_faceprint, postgres_sdk

KEY = "correct horse battery staple"
HOSTILE_IDENTITY = "O'Brien \\ \"quoted\"; DROP TABLE people; --"
IDENTITIES = ["Ann  Lee", "", HOSTILE_IDENTITY, "Ann  Lee"]


def _every_operation(connection_string, key):
    sdk = postgres_sdk(key)
    out = {"connect": sdk.create_database_connection(connection_string),
           "create": sdk.create_collection("people"),
           "create_again": sdk.create_collection("people"),
           "create_other": sdk.create_collection("other"),
           "load": sdk.load_collection("people")}
    out["empty_metadata"] = sdk.get_collection_metadata("people")[0]
    out["uuids"] = [sdk.enroll_faceprint(make_faceprint(seed), identity) for seed, identity in enumerate(IDENTITIES)]
    code, found, candidate = sdk.identify_top_candidate(make_faceprint(2), 0.5)
    out["identify"] = (code, found, candidate.identity, candidate.UUID)
    out["names"] = sdk.get_collection_names()
    code, metadata = sdk.get_collection_metadata("people")
    out["metadata"] = (code, metadata.num_identities, metadata.num_faceprints, metadata.model_name,
                       metadata.feature_vector_size_bytes, metadata.encrypted)
    uuids = [u for _, u in out["uuids"]]
    out["remove_uuid"] = sdk.remove_by_UUID(uuids[1])
    out["remove_uuid_again"] = sdk.remove_by_UUID(uuids[1])
    out["remove_identity"] = sdk.remove_by_identity("Ann  Lee")
    out["remove_identity_missing"] = sdk.remove_by_identity("nobody")
    # Identities of a collection that is not loaded come from the store, decrypted.
    sdk.load_collection("other")
    code, text = sdk.get_collection_identities("people")
    out["stored_identities"] = (code, json.loads(text))
    return out


def _reload_and_delete(connection_string, key, probe_seed):
    sdk = postgres_sdk(key)
    sdk.create_database_connection(connection_string)
    out = {"load": sdk.load_collection("people")}
    code, text = sdk.get_collection_identities("people")
    out["identities"] = (code, json.loads(text))
    code, found, candidate = sdk.identify_top_candidate(make_faceprint(probe_seed), 0.5)
    out["identify"] = (found, candidate.identity)
    out["delete"] = sdk.delete_collection("people")
    out["names"] = sdk.get_collection_names()[1]
    out["load_deleted"] = sdk.load_collection("people")
    return out


@pytest.mark.parametrize("key", [None, KEY], ids=["clear", "encrypted"])
def test_every_operation_round_trips_through_the_server(pg_server, capfd, key):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    out = call_in_child(_every_operation, connection_string, key)

    ok = kvsdk.NO_ERROR
    assert (out["connect"], out["create"], out["create_again"], out["load"]) == (ok, ok, ok, ok)
    assert out["empty_metadata"] == ok
    assert [code for code, _ in out["uuids"]] == [ok] * 4
    uuids = [u for _, u in out["uuids"]]
    assert len(set(uuids)) == 4
    assert out["identify"] == (ok, True, HOSTILE_IDENTITY, uuids[2])
    assert sorted(out["names"][1]) == ["other", "people"]
    encrypted = key is not None
    # Encrypted identities are distinct ciphertexts, so each template counts as an identity.
    assert out["metadata"] == (ok, 4 if encrypted else 3, 4, "lite", 128, encrypted)
    assert out["remove_uuid"] == ok
    assert out["remove_uuid_again"] == kvsdk.NO_RECORD_FOUND
    assert out["remove_identity"] == (ok, 2)
    assert out["remove_identity_missing"] == (kvsdk.NO_RECORD_FOUND, 0)
    assert out["stored_identities"] == (ok, {HOSTILE_IDENTITY: [uuids[2]]})

    # What reached the table: identities as bytes (or ciphertext), templates of 4n (+16) bytes.
    rows = pg_server.psql(database, "SELECT encode(identity, 'hex'), octet_length(template) FROM people")
    identity_hex, template_bytes = rows.strip().split("|")
    assert int(template_bytes) == 128 * 4 + (16 if encrypted else 0)
    assert (bytes.fromhex(identity_hex) == HOSTILE_IDENTITY.encode()) != encrypted

    log = capfd.readouterr().out
    assert "No templates have been enrolled into collection, therefore collection has no metadata" in log
    assert "Unable to remove Faceprint by UUID, no Faceprint found for UUID: " + uuids[1] in log

    again = call_in_child(_reload_and_delete, connection_string, key, 2)
    assert again["load"] == ok
    assert again["identities"] == (ok, {HOSTILE_IDENTITY: [uuids[2]]})
    assert again["identify"] == (True, HOSTILE_IDENTITY)
    assert again["delete"] == ok
    assert again["names"] == ["other"]
    assert again["load_deleted"] == kvsdk.NO_COLLECTION_FOUND
    assert 'Cannot load collection. Collection "people" does not exist!' in capfd.readouterr().out


def _connect(sdk, text):
    try:
        return ("code", sdk.create_database_connection(text))
    except RuntimeError as error:
        return ("error", str(error))


def _connect_outcomes(connection_strings, takeover=None):
    """Each string's outcome in one SDK, then, given `takeover`, a second SDK's connection
    to it, which replaces the first one's (the process has one gallery)."""
    sdk = postgres_sdk()
    outcomes = [_connect(sdk, text) for text in connection_strings]
    return outcomes + ([_connect(postgres_sdk(), takeover)] if takeover else [])


POORLY_FORMED = "Error, poorly formed database connection string: "
EXPECTED_FORM = (" (expected key=value pieces separated by single spaces, one of them dbname=<database>, such as "
                 "\"host=localhost user=app dbname=faces\"; the string is not shown, as it may hold a password)")


def test_connection_strings_and_their_messages(pg_server, capfd):
    database, other = fresh_database(), fresh_database()
    dsn = pg_server.connection_string(database).rsplit(" dbname=", 1)[0]
    password = dsn.split("password=")[1].split(" ")[0]
    wrong = dsn.replace(password, "wrongsecret42")
    uri_secret = "TopSecret99"
    cases = [
        (f"{dsn} dbname={database}", ("code", kvsdk.NO_ERROR)),
        # The parse stops at dbname; libpq accepts the two spaces.
        (f"dbname={database}  {dsn}", ("code", kvsdk.NO_ERROR)),
        (f"{dsn} dbname=Faces", ("code", kvsdk.DATABASE_CONNECTION_ERROR)),
        (dsn, ("error", "Error, must specify database name")),
        # The database is the one libpq reads: the last dbname, none when it is empty or when
        # "dbname=" is inside a value (an escaped space).
        (f"dbname={database} {dsn} dbname=Faces", ("code", kvsdk.DATABASE_CONNECTION_ERROR)),
        (f"{dsn} dbname=", ("error", "Error, must specify database name")),
        (f"{dsn} password=Esc{uri_secret}\\ dbname={other}", ("error", "Error, must specify database name")),
        # No refusal shows any of the string: a piece is named by its place.
        (f"connect_timeout=5  {dsn} dbname={database}",
         ("error", POORLY_FORMED + "piece 2 of 7 is empty" + EXPECTED_FORM)),
        (f"connect_timeout=5 oops {dsn} dbname={database}",
         ("error", POORLY_FORMED + "piece 2 of 7 has no \"=\"" + EXPECTED_FORM)),
        (f"{dsn}  dbname={database}", ("error", POORLY_FORMED + "piece 5 of 6 is empty" + EXPECTED_FORM)),
        # A password with a space, before dbname and after it (where libpq reads it).
        (f"{dsn} password=top secret-half dbname={database}",
         ("error", POORLY_FORMED + "piece 6 of 7 has no \"=\"" + EXPECTED_FORM)),
        (f"dbname={database} {dsn} password=top secret-half",
         ("error", POORLY_FORMED + "libpq cannot read its keys, values or quotes" + EXPECTED_FORM)),
        (f"dbname={database} {dsn} password='top secret-half",
         ("error", POORLY_FORMED + "libpq cannot read its keys, values or quotes" + EXPECTED_FORM)),
        # URIs, also with a query that holds "=" and a dbname piece after them.
        (f"postgresql://kvsdk:{uri_secret}@127.0.0.1:5432/people",
         ("error", POORLY_FORMED + "a URI is not accepted" + EXPECTED_FORM)),
        (f"postgres://kvsdk:{uri_secret}@127.0.0.1/people?sslmode=disable dbname=people",
         ("error", POORLY_FORMED + "a URI is not accepted" + EXPECTED_FORM)),
    ]
    unreachable = f"host=127.0.0.1 port=1 password={uri_secret} dbname={database}"
    texts = [text for text, _ in cases] + [f"{wrong} dbname={database}", unreachable]
    outcomes = call_in_child(_connect_outcomes, texts, f"{dsn} dbname={other}", env={"KV_LOG_LEVEL": "TRACE"})
    assert outcomes[:len(cases)] == [expected for _, expected in cases]
    (wrong_kind, wrong_message), (port_kind, port_message), takeover = outcomes[len(cases):]
    assert wrong_kind == "error" and "password authentication failed" in wrong_message
    assert port_kind == "error" and "Connection refused" in port_message
    assert takeover == ("code", kvsdk.NO_ERROR)
    log = capfd.readouterr().out
    assert log.count("Database name must be all lowercase") == 2
    assert (f'The connection to database "{other}" replaces the one another SDK made to database "{database}"'
            in log)
    for secret in (password, "wrongsecret42", "secret-half", uri_secret):
        assert secret not in log and all(secret not in str(outcome) for outcome in outcomes)


def _connect_as_libpq_reads(plain, text):
    """SDK A connects to `plain`, SDK B takes the gallery over with `text` (twice: the second
    time its database exists) and creates a collection there, then A takes it back."""
    first, second = postgres_sdk(), postgres_sdk()
    outcomes = [_connect(first, plain), _connect(second, text), _connect(second, text)]
    outcomes.append(second.create_collection("people"))
    return outcomes + [_connect(first, plain)]


# Strings where libpq's reading and a split at single spaces disagree: a quoted password that
# holds " dbname=", a quoted name, a repeated key. {t} makes the names this run's own; each
# case lists the database libpq connects to and the parts of its password.
LIBPQ_READINGS = [
    ("password='zq7{t} dbname=leak{t}' dbname=kv_f7a{t}", "kv_f7a{t}", ["zq7{t}", "leak{t}"]),
    ("dbname='kv_f7b{t}'", "kv_f7b{t}", []),
    ("dbname=kv_f7c{t} dbname=kv_f7d{t}", "kv_f7d{t}", []),
]


@pytest.mark.parametrize("exists", [False, True], ids=["new", "existing"])
@pytest.mark.parametrize("text, libpq_name, secrets", LIBPQ_READINGS, ids=["quoted-password", "quoted-name",
                                                                           "repeated-dbname"])
def test_the_database_created_named_and_connected_to_is_the_one_libpq_reads(pg_server, capfd, text, libpq_name,
                                                                             secrets, exists):
    token = uuid.uuid4().hex[:10]
    text, libpq_name = text.format(t=token), libpq_name.format(t=token)
    plain = f"kv_plain{token}"
    if exists:
        pg_server.psql("template1", f"CREATE DATABASE {libpq_name}")
    # The server's settings come last: their password is the one the server checks.
    outcomes = call_in_child(_connect_as_libpq_reads, pg_server.connection_string(plain), f"{text} {pg_server.dsn}",
                             env={"KV_LOG_LEVEL": "TRACE"})
    databases = pg_server.psql("template1", f"SELECT datname FROM pg_database WHERE strpos(datname, '{token}') > 0")
    assert sorted(databases.splitlines()) == sorted([plain, libpq_name])
    ok = ("code", kvsdk.NO_ERROR)
    assert outcomes == [ok, ok, ok, kvsdk.NO_ERROR, ok]
    tables = pg_server.psql(libpq_name, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")
    assert tables.split() == ["people", "people_metadata"]
    out, err = capfd.readouterr()
    takeover = 'The connection to database "{}" replaces the one another SDK made to database "{}"'
    assert takeover.format(libpq_name, plain) in out
    assert takeover.format(plain, libpq_name) in out
    assert (f'Creating database "{libpq_name}".' in out) != exists
    password = pg_server.dsn.split("password=")[1].split(" ")[0]
    for secret in [password] + [secret.format(t=token) for secret in secrets]:
        assert secret not in out and secret not in err and secret not in str(outcomes)


def _name_rules(connection_string):
    sdk = postgres_sdk()
    sdk.create_database_connection(connection_string)
    hostile = 'x"; drop table people; --'
    longest = "n" * 54
    out = {
        "create_upper": sdk.create_collection("Faces"),
        "load_upper": sdk.load_collection("Faces"),
        "delete_upper": sdk.delete_collection("Faces"),
        "create_too_long": sdk.create_collection(longest + "n"),
        "create_longest": sdk.create_collection(longest),
        "create_hostile": sdk.create_load_collection(hostile),
        "enroll_hostile": sdk.enroll_faceprint(make_faceprint(1), "someone")[0],
        "remove_hostile": sdk.remove_by_identity("someone"),
        # The change notification would pass the server's payload limit: refused, nothing kept.
        "enroll_too_long": sdk.enroll_faceprint(make_faceprint(2), "x" * 8000)[0],
        "after_too_long": json.loads(sdk.get_collection_identities(hostile)[1]),
        "names": sorted(sdk.get_collection_names()[1]),
        "delete_hostile": sdk.delete_collection(hostile),
        "delete_missing": sdk.delete_collection(hostile),
    }
    return out


def test_collection_name_rules(pg_server, capfd):
    out = call_in_child(_name_rules, pg_server.connection_string(fresh_database()))
    assert out["create_upper"] == kvsdk.COLLECTION_CREATION_ERROR
    assert out["load_upper"] == kvsdk.NO_COLLECTION_FOUND
    assert out["delete_upper"] == kvsdk.COLLECTION_DELETION_ERROR
    # Names whose metadata table would pass PostgreSQL's 63-byte identifier limit are refused.
    assert out["create_too_long"] == kvsdk.COLLECTION_CREATION_ERROR
    assert out["create_longest"] == kvsdk.NO_ERROR
    # Quoting keeps a hostile name a name.
    assert out["create_hostile"] == kvsdk.NO_ERROR
    assert out["enroll_hostile"] == kvsdk.NO_ERROR
    assert out["remove_hostile"] == (kvsdk.NO_ERROR, 1)
    assert out["enroll_too_long"] == kvsdk.ENROLLMENT_ERROR
    assert out["after_too_long"] == {}
    assert out["names"] == sorted(["n" * 54, 'x"; drop table people; --'])
    assert out["delete_hostile"] == kvsdk.NO_ERROR
    assert out["delete_missing"] == kvsdk.COLLECTION_DELETION_ERROR
    log = capfd.readouterr().out
    assert log.count("Collection name must be all lowercase") == 2
    assert "Collection name must be at most 54 bytes long" in log
    assert 'Cannot delete collection. Collection "Faces" does not exist!' in log
    assert "Cannot enrol an identity of 8000 bytes: " in log


def _notification_bytes(identity_bytes, encrypted):
    """The length of an enrolment's notification in this process for a LITE template (128
    slots), "<UUID>-<pid> insert_template <UUID> <template letters> <identity>": two letters per
    stored byte; with encryption a 16-byte IV precedes the template and the identity, which
    then travels as letters too."""
    iv = 16 if encrypted else 0
    identity = 2 * (identity_bytes + iv) if encrypted else identity_bytes
    return len(f"{uuid.uuid4()}-{os.getpid()} insert_template {uuid.uuid4()}  ") + 2 * (4 * 128 + iv) + identity


def _identity_length_limit(connection_string, key):
    sdk = postgres_sdk(key)
    sdk.create_database_connection(connection_string)
    sdk.create_load_collection("people")
    sdk.enroll_faceprint(make_faceprint(1), "ann")
    encrypted = key is not None
    longest = max(n for n in range(8000) if _notification_bytes(n, encrypted) < 8000)  # the server's limit
    out = {"longest": longest, "too_long_bytes": _notification_bytes(longest + 1, encrypted),
           "too_long": sdk.enroll_faceprint(make_faceprint(2), "x" * (longest + 1))[0],
           "count_after_refusal": sdk.get_collection_metadata("people")[1].num_faceprints,
           "fits": sdk.enroll_faceprint(make_faceprint(3), "y" * longest)[0]}
    out["count"] = sdk.get_collection_metadata("people")[1].num_faceprints
    return out


@pytest.mark.parametrize("key", [None, KEY], ids=["clear", "encrypted"])
def test_an_identity_too_long_for_the_change_notification_is_refused_naming_the_longest(pg_server, capfd, key):
    database = fresh_database()
    out = call_in_child(_identity_length_limit, pg_server.connection_string(database), key)
    longest = out["longest"]
    assert out["too_long"] == kvsdk.ENROLLMENT_ERROR
    assert out["count_after_refusal"] == 1
    assert out["fits"] == kvsdk.NO_ERROR
    assert out["count"] == 2
    log = capfd.readouterr().out
    assert (f"Cannot enrol an identity of {longest + 1} bytes: its PostgreSQL change notification would take "
            f"{out['too_long_bytes']} bytes, over the server's limit of 7999; the longest identity that "
            f"fits is {longest} bytes with lite templates of 128 slots (uncompressed) and database encryption "
            f"{'off' if key is None else 'on'}") in log
    assert "payload string too long" not in log  # refused before the server was asked


def _enroll_one(connection_string, key):
    sdk = postgres_sdk(key)
    sdk.create_database_connection(connection_string)
    sdk.create_load_collection("people")
    return sdk.enroll_faceprint(make_faceprint(1), "ann")[0]


def _load_error(connection_string, key):
    sdk = postgres_sdk(key)
    sdk.create_database_connection(connection_string)
    try:
        return sdk.load_collection("people")
    except RuntimeError as error:
        return str(error)


@pytest.mark.parametrize("written, read, message", [
    (KEY, None, "Error, trying to load encrypted database. Must enable encryption in SDK."),
    (None, KEY, "Error, trying to load un-encrypted database. Must disable encryption in SDK."),
])
def test_loading_with_the_other_encryption_setting_throws(pg_server, written, read, message):
    connection_string = pg_server.connection_string(fresh_database())
    assert call_in_child(_enroll_one, connection_string, written) == kvsdk.NO_ERROR
    assert call_in_child(_load_error, connection_string, read) == message


def _legacy_and_damaged(connection_string):
    sdk = postgres_sdk()
    sdk.create_database_connection(connection_string)
    out = {"load": sdk.load_collection("legacy")}
    out["enroll"] = sdk.enroll_faceprint(make_faceprint(3), "Ann  Lee")[0]
    code, text = sdk.get_collection_identities("legacy")
    out["identities"] = sorted(json.loads(text))
    out["remove"] = sdk.remove_by_identity("Ann  Lee")
    out["damaged"] = (sdk.load_collection("damaged"), json.loads(sdk.get_collection_identities("damaged")[1]))
    return out


def _encrypted_enrol_into_legacy(connection_string):
    sdk = postgres_sdk(KEY)
    sdk.create_database_connection(connection_string)
    sdk.load_collection("legacy_empty")
    try:
        return sdk.enroll_faceprint(make_faceprint(1), "x")
    except RuntimeError as error:
        return str(error)


def test_older_layout_and_damaged_rows(pg_server):
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    call_in_child(_connect_outcomes, [connection_string])  # creates the database
    legacy = ("CREATE TABLE public.{0} (id BIGSERIAL PRIMARY KEY, uuid TEXT NOT NULL, identity TEXT NOT NULL, "
              "sdk_version TEXT, template bytea NOT NULL); CREATE TABLE public.{0}_metadata (id BIGSERIAL PRIMARY "
              "KEY, template_size INT NOT NULL, model_name TEXT NOT NULL, model_options TEXT NOT NULL);")
    pg_server.psql(database, legacy.format("legacy") + legacy.format("legacy_empty"))
    bo = np.asarray(make_faceprint(2).feature_vector, dtype="<f4").tobytes()
    pg_server.psql(database, "INSERT INTO legacy VALUES (DEFAULT, 'u1', 'Bo', NULL, '\\x{}');"
                   "INSERT INTO legacy_metadata VALUES (DEFAULT, 128, 'lite', 'none');"
                   .format(bo.hex()))
    pg_server.psql(database, "CREATE TABLE damaged (id BIGSERIAL, uuid TEXT, identity bytea, sdk_version TEXT, "
                   "template bytea); CREATE TABLE damaged_metadata (id BIGSERIAL, template_size INT, model_name TEXT, "
                   "model_options TEXT, encryption BOOLEAN);"
                   "INSERT INTO damaged VALUES (DEFAULT, 'u2', 'x', NULL, '\\x010203040506');")

    out = call_in_child(_legacy_and_damaged, connection_string)
    assert out["load"] == kvsdk.NO_ERROR
    assert out["enroll"] == kvsdk.NO_ERROR
    assert out["identities"] == ["Ann  Lee", "Bo"]
    assert out["remove"] == (kvsdk.NO_ERROR, 1)
    assert out["damaged"] == (kvsdk.NO_ERROR, {})  # the 6-byte template is skipped, not loaded
    # The older metadata table takes rows of three values.
    assert pg_server.psql(database, "SELECT count(*) FROM legacy_metadata").strip() == "1"
    assert pg_server.psql(database, "SELECT count(*) FROM legacy WHERE identity = 'Ann  Lee'").strip() == "0"

    assert call_in_child(_encrypted_enrol_into_legacy, connection_string) == (
        "Unexpected code path reached!. Encryption enabled but using old schema format")


def _create_and_load(connection_string, created, loaded):
    sdk = postgres_sdk()
    sdk.create_database_connection(connection_string)
    return sdk.create_load_collection(created), sdk.load_collection(loaded), sdk.remove_by_UUID("u1")


def test_removal_indexes_on_new_collections_and_tables_written_before_them(pg_server):
    """Removal by UUID and by identity goes through an index: made with a new collection,
    and added to the tables of an older one when it is loaded, its rows untouched."""
    database = fresh_database()
    connection_string = pg_server.connection_string(database)
    call_in_child(_connect_outcomes, [connection_string])  # creates the database
    pg_server.psql(database, "CREATE TABLE older (id BIGSERIAL PRIMARY KEY NOT NULL, uuid TEXT NOT NULL, "
                   "identity bytea NOT NULL, sdk_version TEXT, template bytea NOT NULL); CREATE TABLE older_metadata "
                   "(id BIGSERIAL PRIMARY KEY NOT NULL, template_size INT NOT NULL, model_name TEXT NOT NULL, "
                   "model_options TEXT NOT NULL, encryption BOOLEAN NOT NULL);"
                   "INSERT INTO older_metadata VALUES (DEFAULT, 128, 'lite', 'none', false);")
    template = np.asarray(make_faceprint(2).feature_vector, dtype="<f4").tobytes().hex()
    pg_server.psql(database, "".join(f"INSERT INTO older VALUES (DEFAULT, 'u{i}', 'p{i}', NULL, '\\x{template}');"
                                     for i in range(3)))
    ok = kvsdk.NO_ERROR
    assert call_in_child(_create_and_load, connection_string, "newer", "older") == (ok, ok, ok)
    indexes = pg_server.psql(database, "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE indexname "
                             "LIKE '%\\_ix' ORDER BY 1, 2")
    assert [line.split("|")[:2] for line in indexes.splitlines()] == [
        ["newer", "newer_ident_ix"], ["newer", "newer_uuid_ix"], ["older", "older_ident_ix"], ["older", "older_uuid_ix"]]
    assert indexes.count("USING hash (identity)") == 2 and indexes.count("USING hash (uuid)") == 2
    assert pg_server.psql(database, "SELECT uuid, encode(identity, 'escape') FROM older ORDER BY id").split() == [
        "u0|p0", "u2|p2"]


def _metadata_table_names(connection_string):
    sdk = postgres_sdk()
    sdk.create_database_connection(connection_string)
    out = {"faces": sdk.create_load_collection("faces"),
           "enroll": sdk.enroll_faceprint(make_faceprint(1), "ann")[0],
           "x_metadata": sdk.create_collection("x_metadata")}
    for name in ("faces_metadata", "x"):
        out["create " + name] = _outcome(lambda: sdk.create_collection(name))
    out["load faces_metadata"] = sdk.load_collection("faces_metadata")
    out["delete faces_metadata"] = sdk.delete_collection("faces_metadata")
    out["names"] = sorted(sdk.get_collection_names()[1])
    out["reload faces"] = sdk.load_collection("faces")
    out["faces metadata"] = sdk.get_collection_metadata("faces")[1].num_faceprints
    return out


def _outcome(call):
    try:
        return call()
    except ValueError as error:
        return "ValueError: " + str(error)


def test_a_collection_named_like_another_ones_metadata_table_is_refused(pg_server):
    out = call_in_child(_metadata_table_names, pg_server.connection_string(fresh_database()))
    ok = kvsdk.NO_ERROR
    assert (out["faces"], out["enroll"], out["x_metadata"]) == (ok, ok, ok)
    refusal = 'ValueError: Collection name "{}" cannot be used: PostgreSQL would keep it in the table "{}" of another collection'
    assert out["create faces_metadata"] == refusal.format("faces_metadata", "faces_metadata")
    assert out["create x"] == refusal.format("x", "x_metadata")
    # Nor is the metadata table of "faces" a collection to load or delete.
    assert out["load faces_metadata"] == kvsdk.NO_COLLECTION_FOUND
    assert out["delete faces_metadata"] == kvsdk.COLLECTION_DELETION_ERROR
    assert out["names"] == ["faces"]  # names ending in "_metadata" are never listed
    assert (out["reload faces"], out["faces metadata"]) == (ok, 1)
