import os
import struct

import numpy as np
import pytest

import image_files
import kvsdk
from conftest import FACES
from child_process import run_function
from test_face_alignment import TEMPLATE, face_with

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


@pytest.mark.parametrize("code", [kvsdk.bgr, kvsdk.rgb, kvsdk.bgra, kvsdk.rgba, kvsdk.gray, kvsdk.yuv_i420,
                                  kvsdk.yuv_nv12])
@pytest.mark.parametrize("width,height", [(0, 0), (0, 20), (30, 0)])
def test_image_of_no_pixels_refused_and_image_kept(sdk, code, width, height):
    assert sdk.set_image(np.zeros((20, 30, 3), np.uint8), 30, 20, kvsdk.rgb) == kvsdk.NO_ERROR
    pixels = np.zeros(64, np.uint8)
    with pytest.raises(ValueError, match="describes an empty image"):
        sdk.set_image(pixels[:0], width, height, code)
    with pytest.raises(RuntimeError, match="width and height must be greater than zero"):
        sdk.set_image(pixels.ctypes.data, width, height, code, 0)
    properties = sdk.get_image_properties()
    assert (properties.width, properties.height) == (30, 20)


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
    # bytes are encoded contents, not a path: a path in bytes is an undecodable buffer
    assert sdk.set_image(photo.read_bytes()) == kvsdk.NO_ERROR
    assert sdk.set_image(bytes(str(photo), "utf-8")) == kvsdk.FAILED


@pytest.mark.parametrize("args", [
    (np.zeros((2, 2, 3), np.uint8), 2.0, 2, kvsdk.bgr),
    (np.zeros((2, 2, 3), np.uint8), 70000, 2, kvsdk.bgr),
    (np.zeros((2, 2, 3), np.uint8), 2, 2, 0),
    (-1, 2, 2, kvsdk.bgr, 0),
])
def test_bad_argument_types(sdk, args):
    with pytest.raises(TypeError):
        sdk.set_image(*args)



# Encodings no decoder takes, or whose header states no size, each with the reason logged.
REFUSED = [
    (DICOM, "DICOM images are not decoded"),
    (DICOM + bytes(64), "DICOM images are not decoded"),
    (b"GIF89a" + bytes(16), "The image's first bytes match no encoding the imaging library decodes"),
    (b"RIFF" + bytes(16), "The image's first bytes match no encoding the imaging library decodes"),
    (b"\xff\xd8", "The image's first bytes match no encoding the imaging library decodes"),
    (b"B", "The image's first bytes match no encoding the imaging library decodes"),
    (b"\x00\x00\x00\x0cjP  \r\n\x87\n" + bytes(16),
     "The JPEG 2000 image's header is too short or damaged to state its size"),
    (b"P6\n4 x\n255\n", "The Netpbm image's header is too short or damaged to state its size"),
    (b"P6\n0 4\n255\n", "The Netpbm image is 0 x 4 pixels: it has none"),
    (b"P6\n4 4\n255\n" + bytes(5), "The Netpbm image could not be decoded"),
    (b"P7\nWIDTH 8\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + bytes(8),
     "PAM images of one-bit samples (MAXVAL 1) are not decoded"),
    (b"RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0" + bytes(4) + b"\x03\0\0\x03\0\0" + bytes(8),
     "The WebP image could not be decoded"),
    # Read through GDAL, bounded by the imaging library's own pixel limit: these reach it.
    (b"NITF02.10" + bytes(400), "The NITF image could not be decoded"),
    (b"UHL1" + bytes(136) + b"DTED" + bytes(100), "The DTED image could not be decoded"),
]


def undecodable_encodings_are_refused(path):
    """Run in a child: the DICOM reader ends the process on some damaged files."""
    sdk = kvsdk.SDK()
    for i, (encoded, _) in enumerate(REFUSED):
        print("case", i, flush=True)
        assert sdk.set_image(list(encoded)) == kvsdk.FAILED, encoded
        with open(path, "wb") as file:
            file.write(encoded)
        assert sdk.set_image(path) == kvsdk.FILE_READ_FAIL, encoded
    print("case end", flush=True)


def test_undecodable_encodings_are_refused_with_their_reason(tmp_path):
    out = run_function("test_image_input", "undecodable_encodings_are_refused", str(tmp_path / "image")).stdout
    logs = out.split("case ")[1:]
    assert len(logs) == len(REFUSED) + 1, out
    for (_, reason), log in zip(REFUSED, logs):
        assert log.count(reason) == 2, log  # the buffer's and the file's


def png_bytes(rgb):
    return image_files.png(rgb, 2)


def bmp_bytes(rgb):
    return image_files.bmp(rgb[:, :, ::-1])


def tiff_bytes(rgb, order="<"):
    return image_files.tiff(rgb, 2, order=order)


def exr_bytes(rgb):
    """Half-float B, G and R channels."""
    return image_files.exr(rgb[:, :, ::-1], (b"B", b"G", b"R"))


def imaging_encoder(extension, params=(), form=None):
    """The imaging library's Python encoder for `extension`; form turns the R-G-B pixels into
    the array it takes."""
    def encode(rgb):
        cv2 = pytest.importorskip("cv2")
        pixels = rgb[:, :, ::-1] if form is None else form(rgb)
        done, encoded = cv2.imencode(extension, pixels, list(params))
        assert done, extension
        return encoded.tobytes()
    encode.__name__ = extension[1:] + "".join(f"_{p}" for p in params[1:])
    return encode


def gray(rgb):
    return rgb[:, :, 1]


def floats(rgb):
    return (rgb[:, :, ::-1] / 255).astype(np.float32)


WEBP_QUALITY = 64  # cv2.IMWRITE_WEBP_QUALITY; above 100 the encoding is lossless
DECODABLE = [
    png_bytes, bmp_bytes, tiff_bytes, lambda rgb: tiff_bytes(rgb, ">"), exr_bytes,
    imaging_encoder(".webp", (WEBP_QUALITY, 101)), imaging_encoder(".webp", (WEBP_QUALITY, 80)),
    imaging_encoder(".ppm"), imaging_encoder(".pgm", form=gray), imaging_encoder(".pbm", form=gray),
    imaging_encoder(".pam"), imaging_encoder(".pfm", form=floats), imaging_encoder(".ras"),
    imaging_encoder(".hdr", form=floats), imaging_encoder(".jp2"), imaging_encoder(".jpg"),
]


@pytest.mark.parametrize("encode", DECODABLE, ids=lambda encode: encode.__name__)
def test_every_format_the_imaging_library_decodes_is_read(sdk, tmp_path, encode):
    rgb = np.random.default_rng(3).integers(0, 256, (65, 97, 3), dtype=np.uint8)
    encoded = encode(rgb)
    path = tmp_path / "image"
    path.write_bytes(encoded)
    for source in (str(path), list(encoded)):
        assert sdk.set_image(np.zeros((5, 5, 3), np.uint8), 5, 5, kvsdk.rgb) == kvsdk.NO_ERROR
        assert sdk.set_image(source) == kvsdk.NO_ERROR
        props = sdk.get_image_properties()
        assert (props.width, props.height) == (97, 65)


def pfm_bytes(planes):
    """A little-endian PFM file of one plane ("Pf") or of R, G and B ("PF"), rows bottom to top."""
    height, width, channels = planes.shape
    kind = "Pf" if channels == 1 else "PF"
    return f"{kind}\n{width} {height}\n-1.0\n".encode() + planes[::-1].astype("<f4").tobytes()


def float_tiff_bytes(planes):
    """A TIFF file of 32-bit float samples from the R, G, B (and alpha) planes, by the imaging
    library's Python encoder."""
    cv2 = pytest.importorskip("cv2")
    order = [0] if planes.shape[2] == 1 else [2, 1, 0, 3][:planes.shape[2]]  # the encoder takes B-G-R-A
    done, encoded = cv2.imencode(".tiff", np.ascontiguousarray(planes[:, :, order]))
    assert done
    return encoded.tobytes()


def current_chip(sdk):
    """The current image's top-left 112 x 112 pixels, through the alignment of landmarks that
    already sit where the chip frame puts them."""
    return sdk.extract_aligned_face(face_with(TEMPLATE))


# Float samples count on the 0 to 255 scale, as the imaging library's colour PFM reader takes
# them: each becomes its value rounded and held to 0..255, one plane is repeated in all three
# channels, alpha is dropped.
@pytest.mark.parametrize("encode,channels", [
    (pfm_bytes, 1), (pfm_bytes, 3), (float_tiff_bytes, 1), (float_tiff_bytes, 3), (float_tiff_bytes, 4),
])
def test_float_images_of_every_channel_count_are_read(sdk, tmp_path, encode, channels):
    planes = np.random.default_rng(5).integers(0, 256, (121, 130, channels)).astype(np.float32) + 0.25
    planes[0, :9] = -3.5
    planes[1, :9] = 1000.0
    expected = np.clip(np.round(planes[:, :, :3]), 0, 255).astype(np.uint8)
    expected = np.repeat(expected, 3, axis=2) if channels == 1 else expected
    assert sdk.set_image(expected, 130, 121, kvsdk.rgb) == kvsdk.NO_ERROR
    expected_chip = current_chip(sdk)
    encoded = encode(planes)
    path = tmp_path / "image"
    path.write_bytes(encoded)
    for source in (str(path), encoded):
        assert sdk.set_image(np.zeros((5, 5, 3), np.uint8), 5, 5, kvsdk.rgb) == kvsdk.NO_ERROR
        assert sdk.set_image(source) == kvsdk.NO_ERROR
        props = sdk.get_image_properties()
        assert (props.width, props.height, props.channels) == (130, 121, 3)
        assert np.array_equal(current_chip(sdk), expected_chip)


def test_webp_photo_is_read_and_its_face_found(sdk):
    """A WebP file under a .jpg name: the first bytes decide, not the name."""
    photo = FACES / "identities" / "deepface_person_03" / "3.jpg"
    encoded = photo.read_bytes()
    assert encoded[8:16] == b"WEBPVP8 "
    for source in (photo, list(encoded)):
        assert sdk.set_image(np.zeros((5, 5, 3), np.uint8), 5, 5, kvsdk.rgb) == kvsdk.NO_ERROR
        assert sdk.set_image(source) == kvsdk.NO_ERROR
        props = sdk.get_image_properties()
        assert (props.width, props.height) == (1350, 1800)
        assert len(sdk.detect_faces()) == 1


def test_path_with_nul_is_refused_not_cut(sdk, capfd, tmp_path):
    cut = tmp_path / "photo.jpg"
    cut.write_bytes(PHOTO.read_bytes())
    assert sdk.set_image(str(cut) + "\0.png") == kvsdk.FILE_READ_FAIL
    assert "The image file path contains a NUL character" in capfd.readouterr().out
    with pytest.raises(RuntimeError, match="must set image"):
        sdk.get_image_properties()


@pytest.mark.parametrize("shape,width,height,code,message", [
    ((30, 20, 3), 30, 20, kvsdk.rgb, r"has shape \(30, 20, 3\), but width 30, height 20 and color code rgb describe "
                                     r"\(20, 30, 3\): the height and width disagree"),
    ((20, 30, 4), 30, 20, kvsdk.rgb, r"has shape \(20, 30, 4\), .* describe \(20, 30, 3\): the color code disagrees"),
    ((20, 30, 3), 30, 20, kvsdk.gray, r"describe \(20, 30, 1\): the color code disagrees"),
    ((20, 30, 3), 30, 20, kvsdk.bgra, r"holds 1800 bytes, but 2400 are needed"),
    ((30, 20), 30, 20, kvsdk.gray, r"has shape \(30, 20\), .* describe \(20, 30\): the height and width disagree"),
    ((20, 30), 30, 20, kvsdk.yuv_nv12, r"holds 600 bytes, but 900 are needed"),
    ((0, 0, 3), 0, 0, kvsdk.bgr, r"pixel_array describes an empty image \(width 0, height 0\)"),
    ((0,), 30, 20, kvsdk.rgb, r"pixel_array holds 0 bytes, but 1800 are needed"),
])
def test_array_disagreeing_with_its_description_is_refused(sdk, shape, width, height, code, message):
    assert sdk.set_image(np.zeros((5, 7, 3), np.uint8), 7, 5, kvsdk.rgb) == kvsdk.NO_ERROR
    with pytest.raises(ValueError, match=message):
        sdk.set_image(np.zeros(shape, np.uint8), width, height, code)
    assert sdk.get_image_properties().width == 7


@pytest.mark.parametrize("shape,code", [
    ((20, 30, 3), kvsdk.bgr), ((20, 30, 1), kvsdk.gray), ((30, 30, 1), kvsdk.yuv_i420),
    ((1800,), kvsdk.rgb), ((20, 90), kvsdk.rgb),  # packed buffers: bytes only
])
def test_arrays_matching_their_description_and_flat_buffers_load(sdk, shape, code):
    assert sdk.set_image(np.zeros(shape, np.uint8), 30, 20, code) == kvsdk.NO_ERROR
    assert sdk.get_image_properties().width == 30


def test_bytes_are_an_encoded_image_and_paths_may_be_path_like(sdk, tmp_path):
    encoded = PHOTO.read_bytes()
    assert sdk.set_image(encoded) == kvsdk.NO_ERROR
    width = sdk.get_image_properties().width
    assert sdk.set_image(b"") == kvsdk.FAILED
    assert sdk.set_image(PHOTO) == kvsdk.NO_ERROR  # pathlib.Path
    assert sdk.get_image_properties().width == width
    assert sdk.set_image(tmp_path / "missing.jpg") == kvsdk.FILE_READ_FAIL


class FsPath:
    """An os.PathLike other than pathlib's."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("wrap", [lambda p: p, lambda p: FsPath(str(p)), lambda p: FsPath(os.fsencode(p))])
def test_every_path_argument_accepts_path_like(tmp_path, lite_options, wrap):
    lite_options.models_path = wrap(tmp_path)
    assert lite_options.models_path == str(tmp_path)
    sdk = kvsdk.SDK(lite_options)
    assert sdk.set_image(wrap(PHOTO)) == kvsdk.NO_ERROR
    sdk.draw_pose(wrap(tmp_path / "pose"), [])
    sdk.save_face_image(np.zeros((112, 112, 3), np.uint8), wrap(tmp_path / "face"))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["face.jpg", "pose.jpg"]


def png_header(width, height):
    """A PNG that claims the given size and holds one row: its header alone is a bomb."""
    return png_bytes(np.zeros((1, 1, 3), np.uint8))[:16] + struct.pack(">II", width, height) + \
        png_bytes(np.zeros((1, 1, 3), np.uint8))[24:]


def jpeg_header(width, height):
    """The shared photo with its frame header claiming another size."""
    data = bytearray(PHOTO.read_bytes())
    at = next(i for i in range(2, len(data)) if data[i] == 0xFF and data[i + 1] in (0xC0, 0xC1, 0xC2))
    data[at + 5:at + 9] = struct.pack(">HH", height, width)
    return bytes(data)


def bmp_header(width, height):
    data = bytearray(bmp_bytes(np.zeros((2, 2, 3), np.uint8)))
    data[18:26] = struct.pack("<ii", width, height)
    return bytes(data)


def tiff_header(width, height):
    data = bytearray(tiff_bytes(np.zeros((2, 2, 3), np.uint8)))
    data[8 + 2 + 8:8 + 2 + 12] = struct.pack("<I", width)  # ImageWidth, the first entry
    data[8 + 14 + 8:8 + 14 + 12] = struct.pack("<I", height)  # ImageLength, the second
    return bytes(data)


def big_tiff_header(width, height):
    """A BigTIFF directory of ImageWidth and ImageLength as 8-byte values."""
    entries = struct.pack("<HHQQ", 256, 16, 1, width) + struct.pack("<HHQQ", 257, 16, 1, height)
    return b"II+\0" + struct.pack("<HHQ", 8, 0, 16) + struct.pack("<Q", 2) + entries + struct.pack("<Q", 0)


def webp_header(width, height):
    """An extended WebP file whose canvas claims the given size (24-bit sides)."""
    canvas = bytes(4) + (width - 1).to_bytes(3, "little") + (height - 1).to_bytes(3, "little")
    return b"RIFF" + struct.pack("<I", 4 + 8 + len(canvas)) + b"WEBPVP8X" + struct.pack("<I", len(canvas)) + canvas


def ppm_header(width, height):
    return f"P6\n{width} {height}\n255\n".encode() + bytes(6)


def pam_header(width, height):
    return f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 3\nMAXVAL 255\nENDHDR\n".encode() + bytes(6)


def pfm_header(width, height):
    return f"PF\n{width} {height}\n-1\n".encode() + bytes(24)


def sun_raster_header(width, height):
    return struct.pack(">8I", 0x59A66A95, width, height, 24, 0, 1, 0, 0) + bytes(6)


def radiance_header(width, height):
    return f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {height} +X {width}\n".encode() + bytes(8)


def exr_header(width, height):
    data = bytearray(exr_bytes(np.zeros((1, 1, 3), np.uint8)))
    at = data.index(b"dataWindow\0box2i\0") + len(b"dataWindow\0box2i\0") + 4
    data[at:at + 16] = struct.pack("<4i", 0, 0, width - 1, height - 1)
    return bytes(data)


def jpeg2000_header(width, height):
    """A JP2 file whose codestream's SIZ segment claims the given size."""
    siz = struct.pack(">HHIIIIIIIIH", 47, 0, width, height, 0, 0, width, height, 0, 0, 3) + bytes.fromhex("070101") * 3
    codestream = b"\xff\x4f\xff\x51" + siz
    return b"\x00\x00\x00\x0cjP  \r\n\x87\n" + struct.pack(">I", 20) + b"ftypjp2 " + bytes(4) + b"jp2 " + \
        struct.pack(">I", 8 + len(codestream)) + b"jp2c" + codestream


LIMIT = 800_000_000  # pixels, the documented limit


BOMB_SIZES = [(65535, 65535), (LIMIT // 20000 + 1, 20000), (2**31 - 1, 1)]  # JPEG sides stop at 65535


SIDE_LIMITS = {jpeg_header: 65535, webp_header: 2 ** 24}  # the widest side each header can state


@pytest.mark.parametrize("encode,width,height", [
    (encode, width, height)
    for encode in (png_header, jpeg_header, bmp_header, tiff_header, big_tiff_header, webp_header, ppm_header,
                   pam_header, pfm_header, sun_raster_header, radiance_header, exr_header, jpeg2000_header)
    for width, height in BOMB_SIZES if width <= SIDE_LIMITS.get(encode, 2 ** 31)
])
def test_images_beyond_the_pixel_limit_are_refused_before_decoding(sdk, capfd, tmp_path, encode, width, height):
    encoded = encode(width, height)
    path = tmp_path / "bomb"
    path.write_bytes(encoded)
    assert sdk.set_image(np.zeros((5, 7, 3), np.uint8), 7, 5, kvsdk.rgb) == kvsdk.NO_ERROR
    assert sdk.set_image(encoded) == kvsdk.FAILED
    assert sdk.set_image(str(path)) == kvsdk.FILE_READ_FAIL
    assert f"The image is {width} x {height} pixels, more than the {LIMIT} pixels an image may have" in \
        capfd.readouterr().out
    assert sdk.get_image_properties().width == 7


def test_size_the_decoder_refuses_is_a_failure_not_its_exception(sdk):
    """Under the pixel limit but wider than the imaging library takes: its refusal, as FAILED."""
    assert sdk.set_image(png_header(1 << 21, 2)) == kvsdk.FAILED


def set_image_from_special_file(path):
    """Run in a child with a timeout: a blocking open would hang the test instead of failing it."""
    sdk = kvsdk.SDK()
    print("result", sdk.set_image(path).name)


@pytest.mark.parametrize("kind", ["fifo", "directory", "device"])
def test_image_path_that_is_not_a_regular_file_fails_without_blocking(tmp_path, kind):
    path = {"fifo": tmp_path / "image.jpg", "directory": tmp_path, "device": "/dev/zero"}[kind]
    if kind == "fifo":
        os.mkfifo(path)
    assert "result FILE_READ_FAIL" in run_function("test_image_input", "set_image_from_special_file", str(path),
                                                   timeout=60).stdout


def with_exif_orientation(jpeg, orientation):
    """The JPEG with an EXIF segment saying how to turn it upright (6: a quarter turn clockwise)."""
    entry = struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)  # Orientation, SHORT, one value
    tiff = b"II*\0" + struct.pack("<IH", 8, 1) + entry + struct.pack("<I", 0)
    segment = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(segment) + 2) + segment + jpeg[2:]


def test_files_and_encoded_buffers_are_turned_by_their_exif_orientation(sdk, tmp_path):
    assert sdk.set_image(PHOTO) == kvsdk.NO_ERROR
    upright = sdk.get_image_properties()
    turned = with_exif_orientation(PHOTO.read_bytes(), 6)
    path = tmp_path / "turned.jpg"
    path.write_bytes(turned)
    for source in (path, turned):
        assert sdk.set_image(source) == kvsdk.NO_ERROR
        props = sdk.get_image_properties()
        assert (props.width, props.height) == (upright.height, upright.width)
