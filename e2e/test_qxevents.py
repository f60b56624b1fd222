"""qxevents, the event log reader, run as a black box on entries that
evtwrite (a test program that is also a message file) writes."""
import datetime
import json
import os
import pathlib
import queue
import re
import signal
import subprocess
import threading
import time

import pytest

from conftest import BIN, run

TESTS = pathlib.Path(os.environ.get("QX_TESTS", BIN.parent / "tests"))
EVTWRITE = TESTS / "evtwrite"
SERVER = "Vestrand Thumbwell Server"
APPLICATION_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"
SOURCE_KEY = APPLICATION_KEY + "\\"
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


def qxevents(*args, check=True):
    return run("qxevents", *args, check=check)


def write(source, type_, event_id, *strings):
    subprocess.run([str(EVTWRITE), source, type_, event_id, *strings], check=True, timeout=60)


def register(source):
    run("qxreg", "add", SOURCE_KEY + source, "/v", "EventMessageFile", "/d", str(EVTWRITE), "/f")


def json_entries(*args):
    return [json.loads(line) for line in qxevents("--json", *args).stdout.splitlines()]


def messages(*args):
    return [entry["message"] for entry in json_entries(*args)]


def test_no_log_yet_prints_nothing_and_creates_nothing(sysroot):
    for args in ([], ["--json"], ["--type", "error"]):
        result = qxevents(*args)
        assert (result.stdout, result.stderr) == ("", "")
    assert not sysroot.exists()


def test_entries_show_oldest_first_through_the_registered_message_file(sysroot):
    register(SERVER)
    write(SERVER, "information", "0x40020001", "Service started")
    write(SERVER, "warning", "0x80020003", "Careful")
    write(SERVER, "error", "0xC0020002", "Error in UpdateProgram: timeout")
    write(SERVER, "information", "7", "/srv/dicom", "97", "the backup")
    write("QXThumbwell.exe", "error", "0", "no message file,", "strings as they are")

    lines = qxevents().stdout.splitlines()
    expected = [
        f"Information  {SERVER}  0x40020001  Service started",
        f"Warning  {SERVER}  0x80020003  Careful",
        f"Error  {SERVER}  0xC0020002  Error in UpdateProgram: timeout",
        f"Information  {SERVER}  0x00000007  Disk /srv/dicom is 97% full.",
        "Check the backup.",
        "Error  QXThumbwell.exe  0x00000000  no message file, strings as they are",
    ]
    assert len(lines) == len(expected)
    for line, tail in zip(lines, expected):
        if tail == "Check the backup.":
            assert line == tail  # %n in the message text is a line break
        else:
            assert re.fullmatch(TIME + "  " + re.escape(tail), line), line

    entries = json_entries()
    assert [(e["type"], e["source"], e["event_id"]) for e in entries] == [
        ("information", SERVER, 0x40020001),
        ("warning", SERVER, 0x80020003),
        ("error", SERVER, 0xC0020002),
        ("information", SERVER, 7),
        ("error", "QXThumbwell.exe", 0),
    ]
    assert entries[3]["message"] == "Disk /srv/dicom is 97% full.\nCheck the backup."
    records = [e["record"] for e in entries]
    assert records == sorted(records) and len(set(records)) == len(records)
    text_times = [line[:19] for line in lines if re.match(TIME, line)]
    assert [e["time"] for e in entries] == text_times
    for e in entries:
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", e["time_utc"])


def test_json_lines_parse_whatever_was_logged(sysroot):
    logged = ['say "hi"', "back\\slash", "tab\tnew\nline\x01", "åäö 😀", "bad \udcff byte", ""]
    for text in logged:
        write("any text", "warning", "1", text)
    shown = [text.replace("\udcff", "\ufffd") for text in logged]
    assert messages() == shown


def test_filters_by_source_type_and_since(sysroot):
    write(SERVER, "information", "0x40020001", "info")
    write(SERVER, "error", "0xC0020002", "error")
    write("other", "error", "1", "other error")
    first_written = time.time()
    # The next entry must fall in a later second than those above.
    while time.time() < int(first_written) + 1:
        time.sleep(0.05)
    write("other", "warning", "1", "later warning")

    assert messages("--source", "vestrand THUMBWELL server") == ["info", "error"]
    assert messages("--type", "error") == ["error", "other error"]
    assert messages("--source=other", "--type=warning") == ["later warning"]
    assert messages("--source", "nobody") == []

    entries = json_entries()
    assert messages("--since", entries[-1]["time"]) == ["later warning"]
    assert messages("--since", entries[0]["time"]) == ["info", "error", "other error", "later warning"]
    day = datetime.date.fromisoformat(entries[0]["time"][:10])
    assert len(messages("--since", day.isoformat())) == 4
    assert messages("--since", (day + datetime.timedelta(days=2)).isoformat()) == []


@pytest.mark.parametrize("args, reason", [
    (["--type", "critical"], 'unknown type "critical"'),
    (["--bogus"], "unknown option --bogus"),
    (["--since", "2024-02-30"], 'bad time "2024-02-30"'),
    (["--since"], "--since needs a value"),
    (["stray"], "unexpected argument stray"),
])
def test_bad_options_exit_2_with_the_reason(sysroot, args, reason):
    result = qxevents(*args, check=False)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("qxevents: ") and reason in result.stderr


def test_a_damaged_log_is_an_error_naming_the_file_and_stays_as_it_was(sysroot):
    sysroot.mkdir()
    log = sysroot / "eventlog.db"
    log.write_bytes(b"not a database " * 300)
    result = qxevents(check=False)
    assert result.returncode == 1
    assert result.stderr.startswith("qxevents: ") and str(log) in result.stderr
    assert log.read_bytes() == b"not a database " * 300


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run qxevents as another user")
def test_a_log_the_user_may_not_read_is_an_error_naming_the_file(tmp_path, monkeypatch):
    root = tmp_path / "sysroot"
    monkeypatch.setenv("QX_SYSROOT", str(root))
    write(SERVER, "error", "1", "secret")
    result = run("qxevents", check=False, user="nobody")
    assert result.returncode == 1
    assert str(root / "eventlog.db") in result.stderr
    assert "secret" not in result.stdout


class Follower:
    """qxevents --follow in the background, its lines collected as they come."""

    def __init__(self, *args):
        self.process = subprocess.Popen([str(BIN / "qxevents"), "--follow", *args],
                                        stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self):
        return self.lines.get(timeout=30)

    def stop(self, signal_number):
        self.process.send_signal(signal_number)
        return self.process.wait(timeout=30)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.mark.parametrize("signal_number, log_exists", [(signal.SIGTERM, True), (signal.SIGINT, False)])
def test_follow_prints_new_entries_until_interrupted(sysroot, signal_number, log_exists):
    if log_exists:
        write(SERVER, "error", "0xC0020002", "already there")
    follower = Follower("--json", "--type", "error")
    try:
        if log_exists:
            assert json.loads(follower.next_line())["message"] == "already there"
        write(SERVER, "information", "0x40020001", "not an error")
        write(SERVER, "error", "0xC0020002", "new error")
        assert json.loads(follower.next_line())["message"] == "new error"
        write(SERVER, "error", "0xC0020002", "another")
        assert json.loads(follower.next_line())["message"] == "another"
        assert follower.stop(signal_number) == 0
        assert follower.lines.empty()
    finally:
        follower.kill()


def test_two_writers_at_once_lose_nothing(sysroot):
    count = 300
    writers = [subprocess.Popen([str(EVTWRITE), "--count", str(count), f"writer {w}", "information", "1", f"w{w}"])
               for w in (1, 2)]
    assert [writer.wait(timeout=120) for writer in writers] == [0, 0]

    entries = json_entries()
    assert len(entries) == 2 * count
    records = [e["record"] for e in entries]
    assert records == sorted(records) and len(set(records)) == len(records)
    for w in (1, 2):
        own = [e["message"] for e in entries if e["source"] == f"writer {w}"]
        assert own == [f"w{w} {n}" for n in range(count)]


def test_status_says_how_full_the_log_is(sysroot):
    status = json.loads(qxevents("--status", "--json").stdout)
    assert (status["entries"], status["used_bytes"], status["max_size"], status["retention"]) == (0, 0, 20971520, 0)
    assert not sysroot.exists()  # asking creates nothing

    write(SERVER, "information", "0x40020001", "one")
    lines = qxevents("--status").stdout.splitlines()
    assert lines[0] == f"Event log: {sysroot}/eventlog.db"
    assert lines[1] == "Entries: 1 (records 1 to 1)"
    assert re.fullmatch(r"Used: \d+ of 20971520 bytes \(0%\), \d+ bytes on disk", lines[2]), lines[2]
    assert lines[3] == "When full: the oldest entries are overwritten as needed"


def test_a_full_log_overwrites_its_oldest_entries(sysroot):
    max_size = 256 * 1024
    run("qxreg", "add", APPLICATION_KEY, "/v", "MaxSize", "/t", "REG_DWORD", "/d", max_size, "/f")
    count = 2500  # at 150-odd bytes each, more than twice what fits
    subprocess.run([str(EVTWRITE), "--count", str(count), SERVER, "information", "0x40020001", "x" * 150],
                   check=True, timeout=120)
    status = json.loads(qxevents("--status", "--json").stdout)
    assert status["max_size"] == max_size
    assert max_size * 3 // 4 < status["used_bytes"] <= max_size
    assert status["file_bytes"] <= 3 * max_size
    assert status["last_record"] == count and 500 < status["entries"] < count
    entries = json_entries()
    assert len(entries) == status["entries"]
    assert [e["record"] for e in entries] == list(range(status["first_record"], count + 1))
    assert entries[-1]["message"] == "x" * 150 + f" {count - 1}"
    files = sum(f.stat().st_size for f in sysroot.glob("eventlog.db*") if not f.name.endswith("-shm"))
    assert files <= 3 * max_size
    assert qxevents("--status").stdout.splitlines()[3] == "When full: the oldest entries are overwritten as needed"
