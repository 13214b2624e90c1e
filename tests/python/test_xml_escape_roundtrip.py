"""Texts and attribute values written into XLIFF 1.2, TMX 1.4 and zorva-fragments come back byte for
byte, read by our reader and by expat: CR in text and TAB, LF and CR in attribute values are written
as character references, which XML readers do not normalise."""
import random
import xml.etree.ElementTree as ET
import xml.parsers.expat

import pytest

from zorva import _interchange_native as native
from zorva.data.structure import BaseStructure, Data

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
XLIFF = "{" + XLIFF_NS + "}"
PIECES = ["a", "Z", " ", "\t", "\n", "\r", "\r\n", "&", "<", ">", '"', "'", "\u00e9", "]]>", "&#xD;",
          "\u20ac", "  "]
EDGES = ["", "\r", "\t", "\n", "\r\n", " \t\r\n ", "a\rb", "\n\n", "x" * 9 + "\r" + "y" * 9]


def values(seed, count=60):
    rng = random.Random(seed)
    generated = ["".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 14))) for _ in range(count)]
    return EDGES + generated


def parse_with_expat(data):
    xml.parsers.expat.ParserCreate().Parse(data, True)
    return ET.fromstring(data)


def reference_escaped(text):
    """Every special character as a reference: how a careful producer writes any text or value."""
    return "".join(f"&#x{ord(c):X};" if c in "&<>\"'\t\n\r" else c for c in text)


def document(data):
    return BaseStructure("en", "de", data, ["de"], "0.1", "", "", None, None, [], {})


# ---- the document writer and the conversion between XML formats


def xliff_units(path):
    body = parse_with_expat(path.read_bytes()).find(f"{XLIFF}file").find(f"{XLIFF}body")
    return [(u.get("id"), u.find(f"{XLIFF}source").text or "", u.find(f"{XLIFF}target").text or "")
            for u in body]


def tmx_units(path):
    body = parse_with_expat(path.read_bytes()).find("body")
    return [(tu.get("tuid"),) + tuple(seg.text or "" for seg in tu.iter("seg")) for tu in body]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_exported_texts_and_ids_read_back_unchanged(tmp_path, seed):
    texts = values(seed)
    data = {f"u{i}{text}": Data(text or "s", texts[-1 - i]) for i, text in enumerate(texts)}
    expected = [(key, value.source, value.target) for key, value in data.items()]
    for output_format, read in (("xliff", xliff_units), ("tmx", tmx_units)):
        target = tmp_path / f"out.{output_format}"
        assert native.export_base_interchange(document(data), str(target), output_format) == len(data)
        assert b"\r" not in target.read_bytes()
        assert read(target) == expected
        ours = native.Reader(str(target), output_format).read_batch(len(data) + 1)
        assert [(u[1], u[2], u[4][0][1]) for u in ours] == expected

    # TMX to XLIFF writes the same texts and ids again.
    converted = tmp_path / "converted.xlf"
    assert native.convert_interchange(str(tmp_path / "out.tmx"), str(converted), "tmx", "xliff",
                                      target_language="de") == len(data)
    assert xliff_units(converted) == expected


def test_documents_without_those_characters_are_written_as_before(tmp_path):
    data = {"a": Data("x & <y> 'z' \"w\"", "t\tab\nlf")}
    target = tmp_path / "out.xlf"
    native.export_base_interchange(document(data), str(target), "xliff")
    assert ('<trans-unit id="a"><source>x &amp; &lt;y&gt; &apos;z&apos; &quot;w&quot;</source>'
            '<target>t\tab\nlf</target></trans-unit>') in target.read_text()


# ---- PO to XLIFF and TMX


def po_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t").replace(
        "\n", "\\n").replace("\r", "\\r") + '"'


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_po_texts_and_source_path_read_back_unchanged(tmp_path, output_format):
    texts = [text for text in values(7, 30) if text]
    entries = "".join(f"msgctxt {po_string(str(i) + text)}\nmsgid {po_string(text)}\n"
                      f"msgstr {po_string(text[::-1])}\n\n" for i, text in enumerate(texts))
    source = tmp_path / "in\tname\r.po"
    source.write_text('msgid ""\nmsgstr ""\n"Language: de\\n"\n\n' + entries, encoding="utf-8")
    target = tmp_path / f"out.{output_format}"
    assert native.convert_interchange(str(source), str(target), "po", output_format,
                                      mode="gettext") == len(texts)
    root = parse_with_expat(target.read_bytes())
    if output_format == "xliff":
        file = root.find(f"{XLIFF}file")
        assert file.get("original") == str(source)
        units = list(file.find(f"{XLIFF}body"))
        got = [(u.find(f"{XLIFF}source").text or "", u.find(f"{XLIFF}target").text or "",
                {c.get("context-type"): c.text or "" for c in u.iter(f"{XLIFF}context")}["x-po-msgctxt"])
               for u in units]
    else:
        got = [tuple(seg.text or "" for seg in tu.iter("seg")) +
               ({p.get("type"): p.text or "" for p in tu.iter("prop")}["x-po-msgctxt"],)
               for tu in root.find("body")]
    assert got == [(text, text[::-1], str(i) + text) for i, text in enumerate(texts)]
    ours = native.Reader(str(target), output_format).read_batch(len(texts) + 1)
    assert [(u[2], u[4][0][1]) for u in ours] == [(text, text[::-1]) for text in texts]


# ---- fragments of complex units


def same_tree(a, b):
    assert (a.tag, a.attrib, a.text or "", a.tail or "") == (b.tag, b.attrib, b.text or "", b.tail or "")
    assert len(a) == len(b)
    for x, y in zip(a, b):
        same_tree(x, y)


def complex_xliff(units):
    return (f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">'
            f'<file original="f" source-language="en" target-language="de"><body>{units}</body>'
            '</file></xliff>')


def fragment_units(path):
    units = native.Reader(str(path), "xliff").read_batch(1000)
    assert all(unit[0] for unit in units)
    return units


def fragment_inner(fragment):
    """The unit element of a fragment, as bytes."""
    return fragment[fragment.index(b">") + 1:fragment.rindex(b"</zorva-fragment>")]


@pytest.mark.parametrize("seed", [11, 12])
def test_fragments_keep_every_text_and_value(tmp_path, seed):
    texts = values(seed, 20)
    units = "".join(
        f'<trans-unit id="u{i}" resname="{reference_escaped(text)}">'
        f'<source>{reference_escaped(text)}<g id="g{i}" ctype="{reference_escaped(text[::-1])}">'
        f'{reference_escaped(text[::-1])}</g>{reference_escaped(text)}</source>'
        f'<note from="{reference_escaped(text)}">{reference_escaped(text)}</note></trans-unit>'
        for i, text in enumerate(texts))
    source = tmp_path / "in.xlf"
    source.write_text(complex_xliff(units), encoding="utf-8")
    originals = list(ET.parse(source).getroot().iter(f"{XLIFF}trans-unit"))
    first = fragment_units(source)
    assert len(first) == len(originals)
    for unit, original in zip(first, originals):
        fragment = parse_with_expat(unit[7])
        same_tree(fragment[0], original)

    # Our reader reads its own fragments to the same units and the same fragments.
    again = tmp_path / "again.xlf"
    again.write_bytes(complex_xliff("").encode().replace(
        b"<body></body>", b"<body>" + b"".join(fragment_inner(u[7]) for u in first) + b"</body>"))
    parse_with_expat(again.read_bytes())
    assert fragment_units(again) == first


def test_fragment_namespace_values_are_escaped(tmp_path):
    source = tmp_path / "in.xlf"
    source.write_text(complex_xliff(
        '<group xmlns:x="urn:a&#x9;b&#xA;c&#xD;" id="g"><note>n</note>'
        '<trans-unit id="u" x:k="v&#xD;"><source>a&#xD;&#xA;b</source></trans-unit></group>'),
        encoding="utf-8")
    [unit] = fragment_units(source)
    fragment = parse_with_expat(unit[7])
    [trans_unit] = fragment
    assert trans_unit.get("{urn:a\tb\nc\r}k") == "v\r"
    assert trans_unit.find(f"{XLIFF}source").text == "a\r\nb"
