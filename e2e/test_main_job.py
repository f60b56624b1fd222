"""The service's main job, seen from outside: files copied into watched
folders get their icon or thumbnail, thumbnails follow removals and renames,
the service's own writes start no new work, and the full refresh brings a
tree up to date."""
import collections
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pydicom
from PIL import Image

from conftest import BIN, run
from thumbwell import KEY, TESTS, messages, problems, start, status, wait_for

LIB = pathlib.Path(os.environ.get("QX_LIB", BIN.parent / "lib"))
SAMPLES = pathlib.Path("/usr/lib/python3/dist-packages/pydicom/data/test_files")


def watch(folder, placement, backup="(none)"):
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(folder), "/f")
    run("qxreg", "add", KEY, "/v", "ICONInDICOMFile", "/d", str(placement), "/f")
    run("qxreg", "add", KEY, "/v", "BackupFolder", "/d", str(backup), "/f")
    start()
    wait_for(lambda: f"Monitoring Folder {folder}/" in messages(), what="the watcher")


def count_of(text):
    return collections.Counter(messages())[text]


def quiet(seconds=3):
    """Waits until the log has not grown for the given time."""
    last, since = len(messages()), time.monotonic()
    while time.monotonic() - since < seconds:
        time.sleep(0.5)
        now = len(messages())
        if now != last:
            last, since = now, time.monotonic()


def test_copied_files_get_their_icon_once_and_a_backup(service, tmp_path):
    data, backup = tmp_path / "data", tmp_path / "backup"
    data.mkdir()
    backup.mkdir()
    watch(data, 1, backup)
    files = []
    for i in range(500):
        path = data / "2014" / f"P{i % 10}" / f"IMG{i:03}.dcm"
        path.parent.mkdir(parents=True, exist_ok=True)
        files.append(path)
    for path in files:
        shutil.copyfile(SAMPLES / "CT_small.dcm", path)
    wait_for(lambda: sum(m.startswith("ICON generated in ") for m in messages()) >= len(files), seconds=180,
             what="every icon")
    quiet()
    original = (SAMPLES / "CT_small.dcm").read_bytes()
    for path in files:
        assert count_of(f"ICON generated in {path}") == 1, path
        assert "IconImageSequence" in pydicom.dcmread(path), path
        # Each monitored folder has its own tree, named by its path.
        mirrored = backup / data.relative_to("/") / path.relative_to(data).with_suffix(".bak")
        assert mirrored.read_bytes() == original, mirrored
    assert not list(data.rglob("*.qxsave-*"))
    assert not problems()


def test_thumbnails_follow_their_files(service, tmp_path):
    data = tmp_path / "data"
    (data / "sub").mkdir(parents=True)
    watch(data, 0)
    a, thumb_a = data / "sub" / "A.dcm", data / "sub" / "A.tmb"
    shutil.copyfile(SAMPLES / "MR_small.dcm", a)
    wait_for(thumb_a.exists, what="the thumbnail")
    wait_for(lambda: count_of(f"Thumbnail generated: {thumb_a}") == 1, what="its message")

    # Written again: one fresh thumbnail, never none.
    shutil.copyfile(SAMPLES / "CT_small.dcm", a)
    wait_for(lambda: count_of(f"Thumbnail generated: {thumb_a}") == 2, what="the new thumbnail")
    quiet()
    assert count_of(f"Thumbnail generated: {thumb_a}") == 2
    assert thumb_a.read_bytes()[:2] == b"\xff\xd8"

    b, thumb_b = data / "sub" / "B.dcm", data / "sub" / "B.tmb"
    a.rename(b)
    wait_for(thumb_b.exists, what="the moved thumbnail")
    assert not thumb_a.exists()

    thumb_b.unlink()
    wait_for(thumb_b.exists, what="the thumbnail made again")

    b.unlink()
    wait_for(lambda: not thumb_b.exists(), what="the thumbnail's removal")
    assert f"{b} deleted. Deleting thumbnail {thumb_b}" in messages()


def test_a_folder_listed_twice_is_handled_once(service, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    for name, path in [("Folder0", f"{data}/"), ("Folder1", str(data)), ("Folder2", f"{data}/")]:
        run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", name, "/d", path, "/f")
    start()
    wait_for(lambda: f"Monitoring Folder {data}/" in messages(), what="the watcher")
    files = [data / f"IMG{i}.dcm" for i in range(5)]
    for path in files:
        shutil.copyfile(SAMPLES / "CT_small.dcm", path)
    wait_for(lambda: all(f"ICON generated in {p}" in messages() for p in files), seconds=60, what="every icon")
    quiet()
    assert [count_of(f"ICON generated in {p}") for p in files] == [1] * len(files)
    assert count_of(f"Monitoring Folder {data}/") == 1
    began = time.monotonic()
    run("qxnet", "stop", "VestrandThumbwell")
    wait_for(lambda: status() == "SERVICE_STOPPED", seconds=30, what="the stop")
    assert time.monotonic() - began < 30
    assert not problems()


def test_a_file_that_is_not_dicom_is_reported_and_left_alone(service, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    watch(data, 1)
    bad = data / "notes.dcm"
    bad.write_bytes(b"not a DICOM file\n" * 10)
    prefix = f"Error in CreateICONinFile. Is {bad} a valid DICOM-file?: "
    wait_for(lambda: any(m.startswith(prefix) for m in messages()), what="the failure")
    assert bad.read_bytes() == b"not a DICOM file\n" * 10


def test_a_stored_window_that_cannot_be_applied_still_gives_a_thumbnail(service, tmp_path):
    """Such a file is shown in its own range, as a file without a window is."""
    data = tmp_path / "data"
    data.mkdir()
    widths = {"zero": "0", "negative": "-100", "tiny": "1e-300", "nan": "NaN", "text": "abc"}
    for name, width in {"plain": None, "usable": "400", **widths}.items():
        path = tmp_path / f"{name}.dcm"
        shutil.copyfile(SAMPLES / "CT_small.dcm", path)
        if width is not None:
            subprocess.run(["dcmodify", "-q", "-nb", "-i", "(0028,1050)=40", "-i", f"(0028,1051)={width}", path],
                           check=True)
    watch(data, 0)
    for name in ("plain", "usable", *widths):
        shutil.copyfile(tmp_path / f"{name}.dcm", data / f"{name}.dcm")
    thumbnails = {}
    for name in ("plain", "usable", *widths):
        thumbnail = data / f"{name}.tmb"
        wait_for(lambda: count_of(f"Thumbnail generated: {thumbnail}") == 1, what=f"{name}'s thumbnail")
        thumbnails[name] = thumbnail.read_bytes()
    with Image.open(data / "plain.tmb") as picture:
        darkest, brightest = picture.convert("L").getextrema()
    assert brightest - darkest > 200, "a flat picture proves nothing"
    for name in widths:
        assert thumbnails[name] == thumbnails["plain"], name
    assert thumbnails["usable"] != thumbnails["plain"]
    assert not problems()


def test_full_refresh_counts_the_missing_icons(sysroot, tmp_path):
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    data = tmp_path / "data"
    for name in ["a.dcm", "deep/er/b.DCM", ".hidden/c.dic", "DICOMDIR"]:
        (data / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SAMPLES / "MR_small.dcm", data / name)
    shutil.copyfile(SAMPLES / "CT_small.dcm", data / "done.dcm")
    (data / "notes.txt").write_text("text")
    (data / "broken.dcm").write_text("text")
    driver = TESTS / "full_refresh_driver"
    assert run(driver, data, 0, ";;dcm;dic;").stdout == "5\n"
    assert run(driver, data, 0, ";;dcm;dic;").stdout == "0\n"
    assert run(driver, data, 1, ";;dcm;dic;").stdout == "5\n"
    assert run(driver, data, 1, ";;dcm;dic;").stdout == "0\n"
    assert not (data / "notes.tmb").exists()


def test_stopping_amid_a_burst_ends_cleanly(sysroot, tmp_path):
    """Workers still at work when the service stops finish their file; those
    waiting give up; the process ends normally and every file is whole."""
    data, staging = tmp_path / "data", tmp_path / "staging"
    data.mkdir()
    staging.mkdir()
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(data), "/f")
    run("qxreg", "add", KEY, "/v", "TelnetPort", "/d", "0", "/f")
    for i in range(300):
        shutil.copyfile(SAMPLES / "CT_small.dcm", staging / f"IMG{i:03}.dcm")
    service = subprocess.Popen([str(BIN / "QXThumbwell")], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_for(lambda: f"Monitoring Folder {data}/" in messages(), what="the watcher")
        for path in staging.iterdir():
            shutil.copyfile(path, data / path.name)
        wait_for(lambda: any(m.startswith("ICON generated in ") for m in messages()), what="the first icon")
        service.send_signal(signal.SIGTERM)
        assert service.wait(timeout=60) == 0, service.stderr.read()
    finally:
        if service.poll() is None:
            service.kill()
    for path in data.glob("*.dcm"):
        pydicom.dcmread(path)
