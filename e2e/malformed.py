"""Malformed DICOM files made at test time, each small on disk however much
it claims: what files from anywhere may hold, and what has broken decoders."""
import struct
import zlib

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, JPEG2000Lossless, RLELossless, generate_uid

EXPLICIT = ExplicitVRLittleEndian
DEFLATED = "1.2.840.10008.1.2.1.99"


def _meta(syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    meta.ImplementationClassUID = "1.2.826.0.1.3680043.8.498.1"
    return meta


def _header(syntax):
    """Preamble, prefix and meta information as bytes."""
    ds = Dataset()
    ds.file_meta = _meta(syntax)
    from io import BytesIO
    out = BytesIO()
    pydicom.filewriter.write_file_meta_info(out, ds.file_meta, enforce_standard=True)
    return b"\0" * 128 + b"DICM" + out.getvalue()


def _element(group, element, vr, value):
    if vr in ("OB", "OW", "SQ", "UN", "UT"):
        return struct.pack("<HH2sHI", group, element, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", group, element, vr.encode(), len(value)) + value


def _image_attributes(rows, columns, samples=1, photometric=b"MONOCHROME2 "):
    return (_element(0x0008, 0x0016, "UI", b"1.2.840.10008.5.1.4.1.1.7\0")
            + _element(0x0028, 0x0002, "US", struct.pack("<H", samples))
            + _element(0x0028, 0x0004, "CS", photometric)
            + _element(0x0028, 0x0010, "US", struct.pack("<H", rows))
            + _element(0x0028, 0x0011, "US", struct.pack("<H", columns))
            + _element(0x0028, 0x0100, "US", struct.pack("<H", 8))
            + _element(0x0028, 0x0101, "US", struct.pack("<H", 8))
            + _element(0x0028, 0x0102, "US", struct.pack("<H", 7))
            + _element(0x0028, 0x0103, "US", struct.pack("<H", 0)))


def deep_nesting(path, depth=10_000):
    """Sequences nested depth levels deep, each of undefined length."""
    opening = struct.pack("<HH2sHI", 0x0040, 0xA730, b"SQ", 0, 0xFFFFFFFF) + struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF)
    closing = struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    body = _image_attributes(8, 8) + opening * depth + closing * depth + _element(0x7FE0, 0x0010, "OB", bytes(64))
    path.write_bytes(_header(EXPLICIT) + body)


def huge_claim(path, syntax=EXPLICIT):
    """Rows = Columns = 65535 with 4 KB of pixel data, native or RLE."""
    if syntax == RLELossless:
        segment = bytes([0x81, 0]) * 1024  # runs of zeros, far too few
        fragment = struct.pack("<I15I", 1, 64, *([0] * 14)) + segment
        pixels = (struct.pack("<HHI", 0xFFFE, 0xE000, 0) + struct.pack("<HHI", 0xFFFE, 0xE000, len(fragment))
                  + fragment + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
        data = struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OB", 0, 0xFFFFFFFF) + pixels
    else:
        data = _element(0x7FE0, 0x0010, "OB", bytes(4096))
    path.write_bytes(_header(syntax) + _image_attributes(65535, 65535) + data)


def empty_jpeg2000_fragment(path):
    """JPEG 2000 pixel data whose one fragment is empty."""
    pixels = (struct.pack("<HHI", 0xFFFE, 0xE000, 0) + struct.pack("<HHI", 0xFFFE, 0xE000, 0)
              + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
    data = struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OB", 0, 0xFFFFFFFF) + pixels
    path.write_bytes(_header(JPEG2000Lossless) + _image_attributes(64, 64) + data)


def deflate_bomb(path, inflated=3 << 30):
    """A deflated data set of a few MB holding one value of `inflated` bytes."""
    compressor = zlib.compressobj(1, zlib.DEFLATED, -15)
    chunks = [compressor.compress(_image_attributes(8, 8)
                                  + struct.pack("<HH2sHI", 0x0042, 0x0011, b"OB", 0, inflated))]
    zeros = bytes(64 << 20)
    for _ in range(inflated // len(zeros)):
        chunks.append(compressor.compress(zeros))
    chunks.append(compressor.flush())
    path.write_bytes(_header(DEFLATED) + b"".join(chunks))


def zeros(path, size=32 << 20):
    """Nothing but zero bytes, named like a DICOM file."""
    with open(path, "wb") as out:
        out.truncate(size)


def many_empty_items(path, count=1_000_000):
    """One sequence of a million empty items."""
    item = struct.pack("<HHI", 0xFFFE, 0xE000, 0)
    sequence = struct.pack("<HH2sHI", 0x0040, 0xA730, b"SQ", 0, 8 * count) + item * count
    path.write_bytes(_header(EXPLICIT) + _image_attributes(8, 8) + sequence
                     + _element(0x7FE0, 0x0010, "OB", bytes(64)))


def descending_elements(path, count=100_000):
    """100,000 elements in descending tag order."""
    span = 0xFFF0
    body = b"".join(_element(0x0013 - i // span, 0xFFFF - i % span, "LO", b"xx") for i in range(count))
    path.write_bytes(_header(EXPLICIT) + _image_attributes(8, 8) + body + _element(0x7FE0, 0x0010, "OB", bytes(64)))


def truncated(path, source):
    """A real file cut in the middle of its pixel data."""
    data = source.read_bytes()
    path.write_bytes(data[: len(data) * 2 // 3])


MAKERS = {
    "nested.dcm": deep_nesting,
    "huge_native.dcm": huge_claim,
    "huge_rle.dcm": lambda p: huge_claim(p, RLELossless),
    "empty_fragment.dcm": empty_jpeg2000_fragment,
    "bomb.dcm": deflate_bomb,
    "zeros.dcm": zeros,
    "items.dcm": many_empty_items,
    "descending.dcm": descending_elements,
}
