"""Conversions and exports through PO keep every translation and write PO that GNU gettext accepts."""
import pytest
from conftest import document, write_file

from zorva import _interchange_native as native
from zorva.data.structure import Data

HEADER_FIELDS = '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'


def po_header(language=None):
    fields = HEADER_FIELDS
    if language is not None:
        fields += f'"Language: {language}\\n"\n'
    return 'msgid ""\nmsgstr ""\n' + fields + "\n"


# ---- TMX output needs a target locale to hold translations

TRANSLATED = 'msgid "apple"\nmsgstr "Apfel"\n\n'
UNTRANSLATED = 'msgid "apple"\nmsgstr ""\n\n'
PLURAL_TRANSLATED = 'msgid "apple"\nmsgid_plural "apples"\nmsgstr[0] ""\nmsgstr[1] "Äpfel"\n\n'


@pytest.mark.parametrize(
    "language, body",
    [
        (None, TRANSLATED),  # no Language field
        ("", TRANSLATED),  # an empty one
        (None, PLURAL_TRANSLATED),  # only a later plural form is translated
        (None, UNTRANSLATED + TRANSLATED.replace("apple", "pear")),  # the translation comes later
    ],
)
def test_po_to_tmx_without_locale_refuses_translations(tmp_path, language, body):
    source = write_file(tmp_path / "in.po", po_header(language) + body)
    target = tmp_path / "out.tmx"
    with pytest.raises(ValueError) as raised:
        native.convert_interchange(source, str(target), "po", "tmx", mode="gettext")
    assert raised.value.args == ("TMX export requires a locale for the selected target",)
    assert not target.exists()

    doc = native.materialize_po(source, "en", None, "gettext")
    with pytest.raises(ValueError) as raised:
        native.export_base_po_interchange(doc, str(target), "tmx")
    assert raised.value.args == ("TMX export requires a locale for the selected target",)
    assert not target.exists()


@pytest.mark.parametrize(
    "language, target_language, body, lang",
    [
        (None, None, UNTRANSLATED, None),  # nothing to lose: converted as before
        ("", None, UNTRANSLATED, None),
        (None, "de", TRANSLATED, "de"),  # the argument gives the locale
        ("de", None, TRANSLATED, "de"),
    ],
)
def test_po_to_tmx_with_locale_or_without_translations(tmp_path, language, target_language, body, lang):
    source = write_file(tmp_path / "in.po", po_header(language) + body)
    target = tmp_path / "out.tmx"
    assert native.convert_interchange(source, str(target), "po", "tmx", None, target_language, mode="gettext") == 1
    data = target.read_text(encoding="utf-8")
    assert data.count("<tuv ") == (1 if lang is None else 2)
    if lang is not None:
        assert f'<tuv xml:lang="{lang}"><seg>Apfel</seg></tuv>' in data


# ---- XLIFF and TMX to PO


def tmx(units):
    return (
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
        'segtype="sentence" o-tmf="t" adminlang="en" srclang="en" datatype="text"/>'
        f"<body>{units}</body></tmx>\n"
    )


def tu(tuid, source, target=None):
    tuv = f'<tuv xml:lang="de"><seg>{target}</seg></tuv>' if target is not None else ""
    return f'<tu tuid="{tuid}"><tuv xml:lang="en"><seg>{source}</seg></tuv>{tuv}</tu>'


def xliff(units):
    return (
        '<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        f'<file original="f" datatype="plaintext" source-language="en" target-language="de"><body>{units}</body>'
        "</file></xliff>\n"
    )


def trans_unit(uid, source, target=None):
    t = f"<target>{target}</target>" if target is not None else ""
    return f'<trans-unit id="{uid}"><source>{source}</source>{t}</trans-unit>'


DEFAULT_HEADER = po_header("de")


def body_of(path):
    text = open(path, encoding="utf-8").read()
    assert text.startswith(DEFAULT_HEADER)
    return text[len(DEFAULT_HEADER):]


# Each case: the units (id, source, target) and the entries the PO file must hold.
CASES = {
    # A lone first plural form keeps its translation, in the singular layout.
    "lone first form": (
        [("a[0]", "apple", "Apfel")],
        'msgid "apple"\nmsgstr "Apfel"\n\n',
    ),
    "lone first form among others": (
        [("a[0]", "apple", "Apfel"), ("b", "pear", "Birne")],
        'msgid "apple"\nmsgstr "Apfel"\n\nmsgid "pear"\nmsgstr "Birne"\n\n',
    ),
    # Units sharing a source: the second and later take their id as msgctxt.
    "shared source": (
        [("a", "Open", "Öffnen"), ("b", "Open", "Aufmachen"), ("c", "Open", "Auf")],
        'msgid "Open"\nmsgstr "Öffnen"\n\nmsgctxt "b"\nmsgid "Open"\nmsgstr "Aufmachen"\n\n'
        'msgctxt "c"\nmsgid "Open"\nmsgstr "Auf"\n\n',
    ),
    # An empty source would be a second header entry.
    "empty source": (
        [("a", "", "leer"), ("b", "", "auch leer"), ("c", "x", "y")],
        'msgctxt "a"\nmsgid ""\nmsgstr "leer"\n\nmsgctxt "b"\nmsgid ""\nmsgstr "auch leer"\n\n'
        'msgid "x"\nmsgstr "y"\n\n',
    ),
    # Plural runs sharing their sources.
    "shared plural source": (
        [("p[0]", "file", "Datei"), ("p[1]", "files", "Dateien"), ("q[0]", "file", "Akte"), ("q[1]", "files", "Akten")],
        'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n\n'
        'msgctxt "q"\nmsgid "file"\nmsgid_plural "files"\nmsgstr[0] "Akte"\nmsgstr[1] "Akten"\n\n',
    ),
}


@pytest.mark.parametrize("input_format", ["xliff", "tmx"])
@pytest.mark.parametrize("case", sorted(CASES))
def test_interchange_to_po_keeps_every_unit(tmp_path, check_po, input_format, case):
    units, expected = CASES[case]
    if input_format == "xliff":
        source = write_file(tmp_path / "in.xlf", xliff("".join(trans_unit(*u) for u in units)))
    else:
        source = write_file(tmp_path / "in.tmx", tmx("".join(tu(*u) for u in units)))
    target = tmp_path / "out.po"
    count = native.convert_interchange(source, str(target), input_format, "po", target_language="de")
    check_po(target)
    assert body_of(target) == expected
    assert count == len({u[0].split("[")[0] for u in units})
    # Every unit's translation is there, under its own message.
    doc = native.materialize_po(str(target), "en", "de", "gettext")
    translations = sorted(t for d in doc.data.values() for t in [d.target] if t)
    assert translations == sorted(u[2] for u in units)


PO_CONTEXT = (
    '<context-group name="zorva-gettext" purpose="information"><context context-type="x-po-msgid">Open</context>'
    '<context context-type="x-po-msgctxt">b</context></context-group>'
)


def test_context_taken_by_an_earlier_entry_gets_a_number(tmp_path, check_po):
    # "b" repeats the message of "a"; its id as msgctxt would repeat the message of "k".
    units = (
        trans_unit("a", "Open", "A")
        + trans_unit("k", "Open", "K").replace("</trans-unit>", PO_CONTEXT + "</trans-unit>")
        + trans_unit("b", "Open", "B")
    )
    source = write_file(tmp_path / "in.xlf", xliff(units))
    target = tmp_path / "out.po"
    assert native.convert_interchange(source, str(target), "xliff", "po") == 3
    check_po(target)
    assert body_of(target) == (
        'msgid "Open"\nmsgstr "A"\n\nmsgctxt "b"\nmsgid "Open"\nmsgstr "K"\n\n'
        'msgctxt "b (2)"\nmsgid "Open"\nmsgstr "B"\n\n'
    )


def test_export_renames_only_repeated_messages(tmp_path, check_po):
    # "b" repeats "a"; the context "b" belongs to "k", which comes later and keeps it.
    data = {
        "a": Data("Open", "A"),
        "b": Data("Open", "B"),
        "k": Data("Open", "K", extensions={"po_msgctxt": "b", "po_msgid": "Open"}),
    }
    target = tmp_path / "out.po"
    assert native.export_base_po(document(data, "de", ["de"]), str(target)) == 3
    check_po(target)
    text = target.read_text(encoding="utf-8")
    assert text.endswith(
        '#. zorva-unit-id-v1:61\nmsgid "Open"\nmsgstr "A"\n\n'
        '#. zorva-unit-id-v1:62\nmsgctxt "b (2)"\nmsgid "Open"\nmsgstr "B"\n\n'
        'msgctxt "b"\nmsgid "Open"\nmsgstr "K"\n\n'
    ), text


def duplicate_document(units):
    return document({uid: Data(source, target) for uid, source, target in units}, "de", ["de"])


@pytest.mark.parametrize(
    "units, expected",
    [
        (
            [("a", "Open", "Öffnen"), ("b", "Open", "Auf")],
            '#. zorva-unit-id-v1:61\nmsgid "Open"\nmsgstr "Öffnen"\n\n'
            '#. zorva-unit-id-v1:62\nmsgctxt "b"\nmsgid "Open"\nmsgstr "Auf"\n\n',
        ),
        (
            # The second unit's id is its source, so it had no marker: renaming adds one.
            [("x", "Open", "Öffnen"), ("Open", "Open", "Auf")],
            '#. zorva-unit-id-v1:78\nmsgid "Open"\nmsgstr "Öffnen"\n\n'
            '#. zorva-unit-id-v1:4f70656e\nmsgctxt "Open"\nmsgid "Open"\nmsgstr "Auf"\n\n',
        ),
        (
            [("a", "", "leer")],
            '#. zorva-unit-id-v1:61\nmsgctxt "a"\nmsgid ""\nmsgstr "leer"\n\n',
        ),
    ],
)
def test_export_base_po_keeps_repeated_sources_apart(tmp_path, check_po, units, expected):
    target = tmp_path / "out.po"
    assert native.export_base_po(duplicate_document(units), str(target)) == len(units)
    check_po(target)
    text = target.read_text(encoding="utf-8")
    assert text.endswith(expected), text
    # Read back, every unit keeps its id, source and translation.
    back = native.materialize_po(str(target), "en", "de", "gettext")
    assert {uid: (d.source, d.target) for uid, d in back.data.items()} == {u: (s, t) for u, s, t in units}


# ---- the header's own Language spelling comes back


@pytest.mark.parametrize("middle", ["xliff", "tmx"])
@pytest.mark.parametrize("language", ["pt_BR", "pt-BR", "sr@latin", "de"])
def test_language_keeps_its_spelling(tmp_path, check_po, middle, language):
    text = po_header(language) + TRANSLATED
    source = write_file(tmp_path / "in.po", text)
    between = str(tmp_path / f"mid.{middle}")
    back = tmp_path / "back.po"
    assert native.convert_interchange(source, between, "po", middle, mode="gettext") == 1
    assert native.convert_interchange(between, str(back), middle, "po") == 1
    check_po(back)
    assert f'"Language: {language}\\n"' in back.read_text(encoding="utf-8")

    doc = native.materialize_po(source, None, None, "gettext")
    out = tmp_path / "export.po"
    assert native.export_base_po(doc, str(out)) == 1
    check_po(out)
    assert f'"Language: {language}\\n"' in out.read_text(encoding="utf-8")


# ---- comment lines repeated within an entry come back as often as they were

REPEATED_COMMENTS = {
    # Paragraphs of a translator comment with a blank line between and after them.
    "blank lines": '# first\n# \n# second\n# \n#. look\n#. look\nmsgid "open"\nmsgstr "öffnen"\n\n',
    # Every form of a plural entry carries the entry's comments.
    "plural": '# first\n# \n# second\n# \n#. look\n#. look\n#. \n#. \n'
    'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n\n',
    # A translator and an extracted comment with the same text.
    "same text": '# same\n#. same\n#. same\nmsgid "save"\nmsgstr "sichern"\n\n',
}


@pytest.mark.parametrize("middle", ["xliff", "tmx"])
@pytest.mark.parametrize("route", ["convert", "export"])
def test_repeated_comment_lines_survive(tmp_path, check_po, middle, route):
    header = po_header("de").replace("\n\n", '\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n')
    body = "".join(REPEATED_COMMENTS.values())
    source = write_file(tmp_path / "in.po", header + body)
    check_po(source)
    between = str(tmp_path / f"mid.{middle}")
    if route == "convert":
        native.convert_interchange(source, between, "po", middle, mode="gettext")
    else:
        native.export_base_po_interchange(native.materialize_po(source, "en", "de", "gettext"), between, middle)
    back = tmp_path / "back.po"
    assert native.convert_interchange(between, str(back), middle, "po") == len(REPEATED_COMMENTS)
    check_po(back)
    text = back.read_text(encoding="utf-8")
    assert text[text.index("\n\n") + 2 :] == body

    doc = native.materialize_interchange(between, middle)
    out = tmp_path / "export.po"
    assert native.export_base_po(doc, str(out)) == len(REPEATED_COMMENTS)
    check_po(out)
    text = out.read_text(encoding="utf-8")
    assert text[text.index("\n\n") + 2 :] == body
