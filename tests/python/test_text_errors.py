"""Errors of the native text reader as Python sees them."""
import errno

import pytest
from conftest import write_file

_ext = pytest.importorskip("_zorva_testext_text")

HEADER = '@zorva 1\ndocument {\n  source_locale = "en"\n}\n'


def test_reads_a_document(tmp_path):
    path = write_file(tmp_path / "doc.zorva", HEADER + 'unit "a" {\n  source = "x"\n}\nunit "b" {\n  source = ""\n}\n')
    assert _ext.read_text(path) == ("en", ["a", "b"])


def test_missing_file_is_file_not_found(tmp_path):
    path = str(tmp_path / "missing.zorva")
    with pytest.raises(FileNotFoundError) as info:
        _ext.read_text(path)
    assert info.value.errno == errno.ENOENT
    assert info.value.strerror == "No such file or directory (os error 2)"
    assert info.value.filename == path


def test_nul_in_path_is_plain_os_error():
    with pytest.raises(OSError) as info:
        _ext.read_text("a\0b")
    assert type(info.value) is OSError
    assert info.value.args == ("file name contained an unexpected NUL byte",)


@pytest.mark.parametrize(
    "text, message",
    [
        ("plain text\n", "ZRV005 at line 1, column 1: expected magic line \"@zorva 1\""),
        ("@zorva 2\n", "ZRV006 at line 1, column 1: unsupported Zorva schema version \"2\""),
        (HEADER + 'unit "u" {\n  key = "\u00e9" x\n}\n',
         "ZRV014 at line 6, column 13: unexpected trailing content"),
        (HEADER + 'unit "u" {\n}\n',
         "ZRV008 at line 6, column 1: unit block is missing required field \"source\""),
    ],
)
def test_parse_errors_are_value_errors(tmp_path, text, message):
    with pytest.raises(ValueError) as info:
        _ext.read_text(write_file(tmp_path / "doc.zorva", text))
    assert info.value.args == (message,)


def test_read_failure_is_plain_os_error(tmp_path):
    with pytest.raises(OSError) as info:
        _ext.read_text(str(tmp_path))
    assert type(info.value) is OSError
    assert info.value.args == ("ZRV001 at line 1, column 1: Is a directory (os error 21)",)
