import struct
import zlib

import numpy as np
import pytest

import kvsdk
from conftest import FACES
from gallery_support import run_isolated

PHOTO = FACES / "identities" / "Barack_Obama" / "1.jpg"
DICOM = bytes(128) + b"DICM"  # the preamble and magic that route a buffer to a DICOM decoder


def test_bgr_array_sets_image(sdk):
    pixels = np.zeros((480, 640, 3), np.uint8)
    assert sdk.set_image(pixels, 640, 480, kvsdk.bgr) == kvsdk.NO_ERROR
    props = sdk.get_image_properties()
    assert (props.width, props.height, props.channels, props.is_GPU_image) == (640, 480, 3, False)


@pytest.mark.parametrize("code,shape", [
    (kvsdk.bgr, (48, 64, 3)), (kvsdk.rgb, (48, 64, 3)), (kvsdk.bgra, (48, 64, 4)), (kvsdk.rgba, (48, 64, 4)),
    (kvsdk.gray, (48, 64)), (kvsdk.yuv_i420, (72, 64)), (kvsdk.yuv_nv12, (72, 64)),
])
def test_every_color_code(sdk, code, shape):
    pixels = np.full(shape, 128, np.uint8)
    assert sdk.set_image(pixels, 64, 48, code) == kvsdk.NO_ERROR
    props = sdk.get_image_properties()
    assert (props.width, props.height, props.channels) == (64, 48, 3)


def test_read_only_array_accepted(sdk):
    pixels = np.zeros((10, 10, 3), np.uint8)
    pixels.setflags(write=False)
    assert sdk.set_image(pixels, 10, 10, kvsdk.rgb) == kvsdk.NO_ERROR


@pytest.mark.parametrize("code,shape", [
    (kvsdk.bgr, (48, 64, 2)), (kvsdk.bgra, (48, 64, 3)), (kvsdk.gray, (47, 64)), (kvsdk.yuv_nv12, (48, 64)),
])
def test_short_array_refused_and_image_kept(sdk, code, shape):
    assert sdk.set_image(np.zeros((20, 30, 3), np.uint8), 30, 20, kvsdk.rgb) == kvsdk.NO_ERROR
    with pytest.raises(ValueError, match="bytes"):
        sdk.set_image(np.zeros(shape, np.uint8), 64, 48, code)
    assert sdk.get_image_properties().width == 30


def test_odd_yuv_height_refused_keeps_previous_image(sdk):
    assert sdk.set_image(np.zeros((20, 30, 3), np.uint8), 30, 20, kvsdk.rgb) == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError):
        sdk.set_image(np.zeros(640 * 722, np.uint8), 640, 481, kvsdk.yuv_i420)
    assert sdk.get_image_properties().width == 30


def test_zero_width_rgb_empties_image(sdk):
    assert sdk.set_image(np.zeros((20, 30, 3), np.uint8), 30, 20, kvsdk.rgb) == kvsdk.NO_ERROR
    assert sdk.set_image(np.zeros(0, np.uint8), 0, 20, kvsdk.rgb) == kvsdk.NO_ERROR
    with pytest.raises(RuntimeError, match="Error, must set image before calling SDK::getImageProperties"):
        sdk.get_image_properties()


def test_unsupported_color_code(sdk):
    assert sdk.set_image(np.zeros(100, np.uint8), 5, 5, kvsdk.COLORCODE(9)) == kvsdk.UNSUPPORTED_IMAGE_FORMAT


def test_address_form(sdk, capfd):
    pixels = np.zeros((4, 4, 3), np.uint8)
    assert sdk.set_image(pixels.ctypes.data, 4, 4, kvsdk.bgr, 0) == kvsdk.NO_ERROR
    assert sdk.set_image(pixels.ctypes.data, 4, 4, kvsdk.bgr, 4096) == kvsdk.NO_ERROR
    assert sdk.set_image(0, 4, 4, kvsdk.bgr, 0) == kvsdk.FAILED
    assert "The provided image buffer is a nullptr!" in capfd.readouterr().out


def test_file_and_buffer_forms(sdk, capfd, tmp_path):
    photo = FACES / "identities" / "Barack_Obama" / "1.jpg"
    assert sdk.set_image(str(photo)) == kvsdk.NO_ERROR
    width = sdk.get_image_properties().width
    assert sdk.set_image(str(tmp_path / "missing.jpg")) == kvsdk.FILE_READ_FAIL
    assert sdk.get_image_properties().width == width
    assert sdk.set_image(list(photo.read_bytes())) == kvsdk.NO_ERROR
    assert sdk.set_image(bytearray(photo.read_bytes())) == kvsdk.NO_ERROR
    assert sdk.set_image(np.frombuffer(photo.read_bytes(), np.uint8)) == kvsdk.NO_ERROR
    assert sdk.set_image([]) == kvsdk.FAILED
    assert "The provided encoded image buffer is empty!" in capfd.readouterr().out
    assert sdk.set_image([1, 2, 3]) == kvsdk.FAILED
    assert sdk.set_image(bytes(str(photo), "utf-8")) == kvsdk.NO_ERROR


@pytest.mark.parametrize("args", [
    (np.zeros((2, 2, 3), np.uint8), 2.0, 2, kvsdk.bgr),
    (np.zeros((2, 2, 3), np.uint8), 70000, 2, kvsdk.bgr),
    (np.zeros((2, 2, 3), np.uint8), 2, 2, 0),
    (-1, 2, 2, kvsdk.bgr, 0),
])
def test_bad_argument_types(sdk, args):
    with pytest.raises(TypeError):
        sdk.set_image(*args)



def unpromised_encodings_are_refused(path):
    """Run in a child: a decoder outside the four promised formats could end the process."""
    sdk = kvsdk.SDK()
    encodings = [DICOM, DICOM + bytes(64), b"P6\n1 1\n255\n\0\0\0", b"GIF89a" + bytes(16), b"RIFF" + bytes(16),
                 b"\x00\x00\x00\x0cjP  \r\n\x87\n" + bytes(16), b"\xff\xd8", b"B"]
    for encoded in encodings:
        assert sdk.set_image(list(encoded)) == kvsdk.FAILED, encoded
        with open(path, "wb") as file:
            file.write(encoded)
        assert sdk.set_image(path) == kvsdk.FILE_READ_FAIL, encoded
    print("refused", len(encodings))


def test_only_the_promised_formats_are_decoded(tmp_path):
    assert "refused 8" in run_isolated("test_image_input", "unpromised_encodings_are_refused",
                                       str(tmp_path / "image"))


def png_bytes(rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    height, width, _ = rgb.shape
    rows = b"".join(b"\0" + row.tobytes() for row in rgb)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def bmp_bytes(rgb):
    height, width, _ = rgb.shape
    stride = (3 * width + 3) // 4 * 4
    rows = b"".join(row.tobytes().ljust(stride, b"\0") for row in rgb[::-1, :, ::-1])  # bottom-up B-G-R
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(rows), 0, 0, 14 + len(info)) + info + rows


def tiff_bytes(rgb, order="<"):
    height, width, _ = rgb.shape
    pixels = rgb.tobytes()
    entries = [(256, 4, width), (257, 4, height), (258, 3, None), (259, 3, 1), (262, 3, 2), (273, 4, None),
               (277, 3, 3), (278, 4, height), (279, 4, len(pixels))]
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at, pixels_at = 8 + ifd_size, 8 + ifd_size + 6
    ifd = struct.pack(order + "H", len(entries))
    for tag, kind, value in entries:
        if tag == 258:
            ifd += struct.pack(order + "HHII", tag, 3, 3, bits_at)
        elif kind == 3:
            ifd += struct.pack(order + "HHIHH", tag, 3, 1, pixels_at if value is None else value, 0)
        else:
            ifd += struct.pack(order + "HHII", tag, 4, 1, pixels_at if value is None else value)
    magic = b"II*\0" if order == "<" else b"MM\0*"
    return magic + struct.pack(order + "I", 8) + ifd + struct.pack(order + "I", 0) + \
        struct.pack(order + "HHH", 8, 8, 8) + pixels


@pytest.mark.parametrize("encode", [png_bytes, bmp_bytes, tiff_bytes, lambda rgb: tiff_bytes(rgb, ">")])
def test_promised_formats_still_decode(sdk, tmp_path, encode):
    rgb = np.random.default_rng(3).integers(0, 256, (30, 41, 3), dtype=np.uint8)
    encoded = encode(rgb)
    path = tmp_path / "image"
    path.write_bytes(encoded)
    for source in (str(path), list(encoded)):
        assert sdk.set_image(np.zeros((5, 5, 3), np.uint8), 5, 5, kvsdk.rgb) == kvsdk.NO_ERROR
        assert sdk.set_image(source) == kvsdk.NO_ERROR
        props = sdk.get_image_properties()
        assert (props.width, props.height) == (41, 30)


def test_path_with_nul_is_refused_not_cut(sdk, capfd, tmp_path):
    cut = tmp_path / "photo.jpg"
    cut.write_bytes(PHOTO.read_bytes())
    assert sdk.set_image(str(cut) + "\0.png") == kvsdk.FILE_READ_FAIL
    assert "The image file path contains a NUL character" in capfd.readouterr().out
    with pytest.raises(RuntimeError, match="must set image"):
        sdk.get_image_properties()
