"""Image files written byte by byte from sample planes, so a test controls every field the
decoders read: channel layout, sample width, palette, byte order.

Planes are height x width x samples arrays, uint8 or uint16 (16-bit samples), in the order
the file stores them.
"""
import struct
import zlib

import numpy as np


def png(planes, color_type, palette=None, transparency=None):
    """A PNG file: colour type 0 grey, 2 R-G-B, 3 palette indices, 4 grey + alpha, 6 R-G-B-A."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    height, width = planes.shape[:2]
    depth = 16 if planes.dtype == np.uint16 else 8
    rows = b"".join(b"\0" + row.astype(">u2" if depth == 16 else np.uint8).tobytes() for row in planes)  # filter 0
    chunks = [chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0))]
    if palette is not None:
        chunks.append(chunk(b"PLTE", palette.tobytes()))
    if transparency is not None:
        chunks.append(chunk(b"tRNS", transparency))
    chunks += [chunk(b"IDAT", zlib.compress(rows)), chunk(b"IEND", b"")]
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks)


def tiff(planes, photometric, extra_samples=None, colormap=None, order="<"):
    """An uncompressed one-strip TIFF file: photometric 0 white is zero, 1 black is zero, 2
    R-G-B, 3 palette (colormap: the 16-bit red, green and blue tables one after another);
    extra_samples 2 marks the last sample unassociated alpha."""
    height, width, count = planes.shape
    bits = 16 if planes.dtype == np.uint16 else 8
    pixels = planes.astype(order + "u2" if bits == 16 else np.uint8).tobytes()
    short, long = 3, 4
    entries = {256: (long, [width]), 257: (long, [height]), 258: (short, [bits] * count), 259: (short, [1]),
               262: (short, [photometric]), 273: (long, [None]), 277: (short, [count]), 278: (long, [height]),
               279: (long, [len(pixels)])}
    if colormap is not None:
        entries[320] = (short, list(colormap))
    if extra_samples is not None:
        entries[338] = (short, [extra_samples])
    formats = {short: "H", long: "I"}
    sizes = {short: 2, long: 4}
    outside_at = 8 + 2 + 12 * len(entries) + 4
    outside_size = sum(sizes[kind] * len(values) for kind, values in entries.values() if sizes[kind] * len(values) > 4)
    pixels_at = outside_at + outside_size
    directory, outside = struct.pack(order + "H", len(entries)), b""
    for tag in sorted(entries):
        kind, values = entries[tag]
        values = [pixels_at if value is None else value for value in values]  # None: where the pixels lie
        packed = struct.pack(f"{order}{len(values)}{formats[kind]}", *values)
        if len(packed) > 4:
            directory += struct.pack(order + "HHII", tag, kind, len(values), outside_at + len(outside))
            outside += packed
        else:
            directory += struct.pack(order + "HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
    magic = b"II*\0" if order == "<" else b"MM\0*"
    return magic + struct.pack(order + "I", 8) + directory + struct.pack(order + "I", 0) + outside + pixels


def bmp(planes, palette=None):
    """A bottom-up BMP file without compression: 8-bit palette indices (palette: R-G-B
    colours), 24-bit B-G-R or 32-bit B-G-R-A pixels."""
    height, width, channels = planes.shape
    bits = 8 * channels
    stride = (bits * width // 8 + 3) // 4 * 4
    rows = b"".join(row.tobytes().ljust(stride, b"\0") for row in planes[::-1])
    table = b"" if palette is None else b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    colours = 0 if palette is None else len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835, colours, 0)
    offset = 14 + len(info) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + table + rows


def netpbm(planes, tuple_type=None, maxval=None, plain=False, newline="\n"):
    """A PAM file of the tuple type, else a PGM or PPM file (binary, or plain text); samples
    are stored as given, 16-bit ones big-endian. maxval defaults to the sample type's; newline
    ends each line of a PAM header."""
    height, width, depth = planes.shape
    if maxval is None:
        maxval = 65535 if planes.dtype == np.uint16 else 255
    if plain:
        samples = "\n".join(" ".join(str(value) for value in row.ravel()) for row in planes).encode() + b"\n"
    else:
        samples = planes.astype(">u2" if maxval > 255 else np.uint8).tobytes()
    if tuple_type is None:
        kind = (2 if depth == 1 else 3) + (0 if plain else 3)
        return f"P{kind}\n{width} {height}\n{maxval}\n".encode() + samples
    lines = ["P7", f"WIDTH {width}", f"HEIGHT {height}", f"DEPTH {depth}", f"MAXVAL {maxval}",
             f"TUPLTYPE {tuple_type}", "ENDHDR"]
    return "".join(line + newline for line in lines).encode() + samples


def pbm(black):
    """A binary PBM file of a height x width array of booleans, true for black."""
    height, width = black.shape
    return f"P4\n{width} {height}\n".encode() + np.packbits(black, axis=1).tobytes()


def sun_raster(planes, kind=1, colormap=None):
    """A Sun raster file of 8-bit indices (colormap: R-G-B colours), 24-bit pixels (kind 1
    B-G-R, kind 3 R-G-B) or 32-bit pixels (a pad byte, then B-G-R), rows padded to 16 bits."""
    height, width, channels = planes.shape
    stride = (channels * width + 1) // 2 * 2
    pixels = b"".join(row.tobytes().ljust(stride, b"\0") for row in planes)
    table = b"" if colormap is None else np.ascontiguousarray(colormap.T).tobytes()  # red, green, blue tables
    header = struct.pack(">8I", 0x59A66A95, width, height, 8 * channels, len(pixels), kind,
                         0 if colormap is None else 1, len(table))
    return header + table + pixels


def exr(planes, names):
    """An uncompressed scan-line OpenEXR file of half-float channels on 0 to 1 from 8-bit
    planes, named `names` (alphabetical, as the file lists them)."""
    height, width, _ = planes.shape

    def attribute(name, kind, value):
        return name + b"\0" + kind + b"\0" + struct.pack("<i", len(value)) + value

    channels = b"".join(name + b"\0" + struct.pack("<iB3xii", 1, 0, 1, 1) for name in names) + b"\0"
    window = struct.pack("<4i", 0, 0, width - 1, height - 1)
    header = b"v/1\x01" + struct.pack("<I", 2) + attribute(b"channels", b"chlist", channels) + \
        attribute(b"compression", b"compression", b"\0") + attribute(b"dataWindow", b"box2i", window) + \
        attribute(b"displayWindow", b"box2i", window) + attribute(b"lineOrder", b"lineOrder", b"\0") + \
        attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1)) + \
        attribute(b"screenWindowCenter", b"v2f", struct.pack("<2f", 0, 0)) + \
        attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1)) + b"\0"
    lines = [(planes[y] / 255).T.astype("<f2").tobytes() for y in range(height)]  # one channel after another
    first = len(header) + 8 * height
    offsets = np.cumsum([first] + [8 + len(line) for line in lines[:-1]])
    return header + struct.pack(f"<{height}Q", *offsets) + \
        b"".join(struct.pack("<ii", y, len(line)) + line for y, line in enumerate(lines))


def nitf(grey, stated=None):
    """An uncompressed NITF 2.1 file of one 8-bit grey plane (height x width), in one block;
    stated: the (rows, columns) its image subheader gives instead of the plane's size."""
    rows, columns = stated or grey.shape
    security = b" " * 166  # classification system to control number: blank, unclassified
    subheader = (b"IM" + b"kvsdk".ljust(10) + b"20250101000000" + b" " * 97 + b"U" + security + b"0" + b" " * 42 +
                 b"%08d%08d" % (rows, columns) + b"INT" + b"MONO".ljust(8) + b"VIS".ljust(8) + b"08R 0NC1M " +
                 b" " * 6 + b"N   00B00010001" + b"%04d%04d" % (columns if columns <= 8192 else 0, 
                                                                rows if rows <= 8192 else 0) +
                 b"08001000" + b"0" * 10 + b"1.0 " + b"0" * 10)
    pixels = grey.astype(np.uint8).tobytes()
    header_length = 404
    length = header_length + len(subheader) + len(pixels)
    header = (b"NITF02.1003BF01" + b"kvsdk".ljust(10) + b"20250101000000" + b" " * 80 + b"U" + security +
              b"00000000000" + b"\0\0\0" + b" " * 42 + b"%012d%06d001%06d%010d" % (length, header_length,
                                                                                len(subheader), len(pixels)) +
              b"000" * 5 + b"0" * 10)
    assert len(header) == header_length and len(subheader) == 439
    return header + subheader + pixels


def dted(heights):
    """A DTED level 0 file of 16-bit heights (latitude points x longitude lines, south to
    north), its "DTED" mark one byte later than the standard puts it, where the imaging
    library's GDAL reader looks for it (at byte 140)."""
    points, lines = heights.shape
    user_header = (b"UHL1" + b"0100000E0200000N" + b"03000300" + b"NA  U  " + b" " * 12 +
                   b"%04d%04d" % (lines, points) + b"0" + b" " * 24)
    data_set = (b"DSIU" + b" " * 56 + b"DTED0").ljust(648, b" ")
    accuracy = b"ACCNA  ".ljust(2700, b" ")
    records = b""
    for line in range(lines):
        column = heights[:, line].astype(np.int32)
        magnitude = np.where(column < 0, 0x8000 | -column, column).astype(">u2")  # signed magnitude
        record = b"\xaa" + line.to_bytes(3, "big") + struct.pack(">HH", line, 0) + magnitude.tobytes()
        records += record + struct.pack(">I", sum(record))
    return user_header + data_set + accuracy + records
