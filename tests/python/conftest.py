"""Helpers and fixtures shared by the Python tests."""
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
