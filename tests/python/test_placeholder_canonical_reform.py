"""Canonical placeholder form and signature, reform of translation-memory targets, and the
detect_placeholders / canonicalize_placeholders / reform_placeholders functions."""

import glob
import os
import shutil
import subprocess

import pytest

from zorva import _interchange_native as native

US = "\x1f"


def marker(item):
    return f"{US}zorva:{item}{US}"


# ---------------------------------------------------------------- detect_placeholders

DETECT_CASES = [
    ("Hi {name}", {}, [("python-brace", "value", "any", "name", 3, 9, 4, 8, "{name}")]),
    ("%s", {"syntaxes": ["c"]}, [("c-printf", "value", "string", "@0", 0, 2, None, None, "%s")]),
    ("", {}, []),
    # A keyless placeholder keeps the (empty) span of what was written, as ints.
    ("%[]s", {"syntaxes": ["go-format"]},
     [("go-format", "value", "string", "@0", 0, 4, 2, 2, "%[]s")]),
    # Offsets count UTF-8 bytes: "é" takes two, each CJK character three.
    ("é %d", {"syntaxes": ["c"]}, [("c-printf", "value", "integer", "@0", 3, 5, None, None, "%d")]),
    (
        "日本 {名前} %1$s",
        {"syntaxes": ["python-brace", "c"]},
        [
            ("python-brace", "value", "any", "名前", 7, 15, 8, 14, "{名前}"),
            ("c-printf", "value", "string", "1", 16, 20, 17, 18, "%1$s"),
        ],
    ),
    (
        "{n, plural, one {# x} other {# xs}} {{#b}}",
        {"syntaxes": ["icu", "mustache"]},
        [
            ("icu-message-format-1", "selector", "number", "n", 0, 35, 1, 2,
             "{n, plural, one {# x} other {# xs}}"),
            ("mustache", "markup", "any", "b", 36, 42, 39, 40, "{{#b}}"),
        ],
    ),
]


@pytest.mark.parametrize("text,options,expected", DETECT_CASES)
def test_detect_placeholders(text, options, expected):
    result = native.detect_placeholders(text, **options)
    assert isinstance(result, list)
    assert result == expected
    encoded = text.encode()
    for _, _, _, _, start, end, _, _, placeholder in result:
        assert encoded[start:end].decode() == placeholder


# ---------------------------------------------------------------- canonicalize_placeholders

CANONICAL_CASES = [
    ("", {}, "", "v1|"),
    ("no placeholders", {}, "no placeholders", "v1|"),
    ("%s", {"syntaxes": ["c"]}, marker("printf:0:value:string"), "v1|printf:0:value:string"),
    (
        "%s and %s",
        {"syntaxes": ["c"]},
        marker("printf:0:value:string") + " and " + marker("printf:1:value:string"),
        "v1|printf:0:value:string;printf:1:value:string",
    ),
    (
        "%1$s %1$s",
        {"syntaxes": ["c"]},
        marker("printf:0:value:string") + " " + marker("printf:0:value:string"),
        "v1|printf:0:value:string;printf:0:value:string",
    ),
    # A literal U+001F is doubled, so it never reads as a marker boundary.
    (
        f"a{US}%d{US}",
        {"syntaxes": ["c"]},
        f"a{US}{US}" + marker("printf:0:value:integer") + f"{US}{US}",
        "v1|printf:0:value:integer",
    ),
    (US, {}, US + US, "v1|"),
    (
        "Hello {name}, you have %d new {{count}} items",
        {},
        "Hello " + marker("brace:0:value:any") + ", you have " + marker("printf:1:value:integer")
        + " new " + marker("mustache:2:value:any") + " items",
        "v1|brace:0:value:any;printf:1:value:integer;mustache:2:value:any",
    ),
    (
        "ü {n, plural, one {#} other {#}}",
        {"syntaxes": ["icu"]},
        "ü " + marker("message:0:selector:number"),
        "v1|message:0:selector:number",
    ),
]


@pytest.mark.parametrize("text,options,canonical,signature", CANONICAL_CASES)
def test_canonicalize_placeholders(text, options, canonical, signature):
    assert native.canonicalize_placeholders(text, **options) == (canonical, signature)


SIGNATURE_PAIRS = [
    # Keys and syntaxes differ, slots and types agree.
    ("{name}: {count:d}", "{a}: {b:d}", {"syntaxes": ["python-brace"]}, True),
    ("%d", "%(n)d", {"syntaxes": ["c", "python-format"]}, True),
    ("%1$s %2$s", "%s %s", {"syntaxes": ["c"]}, True),
    ("{0:d} {0:d}", "{a:d} {b:d}", {"syntaxes": ["python-brace"]}, False),
    ("%s", "%d", {"syntaxes": ["c"]}, False),
]


@pytest.mark.parametrize("left,right,options,equal", SIGNATURE_PAIRS)
def test_signatures_compare_structure_not_spelling(left, right, options, equal):
    left_signature = native.canonicalize_placeholders(left, **options)[1]
    right_signature = native.canonicalize_placeholders(right, **options)[1]
    assert (left_signature == right_signature) is equal


# ---------------------------------------------------------------- reform_placeholders

BRACE = "v1|brace:0:value:any"

REFORM_CASES = [
    # (candidate source, candidate target, query source, options, expected result)
    ("Hello {name}", "Bonjour {name}!", "Hello {user}", {}, ("Bonjour {user}!", True, BRACE)),
    ("{a} {b}", "{b}, {a}, {b}", "{x} {y}", {},
     ("{y}, {x}, {y}", True, "v1|brace:0:value:any;brace:1:value:any")),
    ("Hello {name}", "<{name}>", "Hi {name}", {}, ("<{name}>", False, BRACE)),
    ("Hello {name}", "Bonjour", "Hi {user}", {}, ("Bonjour", False, BRACE)),
    ("", "", "", {}, ("", False, "v1|")),
    # Keyless placeholders keep their text but still need their counterpart in the source.
    ("%s and %d", "%s et %d", "%s and %d", {},
     ("%s et %d", False, "v1|printf:0:value:string;printf:1:value:integer")),
    # Integer, number and float are interchangeable.
    ("%(a)f", "%(a)d", "%(b)f", {"syntaxes": ["python-format"]},
     ("%(b)d", True, "v1|printf:0:value:float")),
    # Matching is by family: ruby's %{n} is the slot of python's %(n)s.
    ("%(n)s files", "%{n} fichiers", "%(count)s files",
     {"syntaxes": ["python-format", "ruby-format"]},
     ("%{count} fichiers", True, "v1|printf:0:value:string")),
    # Query keys are inserted byte for byte, non-ASCII included.
    ("é {a} ü", "ß {a} ö", "é {bé} ü", {}, ("ß {bé} ö", True, BRACE)),
    # The output may be exactly max_input_bytes long.
    ("{a}", "xx{a}", "{abc}", {"max_input_bytes": 7}, ("xx{abc}", True, BRACE)),
    # A keyless go placeholder written "%[]s" has an empty key span; no key is written into it.
    ("%[1]d %[]s", "%[]s", "%[]d %[]s", {"syntaxes": ["go-format"]},
     ("%[]s", False, "v1|printf:0:value:integer;printf:1:value:string")),
    # Nor is the "@n" key of a keyless query placeholder written into a keyed target placeholder.
    ("%[1]d", "%[1]d!", "%[]d", {"syntaxes": ["go-format"]},
     ("%[1]d!", False, "v1|printf:0:value:integer")),
]


@pytest.mark.parametrize("source,target,query,options,expected", REFORM_CASES)
def test_reform_placeholders(source, target, query, options, expected):
    assert native.reform_placeholders(source, target, query, **options) == expected


REFORM_ERRORS = [
    ("x", "%s", "y", {}, 'target placeholder "@0" (c-printf) does not map to the candidate source'),
    # Keyless placeholders pair by their numbers: the target's first "%d" meets the source's "%s".
    ("%s and %d", "%d et %s", "%s and %d", {},
     'target placeholder "@0" (c-printf) has an incompatible role or value type'),
    ("{a}", "{b}", "{c}", {},
     'target placeholder "b" (python-brace) does not map to the candidate source'),
    ("%(a)d", "%(a)s", "%(b)d", {"syntaxes": ["python-format"]},
     'target placeholder "a" (python-percent) has an incompatible role or value type'),
    ("{n, plural, one {#} other {#}}", "{n}", "{n, plural, one {#} other {#}}",
     {"syntaxes": ["icu"]},
     'target placeholder "n" (icu-message-format-1) has an incompatible role or value type'),
    ("{a}", "{a}", "{a} {b}", {},
     'candidate placeholder signature "v1|brace:0:value:any" is incompatible with query signature '
     '"v1|brace:0:value:any;brace:1:value:any"'),
    ("{a}", "xx{a}", "{abc}", {"max_input_bytes": 6},
     "reformed placeholder output exceeds the 6-byte limit at 7 bytes"),
    ("{a}", "0123456789", "{a}", {"max_input_bytes": 5}, "placeholder input is 10 bytes; limit is 5"),
    # Detection runs over the candidate source, the query source, then the target, all before the
    # signatures are compared; the walk stops at the first placeholder that fails, output size included.
    ("0123456789", "0123456", "01234567", {"max_input_bytes": 5},
     "placeholder input is 10 bytes; limit is 5"),
    ("{a}", "0123456", "01234567", {"max_input_bytes": 5}, "placeholder input is 8 bytes; limit is 5"),
    ("{a}", "0123456789", "{a} {b}", {"max_input_bytes": 8},
     "placeholder input is 10 bytes; limit is 8"),
    ("{a}", "{a}{a}{a}{z}", "{abc}", {"max_input_bytes": 12},
     "reformed placeholder output exceeds the 12-byte limit at 14 bytes"),
    ("{a}", "{z}{a}{a}{a}", "{abc}", {"max_input_bytes": 12},
     'target placeholder "z" (python-brace) does not map to the candidate source'),
    # Keys print quoted, with backslash escapes.
    ("{b}", '{"a"}', "{b}", {},
     'target placeholder "\\"a\\"" (python-brace) does not map to the candidate source'),
]


@pytest.mark.parametrize("source,target,query,options,message", REFORM_ERRORS)
def test_reform_placeholders_errors(source, target, query, options, message):
    with pytest.raises(ValueError) as info:
        native.reform_placeholders(source, target, query, **options)
    assert info.value.args == (message,)


def test_reform_placeholders_takes_every_parameter_by_position():
    result = native.reform_placeholders(
        "{a}", "x{a}", "{bc}", ["python-brace"], None, False, 5, 10, 100, 4
    )
    assert result == ("x{bc}", True, BRACE)


# ---------------------------------------------------------------- argument errors

CALLS = {
    "detect_placeholders": lambda **kw: native.detect_placeholders("%d", **kw),
    "canonicalize_placeholders": lambda **kw: native.canonicalize_placeholders("%d", **kw),
    "reform_placeholders": lambda **kw: native.reform_placeholders("%d", "%d", "%d", **kw),
}

ARGUMENT_ERRORS = [
    ({"syntaxes": "c-printf"}, TypeError, "syntaxes"),
    ({"syntaxes": [1]}, TypeError, "syntaxes"),
    ({"gettext_flags": "c-format"}, TypeError, "gettext_flags"),
    ({"auto_detect": None}, TypeError, "auto_detect"),
    ({"max_occurrences": -1}, OverflowError, "max_occurrences"),
    ({"max_nesting": "1"}, TypeError, "max_nesting"),
]


@pytest.mark.parametrize("function", sorted(CALLS))
@pytest.mark.parametrize("options,error,parameter", ARGUMENT_ERRORS)
def test_wrong_argument_types_carry_the_parameter_note(function, options, error, parameter):
    with pytest.raises(error) as info:
        CALLS[function](**options)
    assert f"while processing '{parameter}'" in getattr(info.value, "__notes__", [])


ARGUMENT_VALUE_ERRORS = [
    ({"max_input_bytes": 0}, "max_input_bytes must be greater than zero"),
    ({"max_occurrences": 0}, "max_occurrences must be greater than zero"),
    ({"max_placeholder_bytes": 0}, "max_placeholder_bytes must be greater than zero"),
    ({"max_nesting": 0}, "max_nesting must be greater than zero"),
    ({"syntaxes": ["c", "Nope_Format"]}, 'unknown placeholder syntax "Nope_Format"'),
    # The syntax names are checked before the limits.
    ({"syntaxes": ["nope"], "max_input_bytes": 0}, 'unknown placeholder syntax "nope"'),
]


@pytest.mark.parametrize("function", sorted(CALLS))
@pytest.mark.parametrize("options,message", ARGUMENT_VALUE_ERRORS)
def test_argument_values_are_checked(function, options, message):
    with pytest.raises(ValueError) as info:
        CALLS[function](**options)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "call,parameter",
    [
        (lambda: native.detect_placeholders(b"%d"), "text"),
        (lambda: native.canonicalize_placeholders(None), "text"),
        (lambda: native.reform_placeholders("a", 1, "c"), "candidate_target"),
        (lambda: native.reform_placeholders("a", "b", ["c"]), "query_source"),
    ],
)
def test_texts_must_be_str(call, parameter):
    with pytest.raises(TypeError) as info:
        call()
    assert f"while processing '{parameter}'" in getattr(info.value, "__notes__", [])


def test_detection_errors_are_value_errors():
    with pytest.raises(ValueError) as info:
        native.detect_placeholders("%d %d %d", syntaxes=["c"], max_occurrences=2)
    assert info.value.args == ("placeholder occurrence limit 2 exceeded",)
    assert len(native.detect_placeholders("%d %d", syntaxes=["c"], max_occurrences=2)) == 2
    with pytest.raises(ValueError) as info:
        native.canonicalize_placeholders("{abcd}", max_placeholder_bytes=4)
    assert info.value.args == ("placeholder at byte 0 exceeds the 4-byte limit",)


# ---------------------------------------------------------------- property over real catalogs

CATALOG_STRING_BOUND = 3000
CATALOG_FILE_BOUND = 200


def _unquote_po(line):
    body = line[line.index('"') + 1 : line.rindex('"')]
    escapes = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "a": "\a", "b": "\b",
               "f": "\f", "v": "\v"}
    out, i = [], 0
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            out.append(escapes.get(body[i + 1], body[i + 1]))
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def _po_pairs(po_text):
    """(source, translation) pairs of a PO text; plural translations pair with the plural source."""
    pairs, fields, current = [], {}, None

    def flush():
        msgid = fields.get("msgid")
        if msgid:
            for key, value in fields.items():
                if key.startswith("msgstr") and value:
                    source = fields.get("msgid_plural", msgid) if key.startswith("msgstr[") and key != "msgstr[0]" else msgid
                    pairs.append((source, value))
        fields.clear()

    for line in po_text.splitlines():
        if line.startswith("msgid "):
            flush()
        if line.startswith('"') and current is not None:
            fields[current] += _unquote_po(line)
        elif line and not line.startswith("#") and " " in line:
            current = line.split(" ", 1)[0]
            fields[current] = _unquote_po(line)
    flush()
    return pairs


def _catalog_files():
    """Installed catalogs, one domain after another before a second locale of any domain, program
    catalogs (printf and brace placeholders) before the code lists (iso_*)."""
    by_domain = {}
    for path in sorted(glob.glob("/usr/share/locale/*/LC_MESSAGES/*.mo")):
        by_domain.setdefault(os.path.basename(path), []).append(path)
    ranked = []
    for domain, paths in by_domain.items():
        for rank, path in enumerate(paths):
            ranked.append((domain.startswith("iso_"), rank, domain, path))
    return [path for *_, path in sorted(ranked)]


def _catalog_pairs():
    msgunfmt = shutil.which("msgunfmt")
    if msgunfmt is None:
        return []
    pairs = []
    for path in _catalog_files():
        done = subprocess.run([msgunfmt, "--no-wrap", path], capture_output=True, timeout=60)
        if done.returncode != 0:
            continue
        pairs.extend(_po_pairs(done.stdout.decode("utf-8", errors="replace"))[:CATALOG_FILE_BOUND])
        if len(pairs) >= CATALOG_STRING_BOUND:
            break
    return pairs[:CATALOG_STRING_BOUND]


@pytest.fixture(scope="module")
def catalog_pairs():
    pairs = _catalog_pairs()
    if not pairs:
        pytest.skip("no gettext catalogs or msgunfmt on this machine")
    return pairs


TARGET_ERRORS = ("does not map to the candidate source", "has an incompatible role or value type")


@pytest.mark.parametrize("options", [{}, {"syntaxes": ["c"]}], ids=["auto", "c-printf"])
def test_reform_against_its_own_source_leaves_the_target_alone(catalog_pairs, options):
    reformed = 0
    for source, target in catalog_pairs:
        try:
            result = native.reform_placeholders(source, target, source, **options)
        except ValueError as error:
            # A translation may use placeholders its source lacks; nothing else may fail.
            assert str(error).endswith(TARGET_ERRORS), (source, target, error)
            continue
        signature = native.canonicalize_placeholders(source, **options)[1]
        assert result == (target, False, signature), (source, target)
        reformed += 1
    assert reformed > 0
