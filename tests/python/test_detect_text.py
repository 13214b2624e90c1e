"""Text format detection as Python sees it: detect_text_path and detect_text_bytes."""
import os
import xml.parsers.expat

import pytest

from zorva import _interchange_native as native

BOM = b"\xef\xbb\xbf"

# (input, label of detect_text_bytes, label of detect_text_path without json_hint)
CASES = [
    (b"@zorva 1\n", "zorva", "zorva"),
    (BOM + b"# note\n\n\t\r\n@zorva 1\n", "zorva", "zorva"),
    (b"  @zorva 1\n", None, None),
    (b'{"source_locale": "en", "data": {"a": {"source": "x"}}}', "zorva_json", "zorva_json"),
    (b'{"greeting": {"hello": "Hello"}}', "json_i18n", "json_i18n"),
    (b"{", "json_i18n", "json_i18n"),
    (b"PK\x03\x04rest", "zip", "zip"),
    (b'<?xml version="1.0"?>\n<xliff version="1.2">', "xliff", "xliff"),
    (b'<tmx version="1.4"/>', "tmx", "tmx"),
    (b"<!DOCTYPE html>\n<html>", "html", "html"),
    (b"<p>hello</p>", "html", None),
    (b"<!DOCTYPE HTML>\n<br>", "html", None),
    (b'msgid ""\nmsgstr ""\n', "po", None),
    (b"MSGID", None, None),
    (b"key;value\n", "csv", None),
    (b"key value\n", None, None),
    (b"", None, None),
    (b" \n\t\r\f", None, None),
    # The internal subset may hold "]>" in a comment and "<" in an entity value.
    (b"<!DOCTYPE x [<!-- ] > --><!ENTITY e 'x'>]><tmx>", "tmx", "tmx"),
    (b"<!DOCTYPE x [<!ENTITY e '<'>]><tmx>", "tmx", "tmx"),
    (b'<!DOCTYPE x [<?pi ]> ?><!ENTITY e "]>">]><xliff>', "xliff", "xliff"),
    (b"<!DOCTYPE x SYSTEM 'a>b'><tmx>", "tmx", "tmx"),
    # Leading "#" lines (a PO file's comments) do not fill the window of the PO test.
    (b"# Copyright (C) YEAR, Someone\n" * 40 + b'msgid ""\nmsgstr ""\n', "po", None),
    (b"#\n# a, b\n\n#. x\n" * 100 + b'msgid "a"\nmsgstr "b"\n', "po", None),
    (b"# a, b\n" * 10000 + b'msgid ""\nmsgstr ""\n', "csv", None),
    (b"# a, b\n" * 200 + b"key;value\n", "csv", None),
]


@pytest.mark.parametrize("data, from_bytes, from_path", CASES)
def test_labels(tmp_path, data, from_bytes, from_path):
    assert native.detect_text_bytes(data) == from_bytes
    path = tmp_path / "input"
    path.write_bytes(data)
    assert native.detect_text_path(str(path)) == from_path
    hinted = from_path if from_path in ("zorva", "zorva_json") else "json_i18n"
    assert native.detect_text_path(str(path), True) == hinted
    assert native.detect_text_path(path=str(path), json_hint=True) == hinted


def test_labels_are_plain_str():
    label = native.detect_text_bytes(b"@zorva 1")
    assert type(label) is str and label == "zorva"


def test_unreadable_files_never_raise(tmp_path):
    missing = str(tmp_path / "missing.json")
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)  # no writer: opening it must not wait for one
    for path in (missing, str(tmp_path), str(tmp_path / "a\0b"), str(pipe)):
        assert native.detect_text_path(path) is None
        assert native.detect_text_path(path, json_hint=True) == "json_i18n"


def test_unreadable_file_without_permission(tmp_path):
    path = tmp_path / "locked.json"
    path.write_bytes(b"{}")
    path.chmod(0)
    try:
        try:
            open(path, "rb").close()
        except PermissionError:
            pass
        else:
            pytest.skip("running with permission to read any file")
        assert native.detect_text_path(str(path)) is None
        assert native.detect_text_path(str(path), json_hint=True) == "json_i18n"
    finally:
        path.chmod(0o600)


def test_argument_subclasses_are_accepted(tmp_path):
    class Path(str):
        pass

    class Data(bytes):
        pass

    path = tmp_path / "doc.xliff"
    path.write_bytes(b"<xliff/>")
    assert native.detect_text_path(Path(str(path))) == "xliff"
    assert native.detect_text_bytes(Data(b"<tmx/>")) == "tmx"


@pytest.mark.parametrize("value", [bytearray(b"@zorva 1"), "@zorva 1", memoryview(b"x"), None, 3])
def test_data_must_be_bytes(value):
    with pytest.raises(TypeError) as info:
        native.detect_text_bytes(value)
    assert info.value.__notes__ == ["while processing 'data'"]


def test_large_input_is_read_only_as_far_as_needed(tmp_path):
    # The own layout with "source_locale" first is settled inside the first entry of "data".
    head = b'{"source_locale": "en", "data": {"a": {"source": "x"}'
    data = head + b', "b": {"source": "y"}' * 200000 + b" broken"
    assert native.detect_text_bytes(data) == "zorva_json"
    path = tmp_path / "big.json"
    path.write_bytes(data)
    assert native.detect_text_path(str(path)) == "zorva_json"


@pytest.mark.parametrize("data", [data for data, label, _ in CASES if label in ("tmx", "xliff")])
def test_xml_roots_agree_with_expat(data):
    roots = []
    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = lambda name, attributes: roots.append(name)
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError:
        pass  # the document is cut short after its root's start tag
    assert roots[:1] == [native.detect_text_bytes(data)]
