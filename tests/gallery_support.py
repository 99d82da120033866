"""Hand-made Faceprints and SDKs for the collection tests.

The gallery exists once per process and keeps the store kind, encryption and search mode
of the SDK that created it, so every scenario that depends on them runs in a fresh
interpreter (child_process.case_runner).
"""

import numpy as np

import kvsdk

VERSION = "0.32.13318"
QUANT = 32768


def unit_vectors(count, dim, seed=0):
    rng = np.random.default_rng(seed)
    vectors = rng.normal(size=(count, dim)).astype(np.float32)
    return vectors / np.linalg.norm(vectors, axis=1, keepdims=True)


def quantized_values(vector):
    """Unit floats to 16-bit values as the recognizer compresses them (halves away from zero).

    Values that would give a slot the bit pattern of a signalling NaN are nudged to -64:
    such a slot cannot travel through a Python float unchanged.
    """
    q = np.clip(np.sign(vector) * np.floor(np.abs(vector) * QUANT + 0.5), -QUANT, QUANT - 1).astype(np.int16)
    high = q[1::2]
    high[((high >= -128) & (high <= -65)) | ((high >= 32640) & (high <= 32703))] = -64
    return q


def faceprint(vector, model_name="lite", compressed=False):
    """A Faceprint of unit vector `vector`; compressed packs two 16-bit values per slot."""
    fp = kvsdk.Faceprint()
    fp.sdk_version = VERSION
    fp.model_name = model_name
    fp.model_options.fr_vector_compression = compressed
    if compressed:
        slots = quantized_values(np.asarray(vector)).astype("<i2").view("<f4")
        fp.feature_vector = [float(x) for x in slots]
    else:
        fp.feature_vector = [float(x) for x in vector]
    return fp


def make_sdk(dbms=kvsdk.SQLITE, key=None, compressed=False, model=kvsdk.LITE):
    options = kvsdk.ConfigurationOptions()
    options.fr_model = model
    options.dbms = dbms
    options.fr_vector_compression = compressed
    if key is not None:
        options.encrypt_database.enable_encryption = True
        options.encrypt_database.key = key
    return kvsdk.SDK(options)
