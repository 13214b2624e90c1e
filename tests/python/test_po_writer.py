"""export_base_po: documents written as gettext PO files."""
import shutil
import subprocess
import types

import pytest
from conftest import document

from zorva import _interchange_native as native
from zorva.data.structure import (
    Comment,
    Data,
    Plural,
    TargetData,
    TranslationStatus,
)

HEADER_TAIL = '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
PLURAL_FORMS = '{"Plural-Forms":"nplurals=2; plural=(n != 1);","Project-Id-Version":"demo 1"}'




def gettext_check(path, *, content=True):
    """GNU gettext as an independent reader: msgfmt --check for content, msgcat for syntax alone."""
    tool = ["msgfmt", "--check", "-o", "/dev/null"] if content else ["msgcat", "-o", "/dev/null"]
    if shutil.which(tool[0]) is None:
        pytest.skip(f"{tool[0]} is not installed")
    result = subprocess.run([*tool, str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_writes_header_and_entries(tmp_path, check_po):
    target = tmp_path / "out.po"
    data = {
        "hello": Data("hello", "hallo"),
        "file[0]": Data("file", "Datei", plural=Plural("files")),
        "file[1]": Data("files", "Dateien", plural=Plural("files")),
        "file[2]": Data("files", "dropped beyond nplurals", plural=Plural("files")),
        "menu\x04Open": Data("Open", "Öffnen", status=TranslationStatus.DRAFT),
        "quote": Data('say "hi"\tnow\n', 'sag "hi"\tjetzt\n'),
        "note": Data(
            "Note",
            "Notiz",
            comments=[
                Comment("for translators", extensions={"po_comment_kind": "translator"}),
                Comment("two\nlines"),
            ],
        ),
    }
    doc = document(data, "de", ["de"], {"po_metadata_json": PLURAL_FORMS})
    assert native.export_base_po(doc, str(target)) == 5
    marker = "zorva-unit-id-v1:" + "menu\x04Open".encode().hex()
    assert target.read_text() == (
        'msgid ""\nmsgstr ""\n'
        '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
        '"Project-Id-Version: demo 1\\n"\n' + HEADER_TAIL + '"Language: de\\n"\n\n'
        'msgid "hello"\nmsgstr "hallo"\n\n'
        'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n\n'
        f"#. {marker}\n#, fuzzy\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n\n"
        "#. zorva-unit-id-v1:71756f7465\n"
        'msgid "say \\"hi\\"\\tnow\\n"\nmsgstr "sag \\"hi\\"\\tjetzt\\n"\n\n'
        "# for translators\n#. two\n#. lines\n#. zorva-unit-id-v1:6e6f7465\n"
        'msgid "Note"\nmsgstr "Notiz"\n\n'
    )
    gettext_check(target)
    check_po(target)


def test_accepts_any_object_with_the_attributes(tmp_path, check_po):
    target = tmp_path / "ns.po"
    doc = types.SimpleNamespace(
        source_locale="en",
        target_locale=None,
        target_locales=(),
        extensions={},
        data={"a": Data("a", targets={"fr": TargetData("le a")})},
    )
    assert native.export_base_po(doc, target_path=str(target), mode="gettext") == 1
    assert target.read_text() == 'msgid ""\nmsgstr ""\n' + HEADER_TAIL + '\nmsgid "a"\nmsgstr "le a"\n\n'
    gettext_check(target)
    check_po(target)


def test_empty_document_writes_only_the_header(tmp_path, check_po):
    target = tmp_path / "empty.po"
    assert native.export_base_po(document(), str(target)) == 0
    assert target.read_text() == 'msgid ""\nmsgstr ""\n' + HEADER_TAIL + "\n"
    gettext_check(target, content=False)
    check_po(target)


def test_no_chosen_target_locale_among_several_returns_none(tmp_path):
    target = tmp_path / "kept.po"
    target.write_text("old")
    # Nothing after target_locales is read: data and extensions are not even dicts here.
    doc = types.SimpleNamespace(source_locale="en", target_locale=None, target_locales=["de"])
    assert native.export_base_po(doc, str(target)) is None
    assert target.read_text() == "old"


def test_domain_header_unit_becomes_the_header(tmp_path, check_po):
    target = tmp_path / "domain.po"
    data = {
        42: Data(
            "ignored",
            "Language: fr\nX-Generator: tool: 2\nno colon\n",
            comments=[Comment("header note", extensions={"po_comment_kind": "translator"})],
            extensions={"xliff_restype": "x-gettext-domain-header"},
        ),
        "a": Data("a", "b"),
    }
    assert native.export_base_po(document(data), str(target)) == 1
    assert target.read_text() == (
        '# header note\nmsgid ""\nmsgstr ""\n"Language: fr\\n"\n"X-Generator: tool: 2\\n"\n'
        + HEADER_TAIL
        + '\nmsgid "a"\nmsgstr "b"\n\n'
    )
    gettext_check(target, content=False)
    check_po(target)


def test_target_as_source_mode_takes_the_unit_id_as_msgid(tmp_path, check_po):
    target = tmp_path / "ids.po"
    doc = document({"app.title": Data("My App", "Meine App")}, "de", ["de"])
    assert native.export_base_po(doc, str(target), "msgid_as_id") == 1
    assert target.read_text().endswith('\nmsgid "app.title"\nmsgstr "Meine App"\n\n')
    check_po(target)


@pytest.mark.parametrize(
    "doc, exc, message",
    [
        (document(extensions=[]), ValueError, "extensions must be a dict"),
        (document(extensions={"k": 1}), TypeError, None),
        (document(data=[]), ValueError, "BaseStructure.data must be a dict"),
        (document(data={1: Data("a")}), TypeError, None),
        (document(data={"a": "not data"}), AttributeError, None),
        (document(source_locale=None), TypeError, None),
        (
            types.SimpleNamespace(source_locale="en", target_locale=None, target_locales="de"),
            TypeError,
            "Can't extract `str` to `Vec`",
        ),
        (types.SimpleNamespace(source_locale="en"), AttributeError, None),
        (
            document(extensions={"po_metadata_json": "[1]"}),
            ValueError,
            "invalid po_metadata_json extension: ",
        ),
        (
            document(extensions={"po_metadata_json": '{"a": 1}'}),
            ValueError,
            "invalid po_metadata_json extension: ",
        ),
    ],
)
def test_document_errors_leave_the_target_alone(tmp_path, doc, exc, message):
    target = tmp_path / "kept.po"
    target.write_text("old")
    with pytest.raises(exc) as info:
        native.export_base_po(doc, str(target))
    if message is not None:
        assert str(info.value).startswith(message)
    assert target.read_text() == "old"


def test_argument_errors(tmp_path):
    with pytest.raises(ValueError, match="PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"Gettext\""):
        native.export_base_po(object(), str(tmp_path / "x.po"), "Gettext")
    with pytest.raises(TypeError) as info:
        native.export_base_po(document(), 3)
    assert "while processing 'target_path'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        native.export_base_po(document(), str(tmp_path / "x.po"), mode=None)
    assert not (tmp_path / "x.po").exists()


@pytest.mark.parametrize("name", ["dir", "nul"])
def test_target_errors_raise_oserror(tmp_path, name):
    path = str(tmp_path) if name == "dir" else str(tmp_path / "a\0b.po")
    with pytest.raises(OSError) as info:
        native.export_base_po(document({"a": Data("a")}), path)
    if name == "nul":
        assert str(info.value) == "file name contained an unexpected NUL byte"
    else:
        assert str(info.value).endswith("(os error 21)")


def test_tricky_texts_stay_valid_po(tmp_path, check_po):
    """Ids and texts with every escape, comments with line breaks, references and previous lines."""
    target = tmp_path / "tricky.po"
    data = {
        "a\\b": Data("\a\b\f\v\r\\\"", "\a\b\f\v\r\\\""),
        "ref": Data(
            "ref",
            "Ref",
            extensions={
                "po_msgid": "ref",
                "references": "src/a.c:12, README",
                "flags": "c-format, fuzzy",
                "po_previous": 'msgctxt "x"\r\nmsgid "old"',
            },
            comments=[Comment("end\n", extensions={"po_comment_kind": "translator"})],
        ),
        "emoji 😀": Data("emoji 😀", "😀", status=TranslationStatus.DRAFT),
        "empty ctx": Data("s", "t", extensions={"po_msgctxt": ""}),
    }
    assert native.export_base_po(document(data, "de"), str(target)) == 4
    text = target.read_text()
    assert '#: src/a.c:12 README\n#, c-format\n#| msgctxt "x"\n#| msgid "old"\nmsgid "ref"' in text
    assert "# end\n# \n" in text
    assert 'msgctxt ""\nmsgid "s"' in text
    gettext_check(target, content=False)
    check_po(target)


def test_many_units_merge_into_fewer_entries(tmp_path, check_po):
    target = tmp_path / "many.po"
    data = {}
    for i in range(20000):
        data[f"u{i}[0]"] = Data(f"u{i}", f"t{i}", plural=Plural(f"u{i}s"))
        data[f"u{i}[1]"] = Data(f"u{i}s", f"t{i}s", plural=Plural(f"u{i}s"))
    doc = document(data, "de", extensions={"po_metadata_json": PLURAL_FORMS})
    assert native.export_base_po(doc, str(target)) == 20000
    gettext_check(target)
    check_po(target)


# Units are merged into the export a group at a time as they are converted, unless a unit may be a
# domain-header unit: its header (here its Plural-Forms) decides which plural forms are kept, so
# such a document is held whole first. Both ways give the same entries.
ONE_FORM = "Plural-Forms: nplurals=1; plural=0;\n"


def plural_units(count):
    data = {}
    for i in range(count):
        data[f"u{i}[0]"] = Data(f"u{i}", f"t{i}", plural=Plural(f"u{i}s"))
        data[f"u{i}[1]"] = Data(f"u{i}s", f"t{i}s", plural=Plural(f"u{i}s"))
    return data


@pytest.mark.parametrize("header_at", ["document", "first unit", "last unit"])
def test_the_header_decides_the_kept_plural_forms_wherever_it_is(tmp_path, header_at):
    data = plural_units(300)
    extensions = {}
    header = Data("", ONE_FORM, extensions={"xliff_restype": "x-gettext-domain-header"})
    if header_at == "document":
        extensions = {"po_metadata_json": '{"Plural-Forms": "nplurals=1; plural=0;"}'}
    elif header_at == "first unit":
        data = {"header": header, **data}
    else:
        data["header"] = header
    target = tmp_path / "forms.po"
    assert native.export_base_po(document(data, "ja", extensions=extensions), str(target)) == 300
    header_text, body = target.read_text().split("\n\n", 1)
    assert "nplurals=1" in header_text
    assert body == "".join(f'msgid "u{i}"\nmsgid_plural "u{i}s"\nmsgstr[0] "t{i}"\n\n'
                           for i in range(300))


@pytest.mark.parametrize("broken", [False, True])
def test_a_unit_that_cannot_be_converted_comes_before_a_registry_failure(tmp_path, monkeypatch,
                                                                         broken):
    # Past 16384 entry keys the registry needs its temporary folder, which is missing here; a unit
    # after that which cannot be converted is still the error reported, as when every unit was
    # converted before any entry was built.
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    data = {f"u{i}": Data(f"u{i}", "t") for i in range(17000)}
    if broken:
        data["last"] = Data(5)
    target = tmp_path / "kept.po"
    target.write_text("old")
    with pytest.raises(TypeError if broken else OSError):
        native.export_base_po(document(data), str(target))
    assert target.read_text() == "old"


class MutatingUnit:
    """A unit whose `source` attribute adds an entry to the data dict being walked."""

    def __init__(self, data):
        self._data = data
        base = Data()
        for name in ("target", "targets", "plural", "tags", "meta", "status", "comments"):
            setattr(self, name, getattr(base, name))
        for name in ("previous_context", "next_context", "extensions"):
            setattr(self, name, getattr(base, name))

    @property
    def source(self):
        self._data["late"] = Data("late")
        return "s"


def test_data_dict_changed_during_the_walk_stops_the_export(tmp_path):
    data = {}
    data["a"] = MutatingUnit(data)
    with pytest.raises(BaseException, match="^dictionary changed size during iteration$") as info:
        native.export_base_po(document(data), str(tmp_path / "x.po"))
    assert type(info.value).__name__ == "PanicException"
    assert not (tmp_path / "x.po").exists()


# ---- round trips through the PO reader

CANONICAL_PO = r"""# Title of the catalog
#, fuzzy
msgid ""
msgstr ""
"Content-Transfer-Encoding: 8bit\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Language: de\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"
"Project-Id-Version: demo 1\n"

msgid "hello"
msgstr "hallo"

# translator note
#. developer note
#: src/a.c:12 README
#, fuzzy, c-format
#| msgid "Old %d"
msgid "New %d"
msgstr "Neu %d"

#. shown in the menu
msgctxt "menu"
msgid "Open"
msgstr "Öffnen"

msgctxt ""
msgid "Open"
msgstr ""

msgid "file"
msgid_plural "files"
msgstr[0] "Datei"
msgstr[1] "Dateien"

msgid "Save"
msgstr "Sichern"

msgid "Save"
msgstr "Speichern"

#. kept before the marker
#. zorva-unit-id-v1:6d792e6964
msgid "with marker"
msgstr "mit Marker"

msgid "tab\there \"quoted\" back\\slash"
msgstr "line\nbreak"

"""


def test_po_file_round_trips_byte_for_byte(tmp_path, check_po):
    source = tmp_path / "in.po"
    source.write_text(CANONICAL_PO)
    document_in = native.materialize_po(str(source))
    assert list(document_in.data) == [
        "hello",
        "New %d",
        "po-2",
        "po-3",
        "file",
        "file[1]",
        "Save",
        "Save#2",
        "my.id",
        'tab\there "quoted" back\\slash',
    ]
    target = tmp_path / "out.po"
    assert native.export_base_po(document_in, str(target)) == 9
    # The second "Save" would define its message twice, which gettext refuses: it takes its unit id
    # as msgctxt, and a marker keeps that id.
    marker = "#. zorva-unit-id-v1:" + "Save#2".encode().hex()
    exported = CANONICAL_PO.replace(
        'msgid "Save"\nmsgstr "Speichern"', f'{marker}\nmsgctxt "Save#2"\nmsgid "Save"\nmsgstr "Speichern"'
    )
    assert target.read_text() == exported
    check_po(target)
    back = native.materialize_po(str(target))
    assert list(back.data) == list(document_in.data)
    renamed, original = back.data.pop("Save#2"), document_in.data.pop("Save#2")
    assert (renamed.source, renamed.target) == (original.source, original.target) == ("Save", "Speichern")
    assert back == document_in


def test_units_built_in_python_keep_their_ids_through_po(tmp_path, check_po):
    data = {
        "hello": Data("hello", "hallo", status=TranslationStatus.TRANSLATED),
        "greeting": Data("Hello", "Hallo", status=TranslationStatus.TRANSLATED),
        "ctx.open": Data(
            "Open",
            "Öffnen",
            status=TranslationStatus.DRAFT,
            comments=[Comment("menu entry", context_key="menu")],
        ),
        "app.title": Data("Hello", "Hallo!", status=TranslationStatus.TRANSLATED),
        "ümlaut 😀": Data("x", "", status=TranslationStatus.NEW),
        "file": Data("file", "Datei", plural=Plural("files"), status=TranslationStatus.TRANSLATED),
        "file[1]": Data("files", "Dateien", plural=Plural("files"), status=TranslationStatus.TRANSLATED),
    }
    target = tmp_path / "ids.po"
    doc = document(data, "de", ["de"], {"po_metadata_json": PLURAL_FORMS})
    assert native.export_base_po(doc, str(target)) == 6
    check_po(target)  # "greeting" and "app.title" share their source: the second takes a msgctxt
    back = native.materialize_po(str(target))
    assert list(back.data) == list(data)
    for unit_id, unit in data.items():
        read = back.data[unit_id]
        assert (read.source, read.target or "", read.status) == (unit.source, unit.target, unit.status)
    assert back.data["ctx.open"].extensions["po_msgctxt"] == "menu"
    assert back.data["ctx.open"].comments == [
        Comment("menu entry", context_key="menu", extensions={"po_comment_kind": "extracted"})
    ]


def test_texts_longer_than_the_readers_line_limit_read_back(tmp_path):
    target = tmp_path / "long.po"
    text = "\n" * 524288  # escaped as 1048576 bytes: with the keyword the line would pass the limit
    # Not given to msgfmt: a translation ending in LF for a msgid that does not is refused by
    # gettext whatever the layout.
    assert native.export_base_po(document({"long": Data("long", text)}), str(target)) == 1
    lines = target.read_bytes().split(b"\n")
    assert max(map(len, lines)) <= 1048576
    assert b'msgid "long"' in lines and b'msgstr ""' in lines
    assert native.materialize_po(str(target)).data["long"].source == "long"
    assert native.materialize_po(str(target)).data["long"].target == text
