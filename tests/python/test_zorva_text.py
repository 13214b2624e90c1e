"""ZorvaWriter and ZorvaReader: the native text format from Python."""
import dataclasses
import fcntl
import gc
import os
import pathlib
import resource
import signal
import subprocess
import threading
import time
import types

import pytest

from zorva import _interchange_native as native
from zorva.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from zorva.data.tag_types import TieData, TieType

DATA_DIR = pathlib.Path(__file__).parent / "data"
INT_MIN = -(2**63)
INT_MAX = 2**63 - 1

HEADER = dict(
    source_locale="en",
    target_locale=None,
    target_locales=[],
    format_version="0.1",
    export_origin="",
    export_timestamp="",
    source_language=None,
    target_language=None,
    target_languages=[],
    extensions={},
)


def open_writer(path, **header):
    return native.ZorvaWriter(str(path), **{**HEADER, **header})


def write_document(path, units, **header):
    writer = open_writer(path, **header)
    for unit_id, data in units:
        writer.write(unit_id, data)
    writer.close()
    return path


def read_all(path):
    reader = native.ZorvaReader(str(path))
    units = []
    while batch := reader.read_batch():
        units.extend(batch)
    return units


def tie(id, type, **kw):
    fields = dict(attributes={}, attribute_data="", position=0, order=0, pair_id=None,
                  original_name=None, original_text=None)
    fields.update(kw)
    return TieData(id, type, fields["attributes"], fields["attribute_data"], fields["position"],
                   fields["order"], fields["pair_id"], fields["original_name"],
                   fields["original_text"])


# ---- a rich document: every field, empty versus absent, extreme values


RICH_HEADER = dict(
    source_locale="en-US",
    target_locale="",
    target_locales=["fr", ""],
    format_version="0.10",
    export_origin="tms \"quoted\"",
    export_timestamp="2024-05-01T10:00:00Z",
    source_language="en",
    target_language="",
    target_languages=["fr"],
    extensions={"input_format": "xliff", "note": "tab\there", "": ""},
)


def rich_units():
    full_meta = Meta(INT_MAX, "", "2020-01-01", "c", "u", INT_MIN, 0, {"m": "1"})
    comment = Comment("note \u0001\u001f end", "2024", Origin("sys", "", None, {"o": "p"}), "key",
                      {"ce": "cv"})
    target_fr = TargetData(
        "Bonjour 😀 \"\\/\u007f",
        TranslationStatus.REVIEWED,
        TargetTags({"b1": tie("1", TieType("b.open"), attributes={"href": "x", "": ""})},
                   [CodePart("b1"), TextPart("Bonjour")]),
        Plural("one", 1, PluralCategory.ONE, {"pe": "pv"}),
        full_meta,
        [comment, Comment("", None, Origin(None, None, None, {}), None, {})],
        {"te": "tv"},
    )
    target_empty_locale = TargetData(None, TranslationStatus.UNKNOWN, TargetTags({}, []), None,
                                     Meta(None, None, None, None, None, None, None, {"only": "ext"}),
                                     [], {})
    rich = Data(
        "Hello\n\t\r\b\f \u001b world 😀",
        "",
        {"fr": target_fr, "": target_empty_locale},
        Plural("", None, None, {}),
        Tags({"s1": tie("s", TieType("placeholder.standalone"), position=-5, order=INT_MAX,
                        attribute_data="ad", pair_id="", original_name="n", original_text="t")},
             {"s1": tie("t", TieType("a.close"), position=INT_MIN)},
             [TextPart(""), CodePart("")],
             [CodePart("c")]),
        Meta(None, "", None, None, None, None, None, {}),
        TranslationStatus.APPROVED,
        [comment],
        AdjacentContext(None, None, None, {}),
        AdjacentContext("next", "", "t", {"ne": "nv"}),
        {"unit_id": "u", "x": ""},
    )
    bare = Data("", None, {}, None, None, Meta(None, None, None, None, None, None, None, {}),
                TranslationStatus.UNKNOWN, [], None, None, {})
    empty_tags = Data("s", None, {}, None, Tags({}, {}, [], []),
                      Meta(None, None, None, None, None, None, None, {}), TranslationStatus.NEW, [],
                      None, None, {})
    return [("rich \"id\" 😀", rich), ("", bare), ("empty-tags", empty_tags)]


def test_rich_document_round_trip_and_golden_bytes(tmp_path):
    path = write_document(tmp_path / "rich.zorva", rich_units(), **RICH_HEADER)
    assert path.read_bytes() == (DATA_DIR / "rich.zorva").read_bytes()
    assert read_all(path) == rich_units()
    reader = native.ZorvaReader(str(path))
    for name, value in RICH_HEADER.items():
        assert getattr(reader, name) == value, name


def test_header_attributes_answer_after_close(tmp_path):
    path = write_document(tmp_path / "h.zorva", [])
    reader = native.ZorvaReader(str(path))
    reader.close()
    assert reader.closed
    assert (reader.source_locale, reader.target_locale, reader.target_locales,
            reader.format_version, reader.export_origin, reader.export_timestamp,
            reader.source_language, reader.target_language, reader.target_languages,
            reader.extensions) == ("en", None, [], "0.1", "", "", None, None, [], {})
    with pytest.raises(RuntimeError, match="^Zorva reader is closed$"):
        reader.read_batch()


# ---- batches


def plain(source, target=None, targets=None, status=TranslationStatus.UNKNOWN, **kw):
    return Data(source, target, targets or {}, kw.get("plural"), kw.get("tags"),
                kw.get("meta") or Meta(None, None, None, None, None, None, None, {}), status,
                kw.get("comments", []), None, None, kw.get("extensions", {}))


def test_batches_are_bounded_by_batch_size(tmp_path):
    path = write_document(tmp_path / "many.zorva", [(f"u{i}", plain(str(i))) for i in range(600)])
    reader = native.ZorvaReader(str(path))
    sizes = [len(reader.read_batch()) for _ in range(5)]
    assert sizes == [256, 256, 88, 0, 0]
    assert not reader.closed
    reader = native.ZorvaReader(str(path))
    assert [u for u, _ in reader.read_batch(batch_size=16384)] == [f"u{i}" for i in range(600)]


@pytest.mark.parametrize("size", [0, 16385])
def test_batch_size_out_of_range(tmp_path, size):
    reader = native.ZorvaReader(str(write_document(tmp_path / "d.zorva", [])))
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_batch(size)
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_target_batch("fr", batch_size=size)
    assert not reader.closed


@pytest.mark.parametrize("mebibytes, sizes", [
    # Each unit carries about 6 MiB: the third brings the batch above 16 MiB and ends it.
    ([6, 6, 6, 6, 6], [3, 2, 0]),
    # A unit above 16 MiB on its own is a batch of one; a batch never stops before its first unit.
    ([17, 0, 0], [1, 2, 0]),
])
def test_large_units_end_a_batch_by_their_estimate(tmp_path, mebibytes, sizes):
    def unit(n):
        return plain("s", extensions={f"k{i}": "x" * (1024 * 1024 - 100) for i in range(n)})

    path = write_document(tmp_path / "big.zorva", [(f"u{i}", unit(n)) for i, n in enumerate(mebibytes)])
    reader = native.ZorvaReader(str(path))
    assert [len(reader.read_batch()) for _ in range(len(sizes))] == sizes


UNIT = '\nunit "{}" {{\n  source = "s"\n}}\n'


def raw_document(path, body):
    path.write_text('@zorva 1\ndocument {\n  source_locale = "en"\n}\n' + body)
    return str(path)


def test_error_after_units_is_held_back(tmp_path):
    body = UNIT.format("a") + UNIT.format("b") + '\nunit "c" {\n  source = 1\n}\n'
    reader = native.ZorvaReader(raw_document(tmp_path / "bad.zorva", body))
    assert [u for u, _ in reader.read_batch(10)] == ["a", "b"]
    assert not reader.closed
    with pytest.raises(ValueError, match=r"^ZRV\d{3} at line 15, column 3: "):
        reader.read_batch(10)
    assert reader.closed
    with pytest.raises(RuntimeError, match="^Zorva reader is closed$"):
        reader.read_batch(10)


def test_error_before_any_unit_closes_at_once(tmp_path):
    reader = native.ZorvaReader(raw_document(tmp_path / "bad.zorva", '\nunit "a" {\n  src = ""\n}\n'))
    with pytest.raises(ValueError, match=r"^ZRV0"):
        reader.read_batch()
    assert reader.closed


def test_close_forgets_a_held_back_error(tmp_path):
    body = UNIT.format("a") + '\nunit "a" {\n'
    reader = native.ZorvaReader(raw_document(tmp_path / "bad.zorva", body))
    assert len(reader.read_target_batch("fr")) == 1
    reader.close()
    reader.close()
    with pytest.raises(RuntimeError, match="^Zorva reader is closed$"):
        reader.read_batch()


def test_units_whose_conversion_fails_are_delivered_by_the_next_call(tmp_path, monkeypatch):
    import zorva.data.structure as structure

    path = write_document(tmp_path / "p.zorva", [(f"u{i}", plain(str(i))) for i in range(5)])
    reader = native.ZorvaReader(str(path))
    assert [u for u, _ in reader.read_batch(2)] == ["u0", "u1"]

    class Broken:
        def __init__(self, *args):
            raise LookupError("no Data today")

    monkeypatch.setattr(structure, "Data", Broken)
    with pytest.raises(LookupError, match="no Data today"):
        reader.read_batch(2)
    monkeypatch.undo()
    assert [(u, d.source) for u, d in reader.read_batch(1)] == [("u2", "2")]
    # The rest of the kept units, then the batch goes on with units still unread.
    assert [u for u, _ in reader.read_batch(10)] == ["u3", "u4"]
    assert reader.read_batch() == []


def test_kept_units_go_only_to_a_call_for_the_same_view(tmp_path, monkeypatch):
    import zorva.data.structure as structure

    de = TargetData("Hallo", TranslationStatus.UNKNOWN, None, None, Meta(), [], {})
    path = write_document(tmp_path / "v.zorva",
                          [(f"u{i}", plain(str(i), targets={"de": de})) for i in range(4)])
    reader = native.ZorvaReader(str(path))

    class Broken:
        def __init__(self, *args):
            raise LookupError("no Data today")

    monkeypatch.setattr(structure, "Data", Broken)
    with pytest.raises(LookupError):
        reader.read_target_batch("de", batch_size=2)
    monkeypatch.undo()
    # The two units kept back were projected onto de; a call for the units as stored never gets
    # them in that shape.
    assert [(u, d.targets) for u, d in reader.read_batch()] == [("u2", {"de": de}),
                                                                 ("u3", {"de": de})]


def test_reader_open_errors(tmp_path):
    missing = str(tmp_path / "missing.zorva")
    with pytest.raises(FileNotFoundError) as info:
        native.ZorvaReader(missing)
    assert (info.value.errno, info.value.strerror, info.value.filename) == (
        2, "No such file or directory (os error 2)", missing)
    with pytest.raises(TypeError) as info:
        native.ZorvaReader(tmp_path / "x.zorva")
    assert "while processing 'path'" in info.value.__notes__
    (tmp_path / "plain.txt").write_text("hello\n")
    with pytest.raises(ValueError, match=r"^ZRV005 at line 1, column "):
        native.ZorvaReader(str(tmp_path / "plain.txt"))


# ---- read_target_batch


def overlay_unit(**targets):
    return plain("Hello", "Hello", targets=targets, status=TranslationStatus.DRAFT,
                 comments=[Comment("unit note", None, None, None, {})],
                 extensions={"a": "1", "b": "2"},
                 meta=Meta(3, "lu", None, None, None, 10, None, {"k": "unit"}),
                 plural=Plural("p", 1, None, {}),
                 tags=Tags({"s": tie("1", TieType("b.open"))}, {"t": tie("2", TieType("b.close"))},
                           [TextPart("src")], [TextPart("old")]))


def target_batch(tmp_path, units, *args, **kw):
    path = write_document(tmp_path / "overlay.zorva", units)
    return native.ZorvaReader(str(path)).read_target_batch(*args, **kw)


def test_overlay_of_a_present_locale(tmp_path):
    de = TargetData("Hallo", TranslationStatus.TRANSLATED,
                    TargetTags({"x": tie("9", TieType("i.open"))}, [CodePart("x")]),
                    Plural("q", 2, PluralCategory.FEW, {}),
                    Meta(None, None, "fu", None, None, None, 1, {"k": "de", "n": "new"}),
                    [Comment("de note", None, None, None, {})], {"b": "3", "c": "4"})
    fr = TargetData("Bonjour", TranslationStatus.REVIEWED, None, None, Meta(), [], {})
    [(unit_id, data)] = target_batch(tmp_path, [("u", overlay_unit(de=de, fr=fr))], "de")
    assert unit_id == "u"
    assert data.target == "Hallo" and data.status == TranslationStatus.TRANSLATED
    assert data.targets == {}
    assert data.plural == Plural("q", 2, PluralCategory.FEW, {})
    assert data.meta == Meta(3, "lu", "fu", None, None, 10, 1, {"k": "de", "n": "new"})
    assert data.comments == [Comment("de note", None, None, None, {})]
    assert list(data.extensions.items()) == [("a", "1"), ("b", "3"), ("c", "4")]
    assert data.tags == Tags({"s": tie("1", TieType("b.open"))}, {"x": tie("9", TieType("i.open"))},
                             [TextPart("src")], [CodePart("x")])


def test_overlay_of_a_sparse_segment_keeps_the_units_fields(tmp_path):
    de = TargetData(None, TranslationStatus.UNKNOWN, None, None, Meta(), [], {})
    for include_missing in (True, False):
        [(_, data)] = target_batch(tmp_path, [("u", overlay_unit(de=de))], "de",
                                   include_missing=include_missing)
        assert data.target is None and data.status == TranslationStatus.DRAFT
        assert data.comments == [Comment("unit note", None, None, None, {})]
        assert data.plural == Plural("p", 1, None, {})
        assert data.tags == Tags({"s": tie("1", TieType("b.open"))}, {}, [TextPart("src")], [])


def test_overlay_of_a_missing_locale(tmp_path):
    de = TargetData("Hallo", TranslationStatus.TRANSLATED, None, None, Meta(), [], {})
    it = TargetData("Ciao", TranslationStatus.UNKNOWN, None, None, Meta(), [], {})
    units = [("u", overlay_unit(de=de)), ("v", plain("other", targets={"it": it}))]
    [(_, kept), (_, other)] = target_batch(tmp_path, units, "it")
    assert kept.target is None and kept.targets == {} and kept.status == TranslationStatus.DRAFT
    assert kept.tags == Tags({"s": tie("1", TieType("b.open"))}, {}, [TextPart("src")], [])
    assert kept.comments and kept.extensions == {"a": "1", "b": "2"}
    assert other.target == "Ciao"
    # Left out units do not count toward batch_size.
    assert [u for u, _ in target_batch(tmp_path, units, "it", include_missing=False,
                                       batch_size=1)] == ["v"]
    # A legacy locale equal to the requested one keeps the primary target and everything else.
    [(_, legacy), _] = target_batch(tmp_path, units, "it", legacy_locale="it", include_missing=False)
    assert legacy == overlay_unit()
    [(_, not_legacy), _] = target_batch(tmp_path, units, "it", legacy_locale="fr")
    assert not_legacy.target is None
    # Locales match byte for byte.
    assert target_batch(tmp_path, [("u", overlay_unit(**{"de-DE": de}))], "de-de",
                        include_missing=False) == []


SOURCE_TAG = tie("1", TieType("b.open"))
SEGMENT_TAG = tie("9", TieType("i.open"))


@pytest.mark.parametrize("unit_tags, segment_tags, expected", [
    (None, None, None),
    (None, TargetTags({"x": SEGMENT_TAG}, [CodePart("x")]),
     Tags({}, {"x": SEGMENT_TAG}, [], [CodePart("x")])),
    (Tags({"s": SOURCE_TAG}, {"t": SEGMENT_TAG}, [TextPart("src")], [TextPart("old")]), None,
     Tags({"s": SOURCE_TAG}, {}, [TextPart("src")], [])),
    (Tags({"s": SOURCE_TAG}, {"t": SOURCE_TAG}, [TextPart("src")], [TextPart("old")]),
     TargetTags({"x": SEGMENT_TAG}, [CodePart("x")]),
     Tags({"s": SOURCE_TAG}, {"x": SEGMENT_TAG}, [TextPart("src")], [CodePart("x")])),
])
def test_overlay_of_segment_tags(tmp_path, unit_tags, segment_tags, expected):
    de = TargetData("Hallo", TranslationStatus.UNKNOWN, segment_tags, None, Meta(), [], {})
    [(_, data)] = target_batch(tmp_path, [("u", plain("Hello", tags=unit_tags, targets={"de": de}))],
                               "de")
    assert data.tags == expected


def test_read_target_batch_argument_errors(tmp_path):
    reader = native.ZorvaReader(str(write_document(tmp_path / "a.zorva", [])))
    with pytest.raises(TypeError) as info:
        reader.read_target_batch(1)
    assert "while processing 'locale'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        reader.read_target_batch("fr", include_missing=1)
    assert "while processing 'include_missing'" in info.value.__notes__


# ---- the writer's rules and failures


def test_repeated_unit_id_gives_the_writer_up(tmp_path):
    path = tmp_path / "dup.zorva"
    writer = open_writer(path)
    writer.write("u1", plain("a"))
    with pytest.raises(ValueError, match='^duplicate key "u1" in document.units$'):
        writer.write("u1", plain("b"))
    assert writer.closed and not path.exists()
    with pytest.raises(RuntimeError, match="^Zorva writer is aborted$"):
        writer.write("u2", plain("c"))
    writer2 = open_writer(path)
    with pytest.raises(ValueError, match='^duplicate key "x" in document.units$'):
        writer2.write_batch([("x", plain("a")), ("x", plain("b"))])
    assert not path.exists()


class SameText(str):
    """A key whose text repeats another key's while the dict still holds both."""

    __hash__ = object.__hash__

    def __eq__(self, other):
        return self is other


def twice(key):
    return {SameText(key): "1", SameText(key): "2"}


@pytest.mark.parametrize("make, text", [
    (lambda: plain("s", extensions=twice("k")), 'duplicate key "k" in unit "u1".extensions'),
    (lambda: plain("s", targets={SameText("fr"): TargetData(), SameText("fr"): TargetData()}),
     'duplicate key "fr" in unit "u1".targets'),
    (lambda: plain("s", comments=[Comment("", None, None, None, {}),
                                  Comment("", None, Origin(None, None, None, twice("o")), None, {})]),
     'duplicate key "o" in unit "u1".comments[1].origin.extensions'),
    (lambda: plain("s", targets={"fr": TargetData(None, TranslationStatus.UNKNOWN, TargetTags(
        {"t\"1": tie("1", TieType("b.open"), attributes=twice("x"))}, []), None, Meta(), [], {})}),
     'duplicate key "x" in unit "u1".targets["fr"].tags.tag_map["t\\"1"].attributes'),
])
def test_repeated_keys_name_their_path(tmp_path, make, text):
    path = tmp_path / "keys.zorva"
    writer = open_writer(path)
    with pytest.raises(ValueError) as info:
        writer.write("u1", make())
    assert str(info.value) == text
    assert not path.exists()


def test_repeated_document_extension(tmp_path):
    path = tmp_path / "ext.zorva"
    with pytest.raises(ValueError, match='^duplicate key "a" in document.extensions$'):
        open_writer(path, extensions=twice("a"))
    assert not path.exists()


def test_line_limit(tmp_path):
    fits = "x" * (1048576 - len('  source = ""'))
    path = write_document(tmp_path / "fits.zorva", [("u", plain(fits))])
    assert read_all(path)[0][1].source == fits
    path = tmp_path / "over.zorva"
    writer = open_writer(path)
    with pytest.raises(ValueError, match="^canonical line is 1048577 bytes; maximum is 1048576 bytes$"):
        writer.write("u", plain(fits + "x"))
    assert writer.closed and not path.exists()


def test_writer_lifecycle(tmp_path):
    path = tmp_path / "life.zorva"
    writer = open_writer(path)
    assert not writer.closed
    assert writer.write_batch([]) is None
    assert writer.close() is None and writer.closed
    assert writer.close() is None and writer.abort() is None
    assert path.exists()
    with pytest.raises(RuntimeError, match="^Zorva writer is closed$"):
        writer.write("u", plain("a"))
    with pytest.raises(RuntimeError, match="^Zorva writer is closed$"):
        writer.write_batch([])
    closed = path.read_bytes()
    writer = open_writer(path)
    writer.abort()
    assert writer.closed and path.read_bytes() == closed
    os.unlink(path)
    assert writer.abort() is None and writer.close() is None
    with pytest.raises(RuntimeError, match="^Zorva writer is aborted$"):
        writer.write_batch([])
    writer = open_writer(path)
    assert not path.exists()  # nothing appears before close
    assert writer.abort() is None
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("items, error, text", [
    ("ab", TypeError, "Can't extract `str` to `Vec`"),
    (iter([]), TypeError, "'list_iterator' object is not an instance of 'Sequence'"),
    ([["u", None]], TypeError, "'list' object is not an instance of 'tuple'"),
    ([("u", None, 3)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ([(1, None)], TypeError, "'int' object is not an instance of 'str'"),
])
def test_write_batch_argument_errors_leave_the_writer_open(tmp_path, items, error, text):
    writer = open_writer(tmp_path / "args.zorva")
    with pytest.raises(error) as info:
        writer.write_batch(items)
    assert str(info.value) == text
    assert "while processing 'items'" in info.value.__notes__
    assert not writer.closed
    with pytest.raises(TypeError):
        writer.write(1, plain("a"))
    assert not writer.closed


def test_write_batch_holds_the_items_it_converts(tmp_path):
    items = []

    class Shrinking:
        """A Data look-alike whose reading empties the caller's list."""

        def __getattr__(self, name):
            if name == "source":
                items.clear()
                gc.collect()
                return "first"
            return getattr(plain(""), name)

    items.extend([("a", Shrinking())] + [(f"u{i}", plain(f"s{i}")) for i in range(50)])
    path = tmp_path / "held.zorva"
    writer = open_writer(path)
    writer.write_batch(items)
    writer.close()
    units = read_all(path)
    assert [u for u, _ in units] == ["a"] + [f"u{i}" for i in range(50)]
    assert units[-1][1].source == "s49"


def open_output_size(directory):
    """The size of the file this process has open for writing in `directory`: a writer's output
    lives beside its target until it is closed."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            link = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if link.startswith(f"{directory}/"):
            return os.stat(f"/proc/self/fd/{fd}").st_size
    raise AssertionError(f"no file open in {directory}")


@pytest.mark.parametrize("written_before_next_item", [False, True])
def test_write_batch_writes_a_chunk_once_its_estimate_reaches_16_mib(tmp_path,
                                                                    written_before_next_item):
    # The unit is charged its id's 16 bytes, its heap estimate (the source's 1119 or 1120 bytes,
    # 16 slots of 48 bytes, 16 keys of 16 bytes, 16 values of 1048400 bytes) and 656 bytes for the
    # record: 16777215 or 16777216 bytes in all. Only the second reaches the bound, so only then
    # is the chunk written before the next item is converted.
    source = "s" * (1120 if written_before_next_item else 1119)
    big = plain(source, extensions={f"key{i:013d}": "x" * 1048400 for i in range(16)})
    path = tmp_path / "chunk.zorva"
    sizes_seen = []

    class Probe:
        def __getattr__(self, name):
            if name == "source":
                sizes_seen.append(open_output_size(tmp_path))
            return getattr(plain("p"), name)

    writer = open_writer(path)
    writer.write_batch([("unit-id-16-bytes", big), ("b", Probe())])
    writer.close()
    assert (sizes_seen[0] > 16_000_000) == written_before_next_item, sizes_seen
    assert [u for u, _ in read_all(path)] == ["unit-id-16-bytes", "b"]


def failing_cases():
    def bad_data(writer, _):
        writer.write("u", plain(1))

    def bad_data_in_batch(writer, _):
        writer.write_batch([("a", plain("a")), ("b", object())])

    def released(writer, _):
        del writer
        gc.collect()

    def file_too_large(writer, _):
        writer.write("u", plain("x" * 100000))
        old = resource.getrlimit(resource.RLIMIT_FSIZE)
        handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, old[1]))
        try:
            with pytest.raises(OSError) as info:
                writer.close()
            assert info.value.errno == 27
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, old)
            signal.signal(signal.SIGXFSZ, handler)
        with pytest.raises(RuntimeError, match="^Zorva writer is aborted$"):
            writer.write("v", plain(""))

    return [bad_data, bad_data_in_batch, released, file_too_large]


@pytest.mark.parametrize("fail", failing_cases(), ids=lambda f: f.__name__)
def test_failures_leave_no_file(tmp_path, fail):
    path = tmp_path / "out.zorva"
    writer = open_writer(path)
    try:
        fail(writer, path)
    except (AttributeError, TypeError, ValueError):
        pass
    del writer
    gc.collect()
    assert not path.exists()


@pytest.mark.parametrize("give_up", ["abort", "duplicate", "release"])
def test_removal_ignores_a_later_change_of_directory(tmp_path, monkeypatch, give_up):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    (tmp_path / "b" / "out.zorva").write_text("unrelated")
    monkeypatch.chdir(tmp_path / "a")
    writer = open_writer("out.zorva")
    writer.write("u", plain("x"))
    os.chdir(tmp_path / "b")
    if give_up == "abort":
        writer.abort()
    elif give_up == "duplicate":
        with pytest.raises(ValueError):
            writer.write("u", plain("y"))
    else:
        del writer
        gc.collect()
    assert not (tmp_path / "a" / "out.zorva").exists()
    assert (tmp_path / "b" / "out.zorva").read_text() == "unrelated"


def test_writer_open_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        open_writer(tmp_path / "missing" / "x.zorva")
    assert (info.value.errno, info.value.filename) == (2, None)
    with pytest.raises(IsADirectoryError):
        open_writer(tmp_path)
    with pytest.raises(ValueError, match="^extensions must be a dict$"):
        open_writer(tmp_path / "x.zorva", extensions=[])
    with pytest.raises(TypeError):
        open_writer(tmp_path / "x.zorva", target_locales="fr")
    assert list(tmp_path.iterdir()) == []


# ---- one object, two threads


def wait_until_busy(obj):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            obj.closed
        except RuntimeError as e:
            assert str(e) == "Already mutably borrowed"
            return
        time.sleep(0.001)
    raise AssertionError("the other thread never took the object")


def test_busy_reader_refuses_a_second_thread(tmp_path):
    fifo = str(tmp_path / "in.fifo")
    os.mkfifo(fifo)
    feeder = {}
    opener = threading.Thread(target=lambda: feeder.setdefault("f", open(fifo, "wb", buffering=0)))
    opener.start()
    header = b'@zorva 1\ndocument {\n  source_locale = "en"\n}\n'
    reader_box = {}
    constructor = threading.Thread(target=lambda: reader_box.setdefault("r", native.ZorvaReader(fifo)))
    constructor.start()
    opener.join()
    feeder["f"].write(header)
    constructor.join()
    reader = reader_box["r"]
    result = {}
    worker = threading.Thread(target=lambda: result.setdefault("units", reader.read_batch()))
    worker.start()
    wait_until_busy(reader)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        reader.read_batch()
    feeder["f"].write(b'\nunit "a" {\n  source = "s"\n}\n')
    feeder["f"].close()
    worker.join()
    assert [u for u, _ in result["units"]] == ["a"]


def test_busy_writer_refuses_a_second_thread(tmp_path):
    fifo = str(tmp_path / "out.fifo")
    os.mkfifo(fifo)
    drain = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    writer = open_writer(fifo)
    items = [(f"u{i}", plain("x" * 1000)) for i in range(300)]
    worker = threading.Thread(target=lambda: (writer.write_batch(items), writer.close()))
    worker.start()
    wait_until_busy(writer)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        writer.write("v", plain(""))
    received = bytearray()
    while True:
        try:
            chunk = os.read(drain, 65536)
        except BlockingIOError:
            time.sleep(0.001)
            continue
        if not chunk:
            break
        received += chunk
    worker.join()
    os.close(drain)
    assert received.count(b"\nunit ") == 300
    assert os.path.exists(fifo)


@pytest.mark.parametrize("give_up", ["abort", "duplicate"])
def test_giving_up_releases_the_lock_while_the_buffer_drains(tmp_path, give_up):
    fifo = str(tmp_path / "out.fifo")
    os.mkfifo(fifo)
    drain = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(drain, fcntl.F_SETPIPE_SZ, 65536)
    # Should the writer hold the lock while it blocks on the full pipe, this process could never
    # drain it; a helper drains it late so that the test fails instead of hanging.
    rescue = subprocess.Popen(["sh", "-c", 'sleep 30; exec cat "$0" >/dev/null', fifo],
                              start_new_session=True)
    try:
        writer = open_writer(fifo)
        # One buffer of about 64 KiB fills the pipe; about 12 KiB more stay in the writer's buffer.
        for i in range(75):
            writer.write(f"u{i}", plain("x" * 1000))
        failures = []

        def run():
            try:
                writer.abort() if give_up == "abort" else writer.write("u0", plain(""))
            except ValueError as e:
                failures.append(str(e))

        worker = threading.Thread(target=run)
        worker.start()
        wait_until_busy(writer)
        received = 0
        while True:
            try:
                chunk = os.read(drain, 65536)
            except BlockingIOError:
                time.sleep(0.001)
                continue
            if not chunk:
                break
            received += len(chunk)
        worker.join()
        assert writer.closed and received > 70000
        assert failures == ([] if give_up == "abort" else ['duplicate key "u0" in document.units'])
    finally:
        os.killpg(rescue.pid, signal.SIGKILL)
        rescue.wait()
        os.close(drain)


def test_kept_units_come_before_a_held_back_error(tmp_path, monkeypatch):
    import zorva.data.structure as structure

    body = UNIT.format("a") + UNIT.format("b") + '\nunit "c" {\n'
    reader = native.ZorvaReader(raw_document(tmp_path / "bad.zorva", body))
    monkeypatch.setattr(structure, "Data", None)
    with pytest.raises(TypeError):
        reader.read_batch()
    monkeypatch.undo()
    assert [u for u, _ in reader.read_batch()] == ["a", "b"]
    with pytest.raises(ValueError, match=r"^ZRV015 "):
        reader.read_batch()
    assert reader.closed


# ---- placeholders: write keeps tokens, write_batch resolves or literalizes them


def projected(target):
    attributes = {
        "zorva.placeholder.kind": "runtime",
        "zorva.placeholder.syntax": "c-printf",
        "zorva.placeholder.key": "@0",
        "zorva.placeholder.role": "value",
        "zorva.placeholder.value_type": "string",
        "zorva.placeholder.sequence": "1",
        "zorva.placeholder.token": "{ZORVA_P1}",
    }
    entry = tie("", TieType("placeholder.standalone"), attributes=attributes, original_text="%s")
    return plain("Hi {ZORVA_P1}", target,
                 tags=Tags({"zorva-ph-1": entry}, {}, [TextPart("Hi "), CodePart("zorva-ph-1")], []))


def test_placeholder_processing(tmp_path):
    path = write_document(tmp_path / "raw.zorva", [("u", projected("Salut {ZORVA_P1}"))])
    assert read_all(path) == [("u", projected("Salut {ZORVA_P1}"))]

    for resolve in (True, False):
        path = tmp_path / f"batch-{resolve}.zorva"
        writer = open_writer(path)
        writer.write_batch([("u", projected("Salut {ZORVA_P1}"))], resolve_placeholders=resolve)
        writer.close()
        [(_, data)] = read_all(path)
        assert data.tags.source_tag_map == {}
        assert all(isinstance(p, TextPart) for p in data.tags.source_parts)
        if resolve:
            assert (data.source, data.target) == ("Hi %s", "Salut %s")
        else:
            assert (data.source, data.target) == ("Hi {ZORVA_P1}", "Salut {ZORVA_P1}")

    path = tmp_path / "bad.zorva"
    writer = open_writer(path)
    with pytest.raises(ValueError, match="unknown projected placeholder token"):
        writer.write_batch([("a", plain("fine")), ("u", projected("Salut {ZORVA_P3}"))])
    assert writer.closed and not path.exists()


def test_paths_with_a_nul_byte(tmp_path):
    for open_path in (native.ZorvaReader, open_writer):
        with pytest.raises(OSError) as info:
            open_path(str(tmp_path / "a\0b"))
        assert type(info.value) is OSError
        assert info.value.args == ("file name contained an unexpected NUL byte",)
    assert list(tmp_path.iterdir()) == []


def as_namespace(value):
    """The same value with every data class object replaced by a plain object of its attributes."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return types.SimpleNamespace(**{f.name: as_namespace(getattr(value, f.name))
                                        for f in dataclasses.fields(value)})
    if isinstance(value, dict):
        return {k: as_namespace(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_namespace(v) for v in value]
    return value


def test_a_batch_of_mixed_objects_writes_what_single_writes_do(tmp_path):
    # One batch reads the same attribute names from objects of different types in turn.
    units = rich_units() + [(f"ns {unit_id}", as_namespace(data)) for unit_id, data in rich_units()]
    expected = write_document(tmp_path / "single.zorva", units).read_bytes()
    writer = open_writer(tmp_path / "batch.zorva")
    writer.write_batch(units, resolve_placeholders=False)
    writer.close()
    assert (tmp_path / "batch.zorva").read_bytes() == expected
