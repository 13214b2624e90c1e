"""export_base_po_interchange: documents read from PO written as XLIFF 1.2 and TMX 1.4."""
import xml.etree.ElementTree as ET

import pytest
from conftest import document as shared_document

from zorva import _interchange_native as native
from zorva.data.structure import BaseStructure, Comment, Data

XLIFF = "{urn:oasis:names:tc:xliff:document:1.2}"

PO_TEXT = """\
# header comment
msgid ""
msgstr ""
"Project-Id-Version: demo 1\\n"
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

# translator says
#. extracted says
#: src/main.c:10 src/other.c
#, c-format, fuzzy
#| msgid "Opn %s"
msgctxt "menu"
msgid "Open %s"
msgstr "Öffne %s"

msgid "file & <dir>"
msgid_plural "files"
msgstr[0] "Datei"
msgstr[1] "Dateien"

msgid "untranslated"
msgstr ""
"""


def document(data=None, target_locale=None, target_locales=(), extensions=None, source_locale="en"):
    """A PO-sourced document: its extensions default to the input format."""
    extensions = {"input_format": "po"} if extensions is None else extensions
    return shared_document(data, target_locale, target_locales, extensions, source_locale)


@pytest.fixture
def po_document(tmp_path):
    path = tmp_path / "demo.po"
    path.write_text(PO_TEXT, encoding="utf-8")
    return native.materialize_po(str(path), "en", "de")


def contexts(unit):
    return [
        (c.get("context-type"), c.text or "")
        for c in unit.iter(f"{XLIFF}context")
    ]


def test_materialized_po_as_xliff(po_document, tmp_path):
    target = tmp_path / "out.xlf"
    assert native.export_base_po_interchange(po_document, str(target), "xliff") == 4
    raw = target.read_bytes()
    assert raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?><xliff ')
    assert raw.endswith(b"</xliff>\n") and raw.count(b"\n") == 1
    root = ET.fromstring(raw)
    file = root.find(f"{XLIFF}file")
    assert file.get("datatype") == "gettext"
    assert (file.get("source-language"), file.get("target-language")) == ("en", "de")
    props = {
        p.get("prop-type"): p.text
        for p in file.iter(f"{XLIFF}prop")
    }
    assert '"Project-Id-Version":"demo 1"' in props["x-po-metadata-json"]
    assert props["x-po-header-translator-comments"] == "header comment"

    body = file.find(f"{XLIFF}body")
    first, group, last = list(body)
    assert first.get("id") == "po-0"
    assert first.find(f"{XLIFF}source").text == "Open %s"
    target_el = first.find(f"{XLIFF}target")
    assert (target_el.get("state"), target_el.text) == ("needs-translation", "Öffne %s")
    assert contexts(first) == [
        ("x-po-msgid", "Open %s"),
        ("x-po-msgctxt", "menu"),
        ("x-po-flags", "fuzzy, c-format"),
        ("x-po-references", "src/main.c:10 src/other.c"),
        ("x-po-previous", 'msgid "Opn %s"'),
    ]
    notes = [(n.get("from"), n.text) for n in first.iter(f"{XLIFF}note")]
    assert notes == [("po-translator", "translator says"), ("developer", "extracted says")]

    assert (group.tag, group.get("id"), group.get("restype")) == (
        f"{XLIFF}group", "po-1", "x-gettext-plurals")
    forms = list(group)
    assert [u.get("id") for u in forms] == ["po-1[0]", "po-1[1]"]
    assert [u.find(f"{XLIFF}source").text for u in forms] == ["file & <dir>", "files"]
    assert [u.find(f"{XLIFF}target").text for u in forms] == ["Datei", "Dateien"]
    assert ("x-po-plural-index", "1") in contexts(forms[1])
    assert ("x-po-entry-index", "1") in contexts(forms[1])

    assert last.get("id") == "po-2"
    assert last.find(f"{XLIFF}target") is None


def test_materialized_po_as_tmx(po_document, tmp_path):
    target = tmp_path / "out.tmx"
    assert native.export_base_po_interchange(po_document, str(target), "tmx") == 4
    root = ET.fromstring(target.read_bytes())
    header = root.find("header")
    assert header.get("o-tmf") == "zorva-gettext"
    assert header.get("creationtoolversion") == "0.5.4"
    assert (header.get("adminlang"), header.get("srclang")) == ("en", "en")
    tus = root.find("body").findall("tu")
    assert [tu.get("tuid") for tu in tus] == ["po-0", "po-1[0]", "po-1[1]", "po-2"]
    props = [(p.get("type"), p.text) for p in tus[0].findall("prop")]
    assert props == [
        ("x-po-msgid", "Open %s"),
        ("x-po-msgctxt", "menu"),
        ("x-po-flags", "fuzzy, c-format"),
        ("x-po-references", "src/main.c:10 src/other.c"),
        ("x-po-translator-comment", "translator says"),
        ("x-po-extracted-comment", "extracted says"),
        ("x-po-previous", 'msgid "Opn %s"'),
    ]
    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    assert [(t.get(lang), t.find("seg").text) for t in tus[0].findall("tuv")] == [
        ("en", "Open %s"), ("de", "Öffne %s")]
    assert [n.text for n in tus[0].findall("note")] == ["translator says", "extracted says"]
    assert tus[2].findall("note") == []
    assert [t.get(lang) for t in tus[3].findall("tuv")] == ["en"]


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_empty_document_writes_header_only(tmp_path, fmt):
    target = tmp_path / f"empty.{fmt}"
    assert native.export_base_po_interchange(document(source_locale=""), str(target), fmt) == 0
    root = ET.fromstring(target.read_bytes())
    if fmt == "xliff":
        assert root.find(f"{XLIFF}file").get("source-language") == "und"
    else:
        assert root.find("header").get("srclang") == "und"
        assert root.find("body").findall("tu") == []


@pytest.mark.parametrize(
    "doc",
    [
        document(extensions={}),
        document(extensions={"input_format": "xliff"}),
        document(extensions={"input_format": "PO"}),
        document(target_locales=["de", "fr"]),
    ],
)
def test_declines_return_none_and_touch_nothing(tmp_path, doc):
    target = tmp_path / "out.xlf"
    assert native.export_base_po_interchange(doc, str(target), "xliff") is None
    assert not target.exists()


def test_single_target_locale_list_is_exported_without_target_language(tmp_path):
    target = tmp_path / "out.xlf"
    data = {"a": Data("one", "eins")}
    assert native.export_base_po_interchange(document(data), str(target), "xliff") == 1
    file = ET.fromstring(target.read_bytes()).find(f"{XLIFF}file")
    assert file.get("target-language") is None


def test_output_format_checked_before_the_document(tmp_path):
    with pytest.raises(ValueError, match=r"^format_name must be 'tmx' or 'xliff', got \"XLIFF\"$"):
        native.export_base_po_interchange(object(), str(tmp_path / "x"), "XLIFF")


@pytest.mark.parametrize(
    "doc, error, message",
    [
        (document(extensions={"input_format": "po", "po_import_mode": "bogus"}), ValueError,
         "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"bogus\""),
        (document(extensions=[]), ValueError, "extensions must be a dict"),
        (BaseStructure("en", None, [], [], "0.1", "", "", None, None, [], {"input_format": "po"}),
         ValueError, "BaseStructure.data must be a dict"),
        (document({"a": Data("x\x01")}), ValueError,
         'unit "a": PO msgid contains U+0001, which is not permitted in XML 1.0'),
        (document(extensions={"input_format": "po", "po_metadata_json": "nope"}), ValueError,
         "invalid po_metadata_json extension: "),
        (document({1: Data("x")}), TypeError, None),
    ],
)
def test_errors_leave_no_file(tmp_path, doc, error, message):
    target = tmp_path / "out.xlf"
    with pytest.raises(error) as raised:
        native.export_base_po_interchange(doc, str(target), "xliff")
    if message is not None:
        assert str(raised.value).startswith(message)
    assert not target.exists()


def test_import_modes(tmp_path):
    data = {"a": Data("one", "eins")}
    for mode, source, has_target in [
        (None, "one", True),
        ("gettext", "one", True),
        ("source", "one", False),
        ("auto", "one", False),
        ("target_as_source", "eins", False),
    ]:
        extensions = {"input_format": "po"}
        if mode is not None:
            extensions["po_import_mode"] = mode
        target = tmp_path / f"{mode}.xlf"
        doc = document(data, target_locale="de", extensions=extensions)
        assert native.export_base_po_interchange(doc, str(target), "xliff") == 1
        unit = ET.fromstring(target.read_bytes()).find(f".//{XLIFF}trans-unit")
        assert unit.find(f"{XLIFF}source").text == source, mode
        assert (unit.find(f"{XLIFF}target") is not None) == has_target, mode


def test_unwritable_target_is_oserror(tmp_path):
    with pytest.raises(OSError):
        native.export_base_po_interchange(document(), str(tmp_path), "tmx")
    with pytest.raises(OSError, match="file name contained an unexpected NUL byte"):
        native.export_base_po_interchange(document(), str(tmp_path / "a\0b"), "tmx")


TRICKY = [
    "a & b < c > d",
    "\"double\" and 'single'",
    "tab\there\nnew line",
    "&amp; is not an entity here; ]]> neither is this",
    "é ß 中文 \U0001F600 \uE000 \uFFFD",
    "",
]


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_texts_come_back_exactly_through_an_xml_parser(tmp_path, fmt):
    data = {f"u{i}": Data(text or "x", text) for i, text in enumerate(TRICKY)}
    ext = {"input_format": "po", "po_header_translator_comments": "\n".join(TRICKY)}
    target = tmp_path / f"tricky.{fmt}"
    assert native.export_base_po_interchange(
        document(data, target_locale="de", extensions=ext), str(target), fmt) == len(TRICKY)
    root = ET.fromstring(target.read_bytes())
    if fmt == "xliff":
        units = root.iter(f"{XLIFF}trans-unit")
        sources = [u.find(f"{XLIFF}source").text or "" for u in units]
        targets = [t.text or "" for t in root.iter(f"{XLIFF}target")]
        props = {p.get("prop-type"): p.text for p in root.iter(f"{XLIFF}prop")}
    else:
        sources = [tu.findall("tuv")[0].find("seg").text or "" for tu in root.iter("tu")]
        targets = [
            tu.findall("tuv")[1].find("seg").text or "" for tu in root.iter("tu")
            if len(tu.findall("tuv")) > 1
        ]
        props = {p.get("type"): p.text for p in root.find("header").iter("prop")}
    assert sources == [text or "x" for text in TRICKY]
    assert targets == [text for text in TRICKY if text]
    assert props["x-po-header-translator-comments"] == "\n".join(TRICKY)


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_written_units_stream_back_through_reader(po_document, tmp_path, fmt):
    target = tmp_path / f"back.{fmt}"
    assert native.export_base_po_interchange(po_document, str(target), fmt) == 4
    reader = native.Reader(str(target), fmt)
    units = reader.read_batch()
    assert [(u[1], u[2], u[4]) for u in units] == [
        ("po-0", "Open %s", [("de", "Öffne %s")]),
        ("po-1[0]", "file & <dir>", [("de", "Datei")]),
        ("po-1[1]", "files", [("de", "Dateien")]),
        ("po-2", "untranslated", []),
    ]
    assert reader.read_batch() == []


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_domain_header_unit_becomes_the_header(tmp_path, fmt):
    header_unit = Data(
        "", "Language: fr\nX-Generator: tool",
        comments=[Comment("from the header", extensions={"po_comment_kind": "translator"})],
        extensions={"xliff_restype": "x-gettext-domain-header"})
    data = {0: header_unit, "a": Data("one", "eins")}
    target = tmp_path / f"hdr.{fmt}"
    assert native.export_base_po_interchange(
        document(data, target_locale="de"), str(target), fmt) == 1
    root = ET.fromstring(target.read_bytes())
    if fmt == "xliff":
        props = {p.get("prop-type"): p.text for p in root.iter(f"{XLIFF}prop")}
        ids = [u.get("id") for u in root.iter(f"{XLIFF}trans-unit")]
    else:
        props = {p.get("type"): p.text for p in root.find("header").iter("prop")}
        ids = [tu.get("tuid") for tu in root.iter("tu")]
    assert ids == ["po-0"]
    assert '"X-Generator":"tool"' in props["x-po-metadata-json"]
    assert '"Language":"de"' in props["x-po-metadata-json"]
    assert props["x-po-header-translator-comments"] == "from the header"
