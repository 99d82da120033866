"""Every channel layout and sample width an encoding can hold decodes to the file's own
picture, in the file form and the encoded-buffer form of set_image alike, or is refused with
a failure code: never NO_ERROR with channels dropped, mixed or shifted, or samples scaled
against another maximum than the file's."""
import numpy as np
import pytest

import image_files as files
import kvsdk
from test_face_alignment import TEMPLATE, face_with
from test_image_input import PHOTO

WIDTH, HEIGHT = 131, 97  # an odd width: rows that do not fill whole words
ALPHA = 200  # an alpha channel that is neither opaque nor transparent
LOSSY = 24  # largest sample difference of the lossy encodings at their best quality


@pytest.fixture(scope="module")
def rgb():
    """The face photo, shrunk: the real picture every file of the table holds."""
    cv2 = pytest.importorskip("cv2")
    small = cv2.resize(cv2.imread(str(PHOTO)), (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)
    return np.ascontiguousarray(small[:, :, ::-1])


def grey(rgb):
    return (rgb.astype(np.uint32) @ [77, 150, 29] // 256).astype(np.uint8)[:, :, None]


def grey3(rgb):
    return np.repeat(grey(rgb), 3, axis=2)


def same(rgb):
    return rgb


def with_alpha(planes):
    return np.concatenate([planes, np.full(planes.shape[:2] + (1,), ALPHA, planes.dtype)], axis=2)


def sixteen(planes):
    """16-bit samples whose high byte is the 8-bit sample and whose low byte is noise: the
    picture reads the same scaled or cut to 8 bits, and not with its bytes swapped."""
    noise = np.random.default_rng(7).integers(0, 256, planes.shape, dtype=np.uint16)
    return planes.astype(np.uint16) << 8 | noise


def at_maxval(planes, maxval):
    return np.round(planes * (maxval / 255)).astype(np.uint16 if maxval > 255 else np.uint8)


def shown_at_maxval(picture, maxval):
    """The 8-bit picture of samples stored against maxval."""
    return lambda rgb: np.round(at_maxval(picture(rgb), maxval) * (255 / maxval)).astype(np.uint8)


def palette_of(rgb):
    """A 6 x 6 x 6 colour cube: each pixel's index (a plane) and the 216 R-G-B colours."""
    levels = rgb.astype(np.uint32) * 6 // 256
    index = (levels[:, :, 0] * 36 + levels[:, :, 1] * 6 + levels[:, :, 2]).astype(np.uint8)
    cube = np.array([(r, g, b) for r in range(6) for g in range(6) for b in range(6)], np.uint8) * 51
    return index[:, :, None], cube


def paletted(rgb):
    index, cube = palette_of(rgb)
    return cube[index[:, :, 0]]


def tiff_colormap(cube):
    """A TIFF colour map: 256 reds, greens and blues of 16 bits."""
    table = np.zeros((256, 3), np.uint32)
    table[:len(cube)] = cube.astype(np.uint32) * 257
    return table.T.ravel().tolist()


def black(rgb):
    return grey(rgb)[:, :, 0] < 128


def black_and_white(rgb):
    return np.repeat(np.where(black(rgb), 0, 255).astype(np.uint8)[:, :, None], 3, axis=2)


def imaging_library(extension, params=()):
    """The imaging library's Python encoder, given R-G-B(-A) or grey planes."""
    def encode(planes):
        cv2 = pytest.importorskip("cv2")
        order = {1: [0], 3: [2, 1, 0], 4: [2, 1, 0, 3]}[planes.shape[2]]  # it takes B-G-R-A
        done, encoded = cv2.imencode(extension, np.ascontiguousarray(planes[:, :, order]), list(params))
        assert done, extension
        return encoded.tobytes()
    return encode


WEBP_LOSSLESS = (64, 101)  # cv2.IMWRITE_WEBP_QUALITY above 100
JPEG_BEST = (1, 100)  # cv2.IMWRITE_JPEG_QUALITY

# (name, the file made from the photo, the R-G-B picture it shows or None where it is refused,
# largest difference): alpha is dropped, grey shows as R = G = B.
CASES = [
    ("pam grey", lambda p: files.netpbm(grey(p), "GRAYSCALE"), grey3, 0),
    ("pam grey alpha", lambda p: files.netpbm(with_alpha(grey(p)), "GRAYSCALE_ALPHA"), grey3, 0),
    ("pam rgb", lambda p: files.netpbm(p, "RGB"), same, 0),
    ("pam rgb alpha", lambda p: files.netpbm(with_alpha(p), "RGB_ALPHA"), same, 0),
    ("pam grey 16", lambda p: files.netpbm(sixteen(grey(p)), "GRAYSCALE"), grey3, 1),
    ("pam grey alpha 16", lambda p: files.netpbm(sixteen(with_alpha(grey(p))), "GRAYSCALE_ALPHA"), grey3, 1),
    ("pam rgb 16", lambda p: files.netpbm(sixteen(p), "RGB"), same, 1),
    ("pam rgb alpha 16", lambda p: files.netpbm(sixteen(with_alpha(p)), "RGB_ALPHA"), same, 1),
    ("pam rgb maxval 4095", lambda p: files.netpbm(at_maxval(p, 4095), "RGB", 4095), shown_at_maxval(same, 4095), 1),
    ("pam grey maxval 100", lambda p: files.netpbm(at_maxval(grey(p), 100), "GRAYSCALE", 100),
     shown_at_maxval(grey3, 100), 1),
    # The imaging library's PAM reader starts the samples at the second byte after ENDHDR,
    # one byte early where the line ends in CR LF: refused.
    ("pam rgb crlf", lambda p: files.netpbm(p, "RGB", newline="\r\n"), None, 0),
    # The imaging library's PAM reader takes one-bit samples for packed bits: refused.
    ("pam black and white", lambda p: files.netpbm((~black(p)).astype(np.uint8)[:, :, None], "BLACKANDWHITE", 1),
     None, 0),
    ("pgm 16", lambda p: files.netpbm(sixteen(grey(p))), grey3, 1),
    ("ppm 16", lambda p: files.netpbm(sixteen(p)), same, 1),
    ("pgm maxval 4095", lambda p: files.netpbm(at_maxval(grey(p), 4095), maxval=4095), shown_at_maxval(grey3, 4095), 1),
    ("ppm maxval 1000", lambda p: files.netpbm(at_maxval(p, 1000), maxval=1000), shown_at_maxval(same, 1000), 1),
    ("ppm maxval 100", lambda p: files.netpbm(at_maxval(p, 100), maxval=100), shown_at_maxval(same, 100), 1),
    ("pgm plain maxval 1000", lambda p: files.netpbm(at_maxval(grey(p), 1000), maxval=1000, plain=True),
     shown_at_maxval(grey3, 1000), 1),
    # The imaging library's text reader scales samples below 256 by MAXVAL itself, its binary
    # reader does not.
    ("pgm plain maxval 15", lambda p: files.netpbm(at_maxval(grey(p), 15), maxval=15, plain=True),
     shown_at_maxval(grey3, 15), 1),
    ("ppm plain maxval 100", lambda p: files.netpbm(at_maxval(p, 100), maxval=100, plain=True),
     shown_at_maxval(same, 100), 1),
    ("ppm plain maxval 200", lambda p: files.netpbm(at_maxval(p, 200), maxval=200, plain=True),
     shown_at_maxval(same, 200), 1),
    ("ppm plain", lambda p: files.netpbm(p, plain=True), same, 0),
    ("pbm", lambda p: files.pbm(black(p)), black_and_white, 0),
    ("png grey", lambda p: files.png(grey(p), 0), grey3, 0),
    ("png grey 16", lambda p: files.png(sixteen(grey(p)), 0), grey3, 1),
    ("png grey alpha", lambda p: files.png(with_alpha(grey(p)), 4), grey3, 0),
    ("png grey alpha 16", lambda p: files.png(sixteen(with_alpha(grey(p))), 4), grey3, 1),
    ("png rgb 16", lambda p: files.png(sixteen(p), 2), same, 1),
    ("png rgb alpha", lambda p: files.png(with_alpha(p), 6), same, 0),
    ("png rgb alpha 16", lambda p: files.png(sixteen(with_alpha(p)), 6), same, 1),
    ("png palette", lambda p: files.png(palette_of(p)[0], 3, palette_of(p)[1]), paletted, 0),
    ("png palette alpha", lambda p: files.png(palette_of(p)[0], 3, palette_of(p)[1], bytes([ALPHA]) * 216),
     paletted, 0),
    ("tiff grey", lambda p: files.tiff(grey(p), 1), grey3, 0),
    ("tiff white is zero", lambda p: files.tiff(255 - grey(p), 0), grey3, 0),
    ("tiff grey 16", lambda p: files.tiff(sixteen(grey(p)), 1), grey3, 1),
    ("tiff grey alpha", lambda p: files.tiff(with_alpha(grey(p)), 1, extra_samples=2), grey3, 0),
    ("tiff grey alpha 16", lambda p: files.tiff(sixteen(with_alpha(grey(p))), 1, extra_samples=2), grey3, 1),
    ("tiff rgb 16", lambda p: files.tiff(sixteen(p), 2), same, 1),
    ("tiff rgb 16 big-endian", lambda p: files.tiff(sixteen(p), 2, order=">"), same, 1),
    # libtiff's reader multiplies 8-bit colours by an unassociated alpha: divided out again,
    # they come back within a level.
    ("tiff rgb alpha", lambda p: files.tiff(with_alpha(p), 2, extra_samples=2), same, 1),
    ("tiff rgb alpha 16", lambda p: files.tiff(sixteen(with_alpha(p)), 2, extra_samples=2), same, 1),
    ("tiff palette", lambda p: files.tiff(palette_of(p)[0], 3, colormap=tiff_colormap(palette_of(p)[1])),
     paletted, 0),
    ("webp rgb alpha", lambda p: imaging_library(".webp", WEBP_LOSSLESS)(with_alpha(p)), same, 0),
    ("bmp rgb alpha v5", lambda p: imaging_library(".bmp")(with_alpha(p)), same, 0),
    ("bmp bgra", lambda p: files.bmp(with_alpha(p[:, :, ::-1])), same, 0),
    ("bmp palette", lambda p: files.bmp(palette_of(p)[0], palette=palette_of(p)[1]), paletted, 0),
    ("sun raster palette", lambda p: files.sun_raster(palette_of(p)[0], colormap=palette_of(p)[1]), paletted, 0),
    ("sun raster rgb", lambda p: files.sun_raster(p, kind=3), None, 0),  # the imaging library's reader refuses
    ("sun raster 32-bit", lambda p: files.sun_raster(np.concatenate([with_alpha(p)[:, :, 3:], p[:, :, ::-1]], 2)),
     same, 0),
    ("exr rgb", lambda p: files.exr(p[:, :, ::-1], (b"B", b"G", b"R")), same, 1),
    ("exr rgb alpha", lambda p: files.exr(with_alpha(p)[:, :, [3, 2, 1, 0]], (b"A", b"B", b"G", b"R")), same, 1),
    ("exr grey", lambda p: files.exr(grey(p), (b"Y",)), grey3, 1),
    ("hdr", lambda p: imaging_library(".hdr")((p / 255).astype(np.float32)), same, 2),
    ("jp2 rgb alpha", lambda p: imaging_library(".jp2")(with_alpha(p)), same, LOSSY),
    ("jp2 rgb 16", lambda p: imaging_library(".jp2")(sixteen(p)), same, LOSSY),
    ("jp2 grey", lambda p: imaging_library(".jp2")(grey(p)), grey3, LOSSY),
    ("jpeg grey", lambda p: imaging_library(".jpg", JPEG_BEST)(grey(p)), grey3, LOSSY),
]


def whole_image(sdk):
    """The current image's pixels, through an alignment whose landmarks already sit where
    the chip frame puts them and whose margins reach the image's right and bottom edges."""
    props = sdk.get_image_properties()
    return sdk.extract_aligned_face(face_with(TEMPLATE), 0, 0, props.width - 112, props.height - 112).astype(int)


@pytest.mark.parametrize("encode,shown,tolerance", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_decoded_image_is_the_files_picture_or_refused(sdk, tmp_path, rgb, encode, shown, tolerance):
    expected = None
    if shown is not None:
        assert sdk.set_image(shown(rgb), WIDTH, HEIGHT, kvsdk.rgb) == kvsdk.NO_ERROR
        expected = whole_image(sdk)
    encoded = encode(rgb)
    path = tmp_path / "image"
    path.write_bytes(encoded)
    for source, refusal in ((str(path), kvsdk.FILE_READ_FAIL), (list(encoded), kvsdk.FAILED)):
        assert sdk.set_image(np.zeros((5, 5, 3), np.uint8), 5, 5, kvsdk.rgb) == kvsdk.NO_ERROR
        if expected is None:
            assert sdk.set_image(source) == refusal
            assert sdk.get_image_properties().width == 5  # the previous image stays
        else:
            assert sdk.set_image(source) == kvsdk.NO_ERROR
            assert np.abs(whole_image(sdk) - expected).max() <= tolerance
