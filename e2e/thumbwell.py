"""What the black-box tests of the service share: its names, its settings,
its log, and waiting for it."""
import json
import os
import pathlib
import time

from conftest import BIN, SERVICE, run

SOURCE = "Vestrand Thumbwell Server"
KEY = r"HKLM\SOFTWARE\Vestrand\Thumbwell"
SELF_UPDATE_OFF = ("Self-update is off: UpdatePublicKey is not set. To turn it on, set UpdatePublicKey under "
                   f"{KEY} to the minisign public key the updates are signed with, "
                   "then restart the service.")
TESTS = pathlib.Path(os.environ.get("QX_TESTS", BIN.parent / "tests"))


def messages(source=SOURCE):
    out = run("qxevents", "--json").stdout
    entries = [json.loads(line) for line in out.splitlines() if line.strip()]
    return [e["message"] for e in entries if e["source"] == source]


def wait_for(predicate, seconds=20, what="condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def _status_reading():
    """The state and the pid from one `qxnet status`: two calls could see the
    old process running and then the pid of its stop."""
    result = run("qxnet", "status", SERVICE, check=False)
    lines = result.stdout.splitlines()
    if result.returncode not in (0, 3) or not lines:
        return result.stderr, None
    pids = [int(line.split()[-1]) for line in lines if line.strip().upper().startswith("PID")]
    return lines[0], pids[0] if pids else None


def status():
    return _status_reading()[0]


def running_pid():
    """The service's process while it runs, else None."""
    state, pid = _status_reading()
    return pid if state == "SERVICE_RUNNING" and pid else None


def pid_of_service():
    pid = _status_reading()[1]
    if pid is None:
        raise AssertionError("qxnet status shows no pid")
    return pid


def setting(name, key=KEY):
    result = run("qxreg", "query", key, *(["/v", name] if name else ["/ve"]), check=False)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 2 and parts[0] == (name or "(Default)"):
            return parts[2] if len(parts) > 2 else ""
    return None


def start():
    run("qxnet", "start", SERVICE)
    assert status() == "SERVICE_RUNNING"


def problems():
    """Error entries. Without an update key the service makes no update
    check, so none of these come from one."""
    return [m for m in messages() if m.startswith(("Error", "File not found"))]
