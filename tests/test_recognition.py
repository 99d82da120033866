import csv
import os

import numpy as np
import pytest

import constant_networks as nets
import kvsdk
from conftest import FACES
from face_photos import aligned_chip

CHIP_SHAPE = (112, 112, 3)


def random_chips(count, seed=0):
    rng = np.random.RandomState(seed)
    return [rng.randint(0, 256, CHIP_SHAPE, dtype=np.uint8) for _ in range(count)]


# Networks run on at most this many threads here: the test machine's cores are shared.
TEST_THREADS = "2"


def make_sdk(model, compression=False, models_path=None):
    """An SDK whose worker-thread count, read from OMP_NUM_THREADS when it is built, is
    TEST_THREADS unless the variable was set for the run."""
    options = kvsdk.ConfigurationOptions()
    options.fr_model = model
    options.fr_vector_compression = compression
    if models_path is not None:
        options.models_path = str(models_path)
    if "OMP_NUM_THREADS" in os.environ:
        return kvsdk.SDK(options)
    os.environ["OMP_NUM_THREADS"] = TEST_THREADS
    try:
        return kvsdk.SDK(options)
    finally:
        del os.environ["OMP_NUM_THREADS"]


@pytest.fixture(scope="module")
def lite_sdk():
    return make_sdk(kvsdk.LITE)


@pytest.fixture(scope="module")
def lite_compressed_sdk():
    return make_sdk(kvsdk.LITE, compression=True)


@pytest.fixture(scope="module")
def chip():
    return random_chips(1, seed=7)[0]


def test_lite_vector_is_unit_length_with_metadata(lite_sdk, chip):
    code, faceprint = lite_sdk.get_face_feature_vector(chip)
    assert code == kvsdk.NO_ERROR
    vector = np.array(faceprint.feature_vector, dtype=np.float64)
    assert vector.shape == (128,)
    assert abs(np.dot(vector, vector) - 1.0) < 1e-5
    assert faceprint.sdk_version == "0.32.13318"
    assert faceprint.model_name == "lite"
    assert faceprint.model_options.fr_vector_compression is False


def test_lite_compressed_vector_packs_the_unit_vector(lite_sdk, lite_compressed_sdk, chip):
    _, plain = lite_sdk.get_face_feature_vector(chip)
    code, packed = lite_compressed_sdk.get_face_feature_vector(chip)
    assert code == kvsdk.NO_ERROR
    assert len(packed.feature_vector) == 64
    assert packed.model_name == "lite"
    assert packed.model_options.fr_vector_compression is True
    # numpy rounds halves to even, which differs only for exact halves; the unit rounding
    # rules themselves are checked in the C++ unit tests.
    expected = np.clip(np.round(np.array(plain.feature_vector, dtype=np.float64) * 32768), -32768, 32767)
    assert np.array_equal(packed.get_quantized_vector()[0], expected)


SIZES = [
    (kvsdk.LITE, "lite", 128, 64),
    (kvsdk.LITE_V2, "lite_v2", 512, 256),
    (kvsdk.FULL, "kvv4", 512, 125),  # projected to 250 values before packing
    (kvsdk.KVV5, "kvv5", 768, 384),
]


@pytest.mark.parametrize("model,name,plain_size,packed_size", SIZES)
def test_vector_sizes_of_every_model(models_path, chip, model, name, plain_size, packed_size):
    code, plain = make_sdk(model, models_path=models_path).get_face_feature_vector(chip)
    assert (code, plain.model_name) == (kvsdk.NO_ERROR, name)
    code, packed = make_sdk(model, compression=True, models_path=models_path).get_face_feature_vector(chip)
    assert (code, packed.model_name, packed.model_options.fr_vector_compression) == (kvsdk.NO_ERROR, name, True)
    vector = np.array(plain.feature_vector, dtype=np.float64)
    assert abs(np.dot(vector, vector) - 1.0) < 1e-5
    assert (len(vector), len(packed.feature_vector)) == (plain_size, packed_size)
    # Packed values are unit length too (for FULL after the projection): sum of q^2 ~ 2^30.
    quantized = packed.get_quantized_vector()[0].astype(np.float64)
    assert abs(np.dot(quantized, quantized) / 2.0 ** 30 - 1.0) < 1e-3


def test_same_chip_gives_identical_templates_run_to_run(lite_sdk, chip):
    first = lite_sdk.get_face_feature_vector(chip)[1].feature_vector
    again = lite_sdk.get_face_feature_vector(chip.copy())[1].feature_vector
    other_sdk = make_sdk(kvsdk.LITE).get_face_feature_vector(chip)[1].feature_vector
    assert first == again == other_sdk


def test_batch_forms_match_single_chips_in_order(lite_sdk):
    chips = random_chips(3, seed=11)
    singles = [lite_sdk.get_face_feature_vector(c)[1].feature_vector for c in chips]

    code, from_arrays = lite_sdk.get_face_feature_vectors(chips)
    assert code == kvsdk.NO_ERROR
    assert [f.feature_vector for f in from_arrays] == singles

    code, from_addresses = lite_sdk.get_face_feature_vectors([c.ctypes.data for c in chips])
    assert code == kvsdk.NO_ERROR
    assert [f.feature_vector for f in from_addresses] == singles
    for faceprint in from_arrays + from_addresses:
        assert (faceprint.sdk_version, faceprint.model_name) == ("0.32.13318", "lite")


def test_empty_batch(lite_sdk):
    assert lite_sdk.get_face_feature_vectors([]) == (kvsdk.NO_ERROR, [])


def test_other_dtypes_are_cast_to_uint8(lite_sdk, chip):
    expected = lite_sdk.get_face_feature_vector(chip)[1].feature_vector
    assert lite_sdk.get_face_feature_vector(chip.astype(np.int32))[1].feature_vector == expected
    assert lite_sdk.get_face_feature_vectors([chip.astype(np.float64)])[1][0].feature_vector == expected


def read_only(array):
    array = array.copy()
    array.flags.writeable = False
    return array


@pytest.mark.parametrize("call", [
    lambda sdk, a: sdk.get_face_feature_vector(a),
    lambda sdk, a: sdk.get_face_feature_vectors([a]),
], ids=["single", "batch"])
def test_bad_chip_arrays_are_refused_before_reading(lite_sdk, chip, call):
    with pytest.raises(ValueError, match="array is not writeable"):
        call(lite_sdk, read_only(chip))
    short = np.zeros(112 * 112 * 3 - 1, dtype=np.uint8)
    with pytest.raises(ValueError, match="holds 37631 bytes, but 37632 are needed"):
        call(lite_sdk, short)


def test_batch_refuses_a_short_array_anywhere_in_the_list(lite_sdk, chip):
    with pytest.raises(ValueError, match="holds 100 bytes, but 37632 are needed"):
        lite_sdk.get_face_feature_vectors([chip, np.zeros(100, dtype=np.uint8)])


def test_zero_address_raises(lite_sdk, chip):
    with pytest.raises(RuntimeError):
        lite_sdk.get_face_feature_vectors([chip.ctypes.data, 0])


# A negative number is neither an address nor a pixel array; a float becomes a one-element
# array, which is far too short for a chip.
@pytest.mark.parametrize("addresses,error", [([-1], TypeError), ([1.5], ValueError)])
def test_non_addresses_are_refused(lite_sdk, addresses, error):
    with pytest.raises(error):
        lite_sdk.get_face_feature_vectors(addresses)


MISSING_ARCHIVES = [
    (kvsdk.LITE_V2, "face_recognition_cpu_lite_v2.kestrova.enc", "download_face_recognition_lite_v2_cpu.sh"),
    (kvsdk.FULL, "face_recognition_cpu_v4.kestrova.enc", "download_face_recognition_kvv4_cpu.sh"),
    (kvsdk.KVV5, "face_recognition_cpu_v5.kestrova.enc", "download_face_recognition_kvv5_cpu.sh"),
]


@pytest.mark.parametrize("model,archive,script", MISSING_ARCHIVES)
def test_missing_archive_names_file_and_script_and_retries(tmp_path, chip, model, archive, script):
    sdk = make_sdk(model, models_path=tmp_path)
    message = (rf"Unable to open model file \({archive}\)\. Be sure to run {script} "
               r"and set the modelsPath correctly")
    for _ in range(2):  # a failed creation leaves nothing behind, so the next call tries again
        with pytest.raises(RuntimeError, match=message):
            sdk.get_face_feature_vector(chip)


def test_eager_recognizer_fails_construction_when_archive_missing(tmp_path):
    options = kvsdk.ConfigurationOptions()
    options.models_path = str(tmp_path)
    options.initialize_module.face_recognizer = True
    with pytest.raises(RuntimeError, match="download_face_recognition_kvv5_cpu.sh"):
        kvsdk.SDK(options)


def test_network_without_its_output_blob_fails_and_logs(tmp_path, chip, capfd):
    """A KVV5 archive whose network ends in a blob other than "fc1": extraction fails."""
    nets.pack(tmp_path / "face_recognition_cpu_v5.kestrova.enc",
              nets.single_members(nets.image_network("data", 112, 112, 3, "other", np.ones(8))))
    sdk = make_sdk(kvsdk.KVV5, models_path=tmp_path)
    capfd.readouterr()
    code, faceprint = sdk.get_face_feature_vector(chip)
    assert (code, faceprint.feature_vector) == (kvsdk.FAILED, [])
    code, faceprints = sdk.get_face_feature_vectors([chip, chip])
    assert (code, [f.feature_vector for f in faceprints]) == (kvsdk.FAILED, [[], []])
    message = "[error] The face recognition network could not compute a feature vector for the face chip"
    assert capfd.readouterr().out.count(message) == 3


def test_eager_recognizer_loads_in_constructor():
    options = kvsdk.ConfigurationOptions()
    options.fr_model = kvsdk.LITE
    options.initialize_module.face_recognizer = True
    sdk = kvsdk.SDK(options)
    assert sdk.get_face_feature_vectors(random_chips(1))[0] == kvsdk.NO_ERROR


# ---- real photos -------------------------------------------------------------------------


def largest_faceprint(sdk, relative_path):
    assert sdk.set_image(str(FACES / relative_path)) == kvsdk.NO_ERROR
    code, faceprint, found = sdk.get_largest_face_feature_vector()
    assert (code, found) == (kvsdk.NO_ERROR, True), relative_path
    return np.array(faceprint.feature_vector, dtype=np.float64)


# (anchor, same person, other person) from the verification pairs; the dlib chips are tight
# crops, which the detector still finds.
TRIPLETS = [
    ("identities/Alex_Lacamoire/1.jpg", "identities/Alex_Lacamoire/2.jpg", "identities/deepface_person_06/1.jpg"),
    ("identities/Barack_Obama/1.jpg", "identities/Barack_Obama/3.jpg", "identities/Jacques_Chirac/1.jpg"),
    ("identities/John_Salley/1.jpg", "identities/John_Salley/4.jpg", "identities/John_Shimkus/8.jpg"),
]


@pytest.mark.parametrize("anchor,same,other", TRIPLETS)
def test_same_person_scores_higher_than_another_person(lite_sdk, anchor, same, other):
    a = largest_faceprint(lite_sdk, anchor)
    assert np.dot(a, largest_faceprint(lite_sdk, same)) > np.dot(a, largest_faceprint(lite_sdk, other)) + 0.2


# Every eighth pair of each kind of the shared photo pairs, less any with a photo the SDK cannot
# read (one identity photo is WebP): 7 same-person and 7 different-person pairs of 24 photos.
PAIR_STRIDE = 8


@pytest.fixture(scope="session")
def shared_pair_chips():
    """(same person, chip a, chip b) of the chosen pairs, each chip cut once per test run."""
    sdk = make_sdk(kvsdk.LITE)
    chips = {}

    def chip(photo):
        if photo not in chips:
            chips[photo] = None
            if sdk.set_image(str(FACES / photo)) == kvsdk.NO_ERROR:
                found, face = sdk.detect_largest_face()
                assert found, photo
                chips[photo] = sdk.extract_aligned_face(face)
        return chips[photo]

    with open(FACES / "pairs" / "pairs_photos.csv", newline="") as rows:
        pairs = [(row["same_person"] == "1", row["image_a"], row["image_b"]) for row in csv.DictReader(rows)]
    chosen = [p for p in pairs if p[0]][::PAIR_STRIDE] + [p for p in pairs if not p[0]][::PAIR_STRIDE]
    cut = [(same, chip(a), chip(b)) for same, a, b in chosen]
    cut = [(same, a, b) for same, a, b in cut if a is not None and b is not None]
    assert sum(same for same, _, _ in cut) >= 5 and sum(not same for same, _, _ in cut) >= 5
    return cut


def pair_similarities(sdk, pairs):
    """The model's templates of every pair, and the similarity of each pair's two."""
    code, faceprints = sdk.get_face_feature_vectors([c for _, a, b in pairs for c in (a, b)])
    assert code == kvsdk.NO_ERROR
    vectors = np.array([f.feature_vector for f in faceprints], dtype=np.float64)
    return vectors, np.einsum("ij,ij->i", vectors[0::2], vectors[1::2])


@pytest.mark.parametrize("model,length", [(model, plain) for model, _, plain, _ in SIZES])
def test_each_model_runs_a_trained_network_of_its_own(models_path, shared_pair_chips, model, length):
    """Unit vectors of the model's length; every same-person pair above every different-person
    pair; and similarities of their own: a stand-in that reuses LITE's network, or a mere
    re-projection of its output, agrees with LITE's to about 1e-3."""
    vectors, similarity = pair_similarities(make_sdk(model, models_path=models_path), shared_pair_chips)
    assert vectors.shape[1] == length
    assert np.allclose(np.linalg.norm(vectors, axis=1), 1.0, atol=1e-5)
    same = np.array([is_same for is_same, _, _ in shared_pair_chips])
    assert similarity[same].min() > similarity[~same].max()
    if model != kvsdk.LITE:
        lite = pair_similarities(make_sdk(kvsdk.LITE), shared_pair_chips)[1]
        assert np.median(np.abs(similarity - lite)) > 0.01


@pytest.fixture(scope="module")
def obama_face_and_chip(lite_sdk):
    return aligned_chip(lite_sdk, FACES / "identities/Barack_Obama/1.jpg")


def test_face_form_equals_chip_form_of_the_aligned_chip(lite_sdk, obama_face_and_chip):
    face, chip = obama_face_and_chip
    lite_sdk.set_image(str(FACES / "identities/Barack_Obama/1.jpg"))
    code, from_face = lite_sdk.get_face_feature_vector(face)
    assert code == kvsdk.NO_ERROR
    assert from_face.feature_vector == lite_sdk.get_face_feature_vector(chip)[1].feature_vector
    assert (from_face.sdk_version, from_face.model_name) == ("0.32.13318", "lite")


def test_face_that_cannot_be_aligned_gives_failed_and_an_empty_faceprint(lite_sdk):
    code, faceprint = lite_sdk.get_face_feature_vector(kvsdk.FaceBoxAndLandmarks())
    assert code == kvsdk.FAILED
    assert (faceprint.feature_vector, faceprint.sdk_version, faceprint.model_name) == ([], "", "")


def test_largest_face_feature_vector_without_a_face(lite_sdk):
    assert lite_sdk.set_image(str(FACES / "noface/brick.png")) == kvsdk.NO_ERROR
    code, faceprint, found = lite_sdk.get_largest_face_feature_vector()
    assert (code, found, faceprint.feature_vector, faceprint.model_name) == (kvsdk.NO_FACE_IN_FRAME, False, [], "")


def test_face_image_quality_of_a_real_chip(lite_sdk, obama_face_and_chip):
    code, quality = lite_sdk.estimate_face_image_quality(obama_face_and_chip[1])
    assert code == kvsdk.NO_ERROR
    assert 0.5 < quality < 1.0


def test_face_image_quality_refuses_bad_arrays(lite_sdk, chip):
    with pytest.raises(ValueError, match="array is not writeable"):
        lite_sdk.estimate_face_image_quality(read_only(chip))
    with pytest.raises(ValueError, match="holds 112 bytes, but 37632 are needed"):
        lite_sdk.estimate_face_image_quality(np.zeros(112, dtype=np.uint8))


def test_face_image_quality_needs_a_loadable_recognizer(tmp_path, chip):
    sdk = make_sdk(kvsdk.KVV5, models_path=tmp_path)
    with pytest.raises(RuntimeError, match="download_face_recognition_kvv5_cpu.sh"):
        sdk.estimate_face_image_quality(chip)


@pytest.fixture(scope="module")
def obama_second_chip(lite_sdk):
    return aligned_chip(lite_sdk, FACES / "identities/Barack_Obama/3.jpg")[1]


@pytest.mark.parametrize("model", [kvsdk.LITE, kvsdk.LITE_V2, kvsdk.KVV5])
def test_compressed_and_plain_similarity_agree(models_path, obama_face_and_chip, obama_second_chip, model):
    chips = (obama_face_and_chip[1], obama_second_chip)
    similarities = []
    for compression in (False, True):
        sdk = make_sdk(model, compression=compression, models_path=models_path)
        a, b = (sdk.get_face_feature_vector(c)[1] for c in chips)
        code, probability, similarity = sdk.get_similarity(a, b)
        assert code == kvsdk.NO_ERROR
        assert probability > 0.5
        similarities.append(similarity)
    assert similarities[0] > 0.5
    assert abs(similarities[0] - similarities[1]) < 1e-3


def test_similarity_of_a_faceprint_with_itself_is_clamped_to_one(lite_sdk, chip):
    faceprint = lite_sdk.get_face_feature_vector(chip)[1]
    code, probability, similarity = lite_sdk.get_similarity(faceprint, faceprint)
    assert code == kvsdk.NO_ERROR
    assert 1.0 - 1e-6 < similarity <= 1.0
    assert probability > 0.99


def test_similarity_of_different_slot_counts_fails_with_zero(lite_sdk, lite_compressed_sdk, chip):
    plain = lite_sdk.get_face_feature_vector(chip)[1]
    packed = lite_compressed_sdk.get_face_feature_vector(chip)[1]
    code, probability, similarity = lite_sdk.get_similarity(plain, packed)
    assert (code, similarity) == (kvsdk.FAILED, 0.0)
    # The LITE curve at similarity 0: 1 / (1 + exp(4.0483346)).
    assert probability == pytest.approx(0.017147, abs=1e-5)


def test_similarity_needs_a_known_model_name_in_the_first_faceprint(lite_sdk, chip):
    faceprint = lite_sdk.get_face_feature_vector(chip)[1]
    unnamed = kvsdk.Faceprint()
    unnamed.feature_vector = faceprint.feature_vector
    with pytest.raises(RuntimeError, match="^Unsupported model name: $"):
        lite_sdk.get_similarity(unnamed, faceprint)
