#!/bin/sh
# Makes a folder of DICOM files like a modality archive holds, for
# bench_thumbnails: mostly 512 x 512 CT in several encodings, some 256 x 256
# MR, some 1024 x 1024 radiographs, a few JPEG 2000 files.
#
#   bench/make_thumbnail_mix.sh OUTDIR [COUNT]     (default 500)
#
# A handful of base pictures is drawn with pydicom; every file is a base
# moved by a random offset, with UIDs of its own, so no two files hold the
# same pixels. Compressed files are transcoded with DCMTK and GDCM.
set -eu

usage() {
  echo "usage: $0 OUTDIR [COUNT]" >&2
  exit 2
}

[ $# -ge 1 ] && [ $# -le 2 ] || usage
outdir=$1
count=${2:-500}
case $count in
  '' | *[!0-9]*) echo "$0: COUNT must be a positive number, not '$count'" >&2; exit 2 ;;
esac
[ "$count" -gt 0 ] || { echo "$0: COUNT must be positive" >&2; exit 2; }

for tool in dcmcjpeg dcmcrle dcmcjpls gdcmconv; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (install dcmtk and libgdcm-tools)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "$0: /usr/bin/python3 lacks pydicom (python3-pydicom)" >&2; exit 1; }

mkdir -p "$outdir"
if [ -n "$(ls -A "$outdir")" ]; then
  echo "$0: $outdir is not empty; the mix is made in an empty folder" >&2
  exit 1
fi

exec /usr/bin/python3 - "$outdir" "$count" "$(nproc)" <<'PYTHON'
import array
import collections
import concurrent.futures
import os
import random
import subprocess
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

outdir, count, jobs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240611)

CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
MR_STORAGE = "1.2.840.10008.5.1.4.1.1.4"
CR_STORAGE = "1.2.840.10008.5.1.4.1.1.1"

# Each shape is an ellipse (cx, cy, rx, ry, value): later shapes paint over
# earlier ones. Rows are filled span by span, so drawing stays fast without numpy.
def draw(size, background, shapes, noise, ramp):
    table = list(range(-noise, noise + 1))
    pixels = array.array("H")
    for y in range(size):
        row = [background] * size
        for cx, cy, rx, ry, value in shapes:
            dy = (y - cy) / ry
            if abs(dy) >= 1:
                continue
            half = rx * (1 - dy * dy) ** 0.5
            start, stop = max(0, int(cx - half)), min(size, int(cx + half) + 1)
            row[start:stop] = [value] * (stop - start)
        tilt = ramp * y // size
        noisy = rng.choices(table, k=size)
        pixels.extend(min(4095, max(0, v + n + tilt)) for v, n in zip(row, noisy))
    if sys.byteorder == "big":
        pixels.byteswap()
    return pixels.tobytes()

def ct_picture(size):
    c, body_x, body_y = size / 2, size * rng.uniform(0.38, 0.46), size * rng.uniform(0.28, 0.36)
    air, tissue, lung, bone = 24, 1064, 174, 1724
    shapes = [(c, c, body_x, body_y, tissue)]
    for side in (-1, 1):
        shapes.append((c + side * body_x * 0.45, c - body_y * 0.1, body_x * 0.32, body_y * 0.7, lung))
    shapes.append((c, c + body_y * 0.7, size * 0.05, size * 0.05, bone))
    for _ in range(rng.randint(4, 9)):  # vessels, lesions, contrast
        r = size * rng.uniform(0.01, 0.04)
        shapes.append((c + rng.uniform(-0.6, 0.6) * body_x, c + rng.uniform(-0.6, 0.6) * body_y, r, r,
                       rng.choice((1100, 1250, 1400, 2200))))
    return draw(size, air, shapes, noise=25, ramp=40)

def mr_picture(size):
    c = size / 2
    shapes = [(c, c, size * 0.42, size * 0.46, 900), (c, c, size * 0.38, size * 0.42, 520)]
    for side in (-1, 1):
        shapes.append((c + side * size * 0.05, c - size * 0.03, size * 0.03, size * 0.1, 140))
    for _ in range(rng.randint(3, 6)):
        r = size * rng.uniform(0.02, 0.06)
        shapes.append((c + rng.uniform(-0.25, 0.25) * size, c + rng.uniform(-0.25, 0.25) * size, r, r,
                       rng.choice((300, 700, 1200))))
    return draw(size, 8, shapes, noise=30, ramp=200)

def radiograph_picture(size):
    c = size / 2
    shapes = [(c, c, size * 0.45, size * 0.48, 2600)]
    for side in (-1, 1):
        shapes.append((c + side * size * 0.2, c - size * 0.05, size * 0.15, size * 0.3, 1100))
    shapes.append((c + size * 0.06, c + size * 0.12, size * 0.12, size * 0.1, 2300))  # heart
    for rib in range(8):
        y = size * (0.22 + rib * 0.07)
        shapes.append((c, y, size * 0.38, size * 0.008, 2900))
    return draw(size, 3900, shapes, noise=40, ramp=-300)

# Kind: (size, SOP class, modality, window or None, picture maker, bases).
KINDS = {
    "ct512": (512, CT_STORAGE, "CT", ("40", "400"), ct_picture, 5),
    "mr256": (256, MR_STORAGE, "MR", None, mr_picture, 3),
    "cr1024": (1024, CR_STORAGE, "CR", ("2048", "4096"), radiograph_picture, 2),
}

def base_dataset(kind):
    size, sop_class, modality, window, _, _ = KINDS[kind]
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = sop_class
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = sop_class
    ds.Modality = modality
    ds.PatientName = "Bench^Thumbnail"
    ds.PatientID = "BENCH"
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = ds.Columns = size
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    if modality == "CT":
        ds.RescaleIntercept, ds.RescaleSlope = "-1024", "1"
    if window:
        ds.WindowCenter, ds.WindowWidth = window
    return ds

# Files of each kind and encoding: 60 % CT 512 across four encodings,
# 20 % MR 256, 15 % 1024 x 1024, 5 % JPEG 2000 (CT 512).
def plan(total):
    j2k = round(total * 0.05)
    large = round(total * 0.15)
    mr = round(total * 0.20)
    ct = total - j2k - large - mr
    files = []
    for n, kind, encodings in ((ct, "ct512", ("raw", "jpegll", "rle", "jpegls")),
                               (mr, "mr256", ("raw", "jpegll", "jpegls")),
                               (large, "cr1024", ("raw", "jpegll", "jpegls")),
                               (j2k, "ct512", ("j2k",))):
        files += [(kind, encodings[i % len(encodings)]) for i in range(n)]
    return files

ENCODERS = {
    "jpegll": lambda src, dst: ["dcmcjpeg", "+e1", src, dst],  # process 14, selection value 1
    "rle": lambda src, dst: ["dcmcrle", src, dst],
    "jpegls": lambda src, dst: ["dcmcjpls", src, dst],
    "j2k": lambda src, dst: ["gdcmconv", "--j2k", src, dst],
}

def transcode(path, encoding):
    staged = path + ".raw"
    os.rename(path, staged)
    done = subprocess.run(ENCODERS[encoding](staged, path), capture_output=True, text=True)
    if done.returncode != 0 or not os.path.exists(path):
        raise RuntimeError(f"{encoding} encoding of {path} failed: {done.stderr.strip() or done.stdout.strip()}")
    os.remove(staged)

def main():
    pictures = {kind: [maker(size) for _ in range(bases)] for kind, (size, _, _, _, maker, bases) in KINDS.items()}
    datasets = {kind: base_dataset(kind) for kind in KINDS}
    numbers = collections.Counter()
    jobs_to_run = []
    for kind, encoding in plan(count):
        numbers[(kind, encoding)] += 1
        number = numbers[(kind, encoding)]
        path = os.path.join(outdir, f"{kind}-{encoding}-{number:04d}.dcm")
        ds = datasets[kind]
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.InstanceNumber = number
        base = rng.choice(pictures[kind])
        # A small move of whole pixels: the picture stays whole, the file differs from its base.
        size = KINDS[kind][0]
        shift = 2 * ((rng.randrange(-48, 49) * size + rng.randrange(-48, 49)) % (size * size))
        ds.PixelData = base[shift:] + base[:shift]
        ds.save_as(path, write_like_original=False)
        if encoding != "raw":
            jobs_to_run.append((path, encoding))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for future in [pool.submit(transcode, path, encoding) for path, encoding in jobs_to_run]:
            future.result()

    print(f"{count} files in {outdir}:")
    syntaxes = collections.Counter()
    for name in sorted(os.listdir(outdir)):
        ds = pydicom.dcmread(os.path.join(outdir, name), stop_before_pixels=True)
        syntaxes[(f"{ds.Columns} x {ds.Rows} {ds.Modality}", ds.file_meta.TransferSyntaxUID.name)] += 1
    for (picture, syntax), n in sorted(syntaxes.items()):
        print(f"  {n:5d}  {picture:16s} {syntax}")

try:
    main()
except Exception as error:
    sys.exit(f"make_thumbnail_mix: {error}")
PYTHON
