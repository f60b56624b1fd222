"""Shared fixtures: every test gets its own system root."""
import os
import pathlib
import socket
import subprocess

import pytest

SERVICE = "VestrandThumbwell"
BIN = pathlib.Path(os.environ.get("QX_BIN", pathlib.Path(__file__).resolve().parents[1] / "build" / "bin"))


@pytest.fixture
def sysroot(tmp_path, monkeypatch):
    root = tmp_path / "sysroot"
    monkeypatch.setenv("QX_SYSROOT", str(root))
    return root


def run(program, *args, check=True, input=None, user=None):
    """Runs one of the built programs; user="nobody" drops root's rights."""
    cmd = [str(BIN / program), *map(str, args)]
    if user:
        cmd = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups", *cmd]
    result = subprocess.run(cmd, capture_output=True, text=True, input=input, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError(f"{cmd} failed with {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


def free_port():
    with socket.socket(socket.AF_INET6) as s:
        s.bind(("::", 0))
        return s.getsockname()[1]


@pytest.fixture
def service(sysroot):
    """The service installed in the test's system root, its console on a free
    port; stopped and removed afterwards."""
    port = free_port()
    run("qxreg", "add", r"HKLM\SOFTWARE\Vestrand\Thumbwell", "/v", "TelnetPort", "/d", port, "/f")
    run("QXThumbwell", "/INSTALL", "/SILENT")
    yield port
    run("qxnet", "stop", SERVICE, check=False)
    run("QXThumbwell", "/UNINSTALL", "/SILENT", check=False)
