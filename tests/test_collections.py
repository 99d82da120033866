"""Collections on the SQLite and memory-only stores.

Each scenario runs in a fresh interpreter (child_process): the gallery is process-wide and
keeps the store kind, key and search mode of the first SDK that reached it.
"""
import json
import sqlite3

import numpy as np
import pytest

import kvsdk
from child_process import case_runner, result, run_function
from gallery_support import faceprint, make_sdk, unit_vectors

UUID_PATTERN = r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"


isolated = case_runner("test_collections")


def connect(path, name, **sdk_options):
    sdk = make_sdk(**sdk_options)
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.create_load_collection(name) == kvsdk.NO_ERROR
    return sdk


def enroll_people(sdk, vectors, people, **fp_options):
    uuids = []
    for i, vector in enumerate(vectors):
        code, uuid = sdk.enroll_faceprint(faceprint(vector, **fp_options), f"person{i % people}")
        assert code == kvsdk.NO_ERROR
        uuids.append(uuid)
    return uuids


# --- SQLite file round trips -------------------------------------------------------------

def scenario_enrol(path, name, count, people, key):
    sdk = connect(path, name, key=key)
    return enroll_people(sdk, unit_vectors(count, 128, seed=1), people)


def scenario_reload_and_identify(path, name, count, people, key, uuids):
    sdk = connect(path, name, key=key)
    vectors = unit_vectors(count, 128, seed=1)
    for i in (0, count // 2, count - 1):
        code, found, candidate = sdk.identify_top_candidate(faceprint(vectors[i]))
        assert (code, found) == (kvsdk.NO_ERROR, True)
        assert (candidate.identity, candidate.UUID) == (f"person{i % people}", uuids[i])
        assert 0.999 < candidate.similarity_measure <= 1.0
        assert candidate.match_probability > 0.99
    code, metadata = sdk.get_collection_metadata(name)
    assert code == kvsdk.NO_ERROR
    assert (metadata.collection_name, metadata.num_faceprints, metadata.model_name) == (name, count, "lite")
    assert metadata.num_identities == (count if key else people)  # encrypted identities are all distinct
    assert (metadata.feature_vector_size_bytes, metadata.encrypted) == (128, key is not None)
    code, text = sdk.get_collection_identities(name)
    identities = json.loads(text)
    assert sorted(u for group in identities.values() for u in group) == sorted(uuids)
    assert list(identities) == sorted(identities)


@pytest.mark.parametrize("key", [None, "correct horse battery staple"])
def test_file_round_trip_across_processes(tmp_path, key):
    path = str(tmp_path / "gallery.db")
    uuids = result(isolated("scenario_enrol", path, "faces", 30, 4, key))
    assert len(set(uuids)) == 30
    isolated("scenario_reload_and_identify", path, "faces", 30, 4, key, uuids)

    with sqlite3.connect(path) as db:
        db.text_factory = bytes  # encrypted identities are stored as text of arbitrary bytes
        blob, identity = db.execute('SELECT template, identity FROM "faces" LIMIT 1').fetchone()
        meta = db.execute('SELECT template_size, model_name, model_options, encryption FROM "faces_metadata"').fetchall()
    assert len(blob) == (528 if key else 512)
    assert len(identity) == len("person0") + (16 if key else 0)
    assert meta == [(128, b"lite", b"none", 1 if key else 0)]


def scenario_missing_key(path, name):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError, match="Error, trying to load encrypted database. Must enable encryption in SDK."):
        sdk.create_load_collection(name)
    # A collection that failed to load is not current: nothing can be written into it.
    with pytest.raises(RuntimeError, match="createLoadCollection must be called before enrolling"):
        sdk.enroll_faceprint(faceprint(unit_vectors(1, 128)[0]), "x")


def test_encrypted_collection_refuses_a_missing_key(tmp_path):
    path = str(tmp_path / "gallery.db")
    isolated("scenario_enrol", path, "faces", 5, 2, "the right key")
    isolated("scenario_missing_key", path, "faces")


def scenario_plain_collection_with_key(path):
    sdk = make_sdk(key="k")
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError, match="Error, trying to load un-encrypted database. Must disable encryption in SDK."):
        sdk.create_load_collection("faces")


def test_plain_collection_refuses_a_key(tmp_path):
    path = str(tmp_path / "gallery.db")
    isolated("scenario_enrol", path, "faces", 3, 3, None)
    isolated("scenario_plain_collection_with_key", path)


def scenario_empty_key():
    with pytest.raises(RuntimeError, match="^Must provide encryption key if encryption is enabled$"):
        make_sdk(key="").create_database_connection("unused.db")


def test_encryption_without_a_key_is_refused():
    isolated("scenario_empty_key")


def scenario_encrypted_removal(path):
    sdk = connect(path, "faces", key="k")
    uuids = enroll_people(sdk, unit_vectors(6, 128), 2)
    assert sdk.remove_by_identity("person0") == (kvsdk.NO_ERROR, 3)
    assert sdk.remove_by_identity("person0") == (kvsdk.NO_RECORD_FOUND, 0)
    assert sdk.remove_by_UUID(uuids[1]) == kvsdk.NO_ERROR
    assert sdk.load_collection("faces") == kvsdk.NO_ERROR
    assert sorted(json.loads(sdk.get_collection_identities("faces")[1])["person1"]) == sorted(uuids[3::2])


def test_removal_by_identity_with_encryption_goes_by_uuid(tmp_path):
    isolated("scenario_encrypted_removal", str(tmp_path / "gallery.db"))


# --- Names and identities that look like SQL -----------------------------------------------

HOSTILE_NAMES = ['faces"; DROP TABLE "keep"; --', "select", "a'b", "名前 と space", "x) ; DELETE FROM keep", '"', "%_*"]


def scenario_hostile_names(path, names):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.create_load_collection("keep") == kvsdk.NO_ERROR
    vectors = unit_vectors(6, 128)
    keeper = sdk.enroll_faceprint(faceprint(vectors[5]), "keeper")[1]
    identities = ["o'brien", 'say "hi"; DROP TABLE keep', "Zoë 李", "select * from keep", "a\x00b"]
    for name in names:
        assert sdk.create_load_collection(name) == kvsdk.NO_ERROR, name
        uuids = [sdk.enroll_faceprint(faceprint(vectors[i]), who)[1] for i, who in enumerate(identities)]
        code, found, candidate = sdk.identify_top_candidate(faceprint(vectors[1]))
        assert found and candidate.identity == identities[1]
        assert sdk.load_collection(name) == kvsdk.NO_ERROR
        stored = json.loads(sdk.get_collection_identities(name)[1])
        assert sorted(stored) == sorted(identities)
        assert sdk.get_collection_metadata(name)[1].num_faceprints == len(identities)
        assert sdk.remove_by_identity(identities[0]) == (kvsdk.NO_ERROR, 1)
        assert sdk.remove_by_UUID(uuids[2]) == kvsdk.NO_ERROR
        assert sdk.remove_by_identity("a") == (kvsdk.NO_RECORD_FOUND, 0)  # the NUL byte is part of the identity
        assert name in sdk.get_collection_names()[1]
        assert sdk.delete_collection(name) == kvsdk.NO_ERROR
        assert name not in sdk.get_collection_names()[1]
    assert sdk.load_collection("keep") == kvsdk.NO_ERROR
    assert json.loads(sdk.get_collection_identities("keep")[1]) == {"keeper": [keeper]}
    for bad in ["a\x00b", "\x00"]:
        with pytest.raises(ValueError, match="Collection names cannot contain a NUL character"):
            sdk.create_load_collection(bad)


def test_names_and_identities_never_change_a_statement(tmp_path):
    isolated("scenario_hostile_names", str(tmp_path / "gallery.db"), HOSTILE_NAMES)
    with sqlite3.connect(str(tmp_path / "gallery.db")) as db:
        tables = sorted(row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type='table'"))
    assert tables == ["keep", "keep_metadata"]


def scenario_listing(path):
    sdk = make_sdk()
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.get_collection_names() == (kvsdk.NO_ERROR, [])
    for name in ["faces", "staff_metadata", "_metadata"]:
        assert sdk.create_collection(name) == kvsdk.NO_ERROR
    assert sdk.create_collection("faces") == kvsdk.NO_ERROR  # exists: left alone
    assert sdk.get_collection_names() == (kvsdk.NO_ERROR, ["faces"])
    with pytest.raises(RuntimeError, match="^Collection name cannot be empty$"):
        sdk.create_collection("")
    assert sdk.get_collection_metadata("faces")[0] == kvsdk.NO_ERROR
    assert sdk.get_collection_metadata("faces")[1].collection_name == ""  # no templates, untouched
    assert sdk.get_collection_metadata("missing")[0] == kvsdk.NO_COLLECTION_FOUND
    assert sdk.get_collection_identities("missing") == (kvsdk.NO_COLLECTION_FOUND, "{}")
    assert sdk.get_collection_identities("faces") == (kvsdk.NO_ERROR, "{}")
    assert sdk.load_collection("missing") == kvsdk.NO_COLLECTION_FOUND
    assert sdk.delete_collection("missing") == kvsdk.COLLECTION_DELETION_ERROR


def test_listing_and_describing_collections(tmp_path, capfd):
    out = isolated("scenario_listing", str(tmp_path / "gallery.db"))
    assert 'Cannot load collection. Collection "missing" does not exist!' in out
    assert 'Cannot delete collection. Collection "missing" does not exist!' in out
    assert "No templates have been enrolled into collection, therefore collection has no metadata" in out


def scenario_misuse(path):
    sdk = make_sdk()
    with pytest.raises(RuntimeError, match=r"^Database has not been initialized. Be sure to call "
                                           r"createDatabaseConnection before creating a collection.$"):
        sdk.create_collection("faces")
    with pytest.raises(RuntimeError, match="before calling loadCollection"):
        sdk.load_collection("faces")
    with pytest.raises(RuntimeError, match="before calling deleteCollection"):
        sdk.delete_collection("faces")
    probe = faceprint(unit_vectors(1, 128)[0])
    with pytest.raises(RuntimeError, match="^Error: createLoadCollection must be called before running "
                                           "identification function$"):
        sdk.identify_top_candidate(probe)
    with pytest.raises(RuntimeError, match="before running identification function"):
        sdk.batch_identify_top_candidate([probe] * 20)
    with pytest.raises(RuntimeError, match="before removing faceprint from collection"):
        sdk.remove_by_UUID("x")
    assert sdk.create_database_connection(str(path)) == kvsdk.NO_ERROR
    assert sdk.create_database_connection("/nonexistent/dir/x.db") == kvsdk.DATABASE_CONNECTION_ERROR
    with pytest.raises(RuntimeError, match="before creating a collection"):
        sdk.create_collection("faces")


def test_misuse_raises_the_logged_error(tmp_path):
    out = isolated("scenario_misuse", str(tmp_path / "gallery.db"))
    assert "[error] Database has not been initialized." in out


# --- Template rules ------------------------------------------------------------------------

def scenario_mismatch(path):
    sdk = connect(path, "faces", model=kvsdk.FULL)
    vectors = unit_vectors(2, 512)
    assert sdk.enroll_faceprint(faceprint(vectors[0], model_name="kvv4"), "a")[0] == kvsdk.NO_ERROR
    compressed = faceprint(unit_vectors(1, 250)[0], model_name="kvv4", compressed=True)
    expected = ("[Error] Faceprint metadata does not match metadata in collection\n"
                "[Got]      Size: 125, Model Name: kvv4, Model Options: matchSpeedOpt, Database encryption: false\n"
                "[Expected] Size: 512, Model Name: kvv4, Model Options: none, Database encryption: false")
    for call in (lambda: sdk.enroll_faceprint(compressed, "b"), lambda: sdk.identify_top_candidate(compressed),
                 lambda: sdk.identify_top_candidates(compressed, 3)):
        with pytest.raises(RuntimeError) as error:
            call()
        assert str(error.value) == expected
    with pytest.raises(RuntimeError, match="Model Name: lite"):
        sdk.enroll_faceprint(faceprint(vectors[1], model_name="lite"), "c")
    assert sdk.get_collection_metadata("faces")[1].num_faceprints == 1


def test_template_mismatch_message(tmp_path):
    isolated("scenario_mismatch", str(tmp_path / "gallery.db"))


def scenario_metadata_fixed_by_other_process(path, phase):
    if phase == "second":
        sdk = connect(path, "faces")
        assert sdk.enroll_faceprint(faceprint(unit_vectors(1, 128)[0]), "first")[0] == kvsdk.NO_ERROR
        return
    sdk = connect(path, "faces")  # empty when loaded
    run_function("test_collections", "scenario_metadata_fixed_by_other_process", path, "second")
    with pytest.raises(RuntimeError, match=r"\[Expected\] Size: 128, Model Name: lite"):
        sdk.enroll_faceprint(faceprint(unit_vectors(1, 512)[0], model_name="kvv5"), "second")


def test_first_template_respects_metadata_fixed_by_another_process(tmp_path):
    path = str(tmp_path / "gallery.db")
    isolated("scenario_metadata_fixed_by_other_process", path, "first")
    with sqlite3.connect(path) as db:
        assert db.execute('SELECT template_size, model_name FROM "faces_metadata"').fetchall() == [(128, "lite")]


# --- Search ----------------------------------------------------------------------------------

def scenario_search_rules(path):
    sdk = connect(path, "faces")
    probe = faceprint(unit_vectors(1, 128, seed=9)[0])
    code, found, candidate = sdk.identify_top_candidate(probe, 0.5)
    assert (code, found, candidate.similarity_measure, candidate.match_probability) == (kvsdk.NO_ERROR, False, 0, 0)

    # Records at known similarities to the probe: (a, 0.9), (a, 0.95), (b, 0.7), (c, 0.8).
    base = np.array(probe.feature_vector, dtype=np.float64)
    other = unit_vectors(1, 128, seed=10)[0].astype(np.float64)
    other -= other.dot(base) * base
    other /= np.linalg.norm(other)
    for who, s in [("a", 0.9), ("a", 0.95), ("b", 0.7), ("c", 0.8)]:
        sdk.enroll_faceprint(faceprint(s * base + np.sqrt(1 - s * s) * other), who)
    code, found, top = sdk.identify_top_candidates(probe, 2, 0.6)
    assert found and [(c.identity, round(c.similarity_measure, 4)) for c in top] == [("a", 0.95), ("c", 0.8)]
    assert top[0].match_probability == pytest.approx(1 / (1 + np.exp(-(-4.0483346 + 0.95 * 12.692123))), abs=1e-4)
    assert sdk.identify_top_candidates(probe, 5, 0.6)[2][-1].identity == "b"
    assert sdk.identify_top_candidates(probe, 1, 0.6)[2][0].identity == "a"
    assert sdk.identify_top_candidates(probe, 3, 0.99) == (kvsdk.NO_ERROR, False, [])
    assert sdk.identify_top_candidates(probe, 0) == (kvsdk.FAILED, False, [])

    # A similarity equal to the threshold is found by top n only.
    best = sdk.identify_top_candidate(probe, -1)[2].similarity_measure
    assert sdk.identify_top_candidate(probe, best)[1] is False
    assert sdk.identify_top_candidates(probe, 2, best)[2][0].identity == "a"
    assert sdk.identify_top_candidate(probe, 1.5)[1] is False

    unknown = faceprint(probe.feature_vector, model_name="lite")
    unknown.model_name = "mystery"
    sdk2 = make_sdk()
    with pytest.raises(RuntimeError):  # the gallery refuses the model first
        sdk2.identify_top_candidate(unknown)


def test_search_thresholds_ties_and_top_n(tmp_path):
    out = isolated("scenario_search_rules", str(tmp_path / "gallery.db"))
    assert out.count("The number of requested candidates must be at least 1") == 1
    assert "Identification threshold has been set to more than 1" in out


def scenario_ties_and_listing_after_removals():
    sdk = make_sdk(dbms=kvsdk.NONE)
    assert sdk.create_load_collection("ties") == kvsdk.NO_ERROR
    same, other = unit_vectors(2, 128, seed=12)
    uuids = [sdk.enroll_faceprint(faceprint(v), who)[1]
             for v, who in [(same, "x"), (same, "x"), (same, "x"), (same, "x"), (other, "y")]]
    probe = faceprint(same)
    assert sdk.identify_top_candidate(probe)[2].UUID == uuids[0]
    # Removing the first records: later ones fill their places, yet the earliest enrolled
    # of equal records still wins, and listings keep the order of enrolment.
    assert sdk.remove_by_UUID(uuids[0]) == kvsdk.NO_ERROR
    assert sdk.remove_by_identity("y") == (kvsdk.NO_ERROR, 1)
    late = sdk.enroll_faceprint(faceprint(same), "x")[1]
    assert sdk.identify_top_candidate(probe)[2].UUID == uuids[1]
    assert sdk.identify_top_candidates(probe, 1)[2][0].UUID == uuids[1]
    assert [c.UUID for c in sdk.batch_identify_top_candidate([probe, probe])[2]] == [uuids[1], uuids[1]]
    survivors = [uuids[1], uuids[2], uuids[3], late]
    after = [survivors.index(u) for u in json.loads(sdk.get_collection_identities("ties")[1])["x"]]
    # The listing of a gallery that never had a removal, enrolled in the same order.
    assert sdk.create_load_collection("fresh") == kvsdk.NO_ERROR
    fresh = [sdk.enroll_faceprint(probe, "x")[1] for _ in survivors]
    assert after == [fresh.index(u) for u in json.loads(sdk.get_collection_identities("fresh")[1])["x"]]


def test_ties_and_listings_follow_enrolment_order_after_removals():
    isolated("scenario_ties_and_listing_after_removals")


def scenario_unknown_model_name(path):
    sdk = connect(path, "faces")
    fp = faceprint(unit_vectors(1, 4)[0], model_name="mystery")
    assert sdk.enroll_faceprint(fp, "x")[0] == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError, match="^Unsupported model name: mystery$"):
        sdk.identify_top_candidate(fp, 2.0)
    with pytest.raises(RuntimeError, match="^Unsupported model name: mystery$"):
        sdk.batch_identify_top_candidate([fp])


def test_unknown_model_name_raises_even_without_a_match(tmp_path):
    isolated("scenario_unknown_model_name", str(tmp_path / "gallery.db"))


def scenario_batch(path):
    sdk = connect(path, "faces")
    vectors = unit_vectors(200, 128, seed=5)
    uuids = enroll_people(sdk, vectors[:100], 100)
    assert sdk.batch_identify_top_candidate([]) == (kvsdk.NO_ERROR, [], [])
    probes = [faceprint(v) for v in vectors[:100:3]] + [faceprint(v) for v in vectors[150:160]]
    code, found, candidates = sdk.batch_identify_top_candidate(probes, 0.9)
    assert code == kvsdk.NO_ERROR and len(found) == len(candidates) == len(probes)
    for i, (hit, candidate) in enumerate(zip(found, candidates)):
        single = sdk.identify_top_candidate(probes[i], 0.9)
        assert (hit, candidate.identity, candidate.UUID, candidate.similarity_measure) == \
            (single[1], single[2].identity, single[2].UUID, single[2].similarity_measure)
        if i < 34:
            assert hit and candidate.UUID == uuids[3 * i]
        else:
            assert not hit and candidate.similarity_measure == 0 and candidate.match_probability == 0
    # Failing probes: the lowest index is raised, after every probe has run.
    bad = [faceprint(v) for v in vectors[:40]]
    bad[17] = faceprint(unit_vectors(1, 64)[0])
    bad[31] = faceprint(unit_vectors(1, 32)[0])
    with pytest.raises(RuntimeError, match="Got]      Size: 64,"):
        sdk.batch_identify_top_candidate(bad)


def test_batch_identification_lines_up_with_single_calls(tmp_path):
    isolated("scenario_batch", str(tmp_path / "gallery.db"))


@pytest.mark.parametrize("model,model_name,dim", [(kvsdk.LITE, "lite", 128), (kvsdk.FULL, "kvv4", 250)])
def test_compressed_search(tmp_path, model, model_name, dim):
    isolated("scenario_compressed", str(tmp_path / "gallery.db"), int(model), model_name, dim)


def scenario_compressed(path, model, model_name, dim):
    sdk = connect(path, "faces", compressed=True, model=kvsdk.FACIALRECOGNITIONMODEL(model))
    vectors = unit_vectors(300, dim, seed=2)
    uuids = enroll_people(sdk, vectors, 300, model_name=model_name, compressed=True)
    for i in (0, 123, 299):
        probe = faceprint(vectors[i], model_name=model_name, compressed=True)
        code, found, candidate = sdk.identify_top_candidate(probe, 0.5)
        assert found and candidate.UUID == uuids[i] and 0.99 < candidate.similarity_measure <= 1.0
        assert sdk.identify_top_candidates(probe, 2, 0.5)[2][0].UUID == uuids[i]
    # A noisy probe of template 7 still finds it; early stopping must not drop a true match.
    noisy = vectors[7] + 0.5 * unit_vectors(1, dim, seed=99)[0]
    code, found, candidate = sdk.identify_top_candidate(
        faceprint(noisy / np.linalg.norm(noisy), model_name=model_name, compressed=True), 0.3)
    assert found and candidate.UUID == uuids[7]
    assert sdk.get_collection_metadata("faces")[1].feature_vector_size_bytes == dim // 2


# --- Memory-only store --------------------------------------------------------------------------

def scenario_memory_only():
    sdk = make_sdk(dbms=kvsdk.NONE)
    assert sdk.create_database_connection("ignored") == kvsdk.NO_ERROR
    vectors = unit_vectors(4, 128)
    probe = faceprint(vectors[0])
    assert sdk.enroll_faceprint(probe, "early")[0] == kvsdk.NO_ERROR  # before any collection
    assert sdk.create_load_collection("a") == kvsdk.NO_ERROR
    for i, who in enumerate(["x", "y", "x"]):
        assert sdk.enroll_faceprint(faceprint(vectors[i]), who)[0] == kvsdk.NO_ERROR
    code, metadata = sdk.get_collection_metadata("a")
    assert (metadata.num_identities, metadata.num_faceprints, metadata.feature_vector_size_bytes) == (2, 3, 128)
    assert sdk.get_collection_metadata("b")[0] == kvsdk.NO_COLLECTION_FOUND
    assert sdk.get_collection_identities("b") == (kvsdk.NO_COLLECTION_FOUND, "{}")
    assert len(json.loads(sdk.get_collection_identities("a")[1])["x"]) == 2
    assert sdk.identify_top_candidate(probe)[2].identity == "x"
    assert sdk.remove_by_UUID("00000000-0000-0000-0000-000000000000") == kvsdk.NO_RECORD_FOUND
    assert sdk.create_load_collection("b") == kvsdk.NO_ERROR
    assert sdk.get_collection_names() == (kvsdk.NO_ERROR, ["b"])
    assert sdk.identify_top_candidate(probe)[1] is False
    with pytest.raises(RuntimeError, match="Model Name: kvv5"):  # the metadata of a still holds
        sdk.enroll_faceprint(faceprint(unit_vectors(1, 512)[0], model_name="kvv5"), "z")
    assert sdk.delete_collection("b") == kvsdk.NO_ERROR
    assert sdk.get_collection_names() == (kvsdk.NO_ERROR, [])


def test_memory_only_store(tmp_path):
    out = isolated("scenario_memory_only")
    assert "Can only get metadata for current collection when using DatabaseManagementSystem::NONE" in out
    assert "Can only get identities for current collection when using DatabaseManagementSystem::NONE" in out
    assert "Unable to remove Faceprint by UUID, no Faceprint found for UUID: 0000" in out


def scenario_first_gallery_wins(path):
    memory = make_sdk(dbms=kvsdk.NONE)
    assert memory.create_collection("m") == kvsdk.NO_ERROR  # builds the gallery on the memory-only store
    sqlite_sdk = make_sdk()
    for call in (lambda: sqlite_sdk.create_database_connection(path), lambda: sqlite_sdk.get_collection_names()):
        with pytest.raises(RuntimeError, match="this SDK differs in: dbms$"):
            call()
    assert memory.get_collection_names() == (kvsdk.NO_ERROR, ["m"])


def test_the_first_sdk_decides_the_store(tmp_path):
    isolated("scenario_first_gallery_wins", str(tmp_path / "never.db"))
    assert not (tmp_path / "never.db").exists()


def scenario_memory_only_connection():
    sdk = make_sdk(dbms=kvsdk.NONE)
    assert sdk.create_database_connection("/nonexistent/x.db") == kvsdk.NO_ERROR


def test_memory_only_connection_is_a_no_op():
    isolated("scenario_memory_only_connection")


def scenario_new_collection_takes_new_templates(path):
    sdk = connect(path, "small")
    assert sdk.enroll_faceprint(faceprint(unit_vectors(1, 128)[0]), "a")[0] == kvsdk.NO_ERROR
    assert sdk.create_load_collection("large") == kvsdk.NO_ERROR  # new tables: no template rules yet
    big = faceprint(unit_vectors(1, 512)[0], model_name="kvv5")
    assert sdk.enroll_faceprint(big, "b")[0] == kvsdk.NO_ERROR
    assert sdk.load_collection("small") == kvsdk.NO_ERROR  # loading brings back the stored rules
    with pytest.raises(RuntimeError, match=r"\[Expected\] Size: 128, Model Name: lite"):
        sdk.identify_top_candidate(big)
    assert sdk.create_load_collection("large") == kvsdk.NO_ERROR  # exists: its own rules are loaded
    assert sdk.identify_top_candidate(big)[2].identity == "b"


def test_each_sqlite_collection_keeps_its_own_template_rules(tmp_path):
    isolated("scenario_new_collection_takes_new_templates", str(tmp_path / "gallery.db"))


# --- Non-finite probes and thresholds --------------------------------------------------------

NON_FINITE = {
    "nan probe": ("probe", float("nan")),
    "infinite probe": ("probe", float("inf")),
    "nan threshold": ("threshold", float("nan")),
    "infinite threshold": ("threshold", float("inf")),
    "minus infinite threshold": ("threshold", float("-inf")),
}


def scenario_non_finite(path, where, value):
    sdk = connect(path, "faces")
    vectors = unit_vectors(3, 128, seed=4)
    good = faceprint(vectors[0])
    probe, threshold = good, 0.5
    if where == "probe":
        bad = vectors[1].astype(np.float64)
        bad[5] = value
        probe = faceprint(bad)
    else:
        threshold = value
    message = ("^The probe Faceprint holds a value that is not a finite number$" if where == "probe"
               else "^The identification threshold must be a finite number$")
    for call in (lambda: sdk.identify_top_candidate(probe, threshold),
                 lambda: sdk.identify_top_candidates(probe, 3, threshold),
                 lambda: sdk.identify_top_candidates(probe, 1, threshold),
                 lambda: sdk.batch_identify_top_candidate([good, probe], threshold)):
        with pytest.raises(ValueError, match=message):
            call()
    # Refused before anything changed: the empty collection took no template rules from it.
    assert sdk.enroll_faceprint(faceprint(unit_vectors(1, 512)[0], model_name="kvv5"), "a")[0] == kvsdk.NO_ERROR


@pytest.mark.parametrize("case", NON_FINITE)
def test_non_finite_probe_or_threshold_is_refused_by_every_search(tmp_path, case):
    isolated("scenario_non_finite", str(tmp_path / "gallery.db"), *NON_FINITE[case])


def scenario_stored_nan(path):
    sdk = connect(path, "faces")
    vectors = unit_vectors(2, 128, seed=6)
    broken = vectors[1].astype(np.float64)
    broken[0] = float("nan")
    with pytest.raises(ValueError, match="^The Faceprint to enrol holds a value that is not a finite number$"):
        sdk.enroll_faceprint(faceprint(broken), "broken")
    assert sdk.enroll_faceprint(faceprint(vectors[0]), "fine")[0] == kvsdk.NO_ERROR
    probe = faceprint(vectors[1])
    # Refused, so it never matches, for the top candidate and the top n alike.
    code, found, top = sdk.identify_top_candidates(probe, 5, -1)
    assert found and [c.identity for c in top] == ["fine"]
    assert sdk.identify_top_candidate(probe, -1)[2].identity == "fine"
    assert sdk.batch_identify_top_candidate([probe], -1)[2][0].identity == "fine"


def test_a_nan_template_is_refused_and_never_matches(tmp_path):
    isolated("scenario_stored_nan", str(tmp_path / "gallery.db"))


# --- Search results against compare ----------------------------------------------------------

def scenario_search_equals_compare(model, model_name, dim, compressed):
    sdk = make_sdk(dbms=kvsdk.NONE, compressed=compressed, model=kvsdk.FACIALRECOGNITIONMODEL(model))
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    vectors = unit_vectors(3000, dim, seed=8)
    prints = [faceprint(v, model_name=model_name, compressed=compressed) for v in vectors]
    for i, fp in enumerate(prints):
        assert sdk.enroll_faceprint(fp, f"person{i % 1000}")[0] == kvsdk.NO_ERROR
    probes = [faceprint(v, model_name=model_name, compressed=compressed)
              for v in unit_vectors(5, dim, seed=80)] + prints[:3]
    batch = sdk.batch_identify_top_candidate(probes, -1)[2]
    for probe, batched in zip(probes, batch):
        code, found, top = sdk.identify_top_candidates(probe, 50, -1)
        single = sdk.identify_top_candidate(probe, -1)[2]
        assert (single.UUID, single.similarity_measure) == (top[0].UUID, top[0].similarity_measure)
        assert (batched.UUID, batched.similarity_measure) == (single.UUID, single.similarity_measure)
        for candidate in top:
            index = int(candidate.identity[len("person"):])
            best = max(probe.compare(prints[j])[2] for j in range(index, len(prints), 1000))
            assert candidate.similarity_measure == min(best, 1.0)  # bit for bit, as floats


@pytest.mark.parametrize("model,model_name,dim,compressed", [
    (kvsdk.LITE, "lite", 128, False), (kvsdk.LITE, "lite", 128, True), (kvsdk.KVV5, "kvv5", 512, False)])
def test_search_similarities_equal_compare(model, model_name, dim, compressed):
    isolated("scenario_search_equals_compare", int(model), model_name, dim, compressed)


# --- Path arguments ----------------------------------------------------------------------

def scenario_path_like_database(path):
    from pathlib import Path
    connect(Path(path), "faces")
    print("connected")


def test_database_file_may_be_path_like(tmp_path):
    assert "connected" in isolated("scenario_path_like_database", str(tmp_path / "gallery.db"))
    assert (tmp_path / "gallery.db").is_file()
