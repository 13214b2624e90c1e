"""materialize_interchange and materialize_interchange_bytes: whole XLIFF and TMX documents."""
from random import Random

import pytest

from zorva import _interchange_native as native
from zorva.data import structure
from zorva.data.structure import BaseStructure, CodePart, Data, Tags, TargetData, TranslationStatus


def xliff12(*files):
    """An XLIFF 1.2 document; each file is (original, target-language or None, units), each unit
    (id, source, target or None)."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">']
    for original, target_language, units in files:
        lang = f' target-language="{target_language}"' if target_language else ""
        out.append(f'<file original="{original}" source-language="en"{lang} datatype="plaintext">'
                   "<body>")
        for unit_id, source, target in units:
            target_xml = f"<target>{target}</target>" if target is not None else ""
            out.append(f'<trans-unit id="{unit_id}"><source>{source}</source>{target_xml}'
                       "</trans-unit>")
        out.append("</body></file>")
    out.append("</xliff>")
    return "".join(out).encode()


TMX = (b'<?xml version="1.0"?><tmx version="1.4"><header srclang="en" datatype="plaintext" '
       b'segtype="sentence" adminlang="en" o-tmf="x" creationtool="t" creationtoolversion="1"/>'
       b'<body><tu tuid="t1"><tuv xml:lang="en"><seg>Hello %s</seg></tuv>'
       b'<tuv xml:lang="de"><seg>Hallo %s</seg></tuv></tu>'
       b'<tu tuid="t2"><tuv xml:lang="en"><seg>Bye</seg></tuv>'
       b'<tuv xml:lang="de"><seg>Tschuess</seg></tuv></tu></body></tmx>')

XLIFF2 = (b'<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" '
          b'trgLang="de"><file id="f1"><unit id="u1"><notes><note>unit note</note></notes>'
          b'<segment id="s1" state="translated"><source>Hi</source><target>Hallo</target>'
          b'</segment></unit><unit id="u2"><segment><source>Yes</source></segment></unit>'
          b"</file></xliff>")


def both(write, content, format_name, **kwargs):
    """The same document through both functions (the bytes one with the path one's defaults)."""
    kwargs.setdefault("runtime_placeholders", False)
    kwargs.setdefault("inline_placeholders", False)
    from_path = native.materialize_interchange(write(content), format_name, **kwargs)
    from_bytes = native.materialize_interchange_bytes(content, format_name, **kwargs)
    assert from_path == from_bytes
    return from_path


def test_single_target_language_is_promoted(write):
    doc = both(write, xliff12(("a.txt", "de-de", [("1", "Hello", "Hallo"), ("2", "Bye", None)])),
               "xliff")
    assert isinstance(doc, BaseStructure)
    assert doc.format_version == "0.1"
    assert doc.extensions["xliff_version"] == "1.2"
    assert doc.extensions["input_format"] == "xliff"
    assert (doc.source_locale, doc.target_locale, doc.target_locales) == ("en", "de-DE", ("de-DE",))
    assert (doc.source_language, doc.target_language, doc.target_languages) == ("en", "de", ("de",))
    assert list(doc.data) == ["1", "2"]
    hello, bye = doc.data["1"], doc.data["2"]
    assert (hello.source, hello.target, hello.targets) == ("Hello", "Hallo", {})
    assert hello.status == TranslationStatus.UNKNOWN
    assert (bye.source, bye.target, bye.targets) == ("Bye", None, {})
    assert hello.extensions == {"resource": "a.txt", "resource_index": "0", "unit_id": "1",
                                "data_type": "plaintext"}


def test_promotion_keeps_the_tag_map_of_a_targets_placeholders(write):
    # Only the target holds a placeholder, so projection gives the unit no tags of its own; the
    # promoted target still needs the tag map that resolves its token.
    doc = native.materialize_interchange_bytes(
        xliff12(("a.txt", "de", [("1", "Hello", "Hallo %s"), ("2", "Bye", "Tschuess")])), "xliff")
    hello, bye = doc.data["1"], doc.data["2"]
    assert hello.targets == {} and "{ZORVA_P" in hello.target
    assert (hello.tags.source_tag_map, hello.tags.source_parts) == ({}, [])
    assert [tie.original_text for tie in hello.tags.target_tag_map.values()] == ["%s"]
    assert native.resolve_data_placeholders(hello).target == "Hallo %s"
    assert (bye.target, bye.tags) == ("Tschuess", None)


def test_units_of_several_target_languages_fold_into_one(write):
    doc = both(write, xliff12(("a.txt", "de", [("1", "Hello", "Hallo"), ("2", "Bye", "Tschuess")]),
                              ("a.txt", "fr", [("1", "Hello", "Bonjour"), ("2", "Bye", "Salut")])),
               "xliff")
    assert doc.target_locales == ("de", "fr")
    assert doc.target_locale is None
    assert list(doc.data) == ["1", "2"]
    hello = doc.data["1"]
    assert hello.target is None
    assert {locale: t.text for locale, t in hello.targets.items()} == {"de": "Hallo",
                                                                        "fr": "Bonjour"}
    # Where the extensions clash, the folded unit's values win.
    assert hello.extensions["resource_index"] == "1"
    assert hello.extensions["unit_id"] == "1"


@pytest.mark.parametrize("files, ids", [
    # Both copies have a target for the same language: both stay.
    ([("a.txt", "de", [("1", "Hello", "Hallo")]), ("a.txt", "fr", []),
      ("a.txt", "de", [("1", "Hello", "Hallo!")])], ["1", "2:1"]),
    # Neither copy has a target: both stay.
    ([("a.txt", "de", [("1", "Hello", None)]), ("a.txt", "fr", [("1", "Hello", None)])],
     ["1", "1:1"]),
    # Another resource, another id or another source: no fold.
    ([("a.txt", "de", [("1", "Hello", "Hallo")]), ("b.txt", "fr", [("1", "Hello", "Bonjour")])],
     ["1", "1:1"]),
    ([("a.txt", "de", [("1", "Hello", "Hallo")]), ("a.txt", "fr", [("1", "Hello!", "Salut")])],
     ["1", "1:1"]),
    # A copy without target folds into one that has targets.
    ([("a.txt", "de", [("1", "Hello", "Hallo")]), ("a.txt", "fr", [("1", "Hello", None)])],
     ["1"]),
    # A copy with a primary target (its file names no language while two are known) stays apart.
    ([("a.txt", "de", [("1", "Hello", "Hallo")]), ("a.txt", "fr", []),
      ("a.txt", None, [("1", "Hello", "Hi")])], ["1", "2:1"]),
])
def test_fold_decisions(write, files, ids):
    doc = both(write, xliff12(*files), "xliff")
    assert list(doc.data) == ids


def test_units_read_before_the_second_language_fold_too(write):
    # 300 units in German, then the French copies: the first batch is stored before the header
    # knows French, the later batches fold into it.
    german = [(str(i), f"s{i}", f"de{i}") for i in range(300)]
    french = [(str(i), f"s{i}", f"fr{i}") for i in range(300)]
    doc = both(write, xliff12(("r", "de", german), ("r", "fr", french)), "xliff")
    assert list(doc.data) == [str(i) for i in range(300)]
    assert {k: t.text for k, t in doc.data["299"].targets.items()} == {"de": "de299",
                                                                        "fr": "fr299"}


@pytest.mark.parametrize("requested, promoted", [("de", True), ("fr", False)])
def test_requested_target_language_counts_among_the_target_locales(write, requested, promoted):
    content = xliff12(("a.txt", "de", [("1", "Hello", "Hallo")]))
    doc = both(write, content, "xliff", target_language=requested)
    unit = doc.data["1"]
    if promoted:
        assert (unit.target, unit.targets) == ("Hallo", {})
    else:
        assert doc.target_locales == ("fr", "de")
        assert unit.target is None
        assert list(unit.targets) == ["de"]


def test_tmx_is_never_folded_or_promoted(write):
    doc = both(write, TMX, "tmx")
    assert doc.format_version == "0.1"
    assert "xliff_version" not in doc.extensions
    assert doc.target_locales == ("de",)
    unit = doc.data["t1"]
    assert unit.target is None
    assert list(unit.targets) == ["de"]
    assert unit.targets["de"].text == "Hallo %s"
    assert unit.extensions["unit_id"] == "t1"


def test_xliff2_unit_notes_stay_inside_the_reader(write):
    doc = both(write, XLIFF2, "xliff")
    assert doc.extensions["xliff_version"] == "2.0"
    assert list(doc.data) == ["u1:s1", "u2"]
    for unit in doc.data.values():
        assert "unit_id" in unit.extensions
        assert not any(k.startswith("__zorva_native_xliff_unit_note.") for k in unit.extensions)
    assert doc.data["u1:s1"].target == "Hallo"
    assert doc.data["u1:s1"].status == TranslationStatus.TRANSLATED
    assert doc.data["u2"].status == TranslationStatus.NEW


def test_placeholder_defaults_differ_between_the_two_functions(write):
    path = write(TMX)
    plain = native.materialize_interchange(path, "tmx")
    assert plain.data["t1"].source == "Hello %s"
    assert plain.data["t1"].tags is None
    projected = native.materialize_interchange_bytes(TMX, "tmx")
    unit = projected.data["t1"]
    assert unit.source != "Hello %s" and "ZORVA_P" in unit.source
    assert any(k.startswith("zorva.placeholder.")
               for tie in unit.tags.source_tag_map.values() for k in tie.attributes)
    assert "ZORVA_P" in unit.targets["de"].text
    # Explicit switches and syntaxes.
    same = native.materialize_interchange(path, "tmx", runtime_placeholders=True,
                                          inline_placeholders=True, syntaxes=["c-printf"])
    assert "ZORVA_P" in same.data["t1"].source


@pytest.mark.parametrize("seg", [b'<ph x="1">%s</ph>', b'<bpt i="1">&lt;b&gt;</bpt><ept i="1">&lt;/b&gt;</ept>'])
def test_tmx_targets_made_of_inline_codes_only(seg):
    # Such a target is not empty: it keeps the text "" with its codes, so projection takes the
    # document and the unit after it is read too; a truly empty seg still has no text.
    content = (b'<tmx version="1.4"><header srclang="en"/><body><tu tuid="t"><tuv xml:lang="en">'
               b'<seg>Name <ph x="1">%s</ph></seg></tuv><tuv xml:lang="fr"><seg>' + seg + b'</seg>'
               b'</tuv><tuv xml:lang="de"><seg/></tuv></tu><tu tuid="u"><tuv xml:lang="en"><seg>b'
               b'</seg></tuv></tu></body></tmx>')
    projected = native.materialize_interchange_bytes(content, "tmx")
    assert list(projected.data) == ["t", "u"]
    assert projected.data["t"].targets["fr"].text.startswith("{ZORVA_P")
    plain = dict(runtime_placeholders=False, inline_placeholders=False)
    doc = native.materialize_interchange_bytes(content, "tmx", **plain)
    fr, de = doc.data["t"].targets["fr"], doc.data["t"].targets["de"]
    assert fr.text == "" and fr.tags.tag_map and all(isinstance(p, CodePart) for p in fr.tags.parts)
    assert de.text is None and de.tags is None
    selected = native.materialize_interchange_bytes(content, "tmx", target_language="fr", **plain)
    assert selected.data["t"].target == "" and selected.data["t"].tags.target_tag_map


@pytest.mark.parametrize("domain, expected", [(None, None), ("", None), ("ui", "ui")])
def test_domain(write, domain, expected):
    doc = both(write, TMX, "tmx", domain=domain)
    assert doc.data["t2"].extensions.get("domain") == expected


def test_mode_text_reads_texts_only(write):
    content = (b'<xliff version="1.2"><file original="f" source-language="en" '
               b'target-language="de"><body><trans-unit id="1"><source>a</source>'
               b'<target state="translated">b</target><note>n</note></trans-unit></body></file>'
               b"</xliff>")
    full = both(write, content, "xliff")
    text = both(write, content, "xliff", mode="text")
    assert full.data["1"].status == TranslationStatus.TRANSLATED
    assert full.data["1"].comments
    assert text.data["1"].status == TranslationStatus.UNKNOWN
    assert text.data["1"].comments == []
    assert (text.data["1"].source, text.data["1"].target) == ("a", "b")


@pytest.mark.parametrize("kwargs, error, message", [
    ({"format_name": "XLIFF"}, ValueError,
     "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
    ({"format_name": "xliff", "mode": "TEXT"}, ValueError,
     "mode must be 'full', 'text', or 'text_status', got \"TEXT\""),
])
def test_argument_values(write, kwargs, error, message):
    path = write(TMX)
    with pytest.raises(error) as path_error:
        native.materialize_interchange(path, **kwargs)
    with pytest.raises(error) as bytes_error:
        native.materialize_interchange_bytes(TMX, **kwargs)
    assert str(path_error.value) == str(bytes_error.value) == message


def test_argument_types(write):
    path = write(TMX)
    with pytest.raises(TypeError):
        native.materialize_interchange_bytes(TMX.decode(), "tmx")
    with pytest.raises(TypeError):
        native.materialize_interchange(path, "tmx", syntaxes="c-printf")
    with pytest.raises(TypeError):
        native.materialize_interchange(path, "tmx", runtime_placeholders=1)
    with pytest.raises(TypeError):
        native.materialize_interchange(path)
    assert (native.materialize_interchange_bytes(bytearray(TMX), "tmx")
            == native.materialize_interchange_bytes(TMX, "tmx"))


def test_unknown_syntax_is_reported_after_opening(write, tmp_path):
    with pytest.raises(ValueError, match="nope"):
        native.materialize_interchange(write(TMX), "tmx", syntaxes=["nope"])
    with pytest.raises(OSError) as missing:
        native.materialize_interchange(str(tmp_path / "missing.tmx"), "tmx", syntaxes=["nope"])
    assert type(missing.value) is OSError


def test_missing_file_is_a_plain_oserror(tmp_path):
    with pytest.raises(OSError) as error:
        native.materialize_interchange(str(tmp_path / "missing.xlf"), "xliff")
    assert type(error.value) is OSError
    assert "(os error 2)" in str(error.value)


def test_reader_errors(write):
    with pytest.raises(ValueError, match="^expected TMX XML root, found xliff$"):
        native.materialize_interchange_bytes(xliff12(("a", "de", [])), "tmx")
    # An XML error after many good units: no document at all.
    units = [(str(i), f"s{i}", None) for i in range(600)]
    broken = xliff12(("a", "de", units))[:-len(b"</body></file></xliff>")] + b"</file></xliff>"
    with pytest.raises(ValueError, match="^invalid XML: "):
        native.materialize_interchange(write(broken), "xliff")
    with pytest.raises(ValueError, match="^invalid XML: "):
        native.materialize_interchange_bytes(broken, "xliff")


def test_placeholder_limits_fail_the_whole_document(write):
    content = xliff12(("a", "de", [("1", "ok", None), ("2", "%s" * 5000, None)]))
    with pytest.raises(ValueError):
        native.materialize_interchange_bytes(content, "xliff")
    doc = native.materialize_interchange_bytes(content, "xliff", runtime_placeholders=False)
    assert len(doc.data) == 2


def test_data_classes_are_built_positionally(write):
    doc = native.materialize_interchange(write(TMX), "tmx")
    assert all(type(unit) is Data for unit in doc.data.values())


def test_promotion_takes_the_targets_markup(write):
    content = (b'<xliff version="1.2"><file original="f" source-language="en" target-language="de">'
               b'<body><trans-unit id="1"><source>a <g id="1">b</g></source>'
               b'<target state="translated">x <g id="1">y</g></target></trans-unit></body></file>'
               b"</xliff>")
    [(_, streamed)] = native.Reader(write(content), "xliff").read_data_batch()
    segment = streamed.targets["de"]
    unit = both(write, content, "xliff").data["1"]
    assert (unit.target, unit.status, unit.targets) == ("x y", TranslationStatus.TRANSLATED, {})
    assert unit.tags.target_tag_map == segment.tags.tag_map
    assert unit.tags.target_parts == segment.tags.parts
    assert unit.tags.source_parts == streamed.tags.source_parts


def reference_materialization(units, target_locale_count):
    """Folding and promotion as the decision table and the promotion steps state them, over the
    units the Reader's Data batches give for the same document (one batch, so merging is on from
    the first unit when the document knows two target locales)."""
    stored, index = {}, {}
    for unit_id, data in units:
        unit_key = data.extensions.get("unit_id", "")
        if target_locale_count >= 2 and data.target is None and unit_key:
            key = (data.extensions.get("resource", ""),
                   f'{unit_key}:{data.extensions.get("segment_id", "")}', data.source)
            for candidate in index.setdefault(key, []):
                kept = stored[candidate]
                if (not data.targets and kept.targets) or (
                        data.targets and not any(loc in kept.targets for loc in data.targets)):
                    kept.targets.update(data.targets)
                    kept.extensions.update(data.extensions)
                    break
            else:
                index[key].append(unit_id)
                stored[unit_id] = data
            continue
        stored[unit_id] = data
    if target_locale_count == 1:
        for data in stored.values():
            if len(data.targets) != 1:
                continue
            [target] = data.targets.values()
            data.target, data.status = target.text, target.status
            if target.tags is not None and (data.tags is not None or target.tags.tag_map
                                            or target.tags.parts):
                if data.tags is None:
                    data.tags = Tags({}, {}, [], [])
                data.tags.target_tag_map = target.tags.tag_map
                data.tags.target_parts = target.tags.parts
            data.targets = {}
    return stored


@pytest.mark.parametrize("seed", range(40))
def test_materialization_agrees_with_the_fold_and_promotion_rules(write, seed):
    random = Random(seed)
    files = []
    for _ in range(random.randint(1, 4)):
        units = [(random.choice("123"), random.choice(["Hi", "Hi %s", "a <g id='1'>b</g>"]),
                  random.choice([None, "T", "T %d", "<g id='1'>t</g>"]))
                 for _ in range(random.randint(0, 6))]
        files.append((random.choice("ab"), random.choice(["de", "fr", "it", None]), units))
    content = xliff12(*files)
    kwargs = {"target_language": random.choice([None, "de", "es"]),
              "runtime_placeholders": random.random() < 0.5,
              "inline_placeholders": random.random() < 0.5}
    reader = native.Reader(write(content), "xliff", target_language=kwargs["target_language"])
    units = reader.read_data_batch(
        runtime_placeholders=kwargs["runtime_placeholders"],
        inline_placeholders=kwargs["inline_placeholders"])
    assert reader.read_data_batch() == []
    expected = reference_materialization(units, len(reader.target_locales))
    doc = native.materialize_interchange_bytes(content, "xliff", **kwargs)
    assert doc.data == expected


def xliff2(*files):
    """An XLIFF 2.0 document with trgLang="de"; each file is (extra attributes, units), each unit
    (id, source, target or None)."""
    out = ['<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" '
           'trgLang="de">']
    for n, (attributes, units) in enumerate(files):
        out.append(f'<file id="f{n}"{attributes}>')
        for unit_id, source, target in units:
            target_xml = f"<target>{target}</target>" if target is not None else ""
            out.append(f'<unit id="{unit_id}"><segment><source>{source}</source>{target_xml}'
                       "</segment></unit>")
        out.append("</file>")
    out.append("</xliff>")
    return "".join(out).encode()


def shape(value):
    """A value as nested tuples of class names, field names and plain values, in order."""
    if hasattr(value, "__dataclass_fields__"):
        return (type(value).__name__,) + tuple((k, shape(v)) for k, v in vars(value).items())
    if isinstance(value, dict):
        return ("dict",) + tuple((k, shape(v)) for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return (type(value).__name__,) + tuple(shape(v) for v in value)
    return value


MANY = [(str(i), f"s{i} <ph id='1'/> %s" if i % 3 else f"s{i}", f"t{i} <ph id='1'/>" if i % 2 else None)
        for i in range(300)]
MANY12 = [(i, s.replace("<ph id='1'/>", "<x id='1'/>"), t and t.replace("<ph id='1'/>", "<x id='1'/>"))
          for i, s, t in MANY]


@pytest.mark.parametrize("content, kwargs", [
    # One target language from the start, units over several batches.
    (xliff12(("r", "de", MANY12)), {}),
    # The target language shows up only after the first batches.
    (xliff12(("r", None, MANY12), ("r", "de", MANY12[:5])), {}),
    # A second language after more than a batch of units of the first.
    (xliff12(("r", "de", MANY12), ("r", "fr", MANY12)), {}),
    (xliff12(("r", "de", MANY12), ("r", "fr", MANY12)), {"target_language": "de"}),
    (xliff2(("", MANY)), {"runtime_placeholders": True}),
    (xliff2(("", MANY), (' target-language="fr"', MANY[:3])), {}),
    (xliff2(("", MANY), (' target-language="fr"', MANY[:3])) + b"<junk/>", {}),
], ids=["one-language", "language-later", "second-language", "second-language-requested",
        "xliff2", "xliff2-second-language", "xliff2-error-after"])
def test_materialization_is_the_same_whatever_builds_the_targets(write, monkeypatch, content,
                                                                  kwargs):
    # A subclass of TargetData is called for every target and so sees each unit built with its
    # targets and promoted afterwards; the package's own classes may promote a unit before it is
    # built. Both must give the same document, or the same error.
    def materialize():
        try:
            return shape(both(write, content, "xliff", **kwargs))
        except ValueError as error:
            return repr(error)

    direct = materialize()
    monkeypatch.setattr(structure, "TargetData", type("TargetData", (TargetData,), {}))
    assert direct == materialize()
