"""Every way files really arrive in a watched folder, seen from outside: rsync
(temporary name, then rename), mv from elsewhere on the same file system, files
written while a full refresh runs, a folder removed and made again, lost
change records; and the rules that keep files safe: backups and read-only
files."""
import collections
import json
import os
import shutil
import subprocess
import threading

import pydicom

from conftest import run
from test_console import Client
from test_main_job import LIB, SAMPLES, count_of, quiet, watch
from thumbwell import KEY, messages, problems, start, wait_for

GENERATED = "ICON generated in "


def dicom_files(folder, count, sample="CT_small.dcm", prefix="IMG", per_folder=10):
    """count copies of a sample below folder, in sub-folders of per_folder."""
    paths = []
    for i in range(count):
        path = folder / f"S{i // per_folder}" / f"{prefix}{i:03}.dcm"
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SAMPLES / sample, path)
        paths.append(path)
    return paths


def generated():
    return collections.Counter(m[len(GENERATED):] for m in messages() if m.startswith(GENERATED))


def wait_for_icons(paths, seconds=120):
    wanted = {str(p) for p in paths}
    wait_for(lambda: wanted <= generated().keys(), seconds=seconds,
             what=f"the icons ({len(wanted - generated().keys())} of {len(wanted)} missing)")
    quiet()


def assert_each_once(paths):
    counts = generated()
    for path in paths:
        assert counts[str(path)] == 1, (path, counts[str(path)])
        assert "IconImageSequence" in pydicom.dcmread(path), path


def warnings_and_errors():
    out = run("qxevents", "--json").stdout
    entries = [json.loads(line) for line in out.splitlines() if line.strip()]
    return [e["message"] for e in entries
            if e["type"] in ("error", "warning") and not e["message"].startswith("Error in ConnectToInternet")]


def test_rsync_and_mv_deliveries_get_their_icons_once(service, tmp_path):
    data, staging = tmp_path / "data", tmp_path / "staging"
    data.mkdir()
    watch(data, 1)
    sent = dicom_files(staging / "rsync", 60)
    subprocess.run(["rsync", "-r", f"{staging / 'rsync'}/", f"{data / 'rsync'}/"], check=True)
    arrived = [data / "rsync" / p.relative_to(staging / "rsync") for p in sent]

    # mv of single files and of a folder full of them, from the same file
    # system (rsync's own renames are inside the tree).
    moved = dicom_files(staging / "mv", 12, sample="MR_small.dcm")
    (data / "single").mkdir()
    for path in moved[:2]:
        path.rename(data / "single" / path.name)
    (staging / "mv").rename(data / "mv")
    arrived += [data / "single" / p.name for p in moved[:2]]
    arrived += [data / "mv" / p.relative_to(staging / "mv") for p in moved[2:]]

    wait_for_icons(arrived)
    assert_each_once(arrived)
    assert not [p for p in data.rglob("*") if p.is_file() and p.suffix != ".dcm"]
    assert not warnings_and_errors()


def test_a_moved_in_file_gets_its_thumbnail_and_a_renamed_one_keeps_it(service, tmp_path):
    data, staging = tmp_path / "data", tmp_path / "staging"
    data.mkdir()
    staging.mkdir()
    watch(data, 0)
    shutil.copyfile(SAMPLES / "MR_small.dcm", staging / "A.dcm")
    (staging / "A.dcm").rename(data / "A.dcm")
    wait_for(lambda: count_of(f"Thumbnail generated: {data}/A.tmb") == 1, what="the thumbnail")
    (data / "A.dcm").rename(data / "B.dcm")
    wait_for((data / "B.tmb").exists, what="the moved thumbnail")
    quiet()
    assert not (data / "A.tmb").exists()
    assert count_of(f"Thumbnail generated: {data}/B.tmb") == 0
    assert not warnings_and_errors()


def test_files_written_during_the_full_refresh_are_handled_once(service, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    old = dicom_files(data / "old", 200)
    watch(data, 1)
    c = Client(service)
    c.login()
    c.expect("Command>")
    answer = {}
    refresh = threading.Thread(target=lambda: answer.update(text=c.command("3", until="Folders up to date!")))
    refresh.start()
    wait_for(lambda: f"Updating all DICOMDir-files in {data}/" in messages(), what="the refresh")
    new = dicom_files(data / "new", 40, prefix="NEW")
    refresh.join(timeout=300)
    assert "Folders up to date!" in answer["text"]
    c.line("exit")
    wait_for(lambda: c.closed, what="the console's goodbye")
    wait_for_icons(old + new)
    assert_each_once(old + new)
    assert not problems()


def test_a_folder_removed_and_made_again_is_watched_again(service, tmp_path):
    data, staging = tmp_path / "data", tmp_path / "staging"
    data.mkdir()
    watch(data, 1)
    shutil.rmtree(data)
    gone = f"Monitored folder {data}/ is gone or was replaced. Watching it again when it is back"
    wait_for(lambda: gone in messages(), what="the warning")
    # Back with a file that was there before anybody watched.
    before = dicom_files(staging, 1)[0]
    staging.rename(data)
    early = data / before.relative_to(staging)
    wait_for(lambda: messages().count(f"Monitoring Folder {data}/") == 2, seconds=90, what="the watch again")
    later = dicom_files(data / "later", 1)
    wait_for_icons([early] + later)
    assert_each_once([early] + later)
    assert messages().count(gone) == 1


def test_a_folder_missing_at_start_is_watched_when_it_comes(service, tmp_path):
    data = tmp_path / "data"
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(data), "/f")
    start()
    wait_for(lambda: f"Folder {data} does not exist!" in messages(), what="the warning")
    files = dicom_files(tmp_path / "staging", 3)
    (tmp_path / "staging").rename(data)
    files = [data / p.relative_to(tmp_path / "staging") for p in files]
    wait_for_icons(files, seconds=90)
    assert_each_once(files)


def test_lost_changes_are_recovered_by_a_rescan(service, tmp_path, monkeypatch):
    # The watcher keeps at most 20 change records waiting: a folder of 60
    # files moved in at once overflows it.
    monkeypatch.setenv("QX_CHANGE_QUEUE_LIMIT", "20")
    data, staging = tmp_path / "data", tmp_path / "staging"
    data.mkdir()
    done = dicom_files(data / "done", 2)
    watch(data, 1)
    files = dicom_files(staging, 60)
    staging.rename(data / "burst")
    files = [data / "burst" / p.relative_to(staging) for p in files]
    lost = f"Changes in {data}/ were lost. Rescanning it for files without their icon"
    wait_for(lambda: lost in messages(), what="the warning")
    wait_for_icons(files + done)
    assert_each_once(files + done)
    assert not problems()


def test_backups_are_kept_apart_or_the_file_is_left_alone(service, tmp_path):
    first, second, backup = tmp_path / "first", tmp_path / "second", tmp_path / "backup"
    for folder in (first, second, backup):
        folder.mkdir()
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder1", "/d", str(second), "/f")
    watch(first, 1, backup)
    wait_for(lambda: f"Monitoring Folder {second}/" in messages(), what="the second watcher")
    # The same relative name in both folders: two backups.
    a = dicom_files(first, 1)[0]
    b = dicom_files(second, 1, sample="MR_small.dcm")[0]
    wait_for_icons([a, b])
    assert (backup / a.relative_to("/")).with_suffix(".bak").read_bytes() == (SAMPLES / "CT_small.dcm").read_bytes()
    assert (backup / b.relative_to("/")).with_suffix(".bak").read_bytes() == (SAMPLES / "MR_small.dcm").read_bytes()

    # A second file whose backup would take the first one's name.
    twin = a.with_suffix(".dic")
    shutil.copyfile(SAMPLES / "MR_small.dcm", twin)
    taken = f"Error generating ICON in {twin}: Unable to backup file! "
    wait_for(lambda: any(m.startswith(taken) for m in messages()), what="the error")
    assert twin.read_bytes() == (SAMPLES / "MR_small.dcm").read_bytes()

    # Without its backup folder no file is rewritten.
    shutil.rmtree(backup)
    c = dicom_files(first / "more", 1)[0]
    missing = f"Error generating ICON in {c}: Unable to backup file! The backup folder {backup} does not exist"
    wait_for(lambda: missing in messages(), what="the missing folder's error")
    assert c.read_bytes() == (SAMPLES / "CT_small.dcm").read_bytes()


def test_a_read_only_file_is_left_alone(service, tmp_path):
    data, staging = tmp_path / "data", tmp_path / "staging"
    data.mkdir()
    staging.mkdir()
    watch(data, 1)
    shutil.copyfile(SAMPLES / "CT_small.dcm", staging / "RO.dcm")
    os.chmod(staging / "RO.dcm", 0o444)
    (staging / "RO.dcm").rename(data / "RO.dcm")
    told = f"File {data}/RO.dcm is read-only. No ICON generated in it"
    wait_for(lambda: told in messages(), what="the information")
    assert (data / "RO.dcm").read_bytes() == (SAMPLES / "CT_small.dcm").read_bytes()
    assert not warnings_and_errors()
