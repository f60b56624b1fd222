"""The service run by an unprivileged user on a system root that user owns,
while root installs it, edits its settings with qxreg and reads its log with
qxevents: root's tools leave nothing the service cannot open."""
import grp
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest

from conftest import BIN, SERVICE, free_port, run
from test_console import Client
from thumbwell import KEY, messages, problems, wait_for

LIB = pathlib.Path(os.environ.get("QX_LIB", BIN.parent / "lib"))
SAMPLES = pathlib.Path("/usr/lib/python3/dist-packages/pydicom/data/test_files")
USER = pwd.getpwnam("nobody").pw_uid
GROUP = grp.getgrnam("nogroup").gr_gid
AS_USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


@pytest.fixture
def base(monkeypatch):
    """A folder the user can reach (pytest's own are root's alone), with the
    system root in it owned by the user."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qx_unprivileged_"))
    folder.chmod(0o755)
    root = folder / "sysroot"
    root.mkdir(mode=0o700)
    os.chown(root, USER, GROUP)
    monkeypatch.setenv("QX_SYSROOT", str(root))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def user_folder(base, name):
    folder = base / name
    folder.mkdir()
    os.chown(folder, USER, GROUP)
    return folder


def not_the_users(root):
    """Everything under the system root that the user does not own."""
    return [str(p) for p in [root, *root.rglob("*")]
            if (p.lstat().st_uid, p.lstat().st_gid) != (USER, GROUP)]


def copy_as_user(source, target):
    subprocess.run([*AS_USER, "cp", str(source), str(target)], check=True, timeout=30)


def test_service_as_a_user_while_root_uses_the_same_store(base):
    root = base / "sysroot"
    a, b = user_folder(base, "a"), user_folder(base, "b")
    port = free_port()
    # Root prepares everything first, so it makes the store, the log and the
    # temp folder.
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    run("qxreg", "add", KEY, "/v", "TelnetPort", "/d", port, "/f")
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", a, "/f")
    run("QXThumbwell", "/INSTALL", "/SILENT")
    assert {"registry.db", "eventlog.db", "temp"} <= {p.name for p in root.iterdir()}
    assert not_the_users(root) == []

    log = base / "service.err"
    with open(log, "w") as err:
        service = subprocess.Popen([*AS_USER, str(BIN / "QXThumbwell")], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err)
    try:
        wait_for(lambda: f"Monitoring Folder {a}/" in messages(), what="the watcher")
        copy_as_user(SAMPLES / "CT_small.dcm", a / "IMG.dcm")
        wait_for(lambda: f"ICON generated in {a}/IMG.dcm" in messages(), what="the icon")

        # Root changes the settings meanwhile; the service reads them.
        run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder1", "/d", b, "/f")
        run("qxreg", "add", KEY, "/v", "ICONInDICOMFile", "/d", "0", "/f")
        assert not_the_users(root) == []
        c = Client(port)
        c.login()
        c.expect("Command>")
        assert "Monitored Folders Refreshed!" in c.command("2")
        c.line("exit")
        copy_as_user(SAMPLES / "MR_small.dcm", b / "IMG.dcm")
        wait_for(lambda: (b / "IMG.tmb").exists(), what="the thumbnail in the new folder")
        wait_for(lambda: f"Thumbnail generated: {b}/IMG.tmb" in messages(), what="its entry")
        assert not_the_users(root) == []

        run("qxnet", "stop", SERVICE, user="nobody")
        assert service.wait(timeout=30) == 0
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
    assert "Service shutting down" in messages()
    assert not problems(), log.read_text()
    assert not_the_users(root) == []
