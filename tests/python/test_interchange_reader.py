"""Reader: XLIFF 1.2, XLIFF 2 and TMX files streamed as captured-unit tuples."""
import xml.etree.ElementTree as ET

import pytest

from zorva import _interchange_native as native

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"


def xliff(units, file_attrs='original="a" source-language="en"'):
    return (f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">'
            f'<file {file_attrs}><body>{units}</body></file></xliff>')


def trans_units(n):
    return "".join(f'<trans-unit id="u{i}"><source>s{i}</source></trans-unit>' for i in range(n))


def tmx(body, header='srclang="en"'):
    return f'<tmx version="1.4"><header {header}/><body>{body}</body></tmx>'


def test_units_as_tuples(write):
    doc = xliff('<trans-unit id="1"><source>Hello</source>'
                '<target state="translated">Hallo</target></trans-unit>')
    reader = native.Reader(write(doc), "xliff")
    [unit] = reader.read_batch()
    assert unit == (False, "1", "Hello", "Hallo", [], "translated",
                    {"resource": "a", "resource_index": "0", "unit_id": "1"}, None)
    assert reader.read_batch() == []
    assert reader.closed


def test_batches_then_end_of_input(write):
    reader = native.Reader(write(xliff(trans_units(3))), "xliff")
    assert not reader.closed
    assert [u[1] for u in reader.read_batch(2)] == ["u0", "u1"]
    assert [u[1] for u in reader.read_batch(2)] == ["u2"]
    assert reader.closed
    assert reader.read_batch(2) == []
    assert reader.read_batch() == []


@pytest.mark.parametrize("kwargs, message", [
    ({"format_name": "XLIFF"}, "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
    ({"format_name": "po"}, "format_name must be 'tmx' or 'xliff', got \"po\""),
    ({"format_name": "xliff", "mode": "TEXT"},
     "mode must be 'full', 'text', or 'text_status', got \"TEXT\""),
])
def test_constructor_arguments(write, kwargs, message):
    with pytest.raises(ValueError) as info:
        native.Reader(write(xliff("")), **kwargs)
    assert str(info.value) == message


def test_constructor_argument_types(write):
    with pytest.raises(TypeError):
        native.Reader(write(xliff("")), "xliff", source_language=1)


@pytest.mark.parametrize("content, exception, message", [
    (tmx(""), ValueError, "expected XLIFF XML root, found tmx"),
    ("", ValueError, "XML document does not contain the expected root element"),
    ("<xliff><file></xliff>", ValueError, "invalid XML: "),
    ("<xliff><file>", ValueError, "XML document ended before the root element was closed"),
])
def test_opening_errors(write, content, exception, message):
    with pytest.raises(exception) as info:
        native.Reader(write(content), "xliff")
    assert str(info.value).startswith(message)


def test_missing_file_is_os_error(tmp_path):
    with pytest.raises(OSError):
        native.Reader(str(tmp_path / "missing.xlf"), "xliff")


def test_batch_size_range(write):
    reader = native.Reader(write(xliff(trans_units(3))), "xliff")
    for size in (0, 16385):
        with pytest.raises(ValueError) as info:
            reader.read_batch(size)
        assert str(info.value) == "batch_size must be between 1 and 16384"
    with pytest.raises((OverflowError, ValueError, TypeError)):
        reader.read_batch(-1)
    assert len(reader.read_batch(16384)) == 3


def test_error_after_units_is_held_back(write):
    doc = xliff(trans_units(1) + '<trans-unit id="x"><source>&bogus;</source></trans-unit>')
    reader = native.Reader(write(doc), "xliff")
    assert [u[1] for u in reader.read_batch()] == ["u0"]
    assert reader.closed
    with pytest.raises(ValueError, match="unresolved XML entity reference: &bogus;"):
        reader.read_batch()
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        reader.read_batch()


def test_error_before_any_unit_is_raised_at_once(write):
    doc = xliff('<trans-unit id="x"><source>a</source></trans-unit><trans-unit>' + "</body>")
    reader = native.Reader(write(doc), "xliff", mode="text")
    assert len(reader.read_batch(1)) == 1
    with pytest.raises(ValueError, match="^invalid XML: "):
        reader.read_batch()
    with pytest.raises(RuntimeError, match="native interchange reader is closed"):
        reader.read_batch()


def test_document_without_units(write):
    reader = native.Reader(write(xliff("")), "xliff")
    assert reader.closed
    assert reader.read_batch() == []
    assert reader.version == "1.2"


def test_close(write):
    reader = native.Reader(write(xliff(trans_units(2))), "xliff")
    assert reader.close() is None
    assert reader.close() is None
    assert reader.closed
    with pytest.raises(RuntimeError, match="native interchange reader is closed"):
        reader.read_batch()
    exhausted = native.Reader(write(xliff(""), "empty.xlf"), "xliff")
    exhausted.close()
    with pytest.raises(RuntimeError, match="native interchange reader is closed"):
        exhausted.read_batch()


def test_tmx_languages_and_attributes_after_close(write):
    body = ('<tu tuid="t"><tuv xml:lang="en"><seg>Hi</seg></tuv>'
            '<tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>')
    reader = native.Reader(write(tmx(body, header='creationtool="T" creationtoolversion="2"')),
                           "tmx")
    [unit] = reader.read_batch()
    assert unit[2:5] == ("Hi", None, [("de", "Hallo")])
    for _ in range(2):
        assert reader.source_locale == "en"
        assert reader.source_language == "en"
        assert reader.target_locales == ["de"]
        assert reader.target_languages == ["de"]
        assert reader.target_locale == "de"
        assert reader.target_language == "de"
        assert reader.version == "1.4"
        assert reader.export_origin == "T 2"
        assert reader.export_timestamp == ""
        assert reader.extensions == {"input_format": "tmx", "tool_name": "T", "tool_version": "2"}
        reader.close()


def test_requested_languages(write):
    body = ('<tu tuid="t"><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="de"><seg>Hallo'
            '</seg></tuv><tuv xml:lang="fr"><seg>Salut</seg></tuv></tu>')
    reader = native.Reader(write(tmx(body)), "tmx", None, "de_de")
    [unit] = reader.read_batch()
    assert unit[3:5] == (None, [])
    reader = native.Reader(write(tmx(body), "b.tmx"), "tmx", target_language="de")
    [unit] = reader.read_batch()
    assert unit[3:5] == ("Hallo", [])
    assert reader.target_locales == ["de"]
    # An empty source language is a request too: every tuv with a language is a translation.
    reader = native.Reader(write(tmx(body), "c.tmx"), "tmx", source_language="")
    [unit] = reader.read_batch()
    assert unit[2] == ""
    assert [locale for locale, _ in unit[4]] == ["en", "de", "fr"]


@pytest.mark.parametrize("mode, status", [("full", "approved"), ("text_status", "approved"),
                                          ("text", "unknown")])
def test_modes(write, mode, status):
    doc = xliff('<trans-unit id="1"><source>a</source><target state="final">b</target>'
                '</trans-unit>', file_attrs='original="a" source-language="en" '
                'target-language="de"')
    [unit] = native.Reader(write(doc), "xliff", mode=mode).read_batch()
    assert unit[3:6] == (None, [("de", "b")], status)


def test_complex_unit_carries_its_fragment(write):
    doc = xliff('<trans-unit id="1"><source>a<g id="g1">b</g>c</source></trans-unit>'
                '<trans-unit id="2"><source>plain</source></trans-unit>')
    reader = native.Reader(write(doc), "xliff")
    complex_unit, plain = reader.read_batch()
    assert complex_unit[0] is True
    assert complex_unit[2] == "abc"
    fragment = complex_unit[7]
    assert fragment.startswith(b"<zorva-fragment")
    # The fragment declares the namespaces in scope, so it parses on its own.
    root = ET.fromstring(fragment)
    assert root.tag == f"{{{XLIFF_NS}}}zorva-fragment"
    assert root[0].tag == f"{{{XLIFF_NS}}}trans-unit"
    assert root[0].get("id") == "1"
    assert plain[0] is False and plain[7] is None


def test_attributes_follow_the_header_while_reading(write):
    doc = (f'<xliff version="1.2" xmlns="{XLIFF_NS}">'
           '<file original="a" source-language="en" target-language="de"><body>'
           '<trans-unit id="1"><source>x</source><target>X</target></trans-unit></body></file>'
           '<file original="b" source-language="en" target-language="fr"><body>'
           '<trans-unit id="1"><source>y</source><target>Y</target></trans-unit></body></file>'
           '</xliff>')
    reader = native.Reader(write(doc), "xliff")
    assert reader.target_locales == ["de"]
    assert reader.target_locale == "de"
    units = reader.read_batch()
    assert [(u[1], u[3], u[4]) for u in units] == [("1", None, [("de", "X")]),
                                                   ("1:1", None, [("fr", "Y")])]
    assert reader.target_locales == ["de", "fr"]
    assert reader.target_locale is None
    assert reader.extensions == {"input_format": "xliff", "xliff_version": "1.2"}


def test_xliff2_segments(write):
    doc = ('<xliff version="2.0" srcLang="en" trgLang="de"><file id="f"><unit id="u">'
           '<segment id="s" state="translated"><source>a</source><target>b</target></segment>'
           '</unit></file></xliff>')
    reader = native.Reader(write(doc), "xliff")
    [unit] = reader.read_batch()
    assert unit[:6] == (False, "u:s", "a", None, [("de", "b")], "translated")
    assert unit[6]["segment_id"] == "s"
    assert reader.version == "2.0"


def test_fragments_stop_after_a_data_batch(write):
    doc = xliff("".join(f'<trans-unit id="{i}"><source>a<g id="g">b</g></source></trans-unit>'
                        for i in range(3)))
    reader = native.Reader(write(doc), "xliff")
    [first] = reader.read_batch(1)
    assert first[0] is True and first[7] is not None
    [(unit_id, _)] = reader.read_data_batch(1)
    assert unit_id == "1"
    [third] = reader.read_batch(1)
    assert third[0] is True and third[7] is None


BIG = "n" * (1 << 20)


def test_large_ancestor_texts_are_shared_by_the_units(write):
    # A 1 MiB file-header skeleton and group note reach every unit as one str object each: the
    # units of a batch and of a whole materialized document share them rather than each holding
    # a copy.
    header = f'<header><skl><internal-file>{BIG}</internal-file></skl></header>'
    doc = (f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">'
           f'<file original="a" source-language="en">{header}<body><group id="g">'
           f'<note>{BIG}</note>{trans_units(40)}</group></body></file></xliff>')
    path = write(doc)
    reader = native.Reader(path, "xliff")
    pairs = reader.read_data_batch(64)
    assert len(pairs) == 40
    units = [data for _, data in pairs]
    assert all(unit.comments[0].context == BIG for unit in units)
    assert all(unit.comments[0].context is units[0].comments[0].context for unit in units)
    [skeleton] = [k for k in units[0].extensions if k.startswith("xliff.module.header.")]
    assert BIG in units[0].extensions[skeleton]
    assert all(unit.extensions[skeleton] is units[0].extensions[skeleton] for unit in units)

    document = native.materialize_interchange(path, "xliff")
    materialized = list(document.data.values())
    assert len(materialized) == 40
    assert [u.comments for u in materialized] == [u.comments for u in units]
    assert [u.extensions for u in materialized] == [u.extensions for u in units]
    assert all(u.comments[0].context is materialized[0].comments[0].context for u in materialized)


def test_xliff2_unit_notes_are_shared_by_the_segments(write):
    segments = "".join(f'<segment id="s{i}"><source>a</source></segment>' for i in range(30))
    doc = ('<xliff version="2.0" srcLang="en" trgLang="de"><file id="f"><unit id="u">'
           f'<notes><note>{BIG}</note></notes>{segments}</unit></file></xliff>')
    units = native.Reader(write(doc), "xliff").read_batch(64)
    assert len(units) == 30
    notes = [u[6]["__zorva_native_xliff_unit_note.0"] for u in units]
    assert notes[0] == BIG
    assert all(note is notes[0] for note in notes)
    assert all(u[0] for u in units)


@pytest.mark.parametrize("mode, statuses", [
    ("full", ["draft", "rejected", "translated"]),
    ("text_status", ["draft", "rejected", "translated"]),
    ("text", ["unknown", "unknown", "unknown"]),
])
def test_provenance_status_reaches_the_light_record(tmp_path, mode, statuses):
    # The XLIFF writer gives draft and rejected units the state needs-translation and keeps them
    # apart with zorva:status; the tuples (and the PO conversion built on them) read it too.
    from zorva.data.structure import BaseStructure, Data, TranslationStatus
    units = {f"u{i}": Data(source=f"s{i}", target=f"t{i}", status=status) for i, status in
             enumerate([TranslationStatus.DRAFT, TranslationStatus.REJECTED,
                        TranslationStatus.TRANSLATED])}
    path = str(tmp_path / "own.xlf")
    document = BaseStructure(source_locale="en", target_locale="de", data=units)
    assert native.export_base_interchange(document, path, "xliff") == 3
    assert [u[5] for u in native.Reader(path, "xliff", mode=mode).read_batch()] == statuses


def test_provenance_status_needs_its_namespace(write):
    units = ('<trans-unit id="a" z:status="draft"><source>s</source>'
             '<target state="translated">t</target></trans-unit>'
             '<trans-unit id="b"><source>s</source>'
             '<target state="translated" z:status="reviewed">t</target></trans-unit>'
             '<trans-unit id="c" z:status="draft"><source>s</source>'
             '<target state="translated" z:status="nonsense">t</target></trans-unit>')
    provenance = native.Reader(write(xliff(units, 'xmlns:z="urn:zorva:provenance:1" '
                                              'original="a" source-language="en"')), "xliff")
    assert [u[5] for u in provenance.read_batch()] == ["draft", "reviewed", "translated"]
    other = native.Reader(write(xliff(units, 'xmlns:z="urn:other" original="a"'), "o.xlf"),
                          "xliff")
    assert [u[5] for u in other.read_batch()] == ["translated"] * 3


def test_draft_units_stay_fuzzy_on_the_way_to_po(tmp_path, check_po):
    from zorva.data.structure import BaseStructure, Data, TranslationStatus
    units = {"u0": Data(source="s0", target="t0", status=TranslationStatus.DRAFT),
             "u1": Data(source="s1", target="t1", status=TranslationStatus.TRANSLATED)}
    xlf, po = str(tmp_path / "own.xlf"), str(tmp_path / "own.po")
    native.export_base_interchange(BaseStructure(source_locale="en", target_locale="de",
                                                 data=units), xlf, "xliff")
    assert native.convert_interchange(xlf, po, "xliff", "po", "en", "de") == 2
    text = open(po, encoding="utf-8").read()
    assert '#, fuzzy\nmsgid "s0"' in text
    assert '#, fuzzy\nmsgid "s1"' not in text
    check_po(po)


LONG_TEXT_DOCUMENTS = [
    # A file's long original and datatype.
    (xliff(trans_units(30), f'original="{BIG}" datatype="d{BIG}" source-language="en"'),
     {"resource": BIG, "data_type": "d" + BIG}),
    # A long XLIFF 2 version, and a unit id just past the length from which texts are shared.
    (f'<xliff version="2.{BIG}" srcLang="en" trgLang="de"><file id="f"><unit id="{"i" * 300}">'
     + "".join(f'<segment id="s{i}"><source>a</source></segment>' for i in range(30))
     + "</unit></file></xliff>",
     {"xliff_version": "2." + BIG, "unit_id": "i" * 300}),
]


@pytest.mark.parametrize("doc, texts", LONG_TEXT_DOCUMENTS)
def test_long_ancestor_texts_are_shared_by_their_units(write, doc, texts):
    # Each long text reaches every unit as one str object per call, on every road.
    path = write(doc)

    def check(extension_dicts):
        assert len(extension_dicts) == 30
        for key, text in texts.items():
            values = [extensions[key] for extensions in extension_dicts]
            assert values[0] == text
            assert all(value is values[0] for value in values)

    check([u[6] for u in native.Reader(path, "xliff").read_batch(64)])
    check([data.extensions for _, data in native.Reader(path, "xliff").read_data_batch(64)])
    check([unit.extensions for unit in native.materialize_interchange(path, "xliff").data.values()])
    if "resource" in texts:
        rows = native.Reader(path, "xliff").read_row_batch(["unit_id", "resource"], batch_size=64)
        assert [row["resource"] for row in rows] == [texts["resource"]] * 30
        assert all(row["resource"] is rows[0]["resource"] for row in rows)


def test_ancestor_content_is_bounded_per_document():
    # Every complex unit receives its group's attributes and note (in its Data), the root's
    # namespace declarations (in its fragment), and XLIFF 2 segments their unit's notes: the
    # count of what units receive stops reading at the unit that would pass the document's bound,
    # and the units before it stay delivered. The bound is lowered through the test extension.
    testext = pytest.importorskip("_zorva_testext_xml")
    group = xliff('<group id="g" x="1"><note>a group note</note>' + trans_units(4) + "</group>")
    segments = "".join(f'<segment id="s{i}"><source>a</source></segment>' for i in range(4))
    unit = ('<xliff version="2.0" srcLang="en" trgLang="de"><file id="f"><unit id="u">'
            f"<notes><note>a unit note</note></notes>{segments}</unit></file></xliff>")
    for doc in (group.encode(), unit.encode()):
        # As the Reader and materialization read (units converted, fragments kept or not) and as
        # the conversions read (fragments, no conversion).
        for fragments, convert in ((True, True), (False, True), (True, False)):
            units, counted, error = testext.read_inherited(doc, 1 << 28, fragments, convert)
            assert (units, error) == (4, None)
            assert counted > 0 and counted % 4 == 0
            per_unit = counted // 4
            assert testext.read_inherited(doc, counted, fragments, convert) == (4, counted, None)
            for limit, delivered in ((counted - 1, 3), (per_unit, 1), (per_unit - 1, 0)):
                units, _, error = testext.read_inherited(doc, limit, fragments, convert)
                assert units == delivered
                assert error == (f"XML ancestor content expands to more than {limit} bytes of "
                                 "unit data")


# ---- each tuv's text is its own

TU_WITHOUT_LANG = ('<tuv xml:lang="en"><seg>x</seg></tuv><tuv><seg>lost</seg></tuv>'
                   '<tuv xml:lang="de"><seg>z</seg></tuv>')
TU_EMPTY_LANG = ('<tuv xml:lang="en"><seg>x</seg></tuv><tuv xml:lang=""><seg>lost</seg></tuv>'
                 '<tuv xml:lang="de"><seg>z</seg></tuv>')
TU_SAME_LANG = ('<tuv xml:lang="en"><seg>Colour</seg></tuv>'
                '<tuv xml:lang="en"><seg>Color</seg></tuv>')
TU_SAME_LANG_AND_DE = TU_SAME_LANG + '<tuv xml:lang="de"><seg>Farbe</seg></tuv>'
TU_TWO_DE = ('<tuv xml:lang="en"><seg>x</seg></tuv><tuv xml:lang="de"><seg>a</seg></tuv>'
             '<tuv xml:lang="de"><seg>b</seg></tuv>')


@pytest.mark.parametrize("header, tu, target_language, source, target, variants", [
    # A tuv without a language gives no text to any variant.
    ('srclang="en"', TU_WITHOUT_LANG, None, "x", None, [("de", "z")]),
    ('srclang="en"', TU_WITHOUT_LANG, "de", "x", "z", []),
    ('srclang="en"', TU_EMPTY_LANG, None, "x", None, [("de", "z")]),
    ('srclang="en"', '<tuv><seg>lost</seg></tuv>' + TU_WITHOUT_LANG, None, "x", None,
     [("de", "z")]),
    # The first tuv in the source language is the source, a later one a translation.
    ('srclang="en"', TU_SAME_LANG, None, "Colour", None, [("en", "Color")]),
    ('srclang="en"', TU_SAME_LANG, "en", "Colour", "Color", []),
    ('srclang="en"', TU_SAME_LANG, "de", "Colour", None, []),
    ('srclang="en"', TU_SAME_LANG_AND_DE, None, "Colour", None, [("en", "Color"), ("de", "Farbe")]),
    ('srclang="en"', TU_SAME_LANG_AND_DE, "de", "Colour", "Farbe", []),
    ('srclang="*all*"', TU_SAME_LANG, None, "Colour", None, [("en", "Color")]),
    ('srclang="en" tgtlang="en"', TU_SAME_LANG, None, "Colour", None, [("en", "Color")]),
    # Two tuvs in the requested language: the later one is the target, never both glued.
    ('srclang="en"', TU_TWO_DE, "de", "x", "b", []),
])
def test_each_tuv_gives_its_own_text(write, header, tu, target_language, source, target,
                                     variants):
    path = write(tmx(f'<tu tuid="t">{tu}</tu>', header=header))
    [unit] = native.Reader(path, "tmx", target_language=target_language).read_batch()
    assert unit[2:5] == (source, target, variants)
    # The Data of the same unit agrees, whether it was converted in full or from the light record.
    [(_, data)] = native.Reader(path, "tmx", target_language=target_language).read_data_batch()
    assert (data.source, data.target) == (source, target)
    if target_language is None:
        assert [(locale, t.text) for locale, t in data.targets.items()] == variants


@pytest.mark.parametrize("tu, complex_unit", [
    (TU_WITHOUT_LANG, True),
    (TU_EMPTY_LANG, True),
    (TU_SAME_LANG, False),
])
def test_tuv_without_language_makes_the_unit_complex(write, tu, complex_unit):
    [unit] = native.Reader(write(tmx(f'<tu tuid="t">{tu}</tu>')), "tmx").read_batch()
    assert unit[0] is complex_unit


@pytest.mark.parametrize("target_language, source, target, targets", [
    (None, "Colour", None, {"en": "Color"}),
    ("en", "Colour", "Color", {}),
])
def test_tmx_from_en_to_en_reads_back(tmp_path, target_language, source, target, targets):
    from zorva.data.structure import BaseStructure, Data
    doc = BaseStructure(source_locale="en", target_locale="en",
                        data={"a": Data("Colour", "Color")}, target_locales=("en",))
    path = tmp_path / "same.tmx"
    assert native.export_base_interchange(doc, str(path), "tmx") == 1
    reader = native.Reader(str(path), "tmx", target_language=target_language)
    [(unit_id, data)] = reader.read_data_batch()
    assert (unit_id, data.source, data.target) == ("a", source, target)
    assert {locale: t.text for locale, t in data.targets.items()} == targets


# ---- one spelling of a locale

@pytest.mark.parametrize("target_language, inner, variants, target, header_locales", [
    ("de_de", "", [("de-DE", "Hallo")], None, ["de-DE"]),
    ("de_de", "<note>n</note>", [("de-DE", "Hallo")], None, ["de-DE"]),
    ("DE-de", "", [("de-DE", "Hallo")], None, ["de-DE"]),
    # An empty target-language names no language: the target stays the target.
    ("", "", [], "Hallo", []),
    ("", "<note>n</note>", [], "Hallo", []),
])
def test_xliff_file_language_is_normalised(write, target_language, inner, variants, target,
                                           header_locales):
    doc = xliff(f'<trans-unit id="1"><source>Hi</source><target>Hallo</target>{inner}'
                '</trans-unit>',
                file_attrs=f'original="a" source-language="en" target-language="{target_language}"')
    path = write(doc)
    reader = native.Reader(path, "xliff")
    [unit] = reader.read_batch()
    assert unit[0] is bool(inner)
    assert unit[3:5] == (target, variants)
    assert reader.target_locales == header_locales
    [(_, data)] = native.Reader(path, "xliff").read_data_batch()
    assert data.target == target
    assert [(locale, t.text) for locale, t in data.targets.items()] == variants
    rows = native.Reader(path, "xliff").read_row_batch(["target_locale", "target"])
    assert rows == [{"target_locale": locale, "target": text} for locale, text in variants] or (
        not variants and rows[0]["target"] == target)


# ---- what messages show of the input

UTF16_MESSAGE = "invalid XML: XML input looks like UTF-16 without a byte order mark"


@pytest.mark.parametrize("content, message", [
    ('<?xml version="1.0" encoding="UTF-16"?><xliff/>'.encode("utf-16-le"), UTF16_MESSAGE),
    ('<?xml version="1.0" encoding="UTF-16"?><xliff/>'.encode("utf-16-be"), UTF16_MESSAGE),
    ("<?xml version='1.0'?><xliff/>".encode("utf-16-le"), UTF16_MESSAGE),
    (b"<x\0y/>", "expected XLIFF XML root, found x\\0y"),
    (b'<xliff a\0b c="1"/>', "invalid XML: attribute `a\\0b` has no value"),
    (b'<xliff a="1" a\0="2" b/>', "invalid XML: attribute `b` has no value"),
    (b"<xliff></x\0>", "invalid XML: end tag </x\\0> does not match start tag <xliff>"),
    (b"<xliff>&a\0;</xliff>", "unresolved XML entity reference: &a\\0;"),
    (b'<?xml version="1.0" encoding="x\0y"?><xliff/>', 'invalid XML: unsupported encoding "x\\0y"'),
    (b"<" + b"n" * 300 + b"/>", "expected XLIFF XML root, found " + "n" * 200 + "\u2026"),
], ids=["utf-16-le", "utf-16-be", "utf-16-le-single-quotes", "root", "attribute", "later-attribute",
        "end-tag", "entity", "encoding", "long-root"])
def test_messages_never_hold_nul_bytes(write, content, message):
    with pytest.raises(ValueError) as raised:
        native.Reader(write(content), "xliff")
    assert str(raised.value).startswith(message)
    assert "\0" not in str(raised.value)
    with pytest.raises(ValueError) as raised:
        native.materialize_interchange_bytes(content, "xliff")
    assert str(raised.value).startswith(message)
