"""PO data on its way to XLIFF 1.2 and TMX 1.4: every text XML 1.0 cannot hold is refused before the
target is written, with a message that says which text and where it is."""
import xml.parsers.expat

import pytest

from zorva import _interchange_native as native
from zorva.data.structure import BaseStructure, Comment, Data

HEADER = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n'
TAIL = ", which is not permitted in XML 1.0"


def document(data=None, extensions=None, source_locale="en", target_locale="de"):
    return BaseStructure(source_locale, target_locale, {"a": Data("one", "eins")} if data is None else data,
                         [], "0.1", "", "", None, None, [], {"input_format": "po", **(extensions or {})})


def parses(path):
    xml.parsers.expat.ParserCreate().Parse(path.read_bytes(), True)


# ---- header texts, locales and the XLIFF original


@pytest.mark.parametrize(
    "extensions, source_locale, message, tmx_too",
    [
        ({"po_header_translator_comments": "ok\nbad\x01"}, "en", "PO header comment contains U+0001", True),
        ({"po_header_extracted_comments": "\x01"}, "en", "PO header comment contains U+0001", True),
        ({"po_header_flags": "fuzzy\nx\x01"}, "en", "PO header comment contains U+0001", True),
        ({"po_header_previous": "msgid \x01"}, "en", "PO header comment contains U+0001", True),
        ({}, "e\x01n", "PO source locale contains U+0001", True),
        ({"source_path": "dir/a\x01.po"}, "en", "XLIFF original contains U+0001", False),
        ({"resource_key": "key\x01"}, "en", "XLIFF original contains U+0001", False),
    ],
)
def test_export_refuses_header_texts_outside_xml_before_writing(
        tmp_path, extensions, source_locale, message, tmx_too):
    doc = document(extensions=extensions, source_locale=source_locale)
    for output_format in ("xliff", "tmx"):
        target = tmp_path / f"out.{output_format}"
        if output_format == "tmx" and not tmx_too:
            # TMX has no `original`: the text is not written, so it is no fault.
            assert native.export_base_po_interchange(doc, str(target), output_format) == 1
            parses(target)
            assert native.materialize_interchange(str(target), "tmx").data
            continue
        with pytest.raises(ValueError) as raised:
            native.export_base_po_interchange(doc, str(target), output_format)
        assert raised.value.args == (message + TAIL,)
        assert not target.exists()


@pytest.mark.parametrize(
    "name, header, message",
    [
        ("in\x01.po", "", "XLIFF original contains U+0001"),
        ("in.po", "# translator\x01\n", "PO header comment contains U+0001"),
        ("in.po", "#, x\x01\n", "PO header comment contains U+0001"),
        ("in.po", "#| msgid \"\x01\"\n", "PO header comment contains U+0001"),
    ],
)
def test_convert_refuses_header_texts_outside_xml_before_writing(tmp_path, name, header, message):
    source = tmp_path / name
    source.write_text(header + HEADER + 'msgid "a"\nmsgstr "b"\n\n', encoding="utf-8")
    target = tmp_path / "out.xlf"
    with pytest.raises(ValueError) as raised:
        native.convert_interchange(str(source), str(target), "po", "xliff", mode="gettext")
    assert raised.value.args == (message + TAIL,)
    assert not target.exists()
    if message.startswith("XLIFF original"):
        tmx = tmp_path / "out.tmx"
        assert native.convert_interchange(str(source), str(tmx), "po", "tmx", mode="gettext") == 1
        parses(tmx)


# ---- entries: where the refused character is


@pytest.mark.parametrize(
    "body, line, message",
    [
        ('msgid "bel\\a"\nmsgstr ""\n', 9, "PO msgid contains U+0007"),
        ('msgid "a"\nmsgstr "vt\\v"\n', 9, "PO msgstr contains U+000B"),
        ('# esc \x1b\nmsgid "a"\nmsgstr ""\n', 10, "PO entry field contains U+001B"),
        ('msgctxt "us\x1f"\nmsgid "a"\nmsgstr ""\n', 10, "PO msgctxt contains U+001F"),
        ('msgid "a"\nmsgid_plural "as"\nmsgstr[0] ""\nmsgstr[1] "\\a"\n', 9,
         "PO entry field contains U+0007"),
    ],
)
def test_convert_names_the_file_and_line_of_the_entry(tmp_path, body, line, message):
    source = tmp_path / "in.po"
    source.write_text(HEADER + 'msgid "ok"\nmsgstr ""\n\n' + body + "\n", encoding="utf-8")
    for output_format in ("xliff", "tmx"):
        target = tmp_path / f"out.{output_format}"
        with pytest.raises(ValueError) as raised:
            native.convert_interchange(str(source), str(target), "po", output_format, mode="gettext")
        assert raised.value.args == (f"{source}:{line}: {message}{TAIL}",)


@pytest.mark.parametrize(
    "data, message",
    [
        ({"ok": Data("fine"), "k": Data("bel\x07")}, 'unit "k": PO msgid contains U+0007'),
        ({"k": Data("a", "vt\x0b")}, 'unit "k": PO msgstr contains U+000B'),
        ({"k": Data("a", comments=[Comment("esc\x1b")])}, 'unit "k": PO entry field contains U+001B'),
        ({"id\x1f": Data("a\x1f")}, 'unit "id\\u{1f}": PO msgid contains U+001F'),
    ],
)
def test_export_names_the_unit(tmp_path, data, message):
    for output_format in ("xliff", "tmx"):
        target = tmp_path / f"out.{output_format}"
        with pytest.raises(ValueError) as raised:
            native.export_base_po_interchange(document(data), str(target), output_format)
        assert raised.value.args == (message + TAIL,)
        assert not target.exists()
