"""Templates no recognizer can make are refused by enrolment and identification.

Every recognizer scales its output to unit length before it compresses it, so a float
template has length 1 and a compressed one 2^15 in its 16-bit values; a template of
another length would outscore real ones against every probe, and compressed values far
from unit length overflow the search's 32-bit sums. The load side is tested with the
stores in test_collection_integrity.py.
"""
import sqlite3

import numpy as np
import pytest

import kvsdk
from child_process import run_function
from gallery_support import QUANT, faceprint, make_sdk, unit_vectors

UNIT = unit_vectors(1, 128, seed=31)[0]


def compressed_from_values(values):
    fp = faceprint(np.zeros(len(values)), compressed=True)
    fp.set_quantized_vector(np.asarray(values, dtype=np.int16))
    return fp


def with_value(index, value):
    vector = UNIT.astype(np.float64)
    vector[index] = value
    return vector


# name: (template, the fault the error names)
HAND_MADE = {
    "nan": (lambda: faceprint(with_value(3, float("nan"))), "holds a value that is not a finite number"),
    "infinity": (lambda: faceprint(with_value(3, float("-inf"))), "holds a value that is not a finite number"),
    "twice unit": (lambda: faceprint(UNIT * 2), "has length 2, "),
    "exponent bit flipped": (lambda: faceprint(with_value(0, UNIT[0] * 2.0 ** 64)), "has length 7.1"),
    "slightly short": (lambda: faceprint(UNIT * 0.99), "has length 0.99, "),
    "zero": (lambda: faceprint(np.zeros(128)), "has length 0, "),
    "empty": (lambda: faceprint([]), "has an empty feature vector"),
    "compressed all maximal": (lambda: compressed_from_values([32767] * 128), "has length 11.3"),
    "compressed half length": (lambda: compressed_from_values(np.round(UNIT * QUANT / 2)), "has length 0.49"),
}


def scenario_hand_made_templates_are_refused(path, compressed):
    sdk = make_sdk(compressed=compressed)
    assert sdk.create_database_connection(path) == kvsdk.NO_ERROR
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    for name, (make, fault) in HAND_MADE.items():
        fp = make()
        if fp.model_options.fr_vector_compression != compressed:
            continue
        with pytest.raises(ValueError, match=f"^The Faceprint to enrol {fault}"):
            sdk.enroll_faceprint(fp, name)
        for identify in (lambda: sdk.identify_top_candidate(fp), lambda: sdk.identify_top_candidates(fp, 3),
                         lambda: sdk.batch_identify_top_candidate([fp])):
            with pytest.raises(ValueError, match=f"^The probe Faceprint {fault}"):
                identify()
    # Refused before the collection's rules were fixed: any real template still enrols.
    real = faceprint(unit_vectors(1, 512, seed=32)[0], model_name="kvv5", compressed=compressed)
    assert sdk.enroll_faceprint(real, "real")[0] == kvsdk.NO_ERROR


@pytest.mark.parametrize("compressed", [False, True])
def test_hand_made_templates_are_refused(tmp_path, compressed):
    path = str(tmp_path / "gallery.db")
    run_function("test_template_check", "scenario_hand_made_templates_are_refused", path, compressed)
    with sqlite3.connect(path) as db:
        assert db.execute('SELECT identity FROM "faces"').fetchall() == [("real",)]


def scenario_search_agrees_with_compare(compressed):
    sdk = make_sdk(dbms=kvsdk.NONE, compressed=compressed)
    assert sdk.create_load_collection("faces") == kvsdk.NO_ERROR
    # Templates at the edge of the tolerance: the largest sums a search can meet.
    edge = [faceprint(v * 1.0009, compressed=compressed) for v in unit_vectors(3, 128, seed=33)]
    peak = np.zeros(128)
    peak[0] = -1.0
    edge.append(faceprint(peak, compressed=compressed))
    for i, fp in enumerate(edge):
        assert sdk.enroll_faceprint(fp, f"e{i}")[0] == kvsdk.NO_ERROR
    for i, probe in enumerate(edge):
        code, found, candidate = sdk.identify_top_candidate(probe, 0.5)
        assert (found, candidate.identity) == (True, f"e{i}")
        assert candidate.similarity_measure == probe.compare(edge[i])[2]


@pytest.mark.parametrize("compressed", [False, True])
def test_search_and_compare_agree_on_every_accepted_template(compressed):
    run_function("test_template_check", "scenario_search_agrees_with_compare", compressed)


def restored(fp):
    """The same template set through a pickle state instead of the attribute."""
    blank = kvsdk.Faceprint.__new__(kvsdk.Faceprint)
    blank.__setstate__(fp.__getstate__())
    return blank


@pytest.mark.parametrize("name", HAND_MADE)
@pytest.mark.parametrize("setter", [lambda fp: fp, restored], ids=["feature_vector", "pickle state"])
def test_one_to_one_comparison_refuses_hand_made_templates(capfd, name, setter):
    make, fault = HAND_MADE[name]
    bad = setter(make())
    compressed = bad.model_options.fr_vector_compression
    slots = len(bad.feature_vector)
    form = "a compressed" if compressed else "an uncompressed"
    sdk = make_sdk(dbms=kvsdk.NONE)
    capfd.readouterr()
    pairs = [("first", (bad, bad))]  # no sound template is empty
    if slots:
        # A sound template of the same slot count: a count mismatch has an answer of its own.
        unit = unit_vectors(1, 2 * slots if compressed else slots, seed=34)[0]
        real = compressed_from_values(np.round(unit * QUANT)) if compressed else faceprint(unit)
        pairs = [("first", (bad, real)), ("second", (real, bad))]
    for position, (first, second) in pairs:
        for compare in (first.compare, lambda fp: sdk.get_similarity(first, fp)):
            assert compare(second) == (kvsdk.FAILED, 0.0, 0.0)
            assert f"The {position} Faceprint, read as {form} template, {fault}" in capfd.readouterr().out


def test_one_to_one_comparison_of_sound_templates_still_answers():
    for compressed in (False, True):
        real = compressed_from_values(np.round(UNIT * QUANT)) if compressed else faceprint(UNIT)
        code, probability, similarity = real.compare(real)
        assert code == kvsdk.NO_ERROR and similarity == pytest.approx(1.0, abs=1e-3) and probability > 0.99
