"""What operators and tools like help2man expect of every program: --help and --version."""
import os
import pathlib
import re
import subprocess

import pytest

from conftest import BIN, run

# Programs installed by the package, with the FileVersion in their resources.
PROGRAMS = {
    "QXThumbwell": "1.00.0",
    "QXThumbwellAdmin": "1.00.0",
    "qxreg": "1.0.0",
    "qxnet": "1.0.0",
    "qxevents": "1.0.0",
    "qxregsvr": "1.0.0",
    "qxsurrogate": "1.0.0",
}


@pytest.mark.parametrize("program, version", sorted(PROGRAMS.items()))
def test_help_and_version_answer_without_touching_anything(program, version, sysroot):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    for option in ("--help", "--version"):
        result = subprocess.run([str(BIN / program), option], capture_output=True, text=True, env=env, timeout=30)
        assert result.returncode == 0, (option, result.stderr)
        assert result.stderr == ""
        if option == "--help":
            assert result.stdout.startswith("Usage:") and "--version" in result.stdout
        else:
            assert result.stdout == f"{program} {version}\n"
    assert not sysroot.exists()  # neither opened a store nor started anything


def test_windows_style_switches_are_kept(sysroot):
    assert run("qxreg", "/?").stdout.startswith("Usage:")
    assert run("qxregsvr", "/?").stdout.startswith("Usage:")
    # "--help" as data of a longer command line keeps its meaning there.
    result = run("QXThumbwell", "/INSTALL", "--help", check=False)
    assert result.returncode == 1 and 'Unknown argument "--help"' in result.stderr


@pytest.mark.parametrize("display", [None, ":99"])
def test_admin_window_without_display_says_so(display):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    if display:
        env["DISPLAY"] = display
    result = subprocess.run([str(BIN / "QXThumbwellAdmin")], capture_output=True, text=True, env=env, timeout=30)
    assert result.returncode == 1
    assert re.match(r"QXThumbwellAdmin: No display: ", result.stderr)


def test_tools_run_makes_no_folder_it_is_given(tmp_path):
    """A mistyped folder would be watched, empty, while the files go elsewhere."""
    missing = tmp_path / "typo" / "dicom"
    tools_run = pathlib.Path(__file__).resolve().parent.parent / "tools" / "run"
    result = subprocess.run([str(tools_run), str(tmp_path), str(missing)], capture_output=True, text=True, timeout=30)
    assert result.returncode == 2
    assert f"tools/run: {missing} is not a folder" in result.stderr
    assert not (tmp_path / "typo").exists()
