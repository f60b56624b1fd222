"""The service program as an operator meets it: installed, started and
stopped through the service control manager, its settings in the store and
its story in the event log."""
import pathlib
import time

from conftest import BIN, run
from thumbwell import KEY, SELF_UPDATE_OFF, SERVICE, TESTS, messages, pid_of_service, running_pid, setting, start, status, wait_for


def test_install_start_idle_stop_uninstall(service, sysroot):
    installed = run("qxreg", "query", rf"HKLM\SYSTEM\CurrentControlSet\Services\{SERVICE}").stdout
    assert "Vestrand Thumbwell" in installed and str(BIN / "QXThumbwell") in installed
    # Installing runs the module's creation too.
    assert messages()[:2] == ["Service started version 1.00.0", f"Using TEMP={sysroot}/temp/"]
    before = len(messages())

    start()
    wait_for(lambda: "No Folders to Monitor. Idle..." in messages()[before:], what="first reread")
    assert messages()[before:before + 5] == [
        "Service started version 1.00.0",
        f"Using TEMP={sysroot}/temp/",
        f"TelnetServer active on port {service}",
        SELF_UPDATE_OFF,
        "No Folders to Monitor. Idle...",
    ]
    assert setting("", KEY + r"\MonitoredFolders") == "(Add folders here. Make sure path is valid.)"
    assert setting("TelnetPort") == str(service)

    run("qxnet", "stop", SERVICE)
    assert status() == "SERVICE_STOPPED"
    assert messages()[-1] == "Service shutting down"

    run("QXThumbwell", "/UNINSTALL", "/SILENT")
    assert run("qxnet", "status", SERVICE, check=False).returncode != 0


def test_listed_folders_are_watched_and_get_their_settings_written(service, sysroot, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    missing = tmp_path / "missing"
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(data), "/f")
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder1", "/d", str(missing), "/f")
    start()
    wait_for(lambda: f"Monitoring Folder {data}/" in messages(), what="watcher started")
    assert f"Folder {missing} does not exist!" in messages()
    assert setting("ICONInDICOMFile") == "1"
    assert setting("DICOMFileExts") == ";;dcm;dic;"
    assert setting("BackupFolder") == "(none)"
    run("qxnet", "stop", SERVICE)
    assert messages()[-2:] == [f"Stop Monitoring Folder {data}/", "Service shutting down"]


def test_backup_inside_monitored_folder_is_disabled(service, tmp_path):
    data = tmp_path / "data"
    (data / "backup").mkdir(parents=True)
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", f"{data}/", "/f")
    run("qxreg", "add", KEY, "/v", "BackupFolder", "/d", str(data / "backup"), "/f")
    start()
    text = f"Backupfolder can not exist as a subfolder to the monitored folder! Backup is disabled for {data}/"
    wait_for(lambda: text in messages(), what="backup warning")
    assert setting("BackupFolder") == ""


def test_restart_batch_brings_the_service_back_under_a_new_process(service):
    start()
    first = pid_of_service()
    run(TESTS / "restart_driver", BIN / "qxnet")
    wait_for(lambda: running_pid() not in (None, first), seconds=15,
             what="service running again")


def test_idle_service_with_a_watched_tree_does_not_wake_up(service, tmp_path):
    data = tmp_path / "data"
    for i in range(50):
        (data / f"study{i}" / "series").mkdir(parents=True)
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(data), "/f")
    start()
    pid = pid_of_service()
    wait_for(lambda: f"Monitoring Folder {data}/" in messages(), what="watcher started")

    def switches():
        total = 0
        for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
            try:
                lines = (task / "status").read_text().splitlines()
            except FileNotFoundError:
                continue  # a thread that has just ended
            for line in lines:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        return total

    # Nothing changes for 10 s: the watcher's threads stay blocked, and
    # without an update key no update tick wakes the main thread.
    before = switches()
    time.sleep(10)
    assert switches() - before < 10
