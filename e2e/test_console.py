"""The operator console over Telnet, against the running service."""
import json
import os
import pathlib
import shutil
import socket
import threading
import time

import pydicom

from conftest import BIN, run
from thumbwell import KEY, SOURCE, SERVICE, messages, pid_of_service, running_pid, problems, setting, start, status, wait_for

LIB = pathlib.Path(os.environ.get("QX_LIB", BIN.parent / "lib"))
SAMPLES = pathlib.Path("/usr/lib/python3/dist-packages/pydicom/data/test_files")
CRLF = "\r\n"
START_SCREEN = CRLF * 5 + CRLF.join([
    "Vestrand Thumbwell version: 1.00.0", "", "",
    "Select Action below", "",
    "Press 0 to view this start screen with settings",
    "Press 1 to view monitored folders",
    "Press 2 to reread monitored folders from registry",
    "Press 3 to update all monitored folders (make take a long time)", "",
    "Settings", "",
    "ICONS are created as separate *.tmb file = {tmb}",
    "ICONS are created in the DICOMDir-file = {infile}", "",
    "Press T to toggle option", "", "",
    "Files with the following extensions are treated as DICOMDir-files", "",
    ";;dcm;dic;",
    "(;; = files without an extension)", "", "",
    "Backupfolder to store original DICOMDir-files", "",
    "(none)", "",
]) + CRLF


def start_screen(placement):
    return START_SCREEN.format(tmb="NO" if placement == 1 else "YES", infile="YES" if placement == 1 else "NO")


class Client:
    """A Telnet client that keeps everything the server sent."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=30)
        self.received = b""
        self.closed = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            while chunk := self.sock.recv(65536):
                self.received += chunk
        except OSError:
            pass
        self.closed = True

    def text(self):
        return self.received.decode("ascii")

    def expect(self, text, seconds=30):
        wait_for(lambda: text in self.text(), seconds, what=repr(text))

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)

    def line(self, text):
        self.send(text + "\n")

    def mark(self):
        """Everything from here on: text()[mark:]."""
        return len(self.received)

    def login(self, user="briskola", password="Mundelar"):
        self.expect("Username: ")
        self.line(user)
        self.expect("Password: ")
        self.line(password)

    def command(self, text, until="Command>"):
        at = self.mark()
        self.line(text)
        wait_for(lambda: until in self.text()[at + len(text):], what=f"the answer to {text!r}")
        return self.text()[at:]

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # close() alone waits for the reader's recv
        except OSError:
            pass
        self.sock.close()


def test_login_screens_toggle_and_exit(service, tmp_path):
    port = service
    data = tmp_path / "data"
    data.mkdir()
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(data), "/f")
    start()
    wait_for(lambda: f"Monitoring Folder {data}/" in messages(), what="the watcher")
    assert f"TelnetServer active on port {port}" in messages()
    assert setting("TelnetPort") == str(port)

    c = Client(port)
    c.login()
    c.expect("Command>")
    assert c.text() == (
        "Vestrand Thumbwell Telnet Server\r\n\r\n"
        "Username: briskola\r\n"
        "Password: ********\r\n\r\n"
        "briskola, Welcome to Vestrand Thumbwell Telnet Server.\r\n\r\n"
        + start_screen(1) + "Command>")

    assert c.command("t") == "t\r\n" + start_screen(0) + "\r\nMonitored Folders Refreshed!\r\n\r\nCommand>"
    assert setting("ICONInDICOMFile") == "0"
    assert c.command("1") == "1\r\n" + CRLF * 5 + f"Monitored Folders\r\n\r\n{data}\r\n\r\nCommand>"
    assert c.command("2") == "2\r\n\r\nMonitored Folders Refreshed!\r\n\r\nCommand>"
    assert c.command(" exit") == " exit\r\nCommand>"  # not a command
    c.line("EXIT")
    wait_for(lambda: c.closed, what="the connection to close")


def warnings():
    out = run("qxevents", "--json", "--type", "warning").stdout
    return [e["message"] for e in map(json.loads, out.splitlines()) if e["source"] == SOURCE]


def test_wrong_logins_end_the_connection(service):
    start()
    c = Client(service)
    attempts = [("briskola", "wrong-Guess1"), (" briskola", "mundelar"), ("nobody\x01", "mundelar")]
    for user, password in attempts:
        c.login(user, password)
        sent = time.monotonic()
        c.expect("Invalid Login.", seconds=10)
        # Each refusal waits a second; only a lower bound, so no slow machine fails it.
        assert time.monotonic() - sent >= 0.9
        c.received = c.received.replace(b"Invalid Login.", b"", 1)
    c.expect("Allowed login attempts exceeded, good bye.\r\n")
    wait_for(lambda: c.closed, what="the connection to close")
    assert warnings() == ['Invalid Telnet login as "briskola" from 127.0.0.1',
                          'Invalid Telnet login as " briskola" from 127.0.0.1',
                          'Invalid Telnet login as "nobody?" from 127.0.0.1']
    assert not any(password.lower() in m.lower() for m in messages() for _, password in attempts)
    assert not problems()


def reaches(address, port):
    try:
        with socket.create_connection((address, port), timeout=10):
            return True
    except ConnectionRefusedError:
        return False


def test_the_console_listens_on_loopback_unless_told(service):
    start()
    wait_for(lambda: f"TelnetServer active on port {service}" in messages(), what="the console")
    assert reaches("127.0.0.1", service) and reaches("::1", service)
    assert not reaches("127.0.0.2", service)  # a loopback address too, but not the one listened on
    run("qxnet", "stop", SERVICE)

    run("qxreg", "add", KEY, "/v", "TelnetAddress", "/d", "0.0.0.0", "/f")
    start()
    wait_for(lambda: messages().count(f"TelnetServer active on port {service}") == 3, what="the console again")
    assert reaches("127.0.0.2", service) and not reaches("::1", service)
    run("qxnet", "stop", SERVICE)

    run("qxreg", "add", KEY, "/v", "TelnetAddress", "/d", "everywhere", "/f")
    start()
    refused = f'Error starting Telnetserver on port: {service}: "everywhere" is no IPv4 or IPv6 address'
    wait_for(lambda: refused in messages(), what="the refusal")
    assert not reaches("127.0.0.1", service)


def test_the_login_comes_from_the_settings(service):
    run("qxreg", "add", KEY, "/v", "TelnetUsername", "/d", "operator", "/f")
    run("qxreg", "add", KEY, "/v", "TelnetPassword", "/d", "s3cret", "/f")
    start()
    c = Client(service)
    c.login("briskola", "mundelar")
    c.expect("Invalid Login.")
    c.login("OPERATOR", "S3CRET")
    c.expect("OPERATOR, Welcome to Vestrand Thumbwell Telnet Server.")
    assert not any("s3cret" in m.lower() for m in messages())


def test_a_dropped_connection_is_logged(service):
    start()
    c = Client(service)
    c.login()
    c.expect("Command>")
    c.close()
    wait_for(lambda: "Error in TelnetServerExecute: Connection Closed Gracefully." in messages(),
             what="the dropped connection's entry")


def test_refresh_of_all_folders_amid_a_crowd(service, tmp_path):
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    folders = [tmp_path / "a", tmp_path / "b"]
    for i, folder in enumerate(folders):
        folder.mkdir()
        run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", f"Folder{i}", "/d", str(folder), "/f")
    # Files that arrived while nobody watched.
    for i in range(6):
        shutil.copyfile(SAMPLES / "MR_small.dcm", folders[i % 2] / f"IMG{i}.dcm")
    (folders[0] / "notes.txt").write_text("not listed")
    start()
    wait_for(lambda: all(f"Monitoring Folder {f}/" in messages() for f in folders), what="the watchers")

    crowd = []
    for i in range(50):
        other = Client(service)
        if i % 3 == 0:
            other.send(bytes(range(256)) * 8)
        elif i % 3 == 1:
            other.send(b"x" * (1 << 20))
        crowd.append(other)

    c = Client(service)
    c.login()
    c.expect("Command>")
    answer = c.command("3", until="Folders up to date!\r\n\r\nCommand>")
    lines = answer.split("\r\n")
    assert lines[:3] == ["3", "", "Updating folders, please wait..."]
    assert lines[3].startswith("Start time: 20")
    assert lines[4:6] == [f"{folders[0]}/ updated. 3 ICONs generated.", f"{folders[1]}/ updated. 3 ICONs generated."]
    assert lines[6] == "" and lines[7].startswith("Finish time: ")
    for i in range(6):
        assert "IconImageSequence" in pydicom.dcmread(folders[i % 2] / f"IMG{i}.dcm")
    for other in crowd:
        assert not other.closed or other.text().startswith("Vestrand Thumbwell Telnet Server")
        other.close()
    assert c.command("0").endswith("Command>")


def test_a_port_beyond_16_bits_wraps(sysroot):
    run("qxreg", "add", KEY, "/v", "TelnetPort", "/d", "70000", "/f")
    run("QXThumbwell", "/INSTALL", "/SILENT")
    try:
        start()
        wait_for(lambda: "TelnetServer active on port 4464" in messages(), what="the port's entry")
        if not any(m.startswith("Error starting Telnetserver on port: 70000") for m in messages()):
            assert setting("TelnetPort") == "4464"
            c = Client(4464)
            c.expect("Username: ")
            c.close()
    finally:
        run("qxnet", "stop", "VestrandThumbwell", check=False)
        run("QXThumbwell", "/UNINSTALL", "/SILENT", check=False)


def test_counted_console_errors_restart_the_service(service):
    start()
    before = pid_of_service()
    dropped = "Error in TelnetServerExecute: Connection Closed Gracefully."
    restarting = lambda: any(m.startswith("Too many Errors! Restarting VestrandThumbwell") for m in messages())
    # More than 20 errors restart the service at any hour, more than 5 at night.
    for count in range(1, 22):
        c = Client(service)
        c.login()
        c.expect("Command>")
        c.close()
        wait_for(lambda: messages().count(dropped) == count, what=f"error {count}")
        if restarting():
            break
    wait_for(restarting, what="the restart's entry")
    wait_for(lambda: running_pid() not in (None, before), seconds=40,
             what="the service under a new process")
    c = Client(service)
    c.login()
    c.expect("Command>")  # the console is back
    c.close()


def test_a_restart_amid_a_console_reread_neither_hangs_nor_stops_the_service(service, tmp_path):
    """The console's "2" rereads on the main thread while the connection waits
    for it; when that reread's log entries meet the error limit, the restart
    must not wait for the very connection that waits for the reread."""
    data = tmp_path / "data"
    data.mkdir()
    run("qxregsvr", "/s", LIB / "libqxdicom.so")
    run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", str(data), "/f")
    for i in range(300):  # a reread that logs for a while
        run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", f"Gone{i}", "/d", str(tmp_path / f"gone{i}"), "/f")
    start()
    wait_for(lambda: f"Monitoring Folder {data}/" in messages(), what="the watcher")
    before = pid_of_service()
    dropped = "Error in TelnetServerExecute: Connection Closed Gracefully."
    hour = time.localtime().tm_hour
    limit = 5 if hour < 7 or hour >= 18 else 20
    for count in range(1, limit + 1):  # up to the limit, not over it
        c = Client(service)
        c.login()
        c.expect("Command>")
        c.close()
        wait_for(lambda: messages().count(dropped) == count, what=f"error {count}")
    asking, leaving = Client(service), Client(service)
    for c in (asking, leaving):
        c.login()
        c.expect("Command>")
    asking.line("2")
    leaving.close()  # the error over the limit, counted while the reread logs
    wait_for(lambda: any(m.startswith("Too many Errors! Restarting VestrandThumbwell") for m in messages()),
             what="the restart's entry")
    wait_for(lambda: running_pid() not in (None, before), seconds=60,
             what="the service under a new process")
    def watching_again():
        log = messages()
        started = len(log) - 1 - log[::-1].index("Service started version 1.00.0")
        return f"Monitoring Folder {data}/" in log[started:]
    wait_for(watching_again, what="the new process's watcher")
    shutil.copyfile(SAMPLES / "CT_small.dcm", data / "after.dcm")
    wait_for(lambda: f"ICON generated in {data / 'after.dcm'}" in messages(), seconds=60, what="the icon")
    began = time.monotonic()
    run("qxnet", "stop", "VestrandThumbwell")
    wait_for(lambda: status() == "SERVICE_STOPPED", seconds=30, what="the stop")
    assert time.monotonic() - began < 30
