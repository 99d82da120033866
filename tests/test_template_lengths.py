"""Templates of every recognition model's length on every path: enrolment, load and search
on the three stores, float and 16-bit, after a JSON and a pickle round trip, the template
check, batch identification, and a collection refusing another model's templates. Every
similarity a search gives is the one compare gives, bit for bit, except where a compressed
top-candidate search stops early: its running sum of segment sums may differ in the last
bits.

Each case runs in a fresh interpreter: the gallery keeps the store kind, compression and
model of the first SDK that reached it.
"""
import pickle

import pytest

import kvsdk
from child_process import case_runner
from gallery_support import faceprint, unit_vectors
from pg_support import fresh_database

# (model, model_name, values of its float templates, 16-bit values of its compressed ones,
# whether its compressed top-candidate search stops early)
MODELS = [
    (kvsdk.LITE, "lite", 128, 128, False),
    (kvsdk.LITE_V2, "lite_v2", 512, 512, False),
    (kvsdk.FULL, "kvv4", 512, 250, True),  # projected before it is packed
    (kvsdk.KVV5, "kvv5", 768, 768, False),
]
EARLY_STOPPING_ROUNDING = 1e-6
PEOPLE = 12
RECORDS = 2 * PEOPLE

isolated = case_runner("test_template_lengths")


def model_sdk(model, dbms, compressed):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.FACIALRECOGNITIONMODEL(model)
    options.dbms = dbms
    options.fr_vector_compression = compressed
    return kvsdk.SDK(options)


def travelled(fp):
    """The Faceprint after a pickle and, where JSON carries it, a JSON round trip."""
    fp = pickle.loads(pickle.dumps(fp))
    if fp.model_options.fr_vector_compression:
        return fp  # a 16-bit pair may form a NaN pattern, which JSON refuses
    code, back = kvsdk.SDK.json_to_faceprint(kvsdk.SDK.faceprint_to_json(fp))
    assert code == kvsdk.NO_ERROR
    return back


def expect_searches_equal_compare(sdk, prints, probes, stops_early):
    tolerance = EARLY_STOPPING_ROUNDING if stops_early else 0.0
    batch = sdk.batch_identify_top_candidate(probes, -1)[2]
    for probe, batched in zip(probes, batch):
        best = max(range(len(prints)), key=lambda j: (probe.compare(prints[j])[2], -j))
        expected = min(probe.compare(prints[best])[2], 1.0)
        code, found, single = sdk.identify_top_candidate(probe, -1)
        assert (code, found, single.identity) == (kvsdk.NO_ERROR, True, f"person{best % PEOPLE}")
        assert single.similarity_measure == pytest.approx(expected, rel=0, abs=tolerance)
        assert (batched.UUID, batched.similarity_measure) == (single.UUID, single.similarity_measure)
        code, found, top = sdk.identify_top_candidates(probe, 3, -1)
        assert (top[0].identity, top[0].similarity_measure) == (single.identity, expected)
        for candidate in top:
            person = int(candidate.identity[len("person"):])
            own = max(probe.compare(prints[j])[2] for j in range(person, len(prints), PEOPLE))
            assert candidate.similarity_measure == min(own, 1.0)


def scenario_every_path(row, compressed, dbms, connection):
    model, name, values, packed_values, stops_early = row
    stops_early = stops_early and compressed
    dbms = kvsdk.DATABASEMANAGEMENTSYSTEM(dbms)
    length = packed_values if compressed else values
    sdk = model_sdk(model, dbms, compressed)
    if connection is not None:
        assert sdk.create_database_connection(connection) == kvsdk.NO_ERROR
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    prints = [faceprint(v, model_name=name, compressed=compressed) for v in unit_vectors(RECORDS, length, seed=5)]
    assert len(prints[0].feature_vector) == ((length + 1) // 2 if compressed else length)
    for i, fp in enumerate(prints):
        assert sdk.enroll_faceprint(travelled(fp), f"person{i % PEOPLE}")[0] == kvsdk.NO_ERROR
    probes = [travelled(p) for p in prints[:2]] + \
        [faceprint(v, model_name=name, compressed=compressed) for v in unit_vectors(3, length, seed=6)]
    expect_searches_equal_compare(sdk, prints, probes, stops_early)

    # Packing the doubled values rounds them, and limits the largest.
    with pytest.raises(ValueError, match=r"^The Faceprint to enrol has length (2|1\.999\d*), "):
        sdk.enroll_faceprint(faceprint(unit_vectors(1, length, seed=7)[0] * 2, model_name=name,
                                       compressed=compressed), "twice")
    other_name, other_length = ("kvv5", 768) if name != "kvv5" else ("lite", 128)
    with pytest.raises(RuntimeError, match="^\\[Error\\] Faceprint metadata does not match metadata in collection"):
        sdk.identify_top_candidate(faceprint(unit_vectors(1, other_length)[0], model_name=other_name,
                                             compressed=compressed))

    if dbms != kvsdk.NONE:  # the store's records, decoded by a load, search the same
        assert sdk.load_collection("faces") == kvsdk.NO_ERROR
        expect_searches_equal_compare(sdk, prints, probes, stops_early)
    code, metadata = sdk.get_collection_metadata("faces")
    assert (metadata.num_faceprints, metadata.model_name) == (RECORDS, name)
    assert metadata.feature_vector_size_bytes == len(prints[0].feature_vector)


@pytest.mark.parametrize("compressed", [False, True], ids=["float", "16-bit"])
@pytest.mark.parametrize("row", MODELS, ids=[row[1] for row in MODELS])
@pytest.mark.parametrize("dbms", [kvsdk.SQLITE, kvsdk.NONE], ids=["sqlite", "memory"])
def test_every_length_on_sqlite_and_memory(tmp_path, dbms, row, compressed):
    connection = str(tmp_path / "gallery.db") if dbms == kvsdk.SQLITE else None
    isolated("scenario_every_path", row, compressed, int(dbms), connection)


@pytest.mark.parametrize("compressed", [False, True], ids=["float", "16-bit"])
@pytest.mark.parametrize("row", MODELS, ids=[row[1] for row in MODELS])
def test_every_length_on_postgresql(pg_server, row, compressed):
    connection = pg_server.connection_string(fresh_database())
    isolated("scenario_every_path", row, compressed, int(kvsdk.POSTGRESQL), connection)
