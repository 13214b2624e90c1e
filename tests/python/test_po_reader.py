"""PoReader and materialize_po: gettext PO files read as translation units."""
import gettext
import re
import shutil
import subprocess

import pytest

from zorva import _interchange_native as native
from zorva.data.structure import PluralCategory, TranslationStatus

HEADER = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n"X-Generator: Gen 2\\n"\n\n'


@pytest.fixture
def write_po(tmp_path):
    def write(content, name="t.po"):
        path = tmp_path / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return str(path)
    return write


def entries(n, start=0):
    return "".join(f'msgid "m{i}"\nmsgstr "t{i}"\n\n' for i in range(start, start + n))


def test_batches_of_the_default_size_then_empty_lists(write_po):
    reader = native.PoReader(write_po(HEADER + entries(300)))
    assert [len(reader.read_batch()) for _ in range(4)] == [256, 44, 0, 0]
    assert reader.closed


def test_batch_size_range(write_po):
    reader = native.PoReader(write_po(HEADER + entries(3)))
    for size in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            reader.read_batch(size)
    assert len(reader.read_batch(16384)) == 3


@pytest.mark.parametrize("content, closed_at_start", [
    ("", True),
    ('msgid ""\nmsgstr "Language: fr\\n"', True),
    ('msgid ""\nmsgstr "Language: fr\\n"\n\n', False),
])
def test_inputs_without_units(write_po, content, closed_at_start):
    path = write_po(content)
    reader = native.PoReader(path)
    assert reader.closed is closed_at_start
    assert reader.read_batch() == []
    assert reader.closed
    doc = native.materialize_po(path)
    assert doc.data == {}
    assert doc.extensions["input_format"] == "po"


def test_error_after_units_is_held_back_then_reader_is_closed(write_po):
    reader = native.PoReader(write_po(entries(10) + "bogus line\n" + entries(5, 10)))
    assert len(reader.read_batch()) == 10
    with pytest.raises(ValueError, match=r"t\.po:31: unsupported PO syntax: bogus line$"):
        reader.read_batch()
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()


def test_error_before_any_unit_raises_at_once(write_po):
    reader = native.PoReader(write_po('msgid "a"\n\nmsgid "b\\xD800"\n'))
    assert [u for u, _ in reader.read_batch(1)] == ["a"]
    with pytest.raises(ValueError, match="Unicode scalar value: U[+]D800$"):
        reader.read_batch()
    assert reader.closed


def test_close_discards_held_error_and_keeps_header(write_po):
    reader = native.PoReader(write_po(HEADER + entries(2) + '"stray"\n'))
    assert len(reader.read_batch()) == 2
    assert reader.close() is None
    assert reader.close() is None
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()
    assert reader.closed
    assert reader.target_locale == "de"
    assert reader.target_locales == ["de"]
    assert reader.target_languages == ["de"]
    assert reader.source_locale == ""
    assert reader.source_language is None
    assert reader.export_origin == "Gen 2"
    assert reader.export_timestamp == ""
    assert reader.extensions["po_import_mode"] == "gettext"


def test_header_attributes_by_mode(write_po):
    path = write_po(HEADER + entries(1), name="t.pot")
    reader = native.PoReader(path, source_locale="en_US")
    assert (reader.source_locale, reader.source_language) == ("en_US", "en")
    assert reader.target_locale is None and reader.target_locales == []
    assert reader.extensions["po_import_mode"] == "source"
    reader = native.PoReader(path, mode="target_as_source")
    assert reader.source_locale == "de"
    reader = native.PoReader(path, target_locale="", mode="msgid_as_source")
    assert reader.target_locale == "" and reader.target_locales == [""]
    assert reader.target_language == ""


def test_argument_and_open_errors(write_po, tmp_path):
    with pytest.raises(ValueError, match=r"^PO mode must be 'auto', 'gettext', 'source', or "
                                         r"'target_as_source', got \"Gettext\"$"):
        native.PoReader(str(tmp_path / "missing.po"), mode="Gettext")
    with pytest.raises(ValueError, match="PO mode must be"):
        native.materialize_po(str(tmp_path / "missing.po"), mode=" auto")
    with pytest.raises(OSError, match=r"\(os error 2\)$"):
        native.PoReader(str(tmp_path / "missing.po"))
    with pytest.raises(OSError, match="^file name contained an unexpected NUL byte$"):
        native.materialize_po("a\0b.po")
    with pytest.raises(OSError, match=r"\(os error 21\)$"):
        native.PoReader(str(tmp_path))
    with pytest.raises(TypeError) as info:
        native.PoReader(write_po(""), source_locale=1)
    assert "while processing 'source_locale'" in info.value.__notes__
    with pytest.raises(ValueError, match=r"t\.po:1: unsupported PO syntax: x$"):
        native.PoReader(write_po("x\n"))


def test_materialize_keeps_repeated_msgids_in_file_order(write_po):
    doc = native.materialize_po(
        write_po(HEADER + 'msgid "X"\nmsgstr "1"\n\nmsgid "X"\nmsgstr "2"\n\nmsgid "X"\n'))
    assert [(k, v.target) for k, v in doc.data.items()] == [("X", "1"), ("X#2", "2"),
                                                           ("X#3", None)]
    assert doc.format_version == "0.1"
    assert doc.target_locale == "de"
    assert doc.export_origin == "Gen 2"
    assert doc.extensions["po_metadata_json"] == '{"Language":"de","X-Generator":"Gen 2"}'


def test_materialize_raises_the_first_error(write_po):
    with pytest.raises(ValueError, match="unsupported PO syntax"):
        native.materialize_po(write_po(entries(300) + "oops\n"))


def test_units_of_a_plural_entry(write_po):
    path = write_po('msgid ""\nmsgstr "Language: pl\\n"\n\n#, fuzzy\nmsgid "f"\n'
                    'msgid_plural "fs"\nmsgstr[0] "a"\nmsgstr[1] "b"\nmsgstr[2] "c"\n')
    reader = native.PoReader(path)
    first = reader.read_batch(2)
    rest = reader.read_batch(2)
    assert [u for u, _ in first + rest] == ["f", "f[1]", "f[2]"]
    data = [d for _, d in first + rest]
    assert [d.plural.category for d in data] == [PluralCategory.ONE, PluralCategory.FEW,
                                                PluralCategory.MANY]
    assert [d.source for d in data] == ["f", "fs", "fs"]
    assert {d.status for d in data} == {TranslationStatus.DRAFT}
    assert data[2].extensions["gettext_index"] == "2"


# ---- GNU msgfmt as an independent judge of what a PO file holds

ORACLE_HEADER = ('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
                 '"Language: pl\\n"\n"Plural-Forms: nplurals=3; plural=n==1 ? 0 : 2;\\n"\n\n')

ORACLE_INPUTS = [
    ORACLE_HEADER + '#: a.c:1\nmsgid "Hello"\nmsgstr "Hallo"\n\nmsgctxt "menu"\nmsgid "Open"\n'
                    'msgstr "Öffnen \\x41\\101\\a"\n',
    ORACLE_HEADER + 'msgid ""\n"multi "\n"line\\n"\nmsgstr ""\n"mehr"\n  "zeilig\\t\\"q\\"\\n"  \n',
    ORACLE_HEADER + 'msgid "file"\nmsgid_plural "files"\n'
    'msgstr[0] "plik"\nmsgstr[1] "pliki"\nmsgstr[2] "plików"\n\n#~ msgid "old"\n#~ msgstr "x"\n',
    ORACLE_HEADER.replace("\n", "\r\n") + 'msgid "crlf"\r\nmsgstr "ja"\r\n',
    # A carriage return inside a string literal is text, and one inside a comment is comment.
    ORACLE_HEADER + 'msgid "a\rb"\nmsgstr "c\rd"\n\n# note\rmore\nmsgid "x"\nmsgstr "y"\n',
]


@pytest.mark.skipif(shutil.which("msgfmt") is None, reason="msgfmt not installed")
@pytest.mark.parametrize("content", ORACLE_INPUTS)
def test_texts_agree_with_msgfmt(write_po, tmp_path, content):
    path = write_po(content)
    mo = tmp_path / "t.mo"
    subprocess.run(["msgfmt", "-o", str(mo), path], check=True)
    with open(mo, "rb") as f:
        catalog = dict(gettext.GNUTranslations(f)._catalog)
    catalog.pop("", None)
    got = {}
    for unit_id, data in native.materialize_po(path).data.items():
        msgid = data.extensions["po_msgid"]
        key = msgid
        if "po_msgctxt" in data.extensions:
            key = data.extensions["po_msgctxt"] + "\x04" + msgid
        if data.plural is not None:
            key = (key, int(data.extensions["gettext_index"]))
        got[key] = data.target
    assert got == catalog


def test_units_whose_conversion_fails_come_back_before_a_held_error(write_po, monkeypatch):
    import zorva.data.structure as structure

    reader = native.PoReader(write_po(entries(3) + "bad\n"))

    class Broken:
        def __init__(self, *args):
            raise LookupError("no Data today")

    monkeypatch.setattr(structure, "Data", Broken)
    with pytest.raises(LookupError, match="no Data today"):
        reader.read_batch()
    monkeypatch.undo()
    assert reader.closed
    assert [u for u, _ in reader.read_batch(2)] == ["m0", "m1"]
    assert [u for u, _ in reader.read_batch(2)] == ["m2"]
    with pytest.raises(ValueError, match="unsupported PO syntax: bad$"):
        reader.read_batch()
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()



LONE_CR = "PO line ends with a carriage return that no line feed follows"


@pytest.mark.parametrize("content, line", [
    ('msgid "a"\rmsgstr "b"\r\rmsgid "c"\rmsgstr "d"\r', 1),
    ('# title\r#, fuzzy\rmsgid "a"\rmsgstr "b"\r', 1),
    ('#~ msgid "a"\r#~ msgstr "b"\r', 1),
    ('msgid ""\r"' + "x" * (1 << 21) + '"\r', 1),
    (entries(2) + 'msgid "c"\rmsgstr "d"\r', 7),
    (entries(1) + 'msgid "c"\r\r\nmsgstr "d"\r\n', 4),
])
def test_cr_only_line_ends_are_refused(write_po, tmp_path, content, line):
    path = write_po(content)
    expected = f"^{re.escape(path)}:{line}: {LONE_CR}"
    with pytest.raises(ValueError, match=expected):
        native.materialize_po(path)
    with pytest.raises(ValueError, match=expected):
        native.convert_interchange(path, str(tmp_path / "out.xlf"), "po", "xliff", mode="auto")


@pytest.mark.parametrize("content, quoted", [
    (entries(1) + "x" * (1 << 20) + "\n", "unsupported PO syntax: " + "x" * 200 + "\u2026"),
    ('msgid "' + "\u00e9" * 300000 + "\n", "invalid PO string literal: \"" + "\u00e9" * 99 + "\u2026"),
    ("bogus\0line\n", "unsupported PO syntax: bogus\\0line"),
])
def test_messages_quote_a_short_excerpt_of_the_line(write_po, content, quoted):
    with pytest.raises(ValueError) as raised:
        native.materialize_po(write_po(content))
    message = str(raised.value)
    assert message.endswith(quoted)
    assert "\0" not in message
