"""The ZIP package probe as Python sees it: detect_archive_path and detect_archive_bytes."""
import io
import os
import struct
import zipfile

import pytest

from zorva import _interchange_native as native

METHODS = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]
METHOD_IDS = ["stored", "deflate", "bzip2", "lzma"]

MACRO = "Macro-enabled Office files are not supported"
TOO_LARGE = (
    "Could not detect input format: Office [Content_Types].xml exceeds the format-detection size limit"
)
DUPLICATE = "Office ZIP contains duplicate [Content_Types].xml entries"


def types(*content_types):
    overrides = "".join(f'<Override PartName="/p" ContentType="{t}"/>' for t in content_types)
    return f'<?xml version="1.0"?><Types>{overrides}</Types>'.encode()


WORD = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
SLIDES = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
SHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
WORD_MACRO = "application/vnd.ms-word.document.macroEnabled.main+xml"


def make_zip(entries, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def patch_central(data, name, offset, fmt, value):
    """Rewrites one field of the central directory header of `name`."""
    at = 0
    while True:
        at = data.index(b"PK\x01\x02", at)
        name_len = struct.unpack_from("<H", data, at + 28)[0]
        if data[at + 46 : at + 46 + name_len] == name.encode():
            break
        at += 4
    patched = bytearray(data)
    struct.pack_into(fmt, patched, at + offset, value)
    return bytes(patched)


def probe_both(data, tmp_path):
    """The byte probe's answer, checked to be the file probe's as well."""
    path = tmp_path / "input.zip"
    path.write_bytes(data)

    def run(call, arg):
        try:
            return ("ok", call(arg))
        except ValueError as error:
            return ("refused", error.args)

    from_bytes = run(native.detect_archive_bytes, data)
    assert run(native.detect_archive_path, str(path)) == from_bytes
    return from_bytes


CLASSIFY_CASES = [
    ("docx content types", [("[Content_Types].xml", types(WORD))], "docx"),
    ("pptx content types", [("[Content_Types].xml", types(SLIDES))], "pptx"),
    ("xlsx content types", [("[Content_Types].xml", types(SHEET))], "xlsx"),
    ("first marker wins", [("[Content_Types].xml", types(SHEET, SLIDES))], "pptx"),
    ("names win", [("xl/workbook.xml", b"x"), ("[Content_Types].xml", types(WORD))], "xlsx"),
    ("names alone", [("word/document.xml", b"x")], "docx"),
    ("idml stories", [("Stories/Story_1.xml", b"x")], "idml"),
    ("idml with plain types", [("Stories/a.xml", b"x"), ("[Content_Types].xml", types())], "idml"),
    ("lower-case stories", [("stories/a.xml", b"x"), ("[Content_Types].xml", types())], None),
    ("plain archive", [("readme.txt", b"hello")], None),
    ("empty archive", [], None),
]


@pytest.mark.parametrize("method", METHODS, ids=METHOD_IDS)
@pytest.mark.parametrize("label,entries,expected", CLASSIFY_CASES, ids=[c[0] for c in CLASSIFY_CASES])
def test_classifies_packages(tmp_path, method, label, entries, expected):
    assert probe_both(make_zip(entries, method), tmp_path) == ("ok", expected)


REFUSAL_CASES = [
    ("macro content types beat the names",
     [("word/document.xml", b"x"), ("[Content_Types].xml", types(WORD_MACRO))], MACRO),
    ("macro project in any folder", [("word/vbaProject.bin", b"x")], MACRO),
    ("macro project at the root", [("VBAPROJECT.BIN", b"x")], MACRO),
    ("duplicate content types",
     [("[Content_Types].xml", types(WORD)), ("[content_types].XML", types(WORD))], DUPLICATE),
    ("content types too large", [("[Content_Types].xml", b" " * (2097152 + 1))], TOO_LARGE),
]


@pytest.mark.parametrize("label,entries,message", REFUSAL_CASES, ids=[c[0] for c in REFUSAL_CASES])
def test_refusals_raise_value_error(tmp_path, label, entries, message):
    assert probe_both(make_zip(entries), tmp_path) == ("refused", (message,))


def test_content_types_of_exactly_2_mib_are_classified(tmp_path):
    content = types(SLIDES)
    content = b" " * (2097152 - len(content)) + content
    assert probe_both(make_zip([("[Content_Types].xml", content)]), tmp_path) == ("ok", "pptx")


@pytest.mark.parametrize("method", METHODS[1:], ids=METHOD_IDS[1:])
def test_content_types_outgrowing_their_declared_size_are_refused(tmp_path, method):
    data = make_zip([("[Content_Types].xml", bytes(3 << 20))], method)
    data = patch_central(data, "[Content_Types].xml", 24, "<I", 100)
    assert len(data) < 200000
    assert probe_both(data, tmp_path) == ("refused", (TOO_LARGE,))


@pytest.mark.parametrize("method", METHODS, ids=METHOD_IDS)
def test_unreadable_content_types_give_none_despite_the_names(tmp_path, method):
    entries = [("word/document.xml", b"x"), ("[Content_Types].xml", types(WORD))]
    bad_crc = patch_central(make_zip(entries, method), "[Content_Types].xml", 16, "<I", 0x12345678)
    assert probe_both(bad_crc, tmp_path) == ("ok", None)
    deflate64 = patch_central(make_zip(entries, method), "[Content_Types].xml", 10, "<H", 9)
    assert probe_both(deflate64, tmp_path) == ("ok", None)
    encrypted = patch_central(make_zip(entries, method), "[Content_Types].xml", 8, "<H", 1)
    assert probe_both(encrypted, tmp_path) == ("ok", None)


def test_lzma_entry_without_end_marker_flag_ends_at_its_size(tmp_path):
    # The stream still carries its end marker, found exactly at the declared size.
    data = make_zip([("[Content_Types].xml", types(SHEET))], zipfile.ZIP_LZMA)
    flags = struct.unpack_from("<H", data, data.index(b"PK\x01\x02") + 8)[0]
    assert flags & 2
    data = patch_central(data, "[Content_Types].xml", 8, "<H", flags & ~2)
    assert probe_both(data, tmp_path) == ("ok", "xlsx")


def test_data_before_the_archive_is_tolerated(tmp_path):
    data = b"#!/bin/sh\nexit 0\n" + make_zip([("[Content_Types].xml", types(WORD))])
    assert probe_both(data, tmp_path) == ("ok", "docx")


@pytest.mark.parametrize(
    "data",
    [b"", b"PK", b"not a zip at all" * 10, make_zip([("a", b"b")]) + b"!"],
    ids=["empty", "two bytes", "text", "trailing byte"],
)
def test_non_packages_give_none(tmp_path, data):
    assert probe_both(data, tmp_path) == ("ok", None)


def test_paths_that_cannot_be_read_give_none(tmp_path):
    assert native.detect_archive_path(str(tmp_path / "missing.zip")) is None
    assert native.detect_archive_path(str(tmp_path)) is None
    assert native.detect_archive_path("a\0b.zip") is None


def test_a_fifo_without_writer_gives_none_at_once(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    assert native.detect_archive_path(str(fifo)) is None


def test_argument_types():
    class Text(str):
        pass

    class Data(bytes):
        pass

    zipped = make_zip([("word/document.xml", b"x")])
    assert native.detect_archive_bytes(Data(zipped)) == "docx"
    assert native.detect_archive_bytes(data=zipped) == "docx"
    assert native.detect_archive_path(path=Text("/nonexistent")) is None
    for bad in (bytearray(zipped), memoryview(zipped), "text", None):
        with pytest.raises(TypeError) as info:
            native.detect_archive_bytes(bad)
        assert "while processing 'data'" in getattr(info.value, "__notes__", [])
    for bad in (b"/tmp/x.zip", 3, None):
        with pytest.raises(TypeError) as info:
            native.detect_archive_path(bad)
        assert "while processing 'path'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        native.detect_archive_bytes()
    with pytest.raises(TypeError):
        native.detect_archive_path("a", "b")
