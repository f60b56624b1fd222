"""The service control manager restarts a service whose process died, as
FailureActions in the service's key say, logs each restart, and shows them
in `qxnet status`; an orderly stop is no failure."""
import os
import signal
import struct

from conftest import SERVICE, run
from thumbwell import pid_of_service, running_pid, start, status, wait_for

SERVICE_KEY = rf"HKLM\SYSTEM\CurrentControlSet\Services\{SERVICE}"


def failure_actions(reset_seconds, *actions):
    """SERVICE_FAILURE_ACTIONS with SC_ACTION entries: (type, delay ms)."""
    data = struct.pack("<5I", reset_seconds, 0, 0, len(actions), 0)
    return (data + b"".join(struct.pack("<2I", kind, delay) for kind, delay in actions)).hex()


def manager_entries():
    out = run("qxevents").stdout
    return [line for line in out.splitlines() if "Service Control Manager" in line]


def test_a_killed_service_is_restarted_as_its_failure_actions_say(service):
    restart, none = 1, 0
    run("qxreg", "add", SERVICE_KEY, "/v", "FailureActions", "/t", "REG_BINARY",
        "/d", failure_actions(600, (restart, 500), (restart, 500), (none, 0)), "/f")
    start()
    assert "RESTARTS" not in run("qxnet", "status", SERVICE).stdout

    for restarts in (1, 2):
        killed = pid_of_service()
        os.kill(killed, signal.SIGKILL)
        wait_for(lambda: running_pid() not in (None, killed), seconds=30,
                 what=f"restart {restarts}")
        shown = run("qxnet", "status", SERVICE).stdout
        assert f"RESTARTS: {restarts}\n" in shown
        assert "(killed by signal 9)" in shown
        wait_for(lambda: len(manager_entries()) == restarts, what="the log entry")
        assert (f"The {SERVICE} service terminated unexpectedly (killed by signal 9). It has done this "
                f"{restarts} time(s). It is restarted in 500 milliseconds.") in manager_entries()[-1]

    # The third failure's action is none: the service stays stopped.
    os.kill(pid_of_service(), signal.SIGKILL)
    wait_for(lambda: len(manager_entries()) == 3, what="the third entry")
    assert "No corrective action is taken." in manager_entries()[-1]
    assert status() == "SERVICE_STOPPED"

    # Started by hand, it counts afresh; stopped by hand, it stays stopped.
    start()
    assert "RESTARTS" not in run("qxnet", "status", SERVICE).stdout
    run("qxnet", "stop", SERVICE)
    assert status() == "SERVICE_STOPPED"
    assert len(manager_entries()) == 3
