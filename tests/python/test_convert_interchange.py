"""convert_interchange: file-to-file conversion among PO, XLIFF and TMX."""
import os
import shutil
import subprocess
import sys
import textwrap
import xml.parsers.expat

import pytest
from conftest import write_file

from zorva import _interchange_native as native

convert = native.convert_interchange


# ---- arguments and declines


@pytest.mark.parametrize("mode", ["full", "no mode at all", "gettext"])
def test_po_to_po_declines_without_touching_anything(tmp_path, mode):
    target = tmp_path / "out.po"
    assert convert(str(tmp_path / "missing.po"), str(target), "po", "po", mode=mode) is None
    assert not target.exists()


@pytest.mark.parametrize(
    "input_format, output_format, mode, message",
    [
        ("po", "xliff", "full",
         "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"full\""),
        ("po", "XLIFF", "gettext", "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
        ("po", "json", "nonsense", "format_name must be 'tmx' or 'xliff', got \"json\""),
        ("XLIFF", "po", "full", "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
        ("xliff", "po", "gettext", "mode must be 'full', 'text', or 'text_status', got \"gettext\""),
        ("csv", "json", "full", "format_name must be 'tmx' or 'xliff', got \"csv\""),
        ("tmx", "TMX", "full", "format_name must be 'tmx' or 'xliff', got \"TMX\""),
        ("tmx", "xliff", "auto", "mode must be 'full', 'text', or 'text_status', got \"auto\""),
    ],
)
def test_argument_errors_come_first(tmp_path, input_format, output_format, mode, message):
    target = tmp_path / "out"
    with pytest.raises(ValueError) as raised:
        convert(str(tmp_path / "missing"), str(target), input_format, output_format, mode=mode)
    assert raised.value.args == (message,)
    assert not target.exists()


def test_po_input_needs_an_explicit_mode(tmp_path):
    with pytest.raises(ValueError, match="got \"full\""):
        convert(str(tmp_path / "a.po"), str(tmp_path / "b.xlf"), "po", "xliff")


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"source_language": 1}, "source_language"),
        ({"target_language": b"de"}, "target_language"),
        ({"mode": None}, "mode"),
        ({"copy_if_same": 1}, "copy_if_same"),
    ],
)
def test_argument_types(tmp_path, kwargs, name):
    with pytest.raises(TypeError) as raised:
        convert(str(tmp_path / "a"), str(tmp_path / "b"), "po", "po", **kwargs)
    assert raised.value.__notes__ == [f"while processing '{name}'"]


# ---- helpers

HEADER = (
    'msgid ""\n'
    'msgstr ""\n'
    '"Content-Transfer-Encoding: 8bit\\n"\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Language: de\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
    '"Project-Id-Version: demo 1\\n"\n'
    "\n"
)

ENTRIES = (
    "# translator note\n"
    "#. extracted note\n"
    "#: src/a.c:10 src/b.c\n"
    "#, c-format\n"
    '#| msgid "Old %s"\n'
    'msgctxt "menu"\n'
    'msgid "Open %s"\n'
    'msgstr "%s öffnen"\n'
    "\n"
    'msgid "file"\n'
    'msgid_plural "files"\n'
    'msgstr[0] "Datei"\n'
    'msgstr[1] "Dateien"\n'
    "\n"
    "#. zorva-unit-id-v1:6b6579\n"
    'msgctxt ""\n'
    'msgid "A & <b> \\"q\\" \'a\'\\ttab\\nline"\n'
    'msgstr ""\n'
    "\n"
    "#, fuzzy\n"
    'msgid "draft"\n'
    'msgstr "Entwurf"\n'
    "\n"
)


def well_formed(path):
    parser = xml.parsers.expat.ParserCreate()
    parser.Parse(open(path, "rb").read(), True)


def msgcat_check(path):
    """GNU gettext reads the file (syntax only)."""
    if shutil.which("msgcat") is None:
        pytest.skip("msgcat is not installed")
    result = subprocess.run(["msgcat", "-o", "/dev/null", path], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def msgfmt_check(path):
    if shutil.which("msgfmt") is None:
        pytest.skip("msgfmt is not installed")
    result = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", path], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


# ---- PO to XLIFF or TMX and back


@pytest.mark.parametrize("middle", ["xliff", "tmx"])
def test_po_round_trip_keeps_every_detail(tmp_path, check_po, middle):
    source = write_file(tmp_path / "in.po", "# header comment\n" + HEADER + ENTRIES)
    between = str(tmp_path / f"mid.{middle}")
    back = str(tmp_path / "back.po")
    assert convert(source, between, "po", middle, mode="gettext") == 5
    well_formed(between)
    assert convert(between, back, middle, "po") == 4
    assert open(back, encoding="utf-8").read() == open(source, encoding="utf-8").read()
    msgfmt_check(back)
    check_po(back)


@pytest.mark.parametrize("middle", ["xliff", "tmx"])
def test_header_flags_and_comments_come_back(tmp_path, middle):
    header = "# one\n# \n#. extracted\n#, fuzzy\n#| previous\n" + HEADER
    source = write_file(tmp_path / "in.po", header + 'msgid "a"\nmsgstr "b"\n\n')
    between = str(tmp_path / f"mid.{middle}")
    back = str(tmp_path / "back.po")
    assert convert(source, between, "po", middle, mode="gettext") == 1
    assert convert(between, back, middle, "po") == 1
    # Not given to msgfmt: "#| previous" is no PO keyword, and the file comes back as it was.
    assert open(back, encoding="utf-8").read() == header + 'msgid "a"\nmsgstr "b"\n\n'


def test_po_entries_skipped_take_no_index(tmp_path):
    text = HEADER + '#~ msgid "gone"\n#~ msgstr "weg"\n\nmsgid "a"\nmsgstr "b"\n\nmsgid "c"\nmsgstr "d"\n\n'
    source = write_file(tmp_path / "in.po", text)
    target = str(tmp_path / "out.tmx")
    assert convert(source, target, "po", "tmx", mode="gettext") == 2
    data = open(target, encoding="utf-8").read()
    assert 'tuid="po-0"' in data and 'tuid="po-1"' in data and "gone" not in data


def test_po_header_outside_xml_fails_before_the_target_exists(tmp_path):
    source = write_file(tmp_path / "in.po", 'msgid ""\nmsgstr ""\n"X-Bad: a\x01b\\n"\n\nmsgid "a"\nmsgstr ""\n\n')
    target = tmp_path / "out.xlf"
    with pytest.raises(ValueError) as raised:
        convert(source, str(target), "po", "xliff", mode="gettext")
    assert raised.value.args == ("PO metadata value contains U+0001, which is not permitted in XML 1.0",)
    assert not target.exists()


def test_po_entry_outside_xml_leaves_the_target_as_it_was(tmp_path):
    source = write_file(tmp_path / "in.po", HEADER + 'msgid "ok"\nmsgstr ""\n\nmsgid "bad\x02"\nmsgstr ""\n\n')
    target = tmp_path / "out.tmx"
    with pytest.raises(ValueError) as raised:
        convert(source, str(target), "po", "tmx", mode="gettext")
    assert raised.value.args == (f"{source}:12: PO msgid contains U+0002, which is not permitted in XML 1.0",)
    assert not target.exists()
    target.write_text("before")
    with pytest.raises(ValueError):
        convert(source, str(target), "po", "tmx", mode="gettext")
    assert target.read_text() == "before"


def test_po_missing_source_is_os_error(tmp_path):
    with pytest.raises(OSError) as raised:
        convert(str(tmp_path / "missing.po"), str(tmp_path / "out.xlf"), "po", "xliff", mode="auto")
    assert type(raised.value) is OSError
    assert raised.value.args[0].endswith("(os error 2)")


# ---- XLIFF or TMX to PO


def tmx(units, header_props="", srclang="en"):
    return (
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header creationtool="t" '
        f'creationtoolversion="1" segtype="sentence" o-tmf="t" adminlang="en" srclang="{srclang}" '
        f'datatype="text">{header_props}</header><body>{units}</body></tmx>\n'
    )


def tu(tuid, source, *targets, status=None):
    props = f'<prop type="x-status">{status}</prop>' if status else ""
    tuvs = "".join(f'<tuv xml:lang="{lang}"><seg>{text}</seg></tuv>' for lang, text in targets)
    return f'<tu tuid="{tuid}">{props}<tuv xml:lang="en"><seg>{source}</seg></tuv>{tuvs}</tu>'


def test_plain_tmx_to_po(tmp_path, check_po):
    source = write_file(
        tmp_path / "in.tmx",
        tmx(tu("a", "Hello", ("de", "Hallo")) + tu("b", "Bye", status="draft") + tu("p[0]", "file", ("de", "Datei"))
            + tu("p[1]", "files", ("de", "Dateien"))),
    )
    target = str(tmp_path / "out.po")
    assert convert(source, target, "tmx", "po") == 3
    assert open(target, encoding="utf-8").read() == (
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n"Language: de\\n"\n\n'
        'msgid "Hello"\nmsgstr "Hallo"\n\n'
        '#, fuzzy\nmsgid "Bye"\nmsgstr ""\n\n'
        'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n\n'
    )
    msgcat_check(target)
    check_po(target)


def test_tmx_with_two_target_languages_needs_a_target_language(tmp_path, check_po):
    source = write_file(tmp_path / "in.tmx", tmx(tu("a", "Hello", ("de", "Hallo"), ("fr", "Salut"))))
    target = str(tmp_path / "out.po")
    with pytest.raises(ValueError) as raised:
        convert(source, target, "tmx", "po")
    assert raised.value.args == ("translation unit a has multiple targets; select a target locale for PO export",)
    assert convert(source, target, "tmx", "po", target_language="fr") == 1
    assert 'msgstr "Salut"' in open(target, encoding="utf-8").read()
    check_po(target)


def test_empty_input_gives_only_the_header(tmp_path, check_po):
    source = write_file(tmp_path / "in.tmx", tmx(""))
    target = str(tmp_path / "out.po")
    assert convert(source, target, "tmx", "po") == 0
    assert open(target, encoding="utf-8").read().startswith('msgid ""\nmsgstr ""\n')
    msgfmt_check(target)
    check_po(target)


def test_bad_metadata_fails_before_the_target_exists(tmp_path):
    source = write_file(tmp_path / "in.tmx", tmx(tu("a", "x"), header_props='<prop type="x-po-metadata-json"></prop>'))
    target = tmp_path / "out.po"
    with pytest.raises(ValueError, match=r"^invalid PO metadata JSON: "):
        convert(str(source), str(target), "tmx", "po")
    assert not target.exists()


def test_to_po_reader_errors(tmp_path):
    target = tmp_path / "out.po"
    with pytest.raises(ValueError) as raised:
        convert(write_file(tmp_path / "in.xlf", "<tmx/>"), str(target), "xliff", "po")
    assert raised.value.args == ("expected XLIFF XML root, found tmx",)
    assert not target.exists()
    with pytest.raises(ValueError, match=r"^invalid XML: "):
        convert(write_file(tmp_path / "bad.tmx", tmx(tu("a", "x")).replace("</tu>", "</tuv>", 1)), str(target), "tmx", "po")


def test_to_po_batch_error_leaves_the_target_as_it_was(tmp_path):
    """The error comes with the second batch, after the first batch's entries were written."""
    units = "".join(trans_unit(f"u{i}", f"s{i}", f"t{i}") for i in range(300))
    source = write_file(tmp_path / "in.xlf", xliff(units + '<trans-unit id="x"><source>&bogus;</source></trans-unit>'))
    target = tmp_path / "out.po"
    target.write_text("before")
    with pytest.raises(ValueError) as raised:
        convert(source, str(target), "xliff", "po")
    assert raised.value.args == ("unresolved XML entity reference: &bogus;",)
    assert target.read_text() == "before"
    assert sorted(os.listdir(tmp_path)) == ["in.xlf", "out.po"]


# ---- XLIFF or TMX to XLIFF or TMX


def xliff(units, target_language="de", extra_file_attributes=""):
    target = f' target-language="{target_language}"' if target_language else ""
    return (
        '<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        f'<file original="f" datatype="po" source-language="en"{target}{extra_file_attributes}><body>{units}</body></file></xliff>\n'
    )


def trans_unit(uid, source, target=None, inner=""):
    t = f"<target>{target}</target>" if target is not None else ""
    return f'<trans-unit id="{uid}"><source>{source}</source>{t}{inner}</trans-unit>'


def test_xliff_to_tmx_and_back(tmp_path):
    source = write_file(tmp_path / "in.xlf", xliff(trans_unit("a", "Hello", "Hallo") + trans_unit("b", "x &amp; y")))
    middle = str(tmp_path / "mid.tmx")
    back = str(tmp_path / "back.xlf")
    assert convert(source, middle, "xliff", "tmx") == 2
    well_formed(middle)
    # A TMX header names no target language: without one requested the job is declined.
    assert convert(middle, back, "tmx", "xliff") is None
    assert convert(middle, back, "tmx", "xliff", target_language="de") == 2
    well_formed(back)
    data = open(back, encoding="utf-8").read()
    assert '<trans-unit id="a"><source>Hello</source><target>Hallo</target></trans-unit>' in data
    assert "<source>x &amp; y</source>" in data


@pytest.mark.parametrize("output_format, kwargs, count, written", [
    ("xliff", {}, 2, "<target>Hallo</target>"),
    ("xliff", {"target_language": "de"}, 2, "<target>Hallo</target>"),
    ("tmx", {"target_language": "de"}, 2, '<tuv xml:lang="de"><seg>Hallo</seg></tuv>'),
    ("tmx", {}, None, None),
])
def test_empty_target_language_keeps_the_target(tmp_path, output_format, kwargs, count, written):
    # target-language="" names no language: the file reads as one without the attribute.
    units = trans_unit("a", "Hello", "Hallo") + trans_unit("b", "Bye", "Tsch\u00fcss")
    source = write_file(tmp_path / "in.xlf",
                   xliff(units, target_language=None, extra_file_attributes=' target-language=""'))
    target = tmp_path / f"out.{output_format}"
    assert convert(source, str(target), "xliff", output_format, **kwargs) == count
    if written is None:
        assert not target.exists()
        return
    well_formed(target)
    text = target.read_text(encoding="utf-8")
    assert written in text
    assert "Tsch\u00fcss" in text


def test_data_type_comes_from_the_first_xliff_unit(tmp_path):
    source = write_file(tmp_path / "in.xlf", xliff(trans_unit("a", "Hello", "Hallo")))
    target = str(tmp_path / "out.xlf")
    assert convert(source, target, "xliff", "xliff") == 1
    assert 'datatype="po"' in open(target, encoding="utf-8").read()
    tmx_source = write_file(tmp_path / "in.tmx", tmx(tu("a", "Hello", ("de", "Hallo"))))
    assert convert(tmx_source, target, "tmx", "xliff", target_language="de") == 1
    assert 'datatype="plaintext"' in open(target, encoding="utf-8").read()


def test_declines_before_any_output(tmp_path):
    target = tmp_path / "out.xlf"
    no_target = write_file(tmp_path / "in.tmx", tmx(tu("a", "Hello")))
    assert convert(no_target, str(target), "tmx", "xliff") is None
    assert not target.exists()
    assert convert(no_target, str(tmp_path / "same.tmx"), "tmx", "tmx") == 1
    no_source = write_file(tmp_path / "nosrc.tmx", tmx(tu("a", "Hello"), srclang="*all*"))
    assert convert(no_source, str(target), "tmx", "tmx") is None
    assert not target.exists()
    assert convert(write_file(tmp_path / "x.xlf", xliff(trans_unit("a", "b"), target_language=None)), str(target), "xliff", "tmx") is None
    assert not target.exists()


def test_empty_document_converts_and_copies(tmp_path):
    source = write_file(tmp_path / "in.xlf", xliff(""))
    target = str(tmp_path / "out.xlf")
    assert convert(source, target, "xliff", "xliff") == 0
    well_formed(target)
    assert convert(source, target, "xliff", "xliff", copy_if_same=True) == 0
    assert open(target, encoding="utf-8").read() == open(source, encoding="utf-8").read()


def test_complex_unit_declines_late_and_leaves_no_output(tmp_path):
    units = "".join(trans_unit(f"u{i}", f"s{i}", f"t{i}") for i in range(520))
    units += trans_unit("c", "s", "t", inner="<note>n</note>")
    source = write_file(tmp_path / "in.xlf", xliff(units))
    target = tmp_path / "out.xlf"
    assert convert(str(source), str(target), "xliff", "xliff") is None
    assert not target.exists()


def test_batch_error_leaves_the_target_as_it_was(tmp_path):
    units = "".join(trans_unit(f"u{i}", f"s{i}", f"t{i}") for i in range(300)) + "<trans-unit id=\"x\"><source>&bogus;</source></trans-unit>"
    source = write_file(tmp_path / "in.xlf", xliff(units))
    target = tmp_path / "out.xlf"
    target.write_text("before")
    with pytest.raises(ValueError) as raised:
        convert(str(source), str(target), "xliff", "xliff")
    assert raised.value.args == ("unresolved XML entity reference: &bogus;",)
    assert target.read_text() == "before"


# ---- copy_if_same


ODD = xliff(trans_unit("a", "Hello", "Hallo")).replace("><body>", ">\n  <!-- kept -->\n  <body>")


def test_copy_if_same_copies_bytes(tmp_path):
    source = write_file(tmp_path / "in.xlf", ODD)
    target = str(tmp_path / "out.xlf")
    assert convert(source, target, "xliff", "xliff", copy_if_same=True) == 1
    assert open(target, encoding="utf-8").read() == ODD
    assert convert(source, target, "xliff", "xliff", "en", "DE", copy_if_same=True) == 1
    assert open(target, encoding="utf-8").read() == ODD


@pytest.mark.parametrize("kwargs", [{"mode": "text"}, {"source_language": "en"}, {"target_language": "de"}])
def test_copy_if_same_converts_otherwise(tmp_path, kwargs):
    source = write_file(tmp_path / "in.xlf", ODD)
    target = str(tmp_path / "out.xlf")
    assert convert(source, target, "xliff", "xliff", copy_if_same=True, **kwargs) == 1
    assert "<!-- kept -->" not in open(target, encoding="utf-8").read()


def test_copy_if_same_with_other_languages_converts_and_may_decline(tmp_path):
    # The requested target fr and the file's de make two target locales: the conversion declines.
    source = write_file(tmp_path / "in.xlf", ODD)
    target = tmp_path / "out.xlf"
    assert convert(source, str(target), "xliff", "xliff", "en", "fr", copy_if_same=True) is None
    assert not target.exists()
    other = write_file(tmp_path / "de_de.xlf", ODD.replace('target-language="de"', 'target-language="de-DE"'))
    assert convert(other, str(target), "xliff", "xliff", "EN", "de_de", copy_if_same=True) == 1
    assert target.read_text(encoding="utf-8") == open(other, encoding="utf-8").read()


def test_copy_if_same_on_broken_source_leaves_target_untouched(tmp_path):
    source = write_file(tmp_path / "in.xlf", ODD.replace("</body>", "</bdy>"))
    target = tmp_path / "out.xlf"
    target.write_text("before")
    with pytest.raises(ValueError, match=r"^invalid XML: "):
        convert(str(source), str(target), "xliff", "xliff", copy_if_same=True)
    assert target.read_text() == "before"


def test_copy_if_same_into_a_device(tmp_path):
    """A target that cannot be truncated, such as /dev/null, takes the copy as it takes a
    conversion's output."""
    source = write_file(tmp_path / "in.xlf", ODD)
    assert convert(source, os.devnull, "xliff", "xliff", copy_if_same=True) == 1


def test_copy_if_same_onto_itself_keeps_the_file(tmp_path):
    source = write_file(tmp_path / "in.xlf", ODD)
    assert convert(source, source, "xliff", "xliff", copy_if_same=True) == 1
    assert open(source, encoding="utf-8").read() == ODD


def test_xliff_domain_header_unit_gives_the_header(tmp_path, check_po):
    header_unit = (
        '<trans-unit id="h" restype="x-gettext-domain-header"><source>Project-Id-Version: demo\n'
        "Plural-Forms: nplurals=2; plural=(n != 1);\n</source>"
        '<note from="po-translator">team</note></trans-unit>'
    )
    units = header_unit + trans_unit("a", "Hello", "Hallo", inner='<note from="developer">dev</note>')
    source = write_file(tmp_path / "in.xlf", xliff(units))
    target = str(tmp_path / "out.po")
    assert convert(source, target, "xliff", "po") == 1
    assert open(target, encoding="utf-8").read() == (
        '# team\nmsgid ""\nmsgstr ""\n"Project-Id-Version: demo\\n"\n'
        '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
        '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
        '"Language: de\\n"\n\n'
        '#. dev\nmsgid "Hello"\nmsgstr "Hallo"\n\n'
    )
    msgfmt_check(target)
    check_po(target)


@pytest.mark.parametrize(
    "input_format, output_format, mode",
    [("po", "xliff", "gettext"), ("xliff", "po", "full"), ("tmx", "xliff", "full")],
)
def test_nul_in_a_path_is_refused(tmp_path, input_format, output_format, mode):
    with pytest.raises(OSError) as raised:
        convert(str(tmp_path / "a\0b"), str(tmp_path / "out"), input_format, output_format, mode=mode)
    assert type(raised.value) is OSError
    assert raised.value.args == ("file name contained an unexpected NUL byte",)
    assert not (tmp_path / "out").exists()


def test_uncreatable_target_is_os_error(tmp_path):
    source = write_file(tmp_path / "in.xlf", xliff(trans_unit("a", "Hello", "Hallo")))
    for output_format in ("po", "tmx"):
        with pytest.raises(OSError) as raised:
            convert(source, str(tmp_path / "missing" / "out"), "xliff", output_format)
        assert type(raised.value) is OSError
        assert raised.value.args[0].endswith("(os error 2)")


@pytest.mark.parametrize("middle", ["xliff", "tmx"])
def test_po_round_trip_across_batches(tmp_path, check_po, middle):
    entries = []
    for i in range(700):
        if i % 3 == 0:
            entries.append(f'#: f.c:{i}\nmsgid "one {i}"\nmsgid_plural "many {i}"\nmsgstr[0] "ein {i}"\nmsgstr[1] "viele {i}"\n\n')
        else:
            entries.append(f'# note {i}\nmsgctxt "c{i % 5}"\nmsgid "text {i}"\nmsgstr "{"" if i % 7 == 0 else f"Text {i}"}"\n\n')
    text = HEADER + "".join(entries)
    source = write_file(tmp_path / "in.po", text)
    between = str(tmp_path / f"mid.{middle}")
    back = str(tmp_path / "back.po")
    assert convert(source, between, "po", middle, mode="gettext") == 700 + 700 // 3 + 1
    assert convert(between, back, middle, "po") == 700
    assert open(back, encoding="utf-8").read() == text
    check_po(back)


@pytest.mark.parametrize(
    "name, text, input_format, output_format, mode",
    [
        ("in.po", HEADER + 'msgid "a"\nmsgstr "b"\n\n', "po", "xliff", "gettext"),
        ("in.xlf", xliff(trans_unit("a", "Hello", "Hallo")), "xliff", "po", "full"),
        ("in.xlf", xliff(trans_unit("a", "Hello", "Hallo")), "xliff", "xliff", "full"),
    ],
)
def test_output_over_its_own_input_is_refused(tmp_path, name, text, input_format, output_format, mode):
    source = write_file(tmp_path / name, text)
    link = tmp_path / "link"
    link.hardlink_to(source)
    for target in (source, str(link)):
        with pytest.raises(ValueError) as raised:
            convert(source, target, input_format, output_format, mode=mode)
        assert raised.value.args == ("target_path names the same file as source_path",)
        assert open(source, encoding="utf-8").read() == text


@pytest.mark.parametrize(
    "name, input_format, output_format, mode",
    [("in.po", "po", "xliff", "gettext"), ("in.xlf", "xliff", "po", "full"), ("in.xlf", "xliff", "tmx", "full")],
)
def test_conversion_releases_the_interpreter_lock(tmp_path, name, input_format, output_format, mode):
    """Written to a pipe that a Python thread drains: with the lock held while the target is created
    or written the thread could never open or drain the pipe and the conversion would never end."""
    if input_format == "po":
        text = HEADER + "".join(f'msgid "text {i} {"x" * 200}"\nmsgstr "Text {i}"\n\n' for i in range(5000))
    else:
        text = xliff("".join(trans_unit(f"u{i}", f"s{i} {'x' * 200}", f"t{i}") for i in range(5000)))
    source = write_file(tmp_path / name, text)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    script = textwrap.dedent(f"""
        import threading
        import time
        from zorva import _interchange_native as native
        received = []
        def drain():
            time.sleep(0.2)
            with open({str(fifo)!r}, "rb") as pipe:
                while chunk := pipe.read(4096):
                    received.append(len(chunk))
        reader = threading.Thread(target=drain)
        reader.start()
        count = native.convert_interchange({source!r}, {str(fifo)!r}, {input_format!r}, {output_format!r},
                                           mode={mode!r})
        reader.join()
        print(count, sum(received) > 1000000)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120, env={**os.environ})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["5000", "True"]
