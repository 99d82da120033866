"""No set_image leaves a copy of the caller's image on disk, whatever fails.

The imaging library's decoders of some encodings read only files: given an encoded buffer,
it writes the bytes to a temporary file of its own (`__opencv_temp.*` in OPENCV_TEMP_PATH,
else /tmp, mode 0644) and does not remove it when the decode throws. In the OpenCV 4.6 the
build links these are PFM, Sun raster, Radiance HDR, OpenEXR, NITF and DTED (the last two
through GDAL). Each file below makes that decode throw: a side past the library's limit of
2^20 pixels, or more pixels than OPENCV_IO_MAX_IMAGE_PIXELS, which the child sets low. Each
is given as a buffer and as a file, in a child whose temporary folders (TMPDIR and the
library's OPENCV_TEMP_PATH) are a private folder, checked before and after every call.
"""
import os
import struct

import numpy as np
import pytest

import image_files
import kvsdk
from child_process import result, run_function
from test_image_input import exr_header, pfm_bytes

PIXEL_LIMIT = 10  # OPENCV_IO_MAX_IMAGE_PIXELS in the child: the 4 x 3 images below pass ours, not it
WIDE = 2 ** 21  # past the library's side limit of 2^20, within our pixel limit


def sun_raster_sized(width, height):
    """A Sun raster header (8-bit, no colour map) of the given size, then 350 bytes."""
    return struct.pack(">8I", 0x59A66A95, width, height, 8, 768, 1, 0, 0) + bytes(350)


def radiance(width, height, pixels=b""):
    return f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {height} +X {width}\n".encode() + (pixels or bytes(8))


SMALL = np.arange(36, dtype=np.uint8).reshape(3, 4, 3) * 7

# (name, encoded bytes): each makes the library's decoder of its encoding throw.
CASES = [
    ("sun raster, width 0x00200020", sun_raster_sized(0x00200020, 24)),
    ("sun raster, height past the side limit", sun_raster_sized(24, WIDE)),
    ("sun raster, pixels past the limit", image_files.sun_raster(SMALL)),
    ("pfm, width past the side limit", f"PF\n{WIDE} 1\n-1\n".encode() + bytes(24)),
    ("pfm, pixels past the limit", pfm_bytes(SMALL.astype(np.float32))),
    ("radiance, width past the side limit", radiance(WIDE, 1)),
    ("radiance, pixels past the limit", radiance(4, 3, bytes([128, 64, 32, 128]) * 12)),
    ("openexr, width past the side limit", exr_header(WIDE, 1)),
    ("openexr, pixels past the limit", image_files.exr(SMALL, (b"B", b"G", b"R"))),
    ("nitf, width past the side limit", image_files.nitf(SMALL[:, :, 0], (1, WIDE))),
    ("nitf, height past the side limit", image_files.nitf(SMALL[:, :, 0], (WIDE, 1))),
    ("nitf, pixels past the limit", image_files.nitf(SMALL[:, :, 0])),
    ("dted, pixels past the limit", image_files.dted(SMALL[:, :, 0].astype(np.int16))),
]


def files_in(folder):
    """Each entry of the folder with its mode and size."""
    return sorted((name, oct(os.stat(os.path.join(folder, name)).st_mode & 0o777),
                   os.path.getsize(os.path.join(folder, name))) for name in os.listdir(folder))


def decode_each(cases, folder, path):
    """Run in the child: per case, the codes of set_image from the buffer and from the file,
    what the folder held before, what each call left in it, and the width of the image
    current afterwards."""
    sdk = kvsdk.SDK()
    outcomes = {}
    for name, hex_bytes in cases:
        encoded = bytes.fromhex(hex_bytes)
        with open(path, "wb") as file:
            file.write(encoded)
        assert sdk.set_image(np.zeros((5, 7, 3), np.uint8), 7, 5, kvsdk.rgb) == kvsdk.NO_ERROR
        before = files_in(folder)
        from_buffer = sdk.set_image(bytearray(encoded)).name
        after_buffer = files_in(folder)
        from_file = sdk.set_image(path).name
        after_file = files_in(folder)
        outcomes[name] = {"codes": [from_buffer, from_file], "before": before,
                          "left": [x for x in after_buffer if x not in before] +
                                  [x for x in after_file if x not in after_buffer],
                          "width": sdk.get_image_properties().width}
        for entry in after_file:  # each case starts from an empty folder
            os.remove(os.path.join(folder, entry[0]))
    return outcomes


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    root = tmp_path_factory.mktemp("copies")
    folder = root / "tmp"
    folder.mkdir()
    env = {"TMPDIR": str(folder), "OPENCV_TEMP_PATH": str(folder), "OPENCV_IO_MAX_IMAGE_PIXELS": str(PIXEL_LIMIT)}
    cases = [(name, encoded.hex()) for name, encoded in CASES]
    completed = run_function("test_image_copies", "decode_each", cases, str(folder), str(root / "image"), env=env)
    return result(completed.stdout)


@pytest.mark.parametrize("name", [case[0] for case in CASES])
def test_failed_decode_leaves_no_copy_and_keeps_the_image(outcomes, name):
    outcome = outcomes[name]
    assert outcome["before"] == []
    assert outcome["left"] == []
    assert outcome["codes"] == ["FAILED", "FILE_READ_FAIL"]
    assert outcome["width"] == 7  # the previous image stays
