import json
import struct

import numpy as np
import pytest

import kvsdk
from gallery_support import VERSION, faceprint, quantized_values, unit_vectors

to_json = kvsdk.SDK.faceprint_to_json
from_json = kvsdk.SDK.json_to_faceprint


def document(vector="[]", options="none", **members):
    base = {"sdk_version": VERSION, "model_name": "lite", "model_options": options}
    base.update(members)
    text = json.dumps(base)[:-1]
    return text + ', "feature_vector": ' + vector + "}"


def slot_bits(fp):
    return struct.pack(f"<{len(fp.feature_vector)}f", *fp.feature_vector)


def test_uncompressed_text_is_sorted_and_compact():
    fp = kvsdk.Faceprint()
    fp.feature_vector = [0.5]
    fp.model_name = "lite"
    fp.sdk_version = VERSION
    assert to_json(fp) == '{"feature_vector":[0.5],"model_name":"lite","model_options":"none","sdk_version":"0.32.13318"}'


def test_compressed_vector_is_written_as_storage_bytes():
    fp = kvsdk.Faceprint()
    fp.model_options.fr_vector_compression = True
    fp.feature_vector = [struct.unpack("<f", struct.pack("<hh", 1, -1))[0]]
    assert json.loads(to_json(fp))["feature_vector"] == [1, 0, 255, 255]


@pytest.mark.parametrize("compressed", [False, True])
def test_round_trip_keeps_every_bit(compressed):
    vector = unit_vectors(1, 512, seed=3)[0]
    fp = faceprint(vector, model_name="kvv5", compressed=compressed)
    code, back = from_json(to_json(fp))
    assert code == kvsdk.NO_ERROR
    assert (back.sdk_version, back.model_name) == (fp.sdk_version, fp.model_name)
    assert back.model_options.fr_vector_compression == compressed
    assert slot_bits(back) == slot_bits(fp)


def test_special_floats_keep_their_text_form():
    fp = faceprint([0.0, 2.0 ** -20, 2.0 ** 50, -2.5], model_name="lite")
    assert to_json(fp).startswith('{"feature_vector":[0.0,9.5367431640625e-07,1.125899906842624e+15,-2.5],')


@pytest.mark.parametrize("slot", [float("nan"), float("inf"), -float("inf"),
                                  struct.unpack("<f", struct.pack("<hh", 5, -100))[0]])
def test_a_vector_json_cannot_carry_is_refused(slot):
    fp = faceprint([0.5, 0.5], model_name="lite")
    fp.feature_vector = [0.5, slot]
    with pytest.raises(ValueError, match="slot 1 of its feature vector is not a finite number.*pickle"):
        to_json(fp)


def test_eight_bytes_make_two_slots():
    code, fp = from_json(document("[1,0,255,255,0,64,0,192]", options="matchSpeedOpt"))
    assert code == kvsdk.NO_ERROR
    assert len(fp.feature_vector) == 2
    assert np.array_equal(np.frombuffer(slot_bits(fp), "<i2"), [1, -1, 16384, -16384])


@pytest.mark.parametrize("text", ["[]", "{}", "3", '"text"', document().replace('"model_name"', '"name"')])
def test_missing_members_give_failed(text):
    code, fp = from_json(text)
    assert code == kvsdk.FAILED
    assert fp.feature_vector == [] and fp.model_name == ""


@pytest.mark.parametrize("text,message", [
    ("{", "parse error"),
    ("", "parse error"),
    ('{"a": 1} x', "parse error"),
    ("[" * 200000, "parse error"),
    ('{"a":' * 100000 + "1" + "}" * 100000, None),
    (document("[1e400]"), "number overflow"),
    (document(options="fast"), "Unexpected model option: fast"),
    (document(options="None"), "Unexpected model option: None"),
    (document(model_name=5), "type must be string"),
    (document(sdk_version=None), "type must be string"),
    (document(model_options=["none"]), "type must be string"),
    (document('"0.5"'), "type must be array|incompatible ReferenceType"),
    (document("[true]"), "type must be number, but is boolean"),
    (document('["0.5"]'), "type must be number, but is string"),
    (document("[" * 100000 + "]" * 100000), "type must be number, but is array"),
    (document("[null, 0, 0, 0]", options="matchSpeedOpt"), "type must be number, but is null"),
])
def test_hostile_text_raises_a_clear_error(text, message):
    if message is None:  # deeply nested but well formed, and not a Faceprint
        assert from_json(text)[0] == kvsdk.FAILED
        return
    with pytest.raises(RuntimeError, match=message):
        from_json(text)


@pytest.mark.parametrize("vector,options", [
    ("[1e300]", "none"),
    ("[-3.5e38]", "none"),
    ("[1, 0, 255]", "matchSpeedOpt"),
    ("[1, 0, 255, 256]", "matchSpeedOpt"),
    ("[1, 0, 255, -1]", "matchSpeedOpt"),
    ("[1, 0, 255, 1.5]", "matchSpeedOpt"),
    ("[1, 0, 255, 99999999999999999999999]", "matchSpeedOpt"),
    ("[1, 0, 255, 18446744073709551615]", "matchSpeedOpt"),
])
def test_values_that_make_no_vector_give_failed(vector, options):
    code, fp = from_json(document(vector, options=options))
    assert code == kvsdk.FAILED
    assert fp.feature_vector == []


@pytest.mark.parametrize("text", ['{"a": é}', "[€]", "[😀]", '{"é": 1 ü}'])
def test_parse_error_quoting_part_of_a_character_is_valid_text(text):
    # The parser stops inside the multi-byte character and quotes the bytes it read.
    with pytest.raises(RuntimeError, match="parse error") as raised:
        from_json(text)
    assert "\ufffd" in str(raised.value)


def test_every_truncation_of_a_document_is_refused():
    text = to_json(faceprint(unit_vectors(1, 8, seed=1)[0]))
    for end in range(len(text)):
        with pytest.raises(RuntimeError, match="parse error"):
            from_json(text[:end])


def test_text_that_is_not_utf8_cannot_be_written():
    fp = kvsdk.Faceprint()
    fp.model_name = b"\xff"
    with pytest.raises(RuntimeError, match="invalid UTF-8"):
        to_json(fp)


def test_quantized_helper_matches_the_storage_bytes():
    vector = unit_vectors(1, 128, seed=4)[0]
    values = quantized_values(vector)
    data = json.loads(to_json(faceprint(vector, compressed=True)))["feature_vector"]
    assert bytes(data) == values.astype("<i2").tobytes()
