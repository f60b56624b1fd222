"""Icons written into DICOM files survive the writer being killed at any moment:
every file stays in place and readable, with its old or its new content."""
import hashlib
import os
import pathlib
import random
import shutil
import signal
import subprocess
import time

import pydicom

from conftest import BIN, run

LIB = pathlib.Path(os.environ.get("QX_LIB", BIN.parent / "lib"))
TESTS = pathlib.Path(os.environ.get("QX_TESTS", BIN.parent / "tests"))
SAMPLES = pathlib.Path("/usr/lib/python3/dist-packages/pydicom/data/test_files")
KINDS = ["CT_small.dcm", "MR_small_RLE.dcm", "JPEG-lossy.dcm", "MR_small_jpeg_ls_lossless.dcm"]


def pixel_digest(path):
    return hashlib.sha1(pydicom.dcmread(path).PixelData).hexdigest()


def start_driver(monitored, backup, files):
    return subprocess.Popen([str(TESTS / "icon_rewrite_driver"), f"{monitored}/", str(backup), *map(str, files)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def test_killed_rewrites_never_lose_or_truncate_a_file(sysroot, tmp_path):
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    monitored, backup = tmp_path / "data", tmp_path / "backup"
    backup.mkdir()
    files, digests = [], {}
    for i in range(200):
        kind = KINDS[i % len(KINDS)]
        path = monitored / f"series{i % 5}" / f"IMG{i:03}.dcm"
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SAMPLES / kind, path)
        files.append(path)
        digests[path] = pixel_digest(path)

    rng = random.Random(20261213)
    for _ in range(6):
        driver = start_driver(monitored, backup, files)
        time.sleep(rng.uniform(0.05, 1.0))
        driver.send_signal(signal.SIGKILL)
        driver.wait()
        for path in files:
            assert path.is_file(), path
            dataset = pydicom.dcmread(path)  # a truncated file fails here
            assert hashlib.sha1(dataset.PixelData).hexdigest() == digests[path], path

    driver = start_driver(monitored, backup, files)
    assert driver.communicate(timeout=300)[0] == "done\n"
    for path in files:
        dataset = pydicom.dcmread(path)
        assert "IconImageSequence" in dataset, path
        assert hashlib.sha1(dataset.PixelData).hexdigest() == digests[path], path
        backup_file = backup / monitored.relative_to("/") / path.parent.name / (path.stem + ".bak")
        assert pixel_digest(backup_file) == digests[path], backup_file
