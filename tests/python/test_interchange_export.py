"""export_base_interchange and export_stream_interchange: Python documents written as XLIFF 1.2 or
TMX 1.4, the documents and units they decline, and their errors."""
import os
import subprocess
import sys
import textwrap
import time
import types
import xml.etree.ElementTree as ET

import pytest

from zorva import _interchange_native as native
from zorva.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Plural,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from zorva.data.tag_types import TieData, TieType

XLIFF = "{urn:oasis:names:tc:xliff:document:1.2}"
ZORVA = "{urn:zorva:provenance:1}"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
EXPORTS = [native.export_base_interchange, native.export_stream_interchange]


def document(data=None, *, source="en", target="de", targets=None, extensions=None, items=None,
             **fields):
    """A BaseStructure; `targets` defaults to the one target locale; `items` makes it a stream."""
    if targets is None:
        targets = () if target is None else (target,)
    doc = BaseStructure(
        source_locale=source,
        target_locale=target,
        data={} if data is None else data,
        target_locales=tuple(targets),
        extensions={} if extensions is None else extensions,
        **fields,
    )
    if items is not None:
        doc.items = items
    return doc


def office(items, *, input_format="docx", **kwargs):
    kwargs.setdefault("extensions", {})["input_format"] = input_format
    return document(items=items, **kwargs)


def export(function, doc, path, output_format="xliff"):
    return function(doc, str(path), output_format)


def error_of(kind, function, *args):
    with pytest.raises(kind) as raised:
        function(*args)
    return str(raised.value)


def through_pipe(tmp_path, call):
    """Calls call(path) with a FIFO as the target, drained into a file by a child process, and gives
    what the call returned (or the exception it raised) with the bytes that came through. A pipe is
    written directly, so the bytes written before a failure arrive; a regular file would be left
    as it was."""
    fifo = tmp_path / "pipe"
    received = tmp_path / "received"
    os.mkfifo(fifo)
    with open(received, "wb") as sink:
        cat = subprocess.Popen(["cat", str(fifo)], stdout=sink)
    try:
        try:
            outcome = call(fifo)
        except Exception as error:  # noqa: BLE001 - handed back to the test
            outcome = error
    finally:
        while cat.poll() is None:  # a call that never opened the pipe: let cat see its end
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                time.sleep(0.01)
        os.unlink(fifo)
    return outcome, received.read_bytes()


def xliff_units(path):
    root = ET.parse(path).getroot()
    assert root.tag == XLIFF + "xliff" and root.get("version") == "1.2"
    [file] = root
    return file, list(file.find(XLIFF + "body"))


def unit_texts(unit):
    source = unit.find(XLIFF + "source")
    target = unit.find(XLIFF + "target")
    return (source.text or "", None if target is None else (target.text or ""),
            None if target is None else target.get("state"))


def tmx_units(path):
    root = ET.parse(path).getroot()
    assert root.tag == "tmx" and root.get("version") == "1.4"
    return root.find("header"), list(root.find("body"))


def tuvs(tu):
    return [(tuv.get(XML_LANG), tuv.find("seg").text or "") for tuv in tu.findall("tuv")]


# ---- arguments and the document header


@pytest.mark.parametrize("function", EXPORTS)
def test_output_format_is_checked_first(function, tmp_path):
    message = error_of(ValueError, function, object(), str(tmp_path / "x"), "XLIFF")
    assert message == "format_name must be 'tmx' or 'xliff', got \"XLIFF\""
    with pytest.raises(TypeError) as raised:
        function(document(), 7, "xliff")
    assert "while processing 'target_path'" in raised.value.__notes__
    with pytest.raises(TypeError) as raised:
        function(document=document(), target_path=str(tmp_path / "x"), output_format=None)
    assert "while processing 'output_format'" in raised.value.__notes__


HEADER_ERRORS = [
    ({"source_locale": None}, TypeError, "'None' is not an instance of 'str'"),
    ({"format_version": 1}, TypeError, "'int' object is not an instance of 'str'"),
    ({"target_locale": b"de"}, TypeError, "'bytes' object is not an instance of 'str'"),
    ({"target_locales": "de"}, TypeError, "Can't extract `str` to `Vec`"),
    ({"target_languages": ["de", 3]}, TypeError, None),
    ({"export_origin": None}, TypeError, "'None' is not an instance of 'str'"),
    ({"extensions": [("a", "b")]}, ValueError, "extensions must be a dict"),
    ({"extensions": {"a": 1}}, TypeError, "'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("function", EXPORTS)
@pytest.mark.parametrize("changes, kind, message", HEADER_ERRORS)
def test_header_errors_are_raised_before_anything_is_created(function, changes, kind, message,
                                                             tmp_path):
    doc = office([])
    for name, value in changes.items():
        setattr(doc, name, value)
    target = tmp_path / "out.xlf"
    # TMX output: the stream export declines only after reading the header.
    for output_format in ("xliff", "tmx"):
        text = error_of(kind, function, doc, str(target), output_format)
        if message is not None:
            assert text == message
    assert not target.exists()


@pytest.mark.parametrize("function", EXPORTS)
def test_missing_header_attribute(function, tmp_path):
    doc = types.SimpleNamespace(source_locale="en", data={}, items=[])
    message = error_of(AttributeError, function, doc, str(tmp_path / "out"), "xliff")
    assert "format_version" in message


# ---- documents declined before anything is created

BASE_DECLINES = [
    ("no source locale", dict(source=""), "xliff"),
    ("no source locale, tmx", dict(source=""), "tmx"),
    ("two target locales", dict(target="de", targets=("de", "fr")), "tmx"),
    ("one target locale entry, none chosen", dict(target=None, targets=("de",)), "xliff"),
    ("no target locale, not office", dict(target=None), "xliff"),
    ("office with a target locale entry but none chosen",
     dict(target=None, targets=("de",), extensions={"input_format": "docx"}), "xliff"),
    ("header text outside XML 1.0", dict(extensions={"note": "a\x01b"}), "xliff"),
    ("target locale outside XML 1.0", dict(target="d\x0be"), "tmx"),
    ("export origin outside XML 1.0", dict(export_origin="\ufffe"), "xliff"),
    ("data type outside XML 1.0",
     dict(data={"a": Data("x", extensions={"data_type": "x\x00"})}), "xliff"),
]


@pytest.mark.parametrize("name, fields, output_format", BASE_DECLINES,
                         ids=[c[0] for c in BASE_DECLINES])
def test_base_export_declines_documents(name, fields, output_format, tmp_path):
    target = tmp_path / "out"
    data = fields.pop("data", {"a": Data("Hello")})
    doc = document(data, **fields)
    assert native.export_base_interchange(doc, str(target), output_format) is None
    assert not target.exists()


def test_base_export_declines_before_reading_data(tmp_path):
    target = tmp_path / "out"
    doc = document(source="")
    doc.data = ["not", "a", "dict"]
    assert native.export_base_interchange(doc, str(target), "xliff") is None
    doc.source_locale = "en"
    message = error_of(ValueError, native.export_base_interchange, doc, str(target), "xliff")
    assert message == "BaseStructure.data must be a dict"
    doc.data = None
    assert error_of(ValueError, native.export_base_interchange, doc, str(target), "tmx") == (
        "BaseStructure.data must be a dict")
    assert not target.exists()


def test_base_export_reads_the_data_type_from_the_first_unit(tmp_path):
    doc = document({"a": types.SimpleNamespace(extensions=None)})
    message = error_of(ValueError, native.export_base_interchange, doc, str(tmp_path / "o"),
                       "xliff")
    assert message == "extensions must be a dict"
    # TMX output takes no data type from the units: the unit is only met as a unit.
    message = error_of(AttributeError, export, native.export_base_interchange, doc,
                       tmp_path / "o.tmx", "tmx")
    assert "source" in message


STREAM_DECLINES = [
    ("tmx output", dict(), "tmx"),
    ("not office", dict(input_format="odt"), "xliff"),
    ("office word in upper case", dict(input_format="DOCX"), "xliff"),
    ("no source locale", dict(source=""), "xliff"),
    ("two target locales", dict(targets=("de", "fr")), "xliff"),
    ("one target locale entry, none chosen", dict(target=None, targets=("de",)), "xliff"),
    ("header text outside XML 1.0", dict(export_timestamp="2024\x02"), "xliff"),
]


@pytest.mark.parametrize("name, fields, output_format", STREAM_DECLINES,
                         ids=[c[0] for c in STREAM_DECLINES])
def test_stream_export_declines_documents(name, fields, output_format, tmp_path):
    target = tmp_path / "out"

    def items():
        raise AssertionError("items must not be read")
        yield  # pragma: no cover

    doc = office(items(), **fields)
    assert native.export_stream_interchange(doc, str(target), output_format) is None
    assert not target.exists()


# ---- XLIFF output


def test_xliff_document_and_units(tmp_path):
    target = tmp_path / "out.xlf"
    data = {
        "greeting": Data("Hello & <welcome> 'friends'", "Hallo", status=TranslationStatus.APPROVED,
                         extensions={"data_type": "html"}),
        'say "x"': Data("x", "y", status=TranslationStatus.DRAFT,
                        extensions={"unit_id": "orig-7", "segment_id": "", "space": "preserve"}),
        "empty": Data("", None, status=TranslationStatus.TRANSLATED,
                      extensions={"unit_id": "empty"}),
        "rejected": Data("r", "", status=TranslationStatus.REJECTED),
    }
    doc = document(data, export_timestamp="2024-01-02T03:04:05Z")
    assert export(native.export_base_interchange, doc, target) == 4

    raw = target.read_bytes()
    assert raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names'
                          b':tc:xliff:document:1.2" version="1.2"><file original="zorva" '
                          b'datatype="html" source-language="en" target-language="de"><header/>'
                          b'<body><trans-unit id="greeting"><source>Hello &amp; &lt;welcome&gt; '
                          b'&apos;friends&apos;</source><target state="final">Hallo</target>')
    assert raw.endswith(b"</body></file></xliff>\n") and raw.count(b"\n") == 1
    assert b"<source></source>" in raw

    file, units = xliff_units(target)
    assert (file.get("datatype"), file.get("source-language"), file.get("target-language")) == (
        "html", "en", "de")
    assert [unit.get("id") for unit in units] == ["greeting", 'say "x"', "empty", "rejected"]
    assert [unit_texts(unit) for unit in units] == [
        ("Hello & <welcome> 'friends'", "Hallo", "final"),
        ("x", "y", "needs-translation"),
        ("", None, None),
        ("r", "", "needs-translation"),
    ]
    greeting, quoted, empty, rejected = units
    assert dict(greeting.attrib) == {"id": "greeting"}
    assert dict(empty.attrib) == {"id": "empty"}
    assert quoted.get(ZORVA + "status") == "draft"
    assert quoted.get(ZORVA + "original-unit-id") == "orig-7"
    assert quoted.get(ZORVA + "original-segment-id") == ""
    assert quoted.get("{http://www.w3.org/XML/1998/namespace}space") == "preserve"
    assert rejected.get(ZORVA + "status") == "rejected"


@pytest.mark.parametrize("header_target, unit, expected", [
    # the target whose locale is the header's, byte for byte, wins
    ("de", Data("s", "own", targets={"fr": TargetData("fr"), "de": TargetData("de")}),
     ("de", None)),
    # its status yields to the unit's when unknown
    ("de", Data("s", targets={"de": TargetData("de", TranslationStatus.UNKNOWN)},
                status=TranslationStatus.TRANSLATED), ("de", "translated")),
    ("de", Data("s", targets={"de": TargetData("de", TranslationStatus.NEW)},
                status=TranslationStatus.APPROVED), ("de", "new")),
    # a matching target without text gives no target at all
    ("de", Data("s", "own", targets={"de": TargetData(None)}), (None, None)),
    # a single target is taken when the unit has no own target
    ("de-AT", Data("s", targets={"de": TargetData("de", TranslationStatus.REVIEWED)}),
     ("de", "needs-review-l10n")),
    # otherwise the unit's own target
    ("de-AT", Data("s", "own", targets={"de": TargetData("de")}), ("own", None)),
    ("de-AT", Data("s", targets={"de": TargetData("de"), "fr": TargetData("fr")}), (None, None)),
])
def test_xliff_target_choice(header_target, unit, expected, tmp_path):
    target = tmp_path / "out.xlf"
    assert export(native.export_base_interchange, document({"u": unit}, target=header_target),
                  target) == 1
    _, [written] = xliff_units(target)
    _, text, state = unit_texts(written)
    assert (text, state) == expected


def test_office_xliff_without_target_locale(tmp_path):
    target = tmp_path / "out.xlf"
    doc = document({"a": Data("Hello")}, target=None, extensions={"input_format": "pptx"})
    assert export(native.export_base_interchange, doc, target) == 1
    file, [unit] = xliff_units(target)
    assert file.get("target-language") is None and file.get("datatype") == "plaintext"
    assert unit_texts(unit) == ("Hello", None, None)


def test_empty_documents(tmp_path):
    target = tmp_path / "out.xlf"
    assert export(native.export_base_interchange, document({}), target) == 0
    file, units = xliff_units(target)
    assert units == [] and file.get("datatype") == "plaintext"
    assert export(native.export_base_interchange, document({}), tmp_path / "o.tmx", "tmx") == 0
    assert tmx_units(tmp_path / "o.tmx")[1] == []
    assert export(native.export_stream_interchange, office(iter(())), target) == 0
    file, units = xliff_units(target)
    assert units == [] and file.get("datatype") == "plaintext"


# ---- TMX output


def test_tmx_document_and_units(tmp_path):
    target = tmp_path / "out.tmx"
    data = {
        "a": Data("Hello", "Hallo", status=TranslationStatus.TRANSLATED,
                  targets={"fr": TargetData("Bonjour"), "it": TargetData(None),
                           "es": TargetData("")}),
        "b": Data("Only source", extensions={"unit_id": "kept"}),
    }
    doc = document(data, export_timestamp="20240102T030405Z",
                   extensions={"tool_name": "", "property.b": "2", "property.a": "1"})
    assert export(native.export_base_interchange, doc, target, "tmx") == 2
    header, (first, second) = tmx_units(target)
    assert header.get("creationtool") == "" and header.get("srclang") == "en"
    assert header.get("creationdate") == "20240102T030405Z"
    assert [(p.get("type"), p.text) for p in header.findall("prop")] == [("a", "1"), ("b", "2")]
    assert first.get("tuid") == "a" and second.get("tuid") == "kept"
    assert [(p.get("type"), p.text) for p in first.findall("prop")] == [("x-status", "translated")]
    assert second.findall("prop") == []
    assert tuvs(first) == [("en", "Hello"), ("de", "Hallo"), ("fr", "Bonjour"), ("es", "")]
    assert tuvs(second) == [("en", "Only source")]


def test_tmx_needs_no_target_locale_for_variants(tmp_path):
    target = tmp_path / "out.tmx"
    doc = document({"a": Data("s", targets={"fr": TargetData("t")})}, target=None)
    assert export(native.export_base_interchange, doc, target, "tmx") == 1
    assert tuvs(tmx_units(target)[1][0]) == [("en", "s"), ("fr", "t")]
    # a primary target needs one
    doc = document({"a": Data("s"), "b": Data("s", "t")}, target=None)
    message = error_of(ValueError, export, native.export_base_interchange, doc, target, "tmx")
    assert message == "TMX export requires a locale for the selected target"
    error, raw = through_pipe(tmp_path, lambda t: export(native.export_base_interchange, doc, t, "tmx"))
    assert str(error) == message
    assert b'<tu tuid="a">' in raw and not raw.endswith(b"</tmx>\n")


# ---- units the writer cannot represent

TIE = TieData("1", TieType.B_OPEN)  # tags with tag-map entries are refused whatever they hold
UNIT_DECLINES = [
    ("plural", "xliff", Data("s", plural=Plural("p"))),
    ("tags in tmx", "tmx", Data("s", tags=Tags())),
    ("source tag map", "xliff", Data("s", tags=Tags(source_tag_map={"k": TIE}))),
    ("target tag map", "xliff", Data("s", "t", tags=Tags(target_tag_map={"k": TIE}))),
    ("code part", "xliff", Data("s", tags=Tags(source_parts=[TextPart("s"), CodePart("k")]))),
    ("source parts differ", "xliff", Data("s", tags=Tags(source_parts=[TextPart("x")]))),
    ("source parts short", "xliff", Data("st", tags=Tags(source_parts=[TextPart("s")]))),
    ("target parts without target", "xliff", Data("s", tags=Tags(target_parts=[TextPart("")]))),
    ("target parts differ", "xliff", Data("s", "t", tags=Tags(target_parts=[TextPart("u")]))),
    ("meta field", "xliff", Data("s", meta=Meta(usage_count=0))),
    ("meta extension", "tmx", Data("s", meta=Meta(extensions={"a": "b"}))),
    ("comments", "xliff", Data("s", comments=[Comment("note")])),
    ("previous context in tmx", "tmx", Data("s", previous_context=AdjacentContext())),
    ("next context in tmx", "tmx", Data("s", next_context=AdjacentContext())),
    ("property extension", "xliff", Data("s", extensions={"property.x": "1"})),
    ("bare property prefix", "tmx", Data("s", extensions={"property.": "1"})),
    ("target with tags", "tmx", Data("s", targets={"de": TargetData("t", tags=TargetTags())})),
    ("target with plural", "xliff", Data("s", targets={"de": TargetData("t", plural=Plural())})),
    ("target with meta", "xliff",
     Data("s", targets={"de": TargetData("t", meta=Meta(min_length=1))})),
    ("target with comments", "tmx",
     Data("s", targets={"de": TargetData("t", comments=[Comment()])})),
    ("target with extensions", "xliff",
     Data("s", targets={"de": TargetData("t", extensions={"a": ""})})),
    ("extension outside XML 1.0", "xliff", Data("s", extensions={"a": "\x01"})),
    ("extension key outside XML 1.0", "tmx", Data("s", extensions={"\x1f": "a"})),
    ("source outside XML 1.0", "xliff", Data("a\x00")),
    ("target outside XML 1.0", "xliff", Data("s", "\uffff")),
    ("variant outside XML 1.0", "tmx", Data("s", targets={"fr": TargetData("\x08")})),
    ("variant locale outside XML 1.0", "tmx", Data("s", targets={"f\x7fr\x0c": TargetData("t")})),
]


@pytest.mark.parametrize("name, output_format, unit", UNIT_DECLINES,
                         ids=[c[0] for c in UNIT_DECLINES])
def test_units_that_cannot_be_represented(name, output_format, unit, tmp_path):
    # base export: None, and the target stays as it was
    target = tmp_path / "out"
    data = {"first": Data("before"), "bad": unit, "after": Data("after")}
    assert export(native.export_base_interchange, document(data), target, output_format) is None
    assert not target.exists()
    if output_format == "tmx":
        return
    # stream export: ValueError, raised for the first item before anything is created
    expected = ("Office unit \"bad\" contains a character not permitted in XML 1.0"
                if "XML 1.0" in name else
                "Office unit \"bad\" cannot be represented by the native XLIFF exporter")
    stream_target = tmp_path / "stream.xlf"
    doc = office([("bad", unit)])
    assert error_of(ValueError, native.export_stream_interchange, doc, str(stream_target),
                    "xliff") == expected
    assert not stream_target.exists()
    doc = office(iter([("first", Data("before")), ("bad", unit)]))
    assert error_of(ValueError, export, native.export_stream_interchange, doc, stream_target) == (
        expected)
    assert not stream_target.exists()


UNIT_ACCEPTS = [
    ("tags that repeat the texts", "xliff",
     Data("st", "t", tags=Tags({}, {}, [TextPart("s"), TextPart(""), TextPart("t")],
                               [TextPart("t")]))),
    ("empty target parts without target", "xliff", Data("s", tags=Tags())),
    ("key property without dot", "tmx", Data("s", extensions={"property": "1", "propertyx.": ""})),
    ("previous context in xliff", "xliff", Data("s", previous_context=AdjacentContext("p"))),
    ("tab, line feed and carriage return", "tmx", Data("a\tb\nc\rd", extensions={"e": "\t"})),
    ("characters beyond the basic plane", "xliff", Data("\U0001F600\ud7ff\ue000\ufffd")),
]


@pytest.mark.parametrize("name, output_format, unit", UNIT_ACCEPTS,
                         ids=[c[0] for c in UNIT_ACCEPTS])
def test_units_that_are_accepted(name, output_format, unit, tmp_path):
    target = tmp_path / "out"
    assert export(native.export_base_interchange, document({"u": unit}), target,
                  output_format) == 1
    if output_format == "xliff":
        _, [written] = xliff_units(target)
        assert unit_texts(written)[0] == unit.source
    else:
        _, [written] = tmx_units(target)
        assert tuvs(written)[0] == ("en", unit.source)


def test_xliff_targets_need_a_header_target_locale(tmp_path):
    """An Office document without a target locale is exported, but not a unit with targets."""
    unit = Data("x", targets={"de": TargetData("y")})
    target = tmp_path / "out.xlf"
    doc = document({"a": Data("x"), "b": unit}, target=None, extensions={"input_format": "docx"})
    assert export(native.export_base_interchange, doc, target) is None
    assert not target.exists()
    result, raw = through_pipe(tmp_path, lambda t: export(native.export_base_interchange, doc, t))
    assert result is None and raw.count(b"<trans-unit ") == 1
    doc = office([("a", Data("x")), ("b", unit)], target=None)
    assert error_of(ValueError, export, native.export_stream_interchange, doc, target) == (
        'Office unit "b" cannot be represented by the native XLIFF exporter')


# ---- placeholders


def projected(target):
    unit = native.project_data_placeholders(Data("Hi %s, %d left"))
    assert unit.source == "Hi {ZORVA_P1}, {ZORVA_P2} left"
    unit.target = target
    return unit


def test_projected_placeholders_are_resolved(tmp_path):
    target = tmp_path / "out.xlf"
    unit = projected("{ZORVA_P2} restants, salut {ZORVA_P1}")
    assert export(native.export_base_interchange, document({"u": unit}), target) == 1
    _, [written] = xliff_units(target)
    assert unit_texts(written) == ("Hi %s, %d left", "%d restants, salut %s", None)
    assert unit.source == "Hi {ZORVA_P1}, {ZORVA_P2} left"  # the document is not changed
    assert export(native.export_stream_interchange, office([("u", unit)]), target) == 1
    _, [written] = xliff_units(target)
    assert unit_texts(written) == ("Hi %s, %d left", "%d restants, salut %s", None)


@pytest.mark.parametrize("function", EXPORTS)
def test_unresolvable_tokens_raise_the_engine_message(function, tmp_path):
    target = tmp_path / "out.xlf"
    bad = projected("{ZORVA_P1} {ZORVA_P1} {ZORVA_P2}")
    doc = document({"ok": Data("fine"), "bad": bad}, items=[("ok", Data("fine")), ("bad", bad)],
                   extensions={"input_format": "docx"})
    with pytest.raises(ValueError) as raised:
        export(function, doc, target)
    assert raised.value.args == (
        'translated target repeats projected placeholder token "{ZORVA_P1}"',)
    assert not target.exists()
    doc.items = iter(doc.items)
    error, raw = through_pipe(tmp_path, lambda t: export(function, doc, t))
    assert error.args == raised.value.args
    assert b"fine" in raw


# ---- chunks


def entries(count, bad_at=None):
    data = {f"u{i}": Data(f"text {i}") for i in range(count)}
    if bad_at is not None:
        data = dict(list(data.items())[:bad_at] + [(bad_at, Data("bad key"))]
                    + list(data.items())[bad_at:])
    return data


def test_units_are_written_in_chunks_of_256(tmp_path):
    target = tmp_path / "out.xlf"
    assert export(native.export_base_interchange, document(entries(300)), target) == 300
    _, units = xliff_units(target)
    assert [unit.get("id") for unit in units] == [f"u{i}" for i in range(300)]
    # A key that is not a str ends the export when it is reached: the first chunk of 256 units was
    # written before the 257th entry was converted, a unit of an unfinished chunk never is.
    for bad_at, kept in ((256, 256), (255, 0)):
        error, raw = through_pipe(tmp_path, lambda t: export(
            native.export_base_interchange, document(entries(300, bad_at)), t))
        assert str(error) == "'int' object is not an instance of 'str'"
        assert raw.count(b"<trans-unit ") == kept


def test_chunks_close_past_the_byte_estimate(tmp_path):
    target = tmp_path / "out.tmx"
    big = "x" * (8 * 1024 * 1024)
    # two units of 8 MiB bring the estimate past 16 MiB: the chunk closes after the second
    for data, kept in (({"a": Data(big), "b": Data(big), 3: Data("bad key")}, 2),
                       ({"a": Data(big), 3: Data("bad key")}, 0)):
        error, raw = through_pipe(tmp_path, lambda t: export(
            native.export_base_interchange, document(data), t, "tmx"))
        assert isinstance(error, TypeError)
        assert raw.count(b"<tu ") == kept
    assert not target.exists()


def test_data_changed_while_it_is_read(tmp_path):
    data = {}

    class Growing(Data):
        @property
        def source(self):
            data["extra"] = Data("x")
            return "s"

        @source.setter
        def source(self, value):
            pass

    data["a"] = Growing()
    with pytest.raises(BaseException) as raised:
        export(native.export_base_interchange, document(data), tmp_path / "out.xlf")
    assert type(raised.value).__name__ == "PanicException"
    assert "dictionary changed size during iteration" in str(raised.value)


# ---- the stream export


def test_stream_items_are_written_one_by_one(tmp_path):
    target = tmp_path / "out.xlf"
    seen = []

    def items():
        for i in range(3):
            seen.append(i)
            extensions = {"data_type": "x-docx"} if i == 0 else {"data_type": "ignored"}
            yield (f"p{i}", Data(f"Paragraph {i}", f"Absatz {i}", extensions=extensions))

    assert export(native.export_stream_interchange, office(items()), target) == 3
    assert seen == [0, 1, 2]
    file, units = xliff_units(target)
    assert file.get("datatype") == "x-docx" and file.get("target-language") == "de"
    assert [unit_texts(unit)[:2] for unit in units] == [
        (f"Paragraph {i}", f"Absatz {i}") for i in range(3)]


def test_stream_item_errors(tmp_path):
    target = tmp_path / "out.xlf"
    cases = [
        ([["a", Data("x")]], ValueError, "Office stream items must be (unit_id, Data) tuples"),
        ([("a", Data("x"), 3)], ValueError, "Office stream items must be (unit_id, Data) tuples"),
        ([(1, Data("x"))], TypeError, "'int' object is not an instance of 'str'"),
        ([("a", Data(3))], TypeError, "'int' object is not an instance of 'str'"),
        # the data type is one of the unit's extensions, checked with the unit
        ([("a", Data("x", extensions={"data_type": "\x01"}))], ValueError,
         'Office unit "a" contains a character not permitted in XML 1.0'),
    ]
    for items, kind, message in cases:
        assert error_of(kind, export, native.export_stream_interchange, office(items),
                        target) == message
        assert not target.exists()
    # a later item fails after the output was opened: a file stays as it was, a pipe has what was
    # written before
    items = [("a", Data("first")), ["b", Data("x")]]
    assert error_of(ValueError, export, native.export_stream_interchange, office(items),
                    target) == "Office stream items must be (unit_id, Data) tuples"
    assert not target.exists()
    error, raw = through_pipe(tmp_path, lambda t: export(native.export_stream_interchange,
                                                         office(items), t))
    assert str(error) == "Office stream items must be (unit_id, Data) tuples"
    assert b"first" in raw

    def failing():
        yield ("a", Data("first"))
        raise KeyError("broken iterator")

    assert "broken iterator" in error_of(KeyError, export, native.export_stream_interchange,
                                         office(failing()), target)
    doc = office([])
    del doc.items
    assert "items" in error_of(AttributeError, native.export_stream_interchange, doc,
                               str(target), "xliff")
    assert error_of(TypeError, native.export_stream_interchange, office(5), str(target), "xliff")


def test_stream_export_quotes_unit_ids(tmp_path):
    doc = office([('a"\n', Data("s", plural=Plural()))])
    message = error_of(ValueError, native.export_stream_interchange, doc,
                       str(tmp_path / "out"), "xliff")
    assert message == 'Office unit "a\\"\\n" cannot be represented by the native XLIFF exporter'


# ---- files


@pytest.mark.parametrize("function", EXPORTS)
@pytest.mark.parametrize("name, message", [
    ("missing/out.xlf", "No such file or directory (os error 2)"),
    ("out\0.xlf", "file name contained an unexpected NUL byte"),
])
def test_target_that_cannot_be_created(function, name, message, tmp_path):
    doc = document({"a": Data("x")}, items=[("a", Data("x"))], extensions={"input_format": "docx"})
    with pytest.raises(OSError) as raised:
        export(function, doc, f"{tmp_path}/{name}")
    assert type(raised.value) is OSError
    assert raised.value.args == (message,)
    assert os.listdir(tmp_path) == []


def test_existing_target_is_truncated(tmp_path):
    target = tmp_path / "out.xlf"
    target.write_bytes(b"x" * 100000)
    assert export(native.export_base_interchange, document({"a": Data("x")}), target) == 1
    xliff_units(target)


def test_base_export_releases_the_interpreter_lock(tmp_path):
    """Written to a pipe that a Python thread drains: with the lock held while units are written
    the pipe would fill up and the export never end. The thread opens the pipe only once the export
    has begun, so creating the target (which waits for that open) must not hold the lock either."""
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    script = textwrap.dedent(f"""
        import threading
        import time
        from zorva import _interchange_native as native
        from zorva.data.structure import BaseStructure, Data
        received = []
        def drain():
            time.sleep(0.2)
            with open({str(fifo)!r}, "rb") as pipe:
                while chunk := pipe.read(4096):
                    received.append(len(chunk))
        data = {{f"u{{i}}": Data("x" * 1000, "y" * 1000) for i in range(2000)}}
        doc = BaseStructure("en", "de", data, ("de",))
        reader = threading.Thread(target=drain)
        reader.start()
        count = native.export_base_interchange(doc, {str(fifo)!r}, "xliff")
        reader.join()
        print(count, sum(received) > 4000000)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120, env={**os.environ})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["2000", "True"]


def test_exported_files_read_back(tmp_path):
    """The streaming reader finds every unit with its id, texts and, in TMX, its status."""
    data = {f"u{i}": Data(f"source {i} & <{status}>", f"target '{i}'", status=status)
            for i, status in enumerate(TranslationStatus)}
    data["plain"] = Data("only a source")
    doc = document(data, source="en-US", target="de-DE")
    for output_format in ("xliff", "tmx"):
        target = tmp_path / f"out.{output_format}"
        assert export(native.export_base_interchange, doc, target, output_format) == len(data)
        reader = native.Reader(str(target), output_format)
        units = reader.read_batch()
        assert [unit[1:3] for unit in units] == [(key, value.source) for key, value in data.items()]
        assert [unit[4] for unit in units] == [
            [("de-DE", value.target)] if value.target is not None else []
            for value in data.values()]
        if output_format == "tmx":
            assert [unit[5] for unit in units] == [value.status for value in data.values()]
