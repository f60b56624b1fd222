"""A watched folder on a share that other machines write into. A bindfs
mount stands in for the share: files written into its source folder change
the mount without any inotify event there, as another machine's writes into
an NFS or SMB share do. The service must find them by scanning, handle each
once, never half-written, and leave its own writes alone."""
import collections
import re
import shutil
import subprocess
import time

import pydicom
import pytest

from conftest import run
from test_main_job import SAMPLES, watch as watch_folder
from thumbwell import KEY, messages, problems, start, wait_for

SCAN_SECONDS = 2


@pytest.fixture
def share(tmp_path):
    """(source, mount): a bindfs mount of source; unmounted afterwards, also
    when the test fails."""
    source, mount = tmp_path / "source", tmp_path / "mount"
    source.mkdir()
    mount.mkdir()
    subprocess.run(["bindfs", str(source), str(mount)], check=True, timeout=30)
    try:
        yield source, mount
    finally:
        if subprocess.run(["fusermount", "-u", str(mount)], timeout=30).returncode != 0:
            subprocess.run(["umount", "-l", str(mount)], timeout=30)


def watch(folder, placement):
    run("qxreg", "add", KEY, "/v", "NetworkScanSeconds", "/d", str(SCAN_SECONDS), "/f")
    watch_folder(folder, placement)


def count_of(text):
    return collections.Counter(messages())[text]


def settle(intervals=4):
    """Lets several scans pass."""
    time.sleep(intervals * SCAN_SECONDS + 1)


def test_files_written_behind_and_through_the_share_get_their_icon_once(share, service):
    source, mount = share
    watch(mount, 1)
    assert any(re.fullmatch(rf"{re.escape(str(mount))}/ is on a network file system \(fuse[^)]*\), "
                            rf"scanned every {SCAN_SECONDS} s", m) for m in messages()), messages()

    behind = [source / "behind.dcm", source / "new" / "deeper" / "behind.dcm"]
    behind[1].parent.mkdir(parents=True)
    for path in behind:
        shutil.copyfile(SAMPLES / "CT_small.dcm", path)
    through = mount / "through.dcm"
    shutil.copyfile(SAMPLES / "MR_small.dcm", through)
    seen = [mount / p.relative_to(source) for p in behind] + [through]
    for path in seen:
        wait_for(lambda: count_of(f"ICON generated in {path}") >= 1, seconds=30, what=f"the icon of {path}")

    # The service's own rewrites (through the mount, and seen behind it by
    # the scans) start nothing new.
    settle()
    for path in seen:
        assert count_of(f"ICON generated in {path}") == 1, path
        assert "IconImageSequence" in pydicom.dcmread(path), path
    assert not list(source.rglob("*.qxsave-*"))
    assert not problems()


def test_a_file_written_slowly_behind_the_share_is_handled_once_complete(share, service):
    source, mount = share
    watch(mount, 1)
    original = (SAMPLES / "CT_small.dcm").read_bytes()
    target, seen = source / "slow.dcm", mount / "slow.dcm"
    message = f"ICON generated in {seen}"
    pieces = 12
    step = len(original) // pieces + 1
    with open(target, "wb") as out:
        for i in range(0, len(original), step):
            out.write(original[i:i + step])
            out.flush()
            assert count_of(message) == 0, "handled before it was complete"
            time.sleep(0.4)
    wait_for(lambda: count_of(message) >= 1, seconds=30, what="the icon")
    settle()
    assert count_of(message) == 1
    written = pydicom.dcmread(seen)
    assert "IconImageSequence" in written
    assert written.PixelData == pydicom.dcmread(SAMPLES / "CT_small.dcm").PixelData
    assert not problems()


def test_thumbnails_follow_files_removed_behind_the_share(share, service):
    source, mount = share
    watch(mount, 0)
    shutil.copyfile(SAMPLES / "MR_small.dcm", source / "A.dcm")
    thumbnail = mount / "A.tmb"
    wait_for(thumbnail.exists, seconds=30, what="the thumbnail")
    settle()
    assert count_of(f"Thumbnail generated: {thumbnail}") == 1

    (source / "A.dcm").unlink()
    wait_for(lambda: not thumbnail.exists(), seconds=30, what="the thumbnail to go")
    settle()
    assert count_of(f"{mount}/A.dcm deleted. Deleting thumbnail {thumbnail}") == 1
    assert count_of(f"Thumbnail generated: {thumbnail}") == 1
    assert not problems()
