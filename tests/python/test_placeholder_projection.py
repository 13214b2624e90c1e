"""Projection of placeholders into tokens, and resolution and literalization of projected units."""

import copy
import glob
import os
import random
import shutil
import subprocess

import pytest

import zorva._interchange_native as native
from zorva.data.structure import CodePart, Data, Tags, TargetData, TargetTags, TextPart
from zorva.data.tag_types import TieData, TieType

P = "zorva.placeholder."
ATTRS = [P + name for name in ("kind", "syntax", "key", "role", "value_type", "sequence", "token")]


def fnv1a(text):
    value = 0xCBF29CE484222325
    for byte in text.encode("utf-8"):
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def tie(type_name, attributes=None, original_text=None, pair_id=None, id=""):
    return TieData(
        id=id,
        type=TieType(type_name),
        attributes=dict(attributes or {}),
        attribute_data="",
        position=0,
        order=0,
        pair_id=pair_id,
        original_name=None,
        original_text=original_text,
    )


def runtime(n, original, token=None, **overrides):
    attributes = {
        P + "kind": "runtime",
        P + "syntax": "c-printf",
        P + "key": "@0",
        P + "role": "value",
        P + "value_type": "string",
        P + "sequence": str(n),
        P + "token": token or "{ZORVA_P%d}" % n,
    }
    attributes.update(overrides)
    return tie("placeholder.standalone", attributes, original_text=original)


def inline(type_name, n, pair_id=None):
    attributes = {"ctype": "x-bold", P + "kind": "inline", P + "sequence": str(n)}
    attributes[P + "token"] = "{ZORVA_P%d}" % n
    return tie(type_name, attributes, pair_id=pair_id)


def unit(source, source_map=None, source_parts=None, target=None, target_map=None,
         target_parts=None, targets=None):
    tags = Tags(source_map or {}, target_map or {}, source_parts or [], target_parts or [])
    return Data(source=source, target=target, targets=targets or {}, tags=tags)


def projected_hi(target=None, targets=None):
    """«Hi %s %d» projected, with a target to resolve."""
    return unit(
        "Hi {ZORVA_P1} {ZORVA_P2}",
        {"zorva-ph-1": runtime(1, "%s"), "zorva-ph-2": runtime(2, "%d")},
        [TextPart("Hi "), CodePart("zorva-ph-1"), TextPart(" "), CodePart("zorva-ph-2")],
        target=target,
        targets=targets,
    )


def error_of(call, *args, **kwargs):
    with pytest.raises(ValueError) as raised:
        call(*args, **kwargs)
    assert len(raised.value.args) == 1
    return raised.value.args[0]


def projection_attributes(tag_map):
    return [name for entry in tag_map.values() for name in entry.attributes if name.startswith(P)]


# ---- project_placeholders: namespaces, tokens, entries


def test_project_empty_and_plain_texts():
    assert native.project_placeholders("") == ("", {}, [], "ZORVA")
    assert native.project_placeholders("Hello") == ("Hello", {}, [TextPart("Hello")], "ZORVA")


def test_project_two_printf_placeholders():
    text, tag_map, parts, namespace = native.project_placeholders("Hi %s and %d")
    assert text == "Hi {ZORVA_P1} and {ZORVA_P2}"
    assert namespace == "ZORVA"
    assert parts == [TextPart("Hi "), CodePart("zorva-ph-1"), TextPart(" and "),
                     CodePart("zorva-ph-2")]
    assert list(tag_map) == ["zorva-ph-1", "zorva-ph-2"]
    first, second = tag_map.values()
    assert first.id == "zorva-ph-1"
    assert first.type == TieType("placeholder.standalone")
    assert list(first.attributes.items()) == [
        (P + "kind", "runtime"),
        (P + "syntax", "c-printf"),
        (P + "key", "@0"),
        (P + "role", "value"),
        (P + "value_type", "string"),
        (P + "sequence", "1"),
        (P + "token", "{ZORVA_P1}"),
    ]
    assert (first.original_text, second.original_text) == ("%s", "%d")
    assert second.attributes[P + "key"] == "@1"
    assert (first.position, second.position) == (3, 10)
    assert (first.order, second.order) == (0, 1)
    assert (first.attribute_data, first.pair_id, first.original_name) == ("", None, None)


@pytest.mark.parametrize(
    "text, hashed",
    [
        ("plain", False),
        ("{ZORVA} ZORVA_P1 {ZORVA_Q1}", False),
        ("{zorva_P1} %s", False),
        ("{ZORVA_P", True),
        ("Say {ZORVA_P1} and %s", True),
        ("é {ZORVA_P7}", True),
    ],
)
def test_token_namespace(text, hashed):
    expected = "ZORVA_%016X" % fnv1a(text) if hashed else "ZORVA"
    projected, _, _, namespace = native.project_placeholders(text)
    assert namespace == expected
    assert native.project_placeholders(text)[3] == namespace
    if "%s" in text:
        assert "{%s_P1}" % namespace in projected


def test_positions_count_utf8_bytes():
    _, tag_map, _, _ = native.project_placeholders("é %s")
    assert tag_map["zorva-ph-1"].position == 3


def test_projection_options_apply():
    text, tag_map, _, _ = native.project_placeholders("%(n)d and {x}", syntaxes=["python-format"])
    assert text == "{ZORVA_P1} and {x}"
    assert tag_map["zorva-ph-1"].attributes[P + "syntax"] == "python-percent"
    assert tag_map["zorva-ph-1"].attributes[P + "key"] == "n"
    message = error_of(native.project_placeholders, "%s %d", max_occurrences=1)
    assert message == "placeholder occurrence limit 1 exceeded"
    message = error_of(native.project_placeholders, "abcdef", max_input_bytes=5)
    assert message == "placeholder input is 6 bytes; limit is 5"


# ---- token grammar and metadata rules, read back through literalization


@pytest.mark.parametrize(
    "token, valid",
    [
        ("{ZORVA_P1}", True),
        ("{ZORVA_P+1}", True),
        ("{ZORVA_P1_P1}", True),
        ("{ZORVA_0123456789ABCDEF_2_P1}", True),
        ("{ZORVA_P0}", False),
        ("{ZORVA_P01}", False),
        ("{ZORVA_P}", False),
        ("{ZORVA_P-1}", False),
        ("{ZORVA_P+}", False),
        ("{ZORVA_Px}", False),
        ("{ZORVA_P18446744073709551616}", False),
        ("{OTHER_P1}", False),
        ("ZORVA_P1", False),
        ("{ZORVA_P1", False),
    ],
)
def test_token_grammar(token, valid):
    data = unit(token, {"p": runtime(1, "%s", token=token)}, [CodePart("p")])
    if valid:
        result = native.literalize_data_placeholders(data)
        assert result.source == token
        assert result.tags.source_parts == [TextPart(token)]
        assert result.tags.source_tag_map == {}
    else:
        message = error_of(native.literalize_data_placeholders, data)
        assert message == 'invalid projected placeholder token "%s"' % token.replace("\\", "\\\\")


BREACH = 'tag-map entry "k" already contains Zorva placeholder projection metadata'


@pytest.mark.parametrize(
    "attributes, outcome",
    [
        ({}, "plain"),
        ({"ctype": "b", P + "other": "x"}, "plain"),
        ({P + "kind": "inline", P + "sequence": "+1", P + "token": "{ZORVA_P1}"}, "projected"),
        ({P + "kind": "inline"}, BREACH),
        ({P + "syntax": "c-printf"}, BREACH),
        ({P + "kind": "both", P + "sequence": "1", P + "token": "{ZORVA_P1}"}, BREACH),
        ({P + "kind": "inline", P + "sequence": "", P + "token": "{ZORVA_P1}"}, BREACH),
        ({P + "kind": "inline", P + "sequence": "-1", P + "token": "{ZORVA_P1}"}, BREACH),
        ({P + "kind": "inline", P + "sequence": "1a", P + "token": "{ZORVA_P1}"}, BREACH),
        ({P + "kind": "inline", P + "sequence": "99999999999999999999", P + "token": "{ZORVA_P1}"},
         BREACH),
    ],
)
def test_metadata_rules(attributes, outcome):
    token = "{ZORVA_P1}" if outcome == "projected" else ""
    data = unit(token, {"k": tie("b.open", attributes)}, [CodePart("k")])
    if outcome == "plain":
        assert native.literalize_data_placeholders(data) == data
    elif outcome == "projected":
        assert native.literalize_data_placeholders(data).tags.source_parts == [TextPart(token)]
    else:
        assert error_of(native.literalize_data_placeholders, data) == outcome


# ---- resolution


def test_resolution_restores_source_and_targets():
    data = projected_hi(
        target="Salut {ZORVA_P2} {ZORVA_P1}",
        targets={"de": TargetData(text="Hallo {ZORVA_P1} {ZORVA_P2}"),
                 "it": TargetData(text="nessun segnaposto")},
    )
    resolved = native.resolve_data_placeholders(data)
    assert resolved.source == "Hi %s %d"
    assert resolved.tags == Tags({}, {}, [TextPart("Hi %s %d")], [TextPart("Salut %d %s")])
    assert resolved.target == "Salut %d %s"
    assert resolved.targets["de"].text == "Hallo %s %d"
    assert resolved.targets["de"].tags == TargetTags({}, [TextPart("Hallo %s %d")])
    assert resolved.targets["it"] == TargetData(text="nessun segnaposto")


def test_resolution_of_inline_pairs():
    def pair_unit(target):
        return unit(
            "{ZORVA_P1}bold{ZORVA_P2} %s",
            {"b1": inline("b.open", 1, pair_id="p"), "b2": inline("b.close", 2, pair_id="p")},
            [CodePart("b1"), TextPart("bold"), CodePart("b2"), TextPart(" %s")],
            target=target,
        )

    resolved = native.resolve_data_placeholders(pair_unit("x{ZORVA_P1}gras{ZORVA_P2}"))
    assert resolved.source == "bold %s"
    assert resolved.target == "xgras"
    assert resolved.tags.target_parts == [TextPart("x"), CodePart("b1"), TextPart("gras"),
                                          CodePart("b2")]
    assert list(resolved.tags.target_tag_map) == ["b1", "b2"]
    assert resolved.tags.target_tag_map["b1"].attributes == {"ctype": "x-bold"}
    message = error_of(native.resolve_data_placeholders, pair_unit("{ZORVA_P2}x{ZORVA_P1}"))
    assert message == ('translated target places projected inline token "{ZORVA_P2}" '
                       "in an invalid order")


NO_TEXT_WITH_TAGS = TargetData(text=None, tags=TargetTags({"q": tie("b.open")}, []))
WRONG_TYPE = runtime(1, "%s")
WRONG_TYPE.type = TieType("b.open")

RESOLUTION_ERRORS = [
    ("duplicate reference",
     unit("{ZORVA_P1}{ZORVA_P1}", {"p": runtime(1, "%s")}, [CodePart("p"), CodePart("p")]),
     'duplicate code-part reference "p"'),
    ("reference without entry",
     unit("x", {"p": runtime(1, "%s")}, [CodePart("p"), CodePart("q")]),
     'code-part reference "q" has no tag-map entry'),
    ("entry without reference",
     unit("{ZORVA_P1}", {"p": runtime(1, "%s"), "z": tie("b.open")}, [CodePart("p")]),
     'tag-map entry "z" has no code-part reference'),
    ("no parts", unit("x", {"p": runtime(1, "%s")}, []),
     'tag-map entry "p" has no code-part reference'),
    ("plain text differs", unit("Hi", {"p": runtime(1, "%s")}, [CodePart("p")]),
     "text parts do not reproduce the associated plain text"),
    ("metadata breach", unit("x", {"p": tie("b.open", {P + "kind": "runtime"})}, [CodePart("p")]),
     'tag-map entry "p" already contains Zorva placeholder projection metadata'),
    ("runtime entry of another type", unit("{ZORVA_P1}", {"p": WRONG_TYPE}, [CodePart("p")]),
     'tag-map entry "p" already contains Zorva placeholder projection metadata'),
    ("invalid source token",
     unit("{ZORVA_P0}", {"p": runtime(1, "%s", token="{ZORVA_P0}")}, [CodePart("p")]),
     'invalid projected placeholder token "{ZORVA_P0}"'),
    ("sequence gap",
     unit("{ZORVA_P1}{ZORVA_P3}", {"a": runtime(1, "%s"), "b": runtime(3, "%d")},
          [CodePart("a"), CodePart("b")]),
     "projected placeholder sequence expected 2, got 3"),
    ("no original text", unit("{ZORVA_P1}", {"p": runtime(1, None)}, [CodePart("p")]),
     'runtime placeholder "p" has no exact original text'),
    ("unknown token", projected_hi(target="Salut {ZORVA_P3}"),
     'translated target contains unknown projected placeholder token "{ZORVA_P3}"'),
    ("repeated token", projected_hi(target="{ZORVA_P1} {ZORVA_P1} {ZORVA_P2}"),
     'translated target repeats projected placeholder token "{ZORVA_P1}"'),
    ("missing token", projected_hi(target="{ZORVA_P2}"),
     'translated target is missing projected placeholder token "{ZORVA_P1}"'),
    ("unclosed target token", projected_hi(target="Salut {ZORVA_P1"),
     'invalid projected placeholder token "{ZORVA_P1"'),
    ("malformed target token", projected_hi(targets={"fr": TargetData(text="{ZORVA_Pé}")}),
     'invalid projected placeholder token "{ZORVA_Pé}"'),
    ("segment tags without text", projected_hi(targets={"fr": NO_TEXT_WITH_TAGS}),
     "text parts do not reproduce the associated plain text"),
]


@pytest.mark.parametrize("name, data, message", RESOLUTION_ERRORS, ids=[r[0] for r in RESOLUTION_ERRORS])
def test_resolution_errors(name, data, message):
    assert error_of(native.resolve_data_placeholders, data) == message


def test_resolution_leaves_what_it_cannot_resolve_against():
    # No token of the source's namespace: accepted as it is.
    assert native.resolve_data_placeholders(projected_hi(target="Salut")).target == "Salut"
    # Without unit tags only segments with their own markup change.
    own = TargetData(text="Ciao {ZORVA_P1}",
                     tags=TargetTags({"q": runtime(1, "%x")}, [TextPart("Ciao "), CodePart("q")]))
    data = Data(source="Hi {ZORVA_P1}", target="Salut {ZORVA_P1}", targets={"it": own})
    resolved = native.resolve_data_placeholders(data)
    assert (resolved.source, resolved.target, resolved.tags) == (data.source, data.target, None)
    assert resolved.targets["it"].text == "Ciao %x"
    # An absent primary target leaves the target markup alone, even markup that could not be read.
    orphan = projected_hi()
    orphan.tags.target_tag_map = {"t": runtime(1, "%s")}
    for call in (native.resolve_data_placeholders, native.literalize_data_placeholders):
        result = call(orphan)
        assert result.target is None
        assert (result.tags.target_tag_map, result.tags.target_parts) == ({"t": runtime(1, "%s")}, [])


# ---- literalization


def test_literalization_keeps_token_text():
    own = TargetData(text="Hallo {ZORVA_P1}",
                     tags=TargetTags({"b": inline("b.open", 1)}, [TextPart("Hallo "), CodePart("b")]))
    data = projected_hi(target="Salut {ZORVA_P2} {ZORVA_P1}", targets={"de": own})
    literal = native.literalize_data_placeholders(data)
    assert literal.source == data.source
    assert literal.tags == Tags({}, {}, [TextPart("Hi {ZORVA_P1} {ZORVA_P2}")], [])
    assert literal.target == data.target
    assert literal.targets["de"] == TargetData(text="Hallo {ZORVA_P1}",
                                               tags=TargetTags({}, [TextPart("Hallo {ZORVA_P1}")]))
    # Markup without projection attributes comes back untouched, consistent or not.
    loose = unit("abc", {"x": tie("b.open")}, [CodePart("nope")])
    assert native.literalize_data_placeholders(loose) == loose


LITERALIZATION_ERRORS = [
    (name, data, message)
    for name, data, message in RESOLUTION_ERRORS
    if name in ("duplicate reference", "reference without entry", "entry without reference",
                "no parts", "plain text differs", "metadata breach", "invalid source token",
                "sequence gap", "segment tags without text")
] + [
    ("two namespaces",
     unit("{ZORVA_P1}{ZORVA_X_P2}", {"a": runtime(1, "%s"), "b": runtime(2, "%d", "{ZORVA_X_P2}")},
          [CodePart("a"), CodePart("b")]),
     'invalid projected placeholder token "{ZORVA_X_P2}"'),
    ("sequence attribute differs",
     unit("{ZORVA_P1}", {"a": runtime(1, "%s", **{P + "sequence": "4"})}, [CodePart("a")]),
     "projected placeholder sequence expected 1, got 1"),
]


@pytest.mark.parametrize("name, data, message", LITERALIZATION_ERRORS,
                         ids=[r[0] for r in LITERALIZATION_ERRORS])
def test_literalization_errors(name, data, message):
    assert error_of(native.literalize_data_placeholders, data) == message


def test_literalization_ignores_runtime_type_and_original_text():
    for entry in (runtime(1, None), WRONG_TYPE):
        data = unit("{ZORVA_P1}", {"p": entry}, [CodePart("p")])
        assert native.literalize_data_placeholders(data).tags.source_parts == [TextPart("{ZORVA_P1}")]


# ---- projection of units


def test_mixed_inline_and_runtime_round_trip():
    parts = [TextPart("a %s"), CodePart("1"), TextPart("%d")]
    data = unit("a %s%d", {"1": tie("custom.standalone", {"ctype": "x-ph"})}, parts)
    projected = native.project_data_placeholders(data)
    assert projected.source == "a {ZORVA_P1}{ZORVA_P2}{ZORVA_P3}"
    tag_map = projected.tags.source_tag_map
    assert list(tag_map) == ["1", "zorva-ph-1", "zorva-ph-3"]
    assert [tag_map[k].position for k in ("zorva-ph-1", "zorva-ph-3")] == [2, 4]
    assert [tag_map[k].order for k in ("zorva-ph-1", "zorva-ph-3")] == [0, 2]
    assert tag_map["1"].attributes == {"ctype": "x-ph", P + "kind": "inline",
                                       P + "sequence": "2", P + "token": "{ZORVA_P2}"}
    assert projected.tags.source_parts == [TextPart("a "), CodePart("zorva-ph-1"), CodePart("1"),
                                           CodePart("zorva-ph-3")]

    projected.target = "x{ZORVA_P3}{ZORVA_P2}{ZORVA_P1}"
    resolved = native.resolve_data_placeholders(projected)
    assert (resolved.source, resolved.tags.source_parts) == ("a %s%d", parts)
    assert resolved.tags.source_tag_map == data.tags.source_tag_map
    assert resolved.target == "x%d%s"
    assert resolved.tags.target_parts == [TextPart("x%d"), CodePart("1"), TextPart("%s")]
    assert resolved.tags.target_tag_map == data.tags.source_tag_map


def test_code_part_id_collisions():
    literal = "x%sy z"
    hashed = "zorva-%016x-ph-1" % fnv1a(literal)
    parts = [TextPart("x%s"), CodePart("zorva-ph-1"), TextPart("y"), CodePart("zorva-ph-2"),
             TextPart(" z")]
    tag_map = {"zorva-ph-1": tie("b.open"), "zorva-ph-2": tie("b.close")}
    projected = native.project_data_placeholders(unit(literal, tag_map, parts),
                                                 inline_placeholders=False)
    assert list(projected.tags.source_tag_map) == ["zorva-ph-1", "zorva-ph-2", hashed]
    assert projected.tags.source_parts[1] == CodePart(hashed)

    tag_map[hashed] = tie("b.open")
    parts.append(CodePart(hashed))
    projected = native.project_data_placeholders(unit(literal, tag_map, parts),
                                                 inline_placeholders=False)
    assert list(projected.tags.source_tag_map)[-1] == hashed + "-2"


def test_unit_keep_or_drop_tags():
    plain = Data(source="Hello", target="Bonjour", targets={"de": TargetData(text="Hallo")})
    assert native.project_data_placeholders(plain) == plain

    projected = native.project_data_placeholders(
        Data(source="Hi %s", targets={"fr": TargetData(text="Salut %s"),
                                      "de": TargetData(text="Hallo")}))
    assert projected.source == "Hi {ZORVA_P1}"
    assert projected.tags.source_parts == [TextPart("Hi "), CodePart("zorva-ph-1")]
    assert (projected.tags.target_tag_map, projected.tags.target_parts) == ({}, [])
    assert projected.targets["fr"].text == "Salut {ZORVA_P1}"
    assert projected.targets["de"] == TargetData(text="Hallo")

    # Empty tags stay; a primary target without text keeps its target markup.
    empty = Data(source="Hello", tags=Tags({}, {"t": tie("b.open")}, [], [CodePart("t")]))
    assert native.project_data_placeholders(empty) == empty

    with_targets = Data(source="Hi %s", target="Salut %s", targets={"de": TargetData(text="%s")})
    source_only = native.project_data_placeholders(with_targets, project_targets=False)
    assert (source_only.target, source_only.targets) == (with_targets.target, with_targets.targets)
    assert source_only.tags.target_parts == []

    neither = native.project_data_placeholders(with_targets, runtime_placeholders=False,
                                               inline_placeholders=False)
    assert neither == with_targets

    broken = Data(source="x", targets={"de": NO_TEXT_WITH_TAGS})
    message = error_of(native.project_data_placeholders, broken)
    assert message == "text parts do not reproduce the associated plain text"


def test_inputs_are_never_changed():
    data = projected_hi(target="Salut {ZORVA_P2} {ZORVA_P1}",
                        targets={"de": TargetData(text="Hallo {ZORVA_P1} {ZORVA_P2}")})
    raw = Data(source="a %s%d", target="b %d",
               tags=Tags({"1": tie("b.open")}, {}, [TextPart("a %s"), CodePart("1"),
                                                     TextPart("%d")], []))
    for call, argument in [
        (native.resolve_data_placeholders, data),
        (native.literalize_data_placeholders, data),
        (native.project_data_placeholders, data),
        (native.project_data_placeholders, raw),
    ]:
        before = copy.deepcopy(argument)
        result = call(argument)
        assert argument == before
        assert result is not argument


# ---- ZorvaWriter.write_batch resolves, or literalizes, before writing

WRITER_HEADER = dict(source_locale="en", target_locale="fr", target_locales=["fr"],
                     format_version="0.1", export_origin="", export_timestamp="",
                     source_language=None, target_language=None, target_languages=[],
                     extensions={})


def write_and_read(path, items, **options):
    writer = native.ZorvaWriter(str(path), **WRITER_HEADER)
    writer.write_batch(items, **options)
    writer.close()
    reader = native.ZorvaReader(str(path))
    units = []
    while batch := reader.read_batch():
        units.extend(batch)
    return units


def test_writer_resolves_projected_units(tmp_path):
    projected = native.project_data_placeholders(Data(source="Hi %s, %d left"))
    projected.target = "{ZORVA_P2} restants, salut {ZORVA_P1}"
    [(unit_id, written)] = write_and_read(tmp_path / "out.zorva", [("u1", projected)])
    assert unit_id == "u1"
    assert written.source == "Hi %s, %d left"
    assert written.target == "%d restants, salut %s"
    assert projection_attributes(written.tags.source_tag_map) == []


def test_writer_literalizes_on_request(tmp_path):
    projected = native.project_data_placeholders(Data(source="Hi %s", target="Salut %s"))
    [(_, written)] = write_and_read(tmp_path / "out.zorva", [("u1", projected)],
                                    resolve_placeholders=False)
    assert written.source == "Hi {ZORVA_P1}"
    assert written.target == "Salut {ZORVA_P1}"
    assert written.tags.source_parts == [TextPart("Hi {ZORVA_P1}")]
    assert projection_attributes(written.tags.source_tag_map) == []
    assert projection_attributes(written.tags.target_tag_map) == []


def test_writer_refuses_an_unresolvable_unit(tmp_path):
    path = tmp_path / "out.zorva"
    writer = native.ZorvaWriter(str(path), **WRITER_HEADER)
    bad = projected_hi(target="{ZORVA_P1} {ZORVA_P1} {ZORVA_P2}")
    message = error_of(writer.write_batch, [("ok", Data(source="x")), ("bad", bad)])
    assert message == 'translated target repeats projected placeholder token "{ZORVA_P1}"'
    assert writer.closed
    assert not path.exists()


# ---- properties over the strings of real catalogs


def catalog_strings(limit=3000):
    if shutil.which("msgunfmt") is None:
        return []
    files = sorted(glob.glob("/usr/share/locale/*/LC_MESSAGES/*.mo"))
    random.Random(7).shuffle(files)
    strings = []
    for path in files[:40]:
        try:
            po = subprocess.run(["msgunfmt", "--no-wrap", path], capture_output=True, text=True,
                                timeout=30, check=True).stdout
        except (subprocess.SubprocessError, UnicodeDecodeError, OSError):
            continue
        strings.extend(po_strings(po))
        if len(strings) >= limit:
            break
    return [s for s in strings if s][:limit]


def po_strings(po):
    """msgid and msgstr values of a msgunfmt dump (one line per value with --no-wrap)."""
    out = []
    for line in po.splitlines():
        for keyword in ("msgid ", "msgid_plural ", "msgstr "):
            if line.startswith(keyword):
                out.append(unquote(line[len(keyword):]))
        if line.startswith("msgstr["):
            out.append(unquote(line.split(" ", 1)[1]))
    return out


def unquote(quoted):
    body = quoted[1:-1]
    escapes = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "a": "\a", "b": "\b",
               "f": "\f", "v": "\v"}
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            out.append(escapes.get(body[i + 1], body[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


@pytest.fixture(scope="module")
def catalog():
    strings = catalog_strings()
    if not strings:
        pytest.skip("no compiled message catalogs on this machine")
    return strings


def test_catalog_project_then_resolve_restores(catalog):
    for text in catalog:
        projected, tag_map, parts, namespace = native.project_placeholders(text)
        assert namespace == "ZORVA" or namespace.startswith("ZORVA_")
        # A translator who moved nothing: the projected text as target.
        data = Data(source=projected, target=projected, tags=Tags(tag_map, {}, parts, []),
                    targets={"xx": TargetData(text=projected)})
        resolved = native.resolve_data_placeholders(data)
        assert resolved.source == text
        assert resolved.target == text
        assert resolved.targets["xx"].text == text
        assert resolved.tags.source_parts == [TextPart(text)]
        assert resolved.tags.source_tag_map == {}


def test_catalog_projection_is_idempotent(catalog):
    for text in catalog:
        once = native.project_data_placeholders(Data(source=text, target=text))
        assert native.project_data_placeholders(once) == once


def test_catalog_literalization_drops_projection(catalog):
    for text in catalog:
        projected = native.project_data_placeholders(Data(source=text, target=text))
        literal = native.literalize_data_placeholders(projected)
        assert literal.source == projected.source
        assert literal.target == projected.target
        if literal.tags is not None:
            assert projection_attributes(literal.tags.source_tag_map) == []
            assert projection_attributes(literal.tags.target_tag_map) == []
            assert all(isinstance(part, TextPart) for part in literal.tags.source_parts)
