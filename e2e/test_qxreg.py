"""qxreg, the operators' tool for the settings store, run as a black box."""
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile

import pytest

from conftest import BIN, run

KEY = r"HKLM\SOFTWARE\Vestrand\Thumbwell"
FULL_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Vestrand\Thumbwell"
HEADER = "Windows Registry Editor Version 5.00"
NOT_FOUND = "ERROR: The system was unable to find the specified registry key or value.\n"
DONE = "The operation completed successfully.\n"


def qxreg(*args, **kwargs):
    return run("qxreg", *args, **kwargs)


def export(key, path):
    qxreg("export", key, path, "/y")
    return pathlib.Path(path).read_bytes()


def value_line(key, name):
    """The single value line that "query KEY /v NAME" prints."""
    lines = qxreg("query", key, "/v", name).stdout.splitlines()
    return lines[2]


def test_dword_shows_as_hex(sysroot):
    result = qxreg("add", KEY, "/v", "TelnetPort", "/t", "REG_DWORD", "/d", "2323", "/f")
    assert result.stdout == DONE

    result = qxreg("query", KEY, "/v", "TelnetPort")
    assert result.stdout == f"\n{FULL_KEY}\n    TelnetPort    REG_DWORD    0x913\n\n"


def test_query_lists_values_then_subkeys_and_recurses_with_s(sysroot):
    qxreg("add", r"HKLM\SOFTWARE\T", "/ve", "/d", "root default")
    qxreg("add", r"HKLM\SOFTWARE\T", "/v", "Num", "/t", "REG_DWORD", "/d", "0")
    qxreg("add", r"HKLM\SOFTWARE\T\b")
    qxreg("add", r"HKLM\SOFTWARE\T\A", "/v", "Bin", "/t", "REG_BINARY", "/d", "00ff1a")
    qxreg("add", r"HKLM\SOFTWARE\T\A\Deep", "/v", "M", "/t", "REG_MULTI_SZ", "/d", r"x\0y")
    qxreg("add", r"HKLM\SOFTWARE\T\A\Deep", "/v", "Q", "/t", "REG_QWORD", "/d", "0x123456789")
    qxreg("add", r"HKLM\SOFTWARE\T\A\Deep", "/v", "E", "/t", "REG_EXPAND_SZ", "/d", r"%TEMP%\x")

    assert qxreg("query", r"hklm\SOFTWARE\T").stdout == (
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\n"
        "    (Default)    REG_SZ    root default\n"
        "    Num    REG_DWORD    0x0\n"
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\b\n"
        "\n"
    )
    assert qxreg("query", r"HKLM\SOFTWARE\T", "/s").stdout == (
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\n"
        "    (Default)    REG_SZ    root default\n"
        "    Num    REG_DWORD    0x0\n"
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A\n"
        "    Bin    REG_BINARY    00FF1A\n"
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A\\Deep\n"
        "    M    REG_MULTI_SZ    x\\0y\n"
        "    Q    REG_QWORD    0x123456789\n"
        "    E    REG_EXPAND_SZ    %TEMP%\\x\n"
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\b\n"
        "\n"
    )
    assert qxreg("query", r"HKLM\SOFTWARE\T", "/s", "/v", "m").stdout == (
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\A\\Deep\n"
        "    M    REG_MULTI_SZ    x\\0y\n"
        "\n"
        "End of search: 1 match(es) found.\n"
    )


def test_export_delete_import_restores_everything_exactly(sysroot, tmp_path):
    # Data that no "qxreg add" writes: REG_SZ bytes that are not text plus
    # one terminator, a DWORD of the wrong size, a type of no name.
    odd = tmp_path / "odd.reg"
    odd.write_text(
        f"{HEADER}\n\n[{KEY}]\n"
        '"Odd"=hex(1):61,00,62\n'
        '"NoZero"=hex(1):61,00\n'
        '"Embedded"=hex(1):61,00,00,00,62,00,00,00\n'
        '"Short"=hex(4):01,02\n'
        '"Custom"=hex(4d2):01\n'
    )
    qxreg("import", odd)
    qxreg("add", KEY, "/v", 'Quote"And\\Slash', "/d", r'C:\dir "quoted"')
    qxreg("add", KEY, "/v", "Bin", "/t", "REG_BINARY", "/d", bytes(range(100)).hex())
    qxreg("add", KEY, "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", r"one\0two\0three")
    qxreg("add", KEY, "/ve", "/d", "default")
    qxreg("add", KEY, "/v", "Port", "/t", "REG_DWORD", "/d", "2323")
    qxreg("add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", "/data/")
    qxreg("add", KEY + r"\Empty")

    first = export(KEY, tmp_path / "first.reg")
    qxreg("delete", KEY, "/f")
    assert qxreg("query", KEY, check=False).stderr == NOT_FOUND
    qxreg("import", tmp_path / "first.reg")
    assert export(KEY, tmp_path / "second.reg") == first

    lines = first.decode("utf-8").splitlines()
    names = [line.split("=")[0] for line in lines if line.startswith(('"', "@"))]
    assert names == ['"Odd"', '"NoZero"', '"Embedded"', '"Short"', '"Custom"', '"Quote\\"And\\\\Slash"',
                     '"Bin"', '"Multi"', "@", '"Port"', '"Folder0"']
    for expected in ['"Odd"=hex(1):61,00,62', '"NoZero"=hex(1):61,00', '"Short"=hex(4):01,02',
                     '"Custom"=hex(4d2):01', '"Quote\\"And\\\\Slash"="C:\\\\dir \\"quoted\\""',
                     '"Multi"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,74,00,68,00,72,\\',
                     "  00,65,00,65,00,00,00,00,00",
                     '"Port"=dword:00000913', '@="default"', f"[{FULL_KEY}\\Empty]"]:
        assert expected in lines

    assert value_line(KEY, "Odd") == "    Odd    REG_SZ    a"
    assert value_line(KEY, 'Quote"And\\Slash') == '    Quote"And\\Slash    REG_SZ    C:\\dir "quoted"'
    assert value_line(KEY, "Bin") == "    Bin    REG_BINARY    " + bytes(range(100)).hex().upper()
    assert value_line(KEY, "Multi") == "    Multi    REG_MULTI_SZ    one\\0two\\0three"
    assert value_line(KEY + r"\MonitoredFolders", "Folder0") == "    Folder0    REG_SZ    /data/"


def test_import_reads_what_windows_writes(sysroot, tmp_path):
    qxreg("add", r"HKLM\SOFTWARE\Old\Sub", "/v", "x", "/d", "1")
    qxreg("add", KEY, "/v", "Gone", "/d", "x")
    text = (
        f"{HEADER}\r\n\r\n"
        "; exported on the old server\r\n"
        f"[{FULL_KEY}]\r\n"
        '"TelnetPort"="23"\r\n'
        '"Name"="Caf\u00e9 \u20ac"\r\n'
        '"Bin"=hex:01,02,\\\r\n'
        "  0A\r\n"
        '"Gone"=-\r\n'
        "\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
    )
    path = tmp_path / "windows.reg"
    path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
    assert qxreg("import", path).stdout == DONE

    assert value_line(KEY, "TelnetPort") == "    TelnetPort    REG_SZ    23"
    assert value_line(KEY, "Name") == "    Name    REG_SZ    Caf\u00e9 \u20ac"
    assert value_line(KEY, "Bin") == "    Bin    REG_BINARY    01020A"
    assert qxreg("query", KEY, "/v", "Gone", check=False).stderr == NOT_FOUND
    assert qxreg("query", r"HKLM\SOFTWARE\Old", check=False).stderr == NOT_FOUND


def test_malformed_import_names_the_line_and_changes_nothing(sysroot, tmp_path):
    qxreg("add", KEY, "/v", "Keep", "/d", "kept")
    before = export(KEY, tmp_path / "before.reg")
    bad = tmp_path / "bad.reg"
    bad.write_text(f'{HEADER}\n\n[-{KEY}]\n[{KEY}\\New]\n"a"="1"\n"b"=dword:nothex\n')

    result = qxreg("import", bad, check=False)
    assert result.returncode == 1
    assert result.stderr.startswith("ERROR: ")
    assert str(bad) in result.stderr and "line 6" in result.stderr
    assert export(KEY, tmp_path / "after.reg") == before


@pytest.mark.parametrize("args, reason", [
    (("query", r"HKCU\Software"), "HKCU"),
    (("add", r"HKLM\SOFTWARE\\Vestrand", "/f"), "empty component"),
    (("add", KEY, "/v", "N", "/t", "REG_WORD", "/d", "1", "/f"), "REG_WORD"),
    (("add", KEY, "/v", "N", "/t", "REG_DWORD", "/d", "twelve", "/f"), "twelve"),
    (("add", KEY, "/v", "N", "/t", "REG_DWORD", "/d", "4294967296", "/f"), "4294967296"),
    (("add", KEY, "/v", "N", "/t", "REG_DWORD", "/d", "-1", "/f"), "-1"),
    (("add", KEY, "/v", "N", "/t", "REG_BINARY", "/d", "abc", "/f"), "abc"),
    (("add", KEY, "/v", "N", "/s", ",", "/d", "a,b", "/f"), "REG_MULTI_SZ"),
    (("query", r"HKLM\SOFTWARE\Missing"), NOT_FOUND),
    (("query", KEY, "/v", "Missing"), NOT_FOUND),
    (("query", KEY, "/ve"), NOT_FOUND),
    (("delete", KEY, "/v", "Missing", "/f"), NOT_FOUND),
    (("delete", r"HKLM\SOFTWARE\Missing", "/f"), NOT_FOUND),
    (("delete", "HKLM", "/f"), "root"),
    (("query", KEY, "/x"), "/x"),
    (("query", KEY, "/v"), "/v"),
    (("query", KEY, "/v", "Keep", "/ve"), "/ve"),
    (("frob", KEY), "frob"),
    (("export", KEY), "FILE"),
    (("import", "/nonexistent/x.reg"), "/nonexistent/x.reg"),
])
def test_bad_input_is_an_error_and_loses_nothing(sysroot, tmp_path, args, reason):
    qxreg("add", KEY, "/v", "Keep", "/d", "kept")
    before = export(KEY, tmp_path / "before.reg")

    result = qxreg(*args, check=False)
    assert result.returncode == 1
    assert result.stderr.startswith("ERROR: ") and result.stderr.count("\n") == 1
    assert reason in result.stderr
    assert export(KEY, tmp_path / "after.reg") == before


def test_names_are_case_insensitive_and_keep_their_first_spelling(sysroot):
    qxreg("add", KEY, "/v", "TelnetPort", "/t", "REG_DWORD", "/d", "23")
    qxreg("add", r"hklm\software\VESTRAND\thumbwell", "/v", "TELNETPORT", "/t", "REG_DWORD", "/d", "2323", "/f")

    assert qxreg("query", r"HKEY_LOCAL_MACHINE\Software\vestrand\THUMBWELL").stdout.splitlines()[2:] == [
        "    TelnetPort    REG_DWORD    0x913", ""]
    assert qxreg("query", r"HKLM\SOFTWARE\Vestrand").stdout.splitlines()[-2] == FULL_KEY
    qxreg("delete", r"HKLM\software\vestrand\thumbwell", "/v", "telnetPORT", "/f")
    assert qxreg("query", KEY, "/v", "TelnetPort", check=False).stderr == NOT_FOUND


def test_classes_root_is_the_classes_key_of_the_machine(sysroot):
    qxreg("add", r"HKCR\CLSID\{X}\InprocServer32", "/ve", "/d", "/usr/lib/x.so")
    qxreg("add", r"HKLM\SOFTWARE\Classes\.dcm", "/ve", "/d", "DicomFile")

    assert value_line(r"HKLM\SOFTWARE\Classes\CLSID\{X}\InprocServer32", "") == "    (Default)    REG_SZ    /usr/lib/x.so"
    assert qxreg("query", r"HKCR\.dcm", "/ve").stdout.splitlines()[1:3] == [
        r"HKEY_CLASSES_ROOT\.dcm", "    (Default)    REG_SZ    DicomFile"]
    assert r"HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID" in qxreg("query", r"HKLM\SOFTWARE\Classes").stdout.splitlines()


@pytest.mark.parametrize("answer, confirmed", [("y\n", True), ("Yes\n", True), ("n\n", False), ("maybe\n", False)])
def test_overwriting_and_deleting_ask_first(sysroot, tmp_path, answer, confirmed):
    qxreg("add", KEY + r"\Sub", "/v", "Folder", "/d", "old")
    qxreg("add", KEY, "/v", "A", "/d", "1")
    qxreg("add", KEY, "/v", "B", "/d", "2")
    outcome = DONE if confirmed else "The operation was canceled by the user.\n"

    result = qxreg("add", KEY + r"\Sub", "/v", "folder", "/d", "new", input=answer)
    assert result.stdout == "Value folder exists, overwrite(Yes/No)? " + outcome
    assert value_line(KEY + r"\Sub", "Folder").endswith("new" if confirmed else "old")

    result = qxreg("delete", KEY, "/v", "A", input=answer)
    assert result.stdout == "Delete the registry value A (Yes/No)? " + outcome
    result = qxreg("delete", KEY, "/va", input=answer)
    assert result.stdout == f"Delete all values under the registry key {FULL_KEY} (Yes/No)? " + outcome
    assert (qxreg("query", KEY, "/v", "B", check=False).returncode == 1) == confirmed

    target = tmp_path / "out.reg"
    target.write_text("precious")
    result = qxreg("export", KEY, target, input=answer)
    assert result.stdout == f"File {target} already exists. Overwrite (Yes/No)? " + outcome
    assert target.read_text().startswith(HEADER) == confirmed

    result = qxreg("delete", KEY, input=answer)
    assert result.stdout == f"Delete the registry key {FULL_KEY} (Yes/No)? " + outcome
    assert (qxreg("query", KEY, check=False).returncode == 1) == confirmed


def test_a_question_nobody_can_answer_fails_and_changes_nothing(sysroot, tmp_path):
    """A script without a terminal that forgot /y or /f must not read as a success."""
    qxreg("add", KEY, "/v", "A", "/d", "old")
    target = tmp_path / "out.reg"
    target.write_text("precious")
    cases = [(("export", KEY, target), "/y"), (("add", KEY, "/v", "A", "/d", "new"), "/f"),
             (("delete", KEY, "/v", "A"), "/f"), (("delete", KEY, "/va"), "/f"), (("delete", KEY), "/f")]
    for args, switch in cases:
        result = qxreg(*args, input="", check=False)
        assert result.returncode == 1, args
        assert result.stderr == f"ERROR: No answer could be read; give {switch} to go ahead without asking.\n"
    assert target.read_text() == "precious"
    assert value_line(KEY, "A").endswith("old")


def test_damaged_store_is_named_and_left_alone(sysroot, tmp_path):
    sysroot.mkdir(mode=0o700)
    store = sysroot / "registry.db"
    garbage = b"definitely not a database\n" * 200
    store.write_bytes(garbage)
    store.chmod(0o600)
    reg_file = tmp_path / "in.reg"
    reg_file.write_text(f'{HEADER}\n\n[{KEY}]\n"a"="1"\n')

    for args in [("query", KEY), ("add", KEY, "/v", "a", "/d", "1", "/f"), ("import", reg_file)]:
        result = qxreg(*args, check=False)
        assert result.returncode == 1
        assert result.stderr.startswith("ERROR: ") and str(store) in result.stderr
    assert store.read_bytes() == garbage


@pytest.fixture
def reachable_sysroot(monkeypatch):
    """A system root whose parents any user may pass, so only the store's own modes keep others out."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="qxreg-"))
    base.chmod(0o755)
    root = base / "sysroot"
    monkeypatch.setenv("QX_SYSROOT", str(root))
    yield root
    shutil.rmtree(base)


def test_store_is_private_to_its_owner(reachable_sysroot):
    qxreg("add", KEY, "/v", "ProxyPassword", "/d", "secret")
    store = reachable_sysroot / "registry.db"
    assert stat.S_IMODE(reachable_sysroot.stat().st_mode) == 0o700
    assert store.exists()
    for path in reachable_sysroot.iterdir():
        assert stat.S_IMODE(path.stat().st_mode) == 0o600, path

    for folder_mode in (0o700, 0o755):  # the file's own mode holds even in an open folder
        reachable_sysroot.chmod(folder_mode)
        for args in [("query", KEY), ("add", KEY, "/v", "ProxyPassword", "/d", "stolen", "/f")]:
            result = qxreg(*args, check=False, user="nobody")
            assert result.returncode == 1
            assert result.stderr.startswith("ERROR: ") and str(store) in result.stderr
            assert "secret" not in result.stdout
    reachable_sysroot.chmod(0o700)
    assert value_line(KEY, "ProxyPassword").endswith("secret")


def test_concurrent_imports_keep_every_value(sysroot, tmp_path):
    files = []
    for prefix in "ab":
        path = tmp_path / f"{prefix}.reg"
        values = "".join(f'"{prefix}{i:04}"=dword:{i:08x}\n' for i in range(1000))
        path.write_text(f"{HEADER}\n\n[{FULL_KEY}]\n{values}")
        files.append(path)

    importers = [subprocess.Popen([str(BIN / "qxreg"), "import", str(path)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True) for path in files]
    for importer in importers:
        stdout, stderr = importer.communicate(timeout=300)
        assert importer.returncode == 0, stderr
        assert stdout == DONE

    lines = qxreg("query", KEY).stdout.splitlines()
    assert sorted(lines[2:-1]) == sorted(f"    {p}{i:04}    REG_DWORD    0x{i:x}" for p in "ab" for i in range(1000))


def test_usage(sysroot):
    result = qxreg("/?")
    assert "qxreg query" in result.stdout and "qxreg import" in result.stdout
    result = qxreg(check=False)
    assert result.returncode == 1 and "qxreg add" in result.stdout
