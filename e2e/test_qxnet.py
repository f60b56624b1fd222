"""qxnet and the service framework, run as a black box with qxtestsvc.

qxtestsvc is a service program whose module events append "<event> <pid>"
to $QXTESTSVC_MARKERS/events; $QXTESTSVC_START makes its start fail, refuse,
hang or queue failing main-thread work.
"""
import os
import pathlib
import signal
import subprocess
import time

import pytest

from conftest import BIN, run

TESTS = pathlib.Path(os.environ.get("QX_TESTS", pathlib.Path(__file__).resolve().parents[1] / "build" / "tests")).resolve()
NAME = "QxTestService"
DISPLAY = "Qx Test Service"
# The states in which "qxnet status" exits 0; in all others it exits 3.
RUNS = ("SERVICE_RUNNING", "SERVICE_PAUSED", "SERVICE_PAUSE_PENDING", "SERVICE_CONTINUE_PENDING")
KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + NAME


def qxnet(*args, **kwargs):
    return run("qxnet", *args, **kwargs)


def run_service_program(*args, check=True):
    result = subprocess.run([str(TESTS / "qxtestsvc"), *args], capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError(f"qxtestsvc {args} failed with {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


def log_entries():
    """(source, type, event id, insertion strings...) of every event log entry."""
    out = subprocess.run([str(TESTS / "qxtest_events")], capture_output=True, text=True, check=True, timeout=60)
    return [tuple(line.split("\t")) for line in out.stdout.splitlines()]


def status():
    result = qxnet("status", NAME, check=False)
    lines = result.stdout.splitlines()
    assert result.returncode == (0 if lines[0] in RUNS else 3), result
    fields = dict(line.split(": ", 1) for line in lines[1:])
    return lines[0], int(fields["PID"])


def wait_for(predicate, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def alive(pid):
    """A process that exists and is not a zombie (nobody may reap ours)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def stat_fields(pid):
    """ppid, process group and session of a process."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[1]), int(fields[2]), int(fields[3])


class ServiceUnderTest:
    def __init__(self, markers):
        self.events_file = markers / "events"

    def events(self):
        if not self.events_file.exists():
            return []
        return [(event, int(pid)) for event, pid in (line.split() for line in self.events_file.read_text().splitlines())]

    def events_of(self, pid):
        return [event for event, event_pid in self.events() if event_pid == pid]

    def start(self):
        assert qxnet("start", NAME).stdout == f"The {DISPLAY} service was started successfully.\n"
        state, pid = status()
        assert state == "SERVICE_RUNNING" and pid > 0
        return pid

    def kill_leftovers(self):
        for pid in {pid for _, pid in self.events()}:
            if alive(pid) and "qxtestsvc" in pathlib.Path(f"/proc/{pid}/cmdline").read_text():
                os.kill(pid, signal.SIGKILL)


@pytest.fixture
def service(sysroot, tmp_path, monkeypatch):
    """QxTestService installed in a fresh system root; whatever it started is killed at the end."""
    markers = tmp_path / "markers"
    markers.mkdir()
    monkeypatch.setenv("QXTESTSVC_MARKERS", str(markers))
    svc = ServiceUnderTest(markers)
    try:
        run_service_program("/INSTALL", "/SILENT")
        yield svc
    finally:
        svc.kill_leftovers()


def test_install_registers_the_service_and_uninstall_removes_it(sysroot, tmp_path, monkeypatch):
    monkeypatch.setenv("QXTESTSVC_MARKERS", str(tmp_path))
    assert run_service_program("-install").stdout == "Service installed successfully\n"
    values = run("qxreg", "query", KEY).stdout.splitlines()
    assert values[2:8] == [
        f"    DisplayName    REG_SZ    {DISPLAY}",
        "    Type    REG_DWORD    0x10",
        "    Start    REG_DWORD    0x2",
        "    ErrorControl    REG_DWORD    0x1",
        "    ObjectName    REG_SZ    LocalSystem",
        f"    ImagePath    REG_SZ    {TESTS / 'qxtestsvc'}",
    ]
    svc = ServiceUnderTest(tmp_path)
    [(_, pid)] = {(e, p) for e, p in svc.events() if e == "create"}
    assert svc.events_of(pid) == ["create", "destroy"]  # the module lives in every mode

    again = run_service_program("/INSTALL", "/SILENT", check=False)
    assert again.returncode == 1 and "already exists" in again.stderr
    stopped = qxnet("status", NAME, check=False)
    assert stopped.returncode == 3 and stopped.stdout.startswith("SERVICE_STOPPED\n")

    assert run_service_program("/Uninstall").stdout == "Service uninstalled successfully\n"
    assert run("qxreg", "query", KEY, check=False).returncode == 1
    gone = qxnet("status", NAME, check=False)
    assert gone.returncode == 2 and "does not exist" in gone.stderr


def test_start_runs_a_detached_service_that_stop_ends(service):
    pid = service.start()
    assert alive(pid)
    ppid, _, session = stat_fields(pid)
    assert ppid != os.getpid() and session != os.getsid(0)
    assert os.readlink(f"/proc/{pid}/cwd") == "/"
    assert os.readlink(f"/proc/{pid}/fd/0") == "/dev/null"
    assert service.events_of(pid) == ["create", "start"]

    again = qxnet("start", NAME, check=False)
    assert again.returncode == 2 and "already running" in again.stderr

    assert qxnet("stop", NAME).stdout == f"The {DISPLAY} service was stopped successfully.\n"
    assert status() == ("SERVICE_STOPPED", 0)
    assert service.events_of(pid) == ["create", "start", "destroy"]
    wait_for(lambda: not alive(pid), "the service's process to end")

    not_running = qxnet("stop", NAME, check=False)
    assert not_running.returncode == 2 and "has not been started" in not_running.stderr


def test_a_stop_followed_at_once_by_a_start_restarts_it(service):
    """What the restart batch does: each start gets a fresh instance."""
    pids = [service.start()]
    for _ in range(3):
        restart = subprocess.run(["/bin/sh", "-c", f'"$QX_BIN/qxnet" stop {NAME} && "$QX_BIN/qxnet" start {NAME}'],
                                 capture_output=True, text=True, timeout=60,
                                 env={**os.environ, "QX_BIN": str(BIN.resolve())})
        assert restart.returncode == 0, restart.stderr
        state, pid = status()
        assert state == "SERVICE_RUNNING" and pid not in pids
        pids.append(pid)
    assert [service.events_of(pid) for pid in pids] == [["create", "start", "destroy"]] * 3 + [["create", "start"]]
    qxnet("stop", NAME)


def test_pause_and_continue_change_only_the_reported_state(service):
    pid = service.start()
    assert qxnet("pause", NAME).stdout == f"The {DISPLAY} service was paused successfully.\n"
    assert status() == ("SERVICE_PAUSED", pid)
    assert qxnet("continue", NAME).stdout == f"The {DISPLAY} service was continued successfully.\n"
    assert status() == ("SERVICE_RUNNING", pid)
    assert service.events_of(pid) == ["create", "start"]
    qxnet("stop", NAME)


def test_a_second_instance_is_refused_before_its_module_is_created(service):
    pid = service.start()
    second = run_service_program(check=False)
    assert second.returncode == 1
    assert f"{NAME} is already running (process {pid})." in second.stderr
    assert status() == ("SERVICE_RUNNING", pid)
    assert [event for event, _ in service.events()] == ["create", "destroy", "create", "start"]  # install, then run
    qxnet("stop", NAME)


@pytest.mark.parametrize("how", ["qxnet start, SIGTERM", "foreground, SIGINT"])
def test_a_stop_signal_stops_the_service_cleanly(service, how):
    if how.startswith("qxnet"):
        pid, sig = service.start(), signal.SIGTERM
    else:
        proc = subprocess.Popen([str(TESTS / "qxtestsvc")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: status()[0] == "SERVICE_RUNNING", "the foreground service to run")
        pid, sig = proc.pid, signal.SIGINT
        assert status()[1] == pid
    os.kill(pid, sig)
    if not how.startswith("qxnet"):
        assert proc.wait(timeout=30) == 0
    wait_for(lambda: status()[0] == "SERVICE_STOPPED", "the service to stop")
    assert service.events_of(pid) == ["create", "start", "destroy"]


def test_a_killed_service_reads_as_stopped_and_starts_again(service):
    pid = service.start()
    os.kill(pid, signal.SIGKILL)
    wait_for(lambda: status() == ("SERVICE_STOPPED", 0), "the killed service to read as stopped")
    assert "destroy" not in service.events_of(pid)

    second = service.start()
    assert second != pid
    qxnet("stop", NAME)


def test_a_failing_start_is_logged_under_the_service_name_and_stops_it(service, monkeypatch):
    monkeypatch.setenv("QXTESTSVC_START", "throw")
    result = qxnet("start", NAME, check=False)
    assert result.returncode == 2
    assert result.stderr == f"The {DISPLAY} service could not be started (it is SERVICE_STOPPED).\n"
    assert (NAME, "1", "0", "Service failed on start: the test asked for a failing start") in log_entries()
    [pid] = {pid for event, pid in service.events() if event == "start"}
    assert service.events_of(pid) == ["create", "start", "destroy"]


def test_a_refused_start_stops_the_service_without_an_entry(service, monkeypatch):
    monkeypatch.setenv("QXTESTSVC_START", "refuse")
    assert qxnet("start", NAME, check=False).returncode == 2
    assert status() == ("SERVICE_STOPPED", 0)
    assert not [entry for entry in log_entries() if entry[0] == NAME]


def test_errors_escaping_main_thread_work_are_logged_under_the_program_file(service, monkeypatch):
    monkeypatch.setenv("QXTESTSVC_START", "post-error")
    pid = service.start()
    wait_for(lambda: ("qxtestsvc.exe", "1", "0", "posted work failed") in log_entries(), "the error entry")
    assert status() == ("SERVICE_RUNNING", pid)
    qxnet("stop", NAME)


def test_a_start_that_hangs_is_given_up_and_takes_no_controls(service, monkeypatch):
    monkeypatch.setenv("QXTESTSVC_START", "hang")
    monkeypatch.setenv("QXTESTSVC_WAIT_HINT_MS", "1000")
    result = qxnet("start", NAME, check=False)
    assert result.returncode == 2 and "SERVICE_START_PENDING" in result.stderr
    stop = qxnet("stop", NAME, check=False)
    assert stop.returncode == 2 and "cannot accept control messages" in stop.stderr
    assert status()[0] == "SERVICE_START_PENDING"


def test_uninstall_stops_a_running_service_first(service):
    pid = service.start()
    assert run_service_program("/UNINSTALL", "/SILENT").stdout == ""
    assert service.events_of(pid) == ["create", "start", "destroy"]
    assert run("qxreg", "query", KEY, check=False).returncode == 1


def test_an_unprivileged_user_cannot_control_the_service(service):
    pid = service.start()
    for command in ("stop", "pause", "status"):
        result = run("qxnet", command, NAME, user="nobody", check=False)
        assert result.returncode == 2 and result.stderr.strip(), command
    assert status() == ("SERVICE_RUNNING", pid)
    qxnet("stop", NAME)


def test_an_idle_service_does_not_wake_up(service):
    pid = service.start()

    def switches():
        return sum(int(line.split()[1]) for task in pathlib.Path(f"/proc/{pid}/task").iterdir()
                   for line in (task / "status").read_text().splitlines() if "ctxt_switches" in line)

    before = switches()
    time.sleep(1.5)
    assert switches() == before
    qxnet("stop", NAME)


@pytest.mark.parametrize("args, code, reason", [
    (("start", "Missing"), 2, "does not exist as an installed service"),
    (("status", "a/b"), 2, "is invalid"),
    (("frob", NAME), 1, 'Unknown command "frob"'),
    ((), 1, "Usage"),
    (("start",), 1, "Usage"),
])
def test_bad_requests_are_clear_errors(service, args, code, reason):
    result = qxnet(*args, check=False)
    assert result.returncode == code
    assert reason in result.stderr


def test_a_program_file_that_cannot_run_is_refused(service):
    run("qxreg", "add", KEY, "/v", "ImagePath", "/d", "/nonexistent/qxtestsvc", "/f")
    result = qxnet("start", NAME, check=False)
    assert result.returncode == 2
    assert result.stderr == "The service's program file /nonexistent/qxtestsvc is not an executable file.\n"
    assert status() == ("SERVICE_STOPPED", 0)


def test_unknown_switches_are_refused_without_creating_the_module(service):
    result = run_service_program("/frob", check=False)
    assert result.returncode == 1
    assert '"/frob"' in result.stderr and "/INSTALL" in result.stderr
    assert len(service.events()) == 2  # the installation's create and destroy
