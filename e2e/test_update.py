"""The self-update against a local HTTPS server: which server is found, what
is asked of it, and when a downloaded program takes the running one's place.
With a public key set, the first check runs 10 s after the service starts,
later ones every minute while no server has been reached; without one, none
runs."""
import hashlib
import os
import pathlib
import shutil
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from conftest import BIN, free_port, run
from thumbwell import KEY, SELF_UPDATE_OFF, SERVICE, messages, pid_of_service, running_pid, setting, status, wait_for

MARKER = "Authentication is required!"
USER_AGENT = "Mozilla/3.0 (compatible; Indy Library)"
CREDENTIALS = "Basic T3R0YXZpbnVzOnBsdW13aXNl"  # Ottavinus:plumwise
LICENSE = "QXThumbwell on " + socket.gethostname().split(".")[0].upper()[:15]
VERSION_PATH = f"/$QXThumbwell$GENERELLVERSION${LICENSE}$"
UPDATE_PATH = f"/$QXThumbwell$GENERELLUPDATE${LICENSE}$"
SIGNATURE_PATH = f"/$QXThumbwell$GENERELLUPDATESIG${LICENSE}$"
NOT_UPDATED = "Det gick inte att uppdatera QXThumbwell till version 1001; "


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)


def make_ca(folder, name):
    key, cert = folder / f"{name}.key", folder / f"{name}.pem"
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", f"/CN={name}", "-keyout", key, "-out", cert)
    return key, cert


@pytest.fixture
def pki(tmp_path):
    """A CA, a server certificate for localhost that it signed, and a second
    CA that signed nothing."""
    folder = tmp_path / "pki"
    folder.mkdir()
    ca_key, ca_cert = make_ca(folder, "Test Update CA")
    _, other_ca = make_ca(folder, "Other CA")
    key, csr, cert = folder / "server.key", folder / "server.csr", folder / "server.pem"
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=localhost",
            "-keyout", key, "-out", csr)
    ext = folder / "san.ext"
    ext.write_text("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", cert)
    return {"ca": ca_cert, "other_ca": other_ca, "cert": cert, "key": key}


class UpdateServer:
    """HTTPS on a free loopback port (IPv4 and IPv6), recording every request."""

    def __init__(self, pki):
        self.requests = []
        self.marker = True
        self.version = 1000
        self.program = None
        self.signature = None
        server = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                path = urllib.parse.unquote(self.path)
                server.requests.append({"path": path, "agent": self.headers.get("User-Agent"),
                                        "auth": self.headers.get("Authorization")})
                body = server.answer(path)
                self.send_response(404 if body is None else 200)
                self.end_headers()
                self.wfile.write(body or b"<html>Not Found</html>")

            def log_message(self, *args):
                pass

        class DualStackServer(ThreadingHTTPServer):
            address_family = socket.AF_INET6

            def server_bind(self):
                self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
                super().server_bind()

        self.httpd = DualStackServer(("::", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pki["cert"], pki["key"])
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.host = f"localhost:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def answer(self, path):
        if path == "/connect":
            return f"<html>{MARKER if self.marker else 'Welcome'}</html>".encode()
        if path == VERSION_PATH:
            return f"[Programversion]\r\nversionsnummer={self.version}\r\n".encode()
        if path == UPDATE_PATH:
            return self.program
        if path == SIGNATURE_PATH:
            return self.signature
        return None

    def paths(self):
        return [r["path"] for r in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server(pki):
    s = UpdateServer(pki)
    yield s
    s.close()


@pytest.fixture
def program(sysroot, tmp_path):
    """The service installed from a copy of the program, so an exchange never
    touches the build; qxnet beside it for the restart batch."""
    folder = tmp_path / "program"
    folder.mkdir()
    for name in ("QXThumbwell", "qxnet"):
        shutil.copy2(BIN / name, folder / name)
    run("qxreg", "add", KEY, "/v", "TelnetPort", "/d", free_port(), "/f")
    subprocess.run([folder / "QXThumbwell", "/INSTALL", "/SILENT"], check=True, capture_output=True)
    yield folder
    run("qxnet", "stop", SERVICE, check=False)
    subprocess.run([folder / "QXThumbwell", "/UNINSTALL", "/SILENT"], capture_output=True)


@pytest.fixture
def signer(tmp_path):
    """A minisign key pair; returns (public key, sign(path, version) -> signature),
    signed as a release is: the trusted comment names the version."""
    pub, sec = tmp_path / "update.pub", tmp_path / "update.key"
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)

    def sign(path, version):
        subprocess.run(["minisign", "-S", "-W", "-s", sec, "-t", f"QXThumbwell {version}", "-m", path],
                       check=True, capture_output=True)
        return pathlib.Path(f"{path}.minisig").read_bytes()

    return pub.read_text().splitlines()[1], sign


def configure(**values):
    for name, value in values.items():
        run("qxreg", "add", KEY, "/v", name, "/d", value, "/f")


def start_and_wait_for_check(server, count=1):
    run("qxnet", "start", SERVICE)
    wait_for(lambda: len(server.requests) >= count, seconds=30, what="an update check")


def sha(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def new_program(tmp_path, signer, tamper_file=False, tamper_signature=False, signed_for=1001):
    """The offered program: the service itself with a few bytes appended, so
    it runs and is told apart from the installed copy."""
    path = tmp_path / "offered"
    path.write_bytes((BIN / "QXThumbwell").read_bytes() + b"offered build\n")
    signature = signer[1](path, signed_for)
    data = path.read_bytes()
    if tamper_file:
        data += b"x"
    if tamper_signature:
        lines = signature.split(b"\n")
        lines[1] = lines[1][:40] + (b"A" if lines[1][40:41] != b"A" else b"B") + lines[1][41:]
        signature = b"\n".join(lines)
    return data, signature


def test_without_a_key_no_check_runs(program, server, pki):
    configure(HTTPSERVER=server.host, UpdateCAFile=pki["ca"])
    run("qxnet", "start", SERVICE)
    wait_for(lambda: SELF_UPDATE_OFF in messages(), what="the notice")
    time.sleep(12)  # past the moment of the first check
    assert server.requests == []
    # Once per start of the program (the install was one).
    assert messages().count(SELF_UPDATE_OFF) == messages().count("Service started version 1.00.0") == 2
    assert not any("ConnectToInternet" in m or "UpdateProgram" in m for m in messages())


def test_same_version_fetches_only_the_description(program, server, pki, signer):
    # Only "YES" exactly means a proxy; this one would answer nothing.
    configure(HTTPSERVER=server.host, UpdateCAFile=pki["ca"], UseProxy="yes", ProxyServer="127.0.0.1",
              ProxyPort=free_port(), UpdatePublicKey=signer[0])
    start_and_wait_for_check(server, 2)
    wait_for(lambda: (program / "QXThumbwell_version.txt").exists(), what="version description")
    assert server.paths() == ["/connect", VERSION_PATH]
    assert {(r["agent"], r["auth"]) for r in server.requests} == {(USER_AGENT, CREDENTIALS)}
    assert setting("HTTPSERVER") == server.host
    assert not (program / "New_QXThumbwell").exists()
    assert not any("Error" in m or "Det gick" in m for m in messages())


def test_newer_signed_version_is_installed_and_runs(program, server, pki, signer, tmp_path):
    server.version = 1001
    server.program, server.signature = new_program(tmp_path, signer)
    configure(HTTPSERVER=server.host, UpdateCAFile=pki["ca"], UpdatePublicKey=signer[0])
    installed = sha(program / "QXThumbwell")
    start_and_wait_for_check(server)
    first = pid_of_service()
    wait_for(lambda: SIGNATURE_PATH in server.paths(), what="signature fetched")
    # The restarted program must not find the same offer newer than itself.
    server.version = 1000
    wait_for(lambda: (program / "Old_QXThumbwell").exists(), what="exchange")
    assert server.paths()[:4] == ["/connect", VERSION_PATH, UPDATE_PATH, SIGNATURE_PATH]
    assert sha(program / "Old_QXThumbwell") == installed
    assert (program / "QXThumbwell").read_bytes() == server.program
    assert os.access(program / "QXThumbwell", os.X_OK)
    wait_for(lambda: running_pid() not in (None, first), seconds=40,
             what="service restarted")
    assert os.readlink(f"/proc/{pid_of_service()}/exe") == str(program / "QXThumbwell")
    assert any(m.startswith("New version available. Restarting VestrandThumbwell Server ") for m in messages())


@pytest.mark.parametrize("case, reason", [
    ("tampered file", "the signature does not match the file"),
    ("tampered signature", "the signature does not match the file"),
    ("key removed after the start", "no public key to verify it with (UpdatePublicKey is not set)"),
    ("no signature", "its signature cannot be fetched: HTTP/1.0 404 Not Found"),
    # A genuine older release offered as a newer one: a rollback.
    ("signed for 1000", 'the signature is for "QXThumbwell 1000", not for "QXThumbwell 1001"'),
])
def test_unverified_program_is_not_installed(program, server, pki, signer, tmp_path, case, reason):
    server.version = 1001
    server.program, server.signature = new_program(tmp_path, signer, tamper_file=case == "tampered file",
                                                   tamper_signature=case == "tampered signature",
                                                   signed_for=1000 if case == "signed for 1000" else 1001)
    if case == "no signature":
        server.signature = None
    configure(HTTPSERVER=server.host, UpdateCAFile=pki["ca"], UpdatePublicKey=signer[0])
    installed = sha(program / "QXThumbwell")
    run("qxnet", "start", SERVICE)
    if case == "key removed after the start":
        run("qxreg", "delete", KEY, "/v", "UpdatePublicKey", "/f")
    wait_for(lambda: len(server.requests) >= 1, seconds=30, what="an update check")
    pid = pid_of_service()
    wait_for(lambda: NOT_UPDATED + reason in messages(), what="refusal logged")
    assert sha(program / "QXThumbwell") == installed
    assert not (program / "Old_QXThumbwell").exists()
    assert not (program / "New_QXThumbwell").exists()
    assert status() == "SERVICE_RUNNING" and pid_of_service() == pid


def test_a_configured_proxy_carries_the_requests(program, server, pki, signer):
    configure(HTTPSERVER=server.host, UpdateCAFile=pki["ca"], UseProxy="YES", ProxyServer="127.0.0.1",
              ProxyPort=free_port(), UpdatePublicKey=signer[0])
    run("qxnet", "start", SERVICE)
    prefix = "Error in ConnectToInternet.1: Det gick inte att ansluta till Internet:"
    # The whole check has run: the server, trusted and reachable directly, saw
    # nothing, since every request went to the silent proxy.
    wait_for(lambda: any(m.startswith(prefix) for m in messages()), seconds=30, what="no server found")
    assert server.requests == []


def test_failed_download_leaves_the_program_and_an_empty_new_file(program, server, pki, signer):
    server.version = 1001
    configure(HTTPSERVER=server.host, UpdateCAFile=pki["ca"], UpdatePublicKey=signer[0])
    installed = sha(program / "QXThumbwell")
    start_and_wait_for_check(server, 3)
    wait_for(lambda: "Det gick inte att hämta data från Vestrand: HTTP/1.0 404 Not Found" in messages(),
             what="failed download logged")
    assert server.paths() == ["/connect", VERSION_PATH, UPDATE_PATH]
    assert sha(program / "QXThumbwell") == installed
    assert (program / "New_QXThumbwell").read_bytes() == b""
    assert not (program / "Old_QXThumbwell").exists()


def test_server_search_over_three_checks(program, server, pki, signer):
    """An untrusted certificate, then an answer without the marker: no server
    is reached, so each following minute checks again; then the configured
    server is gone and the last one that answered is found."""
    configure(HTTPSERVER=server.host, UpdateCAFile=pki["other_ca"], UpdatePublicKey=signer[0])
    run("qxnet", "start", SERVICE)
    prefix = "Error in ConnectToInternet.3: Det gick inte att ansluta till Internet:"
    logged = wait_for(lambda: [m for m in messages() if m.startswith(prefix)], seconds=30, what="TLS failure")
    assert "SSL" in logged[0][len(prefix):].upper()
    assert server.requests == []
    assert not (program / "QXThumbwell_version.txt").exists()

    # Second check: the certificate is trusted, the answer lacks the marker.
    server.marker = False
    configure(UpdateCAFile=pki["ca"])
    wait_for(lambda: len(server.requests) >= 2, seconds=90, what="second check")
    assert server.paths() == ["/connect", "/connect"]

    # Third check: the configured server is unreachable, the last one that
    # answered has the marker and is written back.
    server.marker = True
    gone = f"localhost:{free_port()}"
    configure(HTTPSERVER=gone)
    wait_for(lambda: VERSION_PATH in server.paths(), seconds=90, what="third check")
    assert server.paths() == ["/connect", "/connect", "/connect", VERSION_PATH]
    assert setting("HTTPSERVER") == server.host
