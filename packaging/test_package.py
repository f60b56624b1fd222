"""The Debian package: its contents and maintainer scripts, the unit's hardening, and the
package installed with apt under a real systemd (a Debian root booted with systemd-nspawn)."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time

import pydicom
import pytest

BUILD = pathlib.Path(os.environ["QX_BUILD"])
SOURCE = pathlib.Path(__file__).resolve().parent.parent
SANDBOX = SOURCE / "tools" / "systemd-sandbox"
ROOT = BUILD / "systemd-sandbox" / "root"
UNIT = "VestrandThumbwell.service"
SAMPLE = pathlib.Path("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm")
FOLDERS_KEY = r"HKLM\SOFTWARE\Vestrand\Thumbwell\MonitoredFolders"


def sh(*cmd, check=True, timeout=300, **kwargs):
    result = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{cmd} failed with {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


def wait_for(predicate, what, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


@pytest.fixture(scope="module")
def deb():
    for old in BUILD.glob("thumbwell_*.deb"):
        old.unlink()
    sh("cpack", "-G", "DEB", cwd=BUILD)
    [package] = BUILD.glob("thumbwell_*.deb")
    return package


@pytest.fixture(scope="module")
def unpacked(deb, tmp_path_factory):
    where = tmp_path_factory.mktemp("deb")
    sh("dpkg-deb", "-R", deb, where)
    return where


def test_package_holds_programs_component_unit_and_man_pages(deb, unpacked):
    version = sh(str(BUILD / "bin" / "qxreg"), "--version").stdout.split()[1]
    arch = sh("dpkg", "--print-architecture").stdout.strip()
    multiarch = sh("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.strip()
    assert deb.name == f"thumbwell_{version}_{arch}.deb"
    for program in ("QXThumbwell", "QXThumbwellAdmin", "qxreg", "qxnet", "qxevents", "qxregsvr", "qxsurrogate"):
        assert os.access(unpacked / "usr/bin" / program, os.X_OK), program
        assert (unpacked / "usr/share/man/man1" / f"{program}.1.gz").is_file(), program
    for library in ("libqxdicom.so", "libqxdicom-noj2k.so"):
        assert (unpacked / "usr/lib" / multiarch / "qxthumbwell" / library).is_file()
    assert (unpacked / "lib/systemd/system" / UNIT).is_file()
    assert (unpacked / "usr/share/doc/thumbwell/copyright").is_file()
    # Stripped, yet the program still carries its version resource.
    assert ".symtab" not in sh("readelf", "-S", "-W", unpacked / "usr/bin/QXThumbwell").stdout
    assert sh(unpacked / "usr/bin/QXThumbwell", "--version").stdout == "QXThumbwell 1.00.0\n"

    control = (unpacked / "DEBIAN/control").read_text()
    depends = re.search(r"^Depends: (.*)$", control, re.M).group(1)
    assert "adduser" in depends and "libdcmtk" in depends
    assert not re.search(r"-dev\b", depends), depends  # runtime libraries only


def test_maintainer_scripts_make_the_user_register_the_component_and_clean_up_on_purge(unpacked):
    postinst = (unpacked / "DEBIAN/postinst").read_text()
    assert "adduser --system" in postinst
    assert 'QX_SYSROOT="$store" /usr/bin/qxregsvr /s /usr/lib/' in postinst
    assert "deb-systemd-helper enable 'VestrandThumbwell.service'" in postinst
    # The store is handed to the service's user after root's tools wrote to it.
    assert postinst.index("qxregsvr") < postinst.index("chown thumbwell:thumbwell")
    postrm = (unpacked / "DEBIAN/postrm").read_text()
    assert "deb-systemd-helper purge 'VestrandThumbwell.service'" in postrm
    assert "rm -rf /var/lib/qxthumbwell" in postrm and "deluser --system" in postrm
    for script in ("postinst", "prerm", "postrm"):
        sh("sh", "-n", unpacked / "DEBIAN" / script)


def test_lintian_reports_no_error(deb):
    result = sh("lintian", deb, check=False)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    assert not errors, result.stdout


def test_unit_is_hardened(unpacked):
    unit = unpacked / "lib/systemd/system" / UNIT
    text = unit.read_text()
    for setting in ("Type=notify", "User=thumbwell", "Restart=on-failure", "StateDirectory=qxthumbwell",
                    "UMask=0077", "NoNewPrivileges=yes", "ProtectSystem=full", "PrivateTmp=yes",
                    "PrivateDevices=yes", "SystemCallFilter=@system-service",
                    "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "AmbientCapabilities=CAP_NET_BIND_SERVICE"):
        assert re.search(rf"^{re.escape(setting)}$", text, re.M), setting
    result = sh("systemd-analyze", "security", "--offline=true", "--no-pager", unit)
    exposure = float(re.search(r"Overall exposure level for \S+: ([0-9.]+)", result.stdout).group(1))
    assert exposure <= 2.5, result.stdout


# Under a real systemd.

def inside(*cmd, check=True, timeout=120):
    return sh(SANDBOX, "run", ROOT, *cmd, check=check, timeout=timeout)


def unit_property(name):
    return inside("systemctl", "show", "--value", f"--property={name}", UNIT).stdout.strip()


@pytest.fixture(scope="module")
def sandbox(deb):
    ROOT.parent.mkdir(parents=True, exist_ok=True)
    up = sh(SANDBOX, "up", ROOT, check=False, timeout=900)
    if up.returncode == 3:
        pytest.skip("systemd-nspawn cannot boot a container on this machine, so the package was not "
                    f"tried under systemd:\n{up.stderr}")
    assert up.returncode == 0, up.stderr
    try:
        # What an earlier run may have left.
        inside("apt-get", "purge", "-y", "-qq", "thumbwell", check=False)
        inside("rm", "-rf", "/srv/dicom")
        # A store that root made by hand before the package: it becomes the service's.
        inside("install", "-d", "-m", "0700", "/var/lib/qxthumbwell/temp")
        inside("touch", "/var/lib/qxthumbwell/eventlog.db")
        shutil.copy(deb, ROOT / "root" / deb.name)
        shutil.copy(BUILD / "tests" / "service_panel_probe", ROOT / "root" / "service_panel_probe")
        shutil.copy(SAMPLE, ROOT / "var/tmp/sample.dcm")
        env = ["env", "DEBIAN_FRONTEND=noninteractive"]
        inside(*env, "apt-get", "update", "-qq", timeout=300)
        inside(*env, "apt-get", "install", "-y", "-qq", "--no-install-recommends", f"/root/{deb.name}",
               timeout=600)
        yield
    finally:
        sh(SANDBOX, "down", ROOT, check=False)


def test_installed_service_runs_as_its_user_and_makes_icons(sandbox):
    assert inside("systemctl", "is-enabled", UNIT).stdout.strip() == "enabled"
    wait_for(lambda: unit_property("ActiveState") == "active", "the unit to be active")
    assert inside("systemd-analyze", "verify", "--man=no", UNIT).returncode == 0
    pid = unit_property("MainPID")
    assert inside("stat", "-c", "%U", f"/proc/{pid}").stdout.strip() == "thumbwell"
    assert inside("stat", "-c", "%U %a", "/var/lib/qxthumbwell").stdout.strip() == "thumbwell 700"
    # Every file of the store, root's registrations included, is the service's.
    owners = inside("find", "/var/lib/qxthumbwell", "-printf", "%u\\n").stdout.split()
    assert set(owners) == {"thumbwell"}

    # A folder the service's user may write; the file comes from that user, so the
    # rewritten file keeps its owner.
    inside("install", "-d", "-o", "thumbwell", "-g", "thumbwell", "-m", "0755", "/srv/dicom")
    inside("qxreg", "add", FOLDERS_KEY, "/v", "Folder0", "/d", "/srv/dicom/", "/f")
    since = now()
    inside("systemctl", "restart", UNIT)
    wait_for(lambda: "Monitoring Folder /srv/dicom/" in journal(since), "the folder to be watched")
    inside("setpriv", "--reuid=thumbwell", "--regid=thumbwell", "--clear-groups",
           "cp", "/var/tmp/sample.dcm", "/srv/dicom/ct.dcm")
    wait_for(lambda: "ICON generated in /srv/dicom/ct.dcm" in journal(since), "the icon", timeout=60)
    data = pydicom.dcmread(ROOT / "srv/dicom/ct.dcm")
    icon = data.IconImageSequence[0]
    assert icon.Columns <= 170 and icon.Rows > 0
    assert data.PixelData == pydicom.dcmread(SAMPLE).PixelData


def now():
    return inside("date", "+%s").stdout.strip()


def journal(since):
    """What the unit's processes sent to journald since a time (seconds since the epoch)."""
    return inside("journalctl", "-u", UNIT, "--since", f"@{since}", "--no-pager", "-o", "cat").stdout


def test_status_through_systemd_restart_after_kill_and_by_the_restart_batch(sandbox):
    wait_for(lambda: unit_property("ActiveState") == "active", "the unit to be active")
    pid = unit_property("MainPID")
    status = inside("qxnet", "status", "VestrandThumbwell")
    assert status.stdout.startswith("SERVICE_RUNNING\n") and f"PID: {pid}\n" in status.stdout

    since = now()
    inside("sh", "-c", f"kill -KILL {pid}")
    new_pid = wait_for(lambda: unit_property("ActiveState") == "active" and unit_property("MainPID") not in ("0", pid)
                       and unit_property("MainPID"), "systemd to restart the killed service", timeout=30)
    assert unit_property("NRestarts") != "0"
    wait_for(lambda: "Service started version 1.00.0" in journal(since), "the restarted service's entries")

    # The error-driven restart: console clients that drop the connection after
    # logging in are counted errors; above 20 the service launches its restart
    # batch, whose "qxnet stop" runs as the service's user, who may not ask
    # systemd. The service then ends as failed and systemd starts it again.
    since = now()
    inside("bash", "-c", """trap '' PIPE
                            for i in $(seq 1 25); do
                              exec 3<>/dev/tcp/127.0.0.1/23 || break
                              sleep 0.1; printf 'BRISKOLA\\r\\n' >&3; sleep 0.1; printf 'MUNDELAR\\r\\n' >&3
                              sleep 0.2; exec 3>&-
                            done 2>/dev/null; true""")
    wait_for(lambda: unit_property("ActiveState") == "active" and unit_property("MainPID") not in ("0", new_pid),
             "systemd to restart the service", timeout=60)
    entries = journal(since)
    assert "Too many Errors! Restarting VestrandThumbwell" in entries
    assert entries.index("Too many Errors!") < entries.rindex("Service started version 1.00.0")

    # Pause and continue reach the service, which runs as another user, from root.
    inside("qxnet", "pause", "VestrandThumbwell")
    assert inside("qxnet", "status", "VestrandThumbwell").stdout.startswith("SERVICE_PAUSED\n")
    inside("qxnet", "continue", "VestrandThumbwell")
    assert inside("qxnet", "status", "VestrandThumbwell").stdout.startswith("SERVICE_RUNNING\n")

    stop = inside("qxnet", "stop", "VestrandThumbwell")
    assert "stopped successfully" in stop.stdout
    assert unit_property("ActiveState") == "inactive"
    stopped = inside("qxnet", "status", "VestrandThumbwell", check=False)
    assert stopped.returncode == 3 and stopped.stdout.startswith("SERVICE_STOPPED\n")
    inside("qxnet", "start", "VestrandThumbwell")
    assert unit_property("ActiveState") == "active"


def test_settings_window_service_panel_goes_through_systemd(sandbox):
    """The panel's own operations (start, stop and state, with their waits), run by root."""
    probe = "/root/service_panel_probe"
    wait_for(lambda: unit_property("ActiveState") == "active", "the unit to be active")
    assert inside(probe, "state").stdout == "4\n"  # running
    assert inside(probe, "stop").stdout == "1\n"
    assert unit_property("ActiveState") == "inactive"
    assert inside(probe, "state").stdout == "1\n"  # stopped
    assert inside(probe, "start").stdout == "1\n"
    assert unit_property("ActiveState") == "active"


def test_reinstall_keeps_the_settings_and_restarts_the_service(sandbox, deb):
    inside("qxreg", "add", r"HKLM\SOFTWARE\Vestrand\Thumbwell", "/v", "DICOMFileExts", "/d", ";;dcm;", "/f")
    pid = unit_property("MainPID")
    inside("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-qq", "--reinstall",
           f"/root/{deb.name}", timeout=300)
    wait_for(lambda: unit_property("ActiveState") == "active" and unit_property("MainPID") not in ("0", pid),
             "the service to be restarted by the upgrade")
    query = inside("qxreg", "query", r"HKLM\SOFTWARE\Vestrand\Thumbwell", "/v", "DICOMFileExts")
    assert ";;dcm;" in query.stdout
    owners = inside("find", "/var/lib/qxthumbwell", "-printf", "%u\\n").stdout.split()
    assert set(owners) == {"thumbwell"}


def test_purge_removes_it_all(sandbox):
    inside("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-qq", "thumbwell")
    for path in ("var/lib/qxthumbwell", "usr/bin/QXThumbwell", "lib/systemd/system/" + UNIT,
                 "etc/systemd/system/multi-user.target.wants/" + UNIT):
        assert not os.path.lexists(ROOT / path), path
    assert inside("getent", "passwd", "thumbwell", check=False).returncode == 2
    assert inside("getent", "group", "thumbwell", check=False).returncode == 2
    assert unit_property("LoadState") == "not-found"
