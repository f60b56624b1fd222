"""qxregsvr, the component registration tool, run as a black box on the test
component library that the unit tests also use."""
import os
import pathlib
import subprocess

import pytest

from conftest import BIN, run

LIB = pathlib.Path(os.environ.get("QX_LIB", BIN.parent / "lib"))
COMPONENT = LIB / "libqxcom_testcomponent.so"
NO_ENTRIES = LIB / "libqxcom_noentries.so"
CLASS_KEY = r"HKCR\CLSID\{6F1C2A4E-9B3D-4E57-8A21-3C5D7E9F0B14}"
SERVER_KEY = CLASS_KEY + r"\InprocServer32"
TYPELIB_KEY = r"HKCR\TypeLib\{D2E8B7A1-0C44-4F3B-9E6A-58B1C0F7A2D9}"
TYPELIB_FILE_KEY = TYPELIB_KEY + r"\1.0\0\win32"


def default_value(key):
    """The (Default) line that "qxreg query KEY /ve" prints."""
    return run("qxreg", "query", key, "/ve").stdout.splitlines()[2]


def key_exists(key):
    return run("qxreg", "query", key, check=False).returncode == 0


def test_register_writes_the_keys_and_unregister_removes_them(sysroot):
    result = run("qxregsvr", COMPONENT)
    assert result.stdout == f"DllRegisterServer in {COMPONENT} succeeded.\n"
    assert default_value(SERVER_KEY) == f"    (Default)    REG_SZ    {COMPONENT}"
    assert default_value(TYPELIB_FILE_KEY) == f"    (Default)    REG_SZ    {COMPONENT}"

    result = run("qxregsvr", "/u", COMPONENT)
    assert result.stdout == f"DllUnregisterServer in {COMPONENT} succeeded.\n"
    assert not key_exists(CLASS_KEY)
    assert not key_exists(TYPELIB_KEY)


def test_relative_path_is_registered_absolute(sysroot):
    cmd = [str(BIN / "qxregsvr"), COMPONENT.name]
    result = subprocess.run(cmd, cwd=LIB, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"DllRegisterServer in {COMPONENT.name} succeeded.\n"
    assert default_value(SERVER_KEY) == f"    (Default)    REG_SZ    {COMPONENT.resolve()}"


@pytest.mark.parametrize("register, unregister", [("-S", "-U"), ("/s", "/U"), ("/S", "-u")])
def test_options_ignore_case_and_silent_says_nothing(sysroot, register, unregister):
    assert run("qxregsvr", register, COMPONENT).stdout == ""
    assert key_exists(SERVER_KEY)
    assert run("qxregsvr", unregister, register, COMPONENT).stdout == ""
    assert not key_exists(CLASS_KEY)


def test_failures_have_their_own_exit_codes(sysroot, tmp_path):
    text_file = tmp_path / "text.so"
    text_file.write_text("x" * 200)
    cases = [
        ([tmp_path / "gone.so"], 3, f"Cannot load {tmp_path / 'gone.so'}: cannot open shared object file"),
        ([text_file], 3, f"Cannot load {text_file}: invalid ELF header"),
        ([NO_ENTRIES], 4, f"Entry point QxRegisterServer not found in {NO_ENTRIES}"),
        (["/u", NO_ENTRIES], 4, f"Entry point QxUnregisterServer not found in {NO_ENTRIES}"),
        ([], 1, "No library given"),
        (["/x", COMPONENT], 1, "Unrecognized option /x"),
        ([COMPONENT, NO_ENTRIES], 1, "More than one library given"),
    ]
    for args, code, message in cases:
        result = run("qxregsvr", *args, check=False)
        assert (result.returncode, result.stdout) == (code, ""), args
        assert result.stderr.startswith("qxregsvr: " + message), result.stderr
    assert not key_exists(CLASS_KEY)


def test_failing_registration_entry_exits_5(sysroot):
    # A system root that is a file: the library cannot open the settings store.
    sysroot.write_text("not a folder")
    result = run("qxregsvr", COMPONENT, check=False)
    assert result.returncode == 5
    assert f"qxregsvr: QxRegisterServer in {COMPONENT} failed with status 0x80004005" in result.stderr
