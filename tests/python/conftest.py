"""Helpers and fixtures shared by the Python tests."""
import shutil
import subprocess

import pytest

from zorva.data.structure import BaseStructure


def write_file(path, content):
    """Writes `content` (a str as UTF-8, or bytes) to the file at `path`; returns the path as a str."""
    path.write_bytes(content.encode() if isinstance(content, str) else content)
    return str(path)


@pytest.fixture
def write(tmp_path):
    """write(content, name="doc.xml"): a file of the test's temporary folder holding `content`; its
    path as a str."""
    def write_in_tmp(content, name="doc.xml"):
        return write_file(tmp_path / name, content)
    return write_in_tmp


def document(data=None, target_locale=None, target_locales=(), extensions=None, source_locale="en"):
    """A BaseStructure built positionally, as the module builds one: the given locales, units and
    extensions, format version 0.1 and the other header fields empty."""
    return BaseStructure(
        source_locale,
        target_locale,
        {} if data is None else data,
        list(target_locales),
        "0.1",
        "",
        "",
        None,
        None,
        [],
        {} if extensions is None else extensions,
    )


def msgfmt_check_format(path):
    """GNU msgfmt compiles the PO file at `path` with its format checks (GNU gettext is a test
    dependency: scripts/bootstrap installs it)."""
    assert shutil.which("msgfmt") is not None, "msgfmt (GNU gettext) is not installed"
    result = subprocess.run(
        ["msgfmt", "--check-format", "-o", "/dev/null", str(path)], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr


@pytest.fixture
def check_po():
    """Every PO file a test makes goes through this: GNU gettext must accept it."""
    return msgfmt_check_format
