"""What collections keep true across failures, processes and options, on the SQLite and
PostgreSQL stores alike: a failed load leaves nothing current, a name acts on exactly its
own collection, two processes racing the first template leave one metadata row, a
collection loads with the key it was written with and refuses another one, damaged records
are left out of a load but kept in the store, an SDK with other options is refused,
and stored text that is not UTF-8 never breaks a listing or a search.

Scenarios run in a fresh interpreter each (the gallery is process-wide)."""
import json
import sqlite3
import sys

import numpy as np
import pytest

import kvsdk
from child_process import case_runner, read_until, result, start_code, start_function
from gallery_support import faceprint, make_sdk, unit_vectors
from pg_support import fresh_database

STORES = {"sqlite": kvsdk.SQLITE, "postgres": kvsdk.POSTGRESQL}
KEY = "correct horse battery staple"


isolated = case_runner("test_collection_integrity")


class Store:
    """Where a scenario keeps its collections, and raw SQL on it as another program would run it."""

    def __init__(self, kind, location, server=None, database=None):
        self.kind = kind
        self.location = location  # the SQLite file, or the PostgreSQL connection string
        self.server = server
        self.database = database

    def sql(self, statements):
        if self.kind == "sqlite":
            with sqlite3.connect(self.location) as db:
                db.executescript(statements)
            return None
        return self.server.psql(self.database, statements)

    def query(self, statement):
        if self.kind == "sqlite":
            with sqlite3.connect(self.location) as db:
                return [tuple(row) for row in db.execute(statement)]
        lines = self.server.psql(self.database, statement).splitlines()
        return [tuple(int(v) if v.isdigit() else v for v in line.split("|")) for line in lines if line]


@pytest.fixture(params=sorted(STORES))
def store(request, tmp_path):
    if request.param == "sqlite":
        return Store("sqlite", str(tmp_path / "gallery.db"))
    server = request.getfixturevalue("pg_server")
    database = fresh_database()
    server.psql("template1", f"CREATE DATABASE {database}")
    return Store("postgres", server.connection_string(database), server, database)


def open_store(kind, location, **options):
    sdk = make_sdk(dbms=STORES[kind], **options)
    assert sdk.create_database_connection(location) == kvsdk.NO_ERROR
    return sdk


def vector(seed, dim=128):
    return unit_vectors(1, dim, seed=seed)[0]


# --- A failed load leaves no collection current ------------------------------------------

DAMAGED = {
    # An unknown model option in the metadata row makes the load throw.
    "sqlite": "CREATE TABLE damaged (id INTEGER PRIMARY KEY, uuid TEXT, identity TEXT, sdk_version TEXT, "
              "template BLOB); CREATE TABLE damaged_metadata (id INTEGER PRIMARY KEY, template_size INTEGER, "
              "model_name TEXT, model_options TEXT, encryption INTEGER); "
              "INSERT INTO damaged_metadata VALUES (NULL, 128, 'lite', 'bogus', 0);",
    "postgres": "CREATE TABLE damaged (id BIGSERIAL, uuid TEXT, identity bytea, sdk_version TEXT, template bytea); "
                "CREATE TABLE damaged_metadata (id BIGSERIAL, template_size INT, model_name TEXT, "
                "model_options TEXT, encryption BOOLEAN); "
                "INSERT INTO damaged_metadata VALUES (DEFAULT, 128, 'lite', 'bogus', false);",
}


def scenario_failed_load(kind, location, failure):
    sdk = open_store(kind, location)
    assert sdk.create_load_collection("a") == kvsdk.NO_ERROR
    ann = sdk.enroll_faceprint(faceprint(vector(1)), "Ann")[1]
    if failure == "missing":
        assert sdk.load_collection("missing") == kvsdk.NO_COLLECTION_FOUND
    else:
        with pytest.raises(RuntimeError):
            sdk.load_collection("damaged")
    for call, message in [
        (lambda: sdk.identify_top_candidate(faceprint(vector(1))), "before running identification function"),
        (lambda: sdk.batch_identify_top_candidate([faceprint(vector(1))]), "before running identification function"),
        (lambda: sdk.enroll_faceprint(faceprint(vector(2)), "Bob"), "before enrolling identity"),
        (lambda: sdk.remove_by_identity("Ann"), "before removing faceprint"),
        (lambda: sdk.remove_by_UUID(ann), "before removing faceprint"),
    ]:
        with pytest.raises(RuntimeError, match=message):
            call()
    assert sdk.load_collection("a") == kvsdk.NO_ERROR
    assert json.loads(sdk.get_collection_identities("a")[1]) == {"Ann": [ann]}


@pytest.mark.parametrize("failure", ["missing", "throwing"])
def test_a_failed_load_leaves_no_collection_current(store, failure):
    if failure == "throwing":
        store.sql(DAMAGED[store.kind])
    isolated("scenario_failed_load", store.kind, store.location, failure)
    assert store.query('SELECT count(*) FROM "a"') == [(1,)]


UNREACHABLE = {"sqlite": "/nonexistent/dir/x.db", "postgres": "dbname=Faces"}


def scenario_identities_unconnected(kind, location):
    sdk = make_sdk(dbms=STORES[kind])
    message = "^Error, must connect to database before calling getCollectionIdentities$"
    with pytest.raises(RuntimeError, match=message):
        sdk.get_collection_identities("faces")
    assert sdk.create_database_connection(UNREACHABLE[kind]) == kvsdk.DATABASE_CONNECTION_ERROR
    with pytest.raises(RuntimeError, match=message):
        sdk.get_collection_identities("faces")
    assert sdk.create_database_connection(location) == kvsdk.NO_ERROR
    assert sdk.get_collection_identities("faces") == (kvsdk.NO_COLLECTION_FOUND, "{}")


def test_identities_without_a_connection_raise(store):
    isolated("scenario_identities_unconnected", store.kind, store.location)


# --- SQLite names that differ only in letter case ------------------------------------------

def scenario_case_aliases(path):
    sdk = open_store("sqlite", path)
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    kept = sdk.enroll_faceprint(faceprint(vector(1)), "Ann")[1]
    for alias in ["FACES", "Faces", "faces_METADATA", "faces_metadata"]:
        refusal = f'^Collection name "{alias}" cannot be used: SQLite would keep it in the table "faces'
        for create in (sdk.create_collection, sdk.create_load_collection):
            with pytest.raises(ValueError, match=refusal):
                create(alias)
        assert sdk.load_collection(alias) == kvsdk.NO_COLLECTION_FOUND
        assert sdk.delete_collection(alias) == kvsdk.COLLECTION_DELETION_ERROR
        assert sdk.get_collection_metadata(alias)[0] == kvsdk.NO_COLLECTION_FOUND
        assert sdk.get_collection_identities(alias) == (kvsdk.NO_COLLECTION_FOUND, "{}")
    # Letters outside ASCII have no case for SQLite: these are two collections.
    for name in ["été", "Été"]:
        assert sdk.create_load_collection(name) == kvsdk.NO_ERROR
        assert sdk.enroll_faceprint(faceprint(vector(2)), name)[0] == kvsdk.NO_ERROR
    assert sdk.delete_collection("Été") == kvsdk.NO_ERROR
    assert sdk.get_collection_metadata("été")[1].num_faceprints == 1
    assert sdk.load_collection("faces") == kvsdk.NO_ERROR
    assert json.loads(sdk.get_collection_identities("faces")[1]) == {"Ann": [kept]}


def test_names_differing_in_case_never_share_tables(tmp_path):
    path = str(tmp_path / "gallery.db")
    isolated("scenario_case_aliases", path)
    with sqlite3.connect(path) as db:
        tables = sorted(row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type='table'"))
    assert tables == ["faces", "faces_metadata", "été", "été_metadata"]


# --- Two processes racing the first template of one collection -----------------------------

RACE_TRIALS = 30
RACERS = [(128, "lite"), (512, "kvv5")]


def scenario_create_collections(kind, location, names):
    sdk = open_store(kind, location)
    for name in names:
        assert sdk.create_collection(name) == kvsdk.NO_ERROR


def racer(kind, location, names, dim, model_name):
    """Enrols into each collection when the test says go (a line on its input), which it says
    to both racers at once; returns the outcomes in order."""
    sdk = open_store(kind, location)
    probe = faceprint(vector(dim, dim), model_name=model_name)
    outcomes = []
    for name in names:
        assert sdk.load_collection(name) == kvsdk.NO_ERROR
        print("ready", flush=True)
        sys.stdin.readline()
        try:
            code = sdk.enroll_faceprint(probe, model_name)[0]
            outcomes.append("enrolled" if code == kvsdk.NO_ERROR else str(code))
        except RuntimeError as error:
            outcomes.append("refused" if "does not match metadata in collection" in str(error) else str(error))
    return outcomes


def test_first_template_race_leaves_one_metadata(store):
    names = [f"race{i}" for i in range(RACE_TRIALS)]
    isolated("scenario_create_collections", store.kind, store.location, names)
    racers = [start_function("test_collection_integrity", "racer", store.kind, store.location, names, dim, model,
                             stdin=True) for dim, model in RACERS]
    for _ in names:
        for child in racers:
            read_until(child, "ready")
        for child in racers:
            child.stdin.write("go\n")
            child.stdin.flush()
    outcomes = {name: {} for name in names}
    for child, (dim, _) in zip(racers, RACERS):
        out, err = child.communicate(timeout=120)
        assert child.returncode == 0, err
        for name, outcome in zip(names, result(out)):
            outcomes[name][dim] = outcome
    rows = {name: store.query(f'SELECT template_size FROM "{name}_metadata"') for name in names}
    print(f"{store.kind}: {RACE_TRIALS} trials, metadata rows left: "
          f"{sum(len(r) for r in rows.values())}, trials with two rows: {sum(len(r) > 1 for r in rows.values())}")
    for name in names:
        assert len(rows[name]) == 1, (name, rows[name], outcomes[name])
        winner = rows[name][0][0]
        assert outcomes[name] == {dim: "enrolled" if dim == winner else "refused" for dim, _ in RACERS}
        sizes = store.query(f'SELECT length(template) FROM "{name}"' if store.kind == "sqlite"
                            else f'SELECT octet_length(template) FROM "{name}"')
        assert sizes == [(4 * winner,)]


LOCK_HOLDER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")  # other connections may read, none may write
print("locked", flush=True)
sys.stdin.read()
"""


def scenario_first_template_while_locked(path):
    sdk = open_store("sqlite", path)
    assert sdk.load_collection("faces") == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError, match="^Error: unable to record the collection metadata in the database$"):
        sdk.enroll_faceprint(faceprint(vector(1)), "Ann")


def test_first_template_is_refused_while_its_metadata_cannot_be_recorded(tmp_path):
    # Whether another process fixed other metadata meanwhile is unknown, so nothing is written.
    path = str(tmp_path / "gallery.db")
    isolated("scenario_create_collections", "sqlite", path, ["faces"])
    holder = start_code(LOCK_HOLDER, path, stdin=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        isolated("scenario_first_template_while_locked", path)
    finally:
        holder.communicate(timeout=60)
    with sqlite3.connect(path) as db:
        assert db.execute('SELECT count(*) FROM "faces"').fetchone() == (0,)
        assert db.execute('SELECT count(*) FROM "faces_metadata"').fetchone() == (0,)


# --- Keys and damaged records ---------------------------------------------------------------

PEOPLE = 20
DAMAGED_UUID = "dddddddd-0000-0000-0000-{:012d}"


def exponent_flipped(template, prefix):
    """Slot 0 with the top bit of its exponent flipped: counter mode keeps the bit's place
    through encryption, so this damages the clear value of an encrypted row alike."""
    return template[:prefix + 3] + bytes([template[prefix + 3] ^ 0x40]) + template[prefix + 4:]


DAMAGE = {
    "exponent flipped": exponent_flipped,
    "not whole slots": lambda template, prefix: template[:-2],
    "short": lambda template, prefix: template[:8],
    "empty": lambda template, prefix: b"",
}


def stored_rows(store, table):
    """(UUID, identity bytes, template bytes) of every row, as stored."""
    if store.kind == "sqlite":
        with sqlite3.connect(store.location) as db:
            db.text_factory = bytes  # an encrypted identity is not text
            rows = db.execute(f'SELECT uuid, identity, template FROM "{table}" ORDER BY id').fetchall()
        return [(u.decode(), i, t) for u, i, t in rows]
    lines = store.server.psql(store.database, f"SELECT uuid, encode(identity, 'hex'), encode(template, 'hex') "
                                              f'FROM "{table}" ORDER BY id').splitlines()
    return [(u, bytes.fromhex(i), bytes.fromhex(t)) for u, i, t in (line.split("|") for line in lines if line)]


def insert_row(store, table, uuid, identity, template):
    if store.kind == "sqlite":
        with sqlite3.connect(store.location) as db:
            db.execute(f'INSERT INTO "{table}" (uuid, identity, sdk_version, template) VALUES (?, ?, ?, ?)',
                       (uuid, identity, "0", template))
        return
    store.sql(f"INSERT INTO \"{table}\" (uuid, identity, sdk_version, template) "
              f"VALUES ('{uuid}', '\\x{identity.hex()}', '0', '\\x{template.hex()}')")


def scenario_enrol_people(kind, location, key):
    sdk = open_store(kind, location, key=key)
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    for i, values in enumerate(unit_vectors(PEOPLE, 128, seed=21)):
        assert sdk.enroll_faceprint(faceprint(values), f"p{i}")[0] == kvsdk.NO_ERROR


def scenario_load_damaged(kind, location, key, damaged):
    sdk = open_store(kind, location, key=key)
    assert sdk.load_collection("faces") == kvsdk.NO_ERROR
    vectors = unit_vectors(PEOPLE, 128, seed=21)
    for probe in list(vectors) + list(unit_vectors(10, 128, seed=22)):
        code, found, top = sdk.identify_top_candidates(faceprint(probe), 50, -1.0)
        assert len(top) == PEOPLE and not {c.UUID for c in top} & set(damaged)
        assert sdk.identify_top_candidate(faceprint(probe), -1.0)[2].UUID not in damaged
    assert sdk.identify_top_candidate(faceprint(vectors[5]))[2].identity == "p5"
    assert len(json.loads(sdk.get_collection_identities("faces")[1])) == PEOPLE
    code, metadata = sdk.get_collection_metadata("faces")
    assert (code, metadata.num_faceprints) == (kvsdk.NO_ERROR, PEOPLE)


@pytest.mark.parametrize("key", [None, KEY], ids=["clear", "encrypted"])
def test_damaged_records_are_skipped_at_load_and_kept_in_the_store(store, key):
    isolated("scenario_enrol_people", store.kind, store.location, key)
    _, identity, template = stored_rows(store, "faces")[0]
    prefix = 16 if key else 0
    damaged = [DAMAGED_UUID.format(i) for i in range(len(DAMAGE))]
    for uuid, damage in zip(damaged, DAMAGE.values()):
        insert_row(store, "faces", uuid, identity, damage(template, prefix))
    out = isolated("scenario_load_damaged", store.kind, store.location, key, damaged)
    for uuid in damaged:
        assert f"Skipping record {uuid}" in out
    assert store.query('SELECT count(*) FROM "faces"') == [(PEOPLE + len(DAMAGE),)]  # nothing deleted


def scenario_enrol_other_slot_count(kind, location, key):
    """One sound template of 64 slots, in a collection of its own."""
    sdk = open_store(kind, location, key=key)
    assert sdk.create_load_collection("other") == kvsdk.NO_ERROR
    assert sdk.enroll_faceprint(faceprint(vector(5, dim=64)), "p64")[0] == kvsdk.NO_ERROR


def scenario_read_with_a_row_of_another_slot_count(kind, location, key):
    sdk = open_store(kind, location, key=key)
    # Listed and counted by the store while another collection is loaded, then loaded.
    assert sdk.load_collection("other") == kvsdk.NO_ERROR
    code, text = sdk.get_collection_identities("faces")
    assert code == kvsdk.NO_ERROR and "p64" not in json.loads(text) and len(json.loads(text)) == PEOPLE
    code, metadata = sdk.get_collection_metadata("faces")
    assert (code, metadata.num_faceprints, metadata.feature_vector_size_bytes) == (kvsdk.NO_ERROR, PEOPLE, 128)
    assert sdk.load_collection("faces") == kvsdk.NO_ERROR
    assert sorted(json.loads(sdk.get_collection_identities("faces")[1])) == sorted(f"p{i}" for i in range(PEOPLE))
    vectors = unit_vectors(PEOPLE, 128, seed=21)
    assert sdk.identify_top_candidate(faceprint(vectors[3]))[2].identity == "p3"


@pytest.mark.parametrize("key", [None, KEY], ids=["clear", "encrypted"])
def test_a_row_of_another_slot_count_is_skipped_by_load_listing_and_count(store, key):
    # A sound template, only not of the collection's size: it could never be found, so it
    # is left out with the warning that names it, and stays in the store.
    isolated("scenario_enrol_people", store.kind, store.location, key)
    isolated("scenario_enrol_other_slot_count", store.kind, store.location, key)
    _, identity, template = stored_rows(store, "other")[0]
    uuid = DAMAGED_UUID.format(64)
    insert_row(store, "faces", uuid, identity, template)
    out = isolated("scenario_read_with_a_row_of_another_slot_count", store.kind, store.location, key)
    assert out.count(f'Skipping record {uuid} of collection "faces": its template has 64 slots where the '
                     f"collection's templates have 128") == 3  # listing, count, load
    assert store.query('SELECT count(*) FROM "faces"') == [(PEOPLE + 1,)]


def scenario_load_with_key(kind, location, key):
    sdk = open_store(kind, location, key=key)
    assert sdk.load_collection("faces") == kvsdk.NO_ERROR
    vectors = unit_vectors(PEOPLE, 128, seed=21)
    assert sdk.identify_top_candidate(faceprint(vectors[7]))[2].identity == "p7"
    assert len(json.loads(sdk.get_collection_identities("faces")[1])) == PEOPLE


def scenario_load_with_another_key(kind, location):
    sdk = open_store(kind, location, key="another key")
    with pytest.raises(RuntimeError, match=f'^The encryption key does not match collection "faces": none of its '
                                           f'{PEOPLE} records decrypts to a template a recognizer makes$'):
        sdk.load_collection("faces")
    with pytest.raises(RuntimeError, match="before enrolling identity"):  # nothing was loaded
        sdk.enroll_faceprint(faceprint(unit_vectors(1, 128)[0]), "intruder")


def test_a_collection_loads_with_the_key_it_was_written_with(store):
    isolated("scenario_enrol_people", store.kind, store.location, KEY)
    isolated("scenario_load_with_key", store.kind, store.location, KEY)


def test_another_key_is_refused_and_the_right_one_still_loads(store):
    isolated("scenario_enrol_people", store.kind, store.location, KEY)
    isolated("scenario_load_with_another_key", store.kind, store.location)
    assert store.query('SELECT count(*) FROM "faces"') == [(PEOPLE,)]
    isolated("scenario_load_with_key", store.kind, store.location, KEY)


# --- SDKs whose options differ from the gallery's --------------------------------------------

OTHER_OPTIONS = [
    ({"dbms": int(kvsdk.NONE)}, "dbms"),
    ({"key": KEY}, "encrypt_database.enable_encryption"),
    ({"compressed": True}, "fr_vector_compression"),
    ({"model": int(kvsdk.FULL)}, "fr_model"),
]


def sdk_with(options):
    """make_sdk with the enumerations passed as numbers (scenario arguments travel as JSON)."""
    enums = {"dbms": kvsdk.DATABASEMANAGEMENTSYSTEM, "model": kvsdk.FACIALRECOGNITIONMODEL}
    return make_sdk(**{name: enums[name](value) if name in enums else value for name, value in options.items()})


def scenario_other_options(path, gallery_options, other_options, differences):
    first = sdk_with(gallery_options)
    assert first.create_database_connection(path) == kvsdk.NO_ERROR
    assert first.create_load_collection("faces") == kvsdk.NO_ERROR
    same = sdk_with(gallery_options)
    assert same.enroll_faceprint(faceprint(vector(1)), "Ann")[0] == kvsdk.NO_ERROR
    other = sdk_with(other_options)
    refusal = ("^Collection calls need the options the process's gallery was created with; this SDK differs in: " +
               ", ".join(differences) + "$")
    calls = [lambda: other.create_load_collection("faces"), lambda: other.load_collection("faces"),
             lambda: other.enroll_faceprint(faceprint(vector(2)), "Bob"),
             lambda: other.identify_top_candidate(faceprint(vector(1))),
             lambda: other.identify_top_candidates(faceprint(vector(1)), 2),
             lambda: other.batch_identify_top_candidate([faceprint(vector(1))]),
             lambda: other.get_collection_names(), lambda: other.get_collection_identities("faces"),
             lambda: other.remove_by_identity("Ann"), lambda: other.delete_collection("faces")]
    if other_options.get("dbms") != int(kvsdk.NONE):
        calls.append(lambda: other.create_database_connection(path))
    for call in calls:
        with pytest.raises(RuntimeError, match=refusal):
            call()
    assert json.loads(same.get_collection_identities("faces")[1]).keys() == {"Ann"}


@pytest.mark.parametrize("other_options,difference", OTHER_OPTIONS + [({"key": "another key"}, None)])
def test_an_sdk_with_other_options_is_refused(tmp_path, other_options, difference):
    path = str(tmp_path / "gallery.db")
    gallery_options = {"key": KEY} if difference is None else {}
    differences = ["encrypt_database.key"] if difference is None else [difference]
    isolated("scenario_other_options", path, gallery_options, other_options, differences)
    with sqlite3.connect(path) as db:
        assert db.execute('SELECT count(*) FROM "faces"').fetchone() == (1,)


def test_every_difference_is_named(tmp_path):
    options = {"dbms": int(kvsdk.NONE), "key": "k", "compressed": True, "model": int(kvsdk.FULL)}
    isolated("scenario_other_options", str(tmp_path / "gallery.db"), {}, options,
             [difference for _, difference in OTHER_OPTIONS])


# --- Stored text that is not UTF-8 -------------------------------------------------------------

# Stray, truncated, overlong, surrogate and out-of-range sequences, valid UTF-8, and JSON escapes.
ODD_IDENTITIES = [b"\xff\xfeAnn", b"\xfe", b"\xe2\x82A", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
                  "Zoë 李".encode(), b"caf\xe9 \"\\\n\x01"]


def decoded(raw):
    return raw.decode("utf-8", "surrogateescape")


def scenario_stored_text(kind, location, key):
    sdk = open_store(kind, location, key=key)
    name = b"caf\xe9" if kind == "sqlite" else "people"  # the server keeps names in its own encoding
    assert sdk.create_load_collection(name) == kvsdk.NO_ERROR
    uuids = {}
    for i, identity in enumerate(ODD_IDENTITIES):
        code, uuids[decoded(identity)] = sdk.enroll_faceprint(faceprint(vector(i)), identity)
        assert code == kvsdk.NO_ERROR
    expected = {identity: [uuid] for identity, uuid in uuids.items()}
    if kind == "sqlite":
        assert sdk.get_collection_names() == (kvsdk.NO_ERROR, [decoded(name)])
        assert sdk.get_collection_metadata(name)[1].collection_name == decoded(name)
    assert json.loads(sdk.get_collection_identities(name)[1]) == expected  # from memory
    probes = [faceprint(vector(i)) for i in range(len(ODD_IDENTITIES))]
    for i, identity in enumerate(ODD_IDENTITIES):
        code, found, candidate = sdk.identify_top_candidate(probes[i])
        assert (found, candidate.identity) == (True, decoded(identity))
        assert decoded(identity) in repr(candidate)
        assert sdk.identify_top_candidates(probes[i], 2)[2][0].identity == decoded(identity)
    assert [c.identity for c in sdk.batch_identify_top_candidate(probes)[2]] == [decoded(i) for i in ODD_IDENTITIES]
    assert sdk.create_load_collection("other") == kvsdk.NO_ERROR
    assert json.loads(sdk.get_collection_identities(name)[1]) == expected  # from the store
    assert sdk.load_collection(name) == kvsdk.NO_ERROR
    stored = decoded(ODD_IDENTITIES[0]).encode("utf-8", "surrogateescape")
    assert sdk.remove_by_identity(stored) == (kvsdk.NO_ERROR, 1)


@pytest.mark.parametrize("key", [None, KEY], ids=["clear", "encrypted"])
def test_stored_text_that_is_not_utf8_comes_back_surrogate_escaped(store, key):
    if store.kind == "postgres" and key is None:
        isolated("scenario_notified_identity_must_be_text", store.location)
    else:
        isolated("scenario_stored_text", store.kind, store.location, key)


def scenario_notified_identity_must_be_text(location):
    # Without encryption the change notification carries the identity as text.
    sdk = open_store("postgres", location)
    assert sdk.create_load_collection("people") == kvsdk.NO_ERROR
    with pytest.raises(ValueError, match="invalid multibyte character"):
        sdk.enroll_faceprint(faceprint(vector(1)), ODD_IDENTITIES[0])
    assert sdk.get_collection_identities("people") == (kvsdk.NO_ERROR, "{}")
