"""Files that break decoders cost one file, never the service: malformed
inputs dropped into a watched folder are each reported by name and left as
they were, the service keeps its process and a modest memory, and the next
valid file is handled. A service killed outright is started again by its
manager."""
import os
import pathlib
import shutil
import signal

import pydicom
import pytest

import malformed
from conftest import SERVICE, run
from thumbwell import KEY, messages, pid_of_service, start, status, wait_for

LIB = pathlib.Path(os.environ.get("QX_LIB", pathlib.Path(__file__).resolve().parents[1] / "build" / "lib"))
SAMPLES = pathlib.Path("/usr/lib/python3/dist-packages/pydicom/data/test_files")


CLASS_ID = "{0ACC12CB-72EC-4F79-A058-FB88E0CE0E7C}"


def watch(folder, placement):
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    # Files made to be slow (descending tags cost DCMTK quadratic time) fail
    # sooner than with the default minute.
    run("qxreg", "add", rf"HKLM\SOFTWARE\Classes\AppID\{CLASS_ID}", "/v", "SurrogateCpuLimit", "/d", "5", "/f")
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(folder), "/f")
    run("qxreg", "add", KEY, "/v", "ICONInDICOMFile", "/d", str(placement), "/f")
    start()
    wait_for(lambda: f"Monitoring Folder {folder}/" in messages(), what="the watcher")


def peak_resident_mb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    raise AssertionError("no VmHWM")


def named(path):
    return [m for m in messages() if str(path) in m]


@pytest.mark.parametrize("placement", [1, 0])
def test_malformed_files_cost_a_file_not_the_service(service, tmp_path, placement):
    data, staging = tmp_path / "data", tmp_path / "staging"
    data.mkdir()
    staging.mkdir()
    for name, make in malformed.MAKERS.items():
        make(staging / name)
    malformed.truncated(staging / "truncated.dcm", SAMPLES / "CT_small.dcm")
    originals = {p.name: p.read_bytes() for p in staging.iterdir()}

    watch(data, placement)
    pid = pid_of_service()
    for name in originals:
        shutil.copyfile(staging / name, data / name)
    for name in originals:
        wait_for(lambda: named(data / name), seconds=120, what=f"a log entry naming {name}")

    valid = data / "valid.dcm"
    shutil.copyfile(SAMPLES / "CT_small.dcm", valid)
    if placement == 1:
        wait_for(lambda: f"ICON generated in {valid}" in messages(), seconds=60, what="the valid file's icon")
        assert "IconImageSequence" in pydicom.dcmread(valid)
    else:
        wait_for(lambda: f"Thumbnail generated: {valid.with_suffix('.tmb')}" in messages(), seconds=60,
                 what="the valid file's thumbnail")

    assert status() == "SERVICE_RUNNING"
    assert pid_of_service() == pid, "the service was restarted"
    assert peak_resident_mb(pid) < 300
    bomb = data / "bomb.dcm"
    if placement == 1:  # the thumbnail's message names the file only
        assert any(m.endswith("The deflated data set inflates to more than 1024 MB") for m in named(bomb)), named(bomb)
    for name, content in originals.items():
        if f"ICON generated in {data / name}" in messages():
            # Some of them are valid after all: the icon must not have cost
            # the file its own pixels.
            before = pydicom.dcmread(staging / name, force=True)
            after = pydicom.dcmread(data / name)
            assert "IconImageSequence" in after, name
            assert after.PixelData == before.PixelData, name
        else:
            assert (data / name).read_bytes() == content, f"{name} changed"
    assert not list(data.glob("*.qxsave-*"))
    thumbnails = {p.with_suffix(".tmb").name for p in [*map(data.joinpath, originals), valid]
                  if f"Thumbnail generated: {p.with_suffix('.tmb')}" in messages()}
    assert {p.name for p in data.iterdir()} == {*originals, valid.name, *thumbnails}, "no file left behind"
