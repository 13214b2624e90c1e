"""Units crossing between Python data classes and native records, through a test-only extension."""

import dataclasses
import enum
import gc
import sys
import types

import pytest

ext = pytest.importorskip("_zorva_testext_records")
structure = pytest.importorskip("zorva.data.structure")
tag_types = pytest.importorskip("zorva.data.tag_types")

from zorva.data.structure import (  # noqa: E402
    AdjacentContext,
    BaseStructure,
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
from zorva.data.tag_types import TieData, TieType  # noqa: E402

PanicException = ext.PanicException


class Word(str):
    """A str subclass whose __str__ lies: the stored text must be used."""

    def __str__(self):
        return "lie"


def tie(id_, type_="b.open", **kw):
    return TieData(id=id_, type=type_, **kw)


def rich_data():
    return Data(
        source=Word("Hello {name}"),
        target="",
        targets={
            "de-DE": TargetData(
                text="Hallo",
                status=TranslationStatus.REVIEWED,
                tags=TargetTags(
                    tag_map={"k1": tie("t9", "img.standalone", position=0, order=-2)},
                    parts=[TextPart("Hallo "), CodePart("k1")],
                ),
                plural=Plural(variant="one", count=-1, category=PluralCategory.ONE),
                meta=Meta(usage_count=0, max_length=-7, extensions={"m": ""}),
                comments=[Comment(context="", timestamp="")],
                extensions={"z": "1", "a": "2"},
            ),
            "fr": TargetData(text=None, status="unknown"),
            "": TargetData(text="empty locale", status="rejected", tags=TargetTags()),
        },
        plural=Plural(variant="other", count=None, category=None, extensions={"x": "y"}),
        tags=Tags(
            source_tag_map={
                "b": tie(
                    "1",
                    attributes={"z": "last", "a": "first"},
                    attribute_data="",
                    position=-3,
                    order=9,
                    pair_id="p",
                    original_name="",
                    original_text=None,
                ),
                "e": tie("2", "b.close", pair_id=None),
            },
            target_tag_map={},
            source_parts=[CodePart("b"), TextPart(Word("bold")), CodePart("e")],
            target_parts=[],
        ),
        meta=Meta(
            usage_count=-(2**63),
            last_used="",
            first_used="2024",
            created=None,
            updated="u",
            max_length=2**63 - 1,
            min_length=0,
            extensions={"b": "2", "a": "1"},
        ),
        status=TranslationStatus.APPROVED,
        comments=[
            Comment(
                context="note",
                timestamp=None,
                origin=Origin(system="", project=None, creator_id="c", extensions={"o": "p"}),
                context_key="",
                extensions={"2": "b", "1": "a"},
            ),
            Comment(context="second", origin=Origin()),
        ],
        previous_context=AdjacentContext(unit_id="u0", source="", target=None, extensions={"q": "r"}),
        next_context=None,
        extensions={"zz": "1", "aa": "", "mm": "3"},
    )


def ordered(value):
    """Dicts as lists of items, recursively, so that order and exact types count."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return (type(value).__name__,) + tuple(
            ordered(getattr(value, f.name)) for f in dataclasses.fields(value)
        )
    if isinstance(value, dict):
        return ("dict",) + tuple((ordered(k), ordered(v)) for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return (type(value).__name__,) + tuple(ordered(v) for v in value)
    if isinstance(value, enum.Enum):
        return value.value
    if isinstance(value, str):
        return str.__str__(value)
    return value


# ---- round trips


def test_rich_unit_survives_round_trip():
    data = rich_data()
    back = ext.roundtrip(data)
    assert back == data
    assert ordered(back) == ordered(data)
    # Texts come back as plain str holding the stored text, whatever the subclass's __str__ says.
    assert type(back.source) is str and back.source == "Hello {name}"
    assert back.target == "" and back.targets["fr"].text is None
    assert list(back.targets) == ["de-DE", "fr", ""]
    assert back.targets[""].tags == TargetTags({}, [])
    assert back.tags.source_tag_map["b"].position == -3
    assert back.targets["de-DE"].tags.tag_map["k1"].position == 0
    assert back.status is TranslationStatus.APPROVED
    assert back.targets["de-DE"].plural.category == PluralCategory.ONE
    assert back.tags.source_tag_map["e"].type == TieType("b.close")


def test_empty_tags_differ_from_absent_tags():
    empty = ext.roundtrip(Data(source="s", tags=Tags({}, {}, [], [])))
    assert empty.tags == Tags({}, {}, [], [])
    assert ext.roundtrip(Data(source="s", tags=None)).tags is None


def test_default_unit_builds_empty_collections():
    back = ext.roundtrip(Data(source="s"))
    assert back.targets == {} and back.comments == [] and back.extensions == {}
    assert back.meta == Meta(None, None, None, None, None, None, None, {})
    assert back.status is TranslationStatus.UNKNOWN


def test_integer_kinds_convert_by_index():
    class Index:
        def __index__(self):
            return -12

    data = Data(source="s", tags=Tags({"k": tie("k", position=True, order=Index())}, {}, [], []))
    back = ext.roundtrip(data).tags.source_tag_map["k"]
    assert (back.position, back.order) == (1, -12)


def test_document_carries_header_and_units():
    units = {"u1": Data(source="a")}
    doc = ext.document(units)
    assert isinstance(doc, BaseStructure)
    assert doc.data is units
    assert (doc.source_locale, doc.target_locale, doc.target_locales) == ("en-US", "de-DE", ("de-DE", "fr"))
    assert (doc.format_version, doc.export_origin, doc.export_timestamp) == ("0.1", "test", "")
    assert (doc.source_language, doc.target_language, doc.target_languages) == (None, "", ())
    assert doc.extensions == {"k": "v"}


def test_placeholder_occurrence_tuple():
    assert ext.occurrence(True) == ("c-printf", "value", "string", "1", 2, 6, 3, 4, "%1$s")
    assert ext.occurrence(False) == ("c-printf", "value", "string", "1", 2, 6, None, None, "%1$s")


# ---- reading order


class Recorder:
    """Wraps a data-class object and logs every attribute read as 'Class.attr'."""

    __slots__ = ("_obj", "_log")

    def __init__(self, obj, log):
        object.__setattr__(self, "_obj", obj)
        object.__setattr__(self, "_log", log)

    def __getattribute__(self, name):
        obj = object.__getattribute__(self, "_obj")
        log = object.__getattribute__(self, "_log")
        log.append(f"{type(obj).__name__}.{name}")
        return wrap(getattr(obj, name), log)


def wrap(value, log):
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return Recorder(value, log)
    if isinstance(value, dict):
        return {k: wrap(v, log) for k, v in value.items()}
    if isinstance(value, list):
        return [wrap(v, log) for v in value]
    return value


def fields(cls, names):
    return [f"{cls}.{n}" for n in names.split()]


META = fields("Meta", "usage_count last_used first_used created updated max_length min_length extensions")
TIE = fields("TieData", "id type attributes attribute_data position order pair_id original_name original_text")
PLURAL = fields("Plural", "category variant count extensions")
# A piece is probed for `value` (a TextPart has it), then for `ref`; the found attribute is then read.
TEXT_PIECE = ["TextPart.value", "TextPart.value"]
CODE_PIECE = ["CodePart.value", "CodePart.ref", "CodePart.ref"]


def test_attributes_are_read_in_fixed_order():
    data = Data(
        source="s",
        target=None,
        targets={
            "de": TargetData(
                text="t",
                status="new",
                tags=TargetTags({"k": tie("1")}, [TextPart("a"), CodePart("k")]),
                plural=Plural(variant="v", category="few"),
                comments=[Comment(context="c", origin=Origin())],
            )
        },
        plural=Plural(variant="p"),
        tags=Tags({"s": tie("2")}, {"t": tie("3")}, [CodePart("s")], [TextPart("x")]),
        comments=[Comment(context="c2")],
        previous_context=AdjacentContext(),
        next_context=None,
    )
    log = []
    ext.to_native(Recorder(data, log))
    comment_with_origin = (
        fields("Comment", "context timestamp origin")
        + fields("Origin", "system project creator_id extensions")
        + fields("Comment", "context_key extensions")
    )
    expected = (
        fields("Data", "source target targets")
        + fields("TargetData", "text status tags")
        + ["TargetTags.tag_map"] + TIE + ["TargetTags.parts"] + TEXT_PIECE + CODE_PIECE
        + ["TargetData.plural"] + PLURAL
        + ["TargetData.meta"] + META
        + ["TargetData.comments"] + comment_with_origin
        + ["TargetData.extensions"]
        + ["Data.plural"] + PLURAL
        + ["Data.tags", "Tags.source_tag_map"] + TIE + ["Tags.target_tag_map"] + TIE
        + ["Tags.source_parts"] + CODE_PIECE + ["Tags.target_parts"] + TEXT_PIECE
        + ["Data.meta"] + META
        + ["Data.status", "Data.comments"]
        + fields("Comment", "context timestamp origin context_key extensions")
        + ["Data.previous_context"] + fields("AdjacentContext", "unit_id source target extensions")
        + fields("Data", "next_context extensions")
    )
    assert log == expected


def test_objects_are_built_in_fixed_order(monkeypatch):
    data = Data(
        source="s",
        targets={
            "de": TargetData(
                text="t",
                status="new",
                tags=TargetTags({"k": tie("1")}, [TextPart("a"), CodePart("k")]),
                plural=Plural("v", None, "few"),
                comments=[Comment("c", origin=Origin())],
            )
        },
        plural=Plural("p"),
        tags=Tags({"s": tie("2")}, {"t": tie("3")}, [CodePart("s")], [TextPart("x")]),
        comments=[Comment("c2", origin=Origin())],
        previous_context=AdjacentContext(),
        next_context=AdjacentContext(),
    )
    log = []

    def logged(name, cls):
        def build(*args):
            log.append(name)
            return cls(*args)

        return build

    for module, names in [
        (structure, "AdjacentContext CodePart Comment Data Meta Origin Plural PluralCategory Tags TargetData "
                    "TargetTags TextPart"),
        (tag_types, "TieData TieType"),
    ]:
        for name in names.split():
            monkeypatch.setattr(module, name, logged(name, getattr(module, name)))
    back = ext.roundtrip(data)
    monkeypatch.undo()
    assert back == data
    tie_ = ["TieType", "TieData"]
    expected = (
        tie_ + ["TextPart", "CodePart", "TargetTags", "PluralCategory", "Plural", "Meta", "Origin", "Comment",
                "TargetData", "Plural"]
        + tie_ + tie_ + ["CodePart", "TextPart", "Tags", "Origin", "Comment", "AdjacentContext", "AdjacentContext",
                         "Meta", "Data"]
    )
    assert log == expected


def instances(value):
    """Every data-class instance inside `value`, depth first."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        yield value
        for f in dataclasses.fields(value):
            yield from instances(getattr(value, f.name))
    elif isinstance(value, dict):
        for v in value.values():
            yield from instances(v)
    elif isinstance(value, (list, tuple)):
        for v in value:
            yield from instances(v)


def test_built_objects_hold_their_fields_as_a_call_would_store_them():
    back = ext.roundtrip(rich_data())
    built = list(instances(back))
    assert {type(obj).__name__ for obj in built} >= {
        "Data", "TargetData", "TargetTags", "Tags", "TieData", "TextPart", "CodePart", "Plural", "Meta",
        "Comment", "Origin", "AdjacentContext"}
    for obj in built:
        called = type(obj)(*vars(obj).values())
        assert type(obj) is type(called)
        assert list(vars(obj)) == list(vars(called)) == [f.name for f in dataclasses.fields(obj)]
        assert all(a is b for a, b in zip(vars(obj).values(), vars(called).values()))


@pytest.mark.parametrize("cls", [Data, Meta, TieData, TextPart, Comment])
def test_a_changed_data_class_is_called(monkeypatch, cls):
    data = rich_data()
    calls = []
    original = cls.__init__

    def init(self, *args):
        calls.append(args)
        original(self, *args)

    monkeypatch.setattr(cls, "__init__", init)
    assert ordered(ext.roundtrip(data)) == ordered(data)
    assert calls


@pytest.mark.parametrize("change", ["subclass", "setattr"])
def test_a_data_class_that_does_more_on_construction_is_called(monkeypatch, change):
    seen = []
    if change == "subclass":
        def init(self, *args):
            seen.append(args)
            Meta.__init__(self, *args)

        monkeypatch.setattr(structure, "Meta", type("Meta", (Meta,), {"__init__": init}))
    else:
        def setattr_(self, name, value):
            seen.append(name)
            object.__setattr__(self, name, value)

        monkeypatch.setattr(Meta, "__setattr__", setattr_)
    back = ext.roundtrip(Data(source="s"))
    assert seen
    assert vars(back.meta) == vars(Meta())


def test_enum_stand_in_is_called_for_every_member(monkeypatch):
    calls = []

    def stand_in(name):
        calls.append(name)
        return TieType(name)

    monkeypatch.setattr(tag_types, "TieType", stand_in)
    data = Data(source="s", tags=Tags({"a": tie("1"), "b": tie("2"), "c": tie("3", "b.close")}))
    assert ext.roundtrip(data) == data
    assert calls == ["b.open", "b.open", "b.close"]


# ---- errors


class PlainEnum(enum.Enum):
    NEW = "new"


class Neither:
    pass


class Both:
    value = "v"
    ref = "r"


def with_tie(**kw):
    return Data(source="s", tags=Tags({"k": tie("1", **kw)}, {}, [], []))


def with_parts(parts):
    return Data(source="s", tags=Tags({}, {}, parts, []))


def without(obj, name):
    fields_ = {f.name: getattr(obj, f.name) for f in dataclasses.fields(obj) if f.name != name}
    return type(f"{type(obj).__name__}Lacking", (), fields_)()


ERROR_CASES = [
    # statuses
    (Data(source="s", status="Draft"), ValueError, 'invalid translation status: "Draft"'),
    (Data(source="s", status="new "), ValueError, 'invalid translation status: "new "'),
    (Data(source="s", status=""), ValueError, 'invalid translation status: ""'),
    (Data(source="s", status='a"\\\n'), ValueError, 'invalid translation status: "a\\"\\\\\\n"'),
    (Data(source="s", status=PlainEnum.NEW), TypeError, "'PlainEnum' object is not an instance of 'str'"),
    (Data(source="s", status=None), TypeError, "'None' is not an instance of 'str'"),
    (Data(source="s", targets={"de": TargetData(status="Final")}), ValueError,
     'invalid translation status: "Final"'),
    # dicts
    (Data(source="s", extensions=[("a", "b")]), ValueError, "extensions must be a dict"),
    (Data(source="s", extensions=None), ValueError, "extensions must be a dict"),
    (Data(source="s", meta=Meta(extensions=())), ValueError, "extensions must be a dict"),
    (Data(source="s", extensions=types.MappingProxyType({"a": "b"})), ValueError, "extensions must be a dict"),
    (Data(source="s", targets=[]), ValueError, "targets must be a dict"),
    (Data(source="s", targets={5: TargetData()}), TypeError, "'int' object is not an instance of 'str'"),
    (Data(source="s", extensions={"a": 1}), TypeError, "'int' object is not an instance of 'str'"),
    (Data(source="s", tags=Tags([], {}, [], [])), ValueError, "source_tag_map must be a dict"),
    (Data(source="s", tags=Tags({}, None, [], [])), ValueError, "target_tag_map must be a dict"),
    (Data(source="s", targets={"de": TargetData(tags=TargetTags(tag_map=None))}), ValueError,
     "tag_map must be a dict"),
    (with_tie(attributes=None), ValueError, "attributes must be a dict"),
    # words are checked before the attributes that follow them
    (with_tie(type_="A.open", attributes=None), ValueError, 'invalid tie type: "A.open"'),
    (Data(source="s", plural=without(Plural(variant="v", category="Many"), "variant")), ValueError,
     'invalid plural category: "Many"'),
    (Data(source="s", plural=without(Plural(variant="v", category="many"), "variant")), AttributeError,
     None),
    # parts
    (with_parts([Neither()]), ValueError, "segment part must be a TextPart or CodePart"),
    (with_parts("ab"), ValueError, "segment part must be a TextPart or CodePart"),
    (with_parts(5), TypeError, None),
    # integers
    (with_tie(position=2**63), OverflowError, None),
    (with_tie(position=3.0), TypeError, None),
    (with_tie(order=None), TypeError, None),
    # attributes
    (Data(source="s", comments=None), TypeError, None),
    (Data(source="s", meta=None), AttributeError, "usage_count"),
    (Data(source="s", tags=Tags({"k": without(tie("1"), "pair_id")}, {}, [], [])), AttributeError,
     "pair_id"),
    (Data(source="\ud800"), UnicodeEncodeError, None),
]


@pytest.mark.parametrize("data, exc_type, text", ERROR_CASES)
def test_conversion_errors(data, exc_type, text):
    with pytest.raises(exc_type) as info:
        ext.to_native(data)
    if text is not None:
        if exc_type is AttributeError:
            assert text in str(info.value)
        else:
            assert str(info.value) == text


def test_piece_with_value_and_ref_is_text():
    assert ext.roundtrip(with_parts([Both()])).tags.source_parts == [TextPart("v")]
    assert ext.roundtrip(with_parts(())).tags.source_parts == []


class ReversedDict(dict):
    """A dict subclass whose iteration methods lie about the order."""

    def __iter__(self):
        return reversed(list(super().__iter__()))

    def keys(self):
        return list(iter(self))

    def items(self):
        return [(k, self[k]) for k in self]


def test_dict_subclass_is_walked_in_storage_order():
    assert list(ext.extensions(ReversedDict(a="1", b="2", c="3"))) == ["a", "b", "c"]
    targets = ReversedDict(de=TargetData(), fr=TargetData())
    assert list(ext.roundtrip(Data(source="s", targets=targets)).targets) == ["de", "fr"]


def test_category_without_member_fails_with_the_enums_error(monkeypatch):
    narrow = enum.StrEnum("Narrow", {"ONE": "one"})
    monkeypatch.setattr(structure, "PluralCategory", narrow)
    with pytest.raises(ValueError, match="'generic' is not a valid Narrow"):
        ext.roundtrip(Data(source="s", plural=Plural("v", None, "generic")))
    assert ext.roundtrip(Data(source="s", plural=Plural("v", None, "one"))).plural.category is narrow.ONE


def test_str_enum_members_pass_as_words():
    back = ext.roundtrip(Data(source="s", status=TranslationStatus.NEW))
    assert back.status is TranslationStatus.NEW


def test_comment_generator_stops_at_its_error():
    fetched = []

    def comments():
        fetched.append(1)
        yield Comment(context="a")
        fetched.append(2)
        raise KeyError("boom")
        yield Comment(context="never")  # pragma: no cover

    with pytest.raises(KeyError):
        ext.to_native(Data(source="s", comments=comments()))
    assert fetched == [1, 2]


class HintedIterator:
    def __init__(self, items, hint):
        self.items = list(items)
        self.hint = hint

    def __iter__(self):
        return self

    def __next__(self):
        if not self.items:
            raise StopIteration
        return self.items.pop(0)

    def __length_hint__(self):
        if isinstance(self.hint, BaseException):
            raise self.hint
        return self.hint


def test_huge_length_hint_reserves_only_a_bounded_amount():
    comments = [Comment(context=str(i)) for i in range(3)]
    back = ext.roundtrip(Data(source="s", comments=HintedIterator(comments, sys.maxsize)))
    assert back.comments == comments


def test_failing_length_hint_is_reported_and_ignored(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reported.append(u.exc_type))
    comments = [Comment(context="a"), Comment(context="b")]
    back = ext.roundtrip(Data(source="s", comments=HintedIterator(comments, ValueError("hint"))))
    assert back.comments == comments
    assert ValueError in reported


# ---- dicts changed while they are walked


class Mutating:
    """A target segment whose `text` attribute runs code against the dict being walked."""

    def __init__(self, action):
        self._action = action
        base = TargetData()
        for f in dataclasses.fields(base):
            if f.name != "text":
                setattr(self, f.name, getattr(base, f.name))

    @property
    def text(self):
        self._action()
        return None


def test_dict_growing_during_walk_panics():
    targets = {}
    targets["de"] = Mutating(lambda: targets.setdefault("fr", TargetData()))
    with pytest.raises(PanicException, match="^dictionary changed size during iteration$"):
        ext.to_native(Data(source="s", targets=targets))


def test_dict_growing_at_its_last_entry_panics():
    targets = {"a": TargetData()}
    targets["z"] = Mutating(lambda: targets.setdefault("late", TargetData()))
    with pytest.raises(PanicException, match="changed size"):
        ext.to_native(Data(source="s", targets=targets))


def test_entry_removed_while_converted_is_held_until_done():
    # The entry being converted deletes itself (its key and value lose their last dict reference)
    # and adds another: the walk then yields more entries than it had and panics, without ever
    # touching freed objects.
    targets = {}

    def swap():
        del targets[next(iter(targets))]
        targets["".join(["x", "y"])] = TargetData()

    targets["".join(["d", "e"])] = Mutating(swap)
    targets["other"] = TargetData()
    with pytest.raises(PanicException, match="^dictionary keys changed during iteration$"):
        ext.to_native(Data(source="s", targets=targets))


def test_panic_is_not_an_exception():
    assert issubclass(PanicException, BaseException)
    assert not issubclass(PanicException, Exception)


# ---- shared strings and reference counts


def test_target_locales_and_extensions_share_str_objects():
    long_value = "v" * 129
    exact_value = "w" * 128
    units = [
        (
            f"u{i}",
            Data(source="same source", targets={"de-DE": TargetData()}, extensions={"a": long_value, "b": exact_value}),
        )
        for i in range(2)
    ]
    q = ext.queue_new(units)
    (id1, d1), (id2, d2) = ext.queue_read(q, 10)
    assert (id1, id2) == ("u0", "u1")
    # Only locales and extensions are shared; equal sources stay separate objects.
    assert d1.source == d2.source and d1.source is not d2.source
    assert next(iter(d1.targets)) is next(iter(d2.targets))
    assert d1.extensions["a"] == d2.extensions["a"] and d1.extensions["a"] is not d2.extensions["a"]
    assert d1.extensions["b"] is d2.extensions["b"]


def test_interned_cache_holds_at_most_256_texts():
    exts = {f"k{i}": "" for i in range(300)}
    units = [(f"u{i}", Data(source="s", extensions=dict(exts))) for i in range(2)]
    (_, d1), (_, d2) = ext.queue_read(ext.queue_new(units), 10)
    keys1, keys2 = list(d1.extensions), list(d2.extensions)
    # "" is stored first (after k0), so 256 entries cover k0, "" and k1..k254.
    assert all(a is b for a, b in zip(keys1[:255], keys2[:255]))
    assert all(a is not b for a, b in zip(keys1[255:], keys2[255:]))


def test_cache_matches_whole_texts_only():
    exts = {"ab": "a", "a": "abc"}
    (_, d1), (_, d2) = ext.queue_read(ext.queue_new([("u1", Data(source="s", extensions=exts))] * 2), 10)
    k1, k2 = list(d1.extensions), list(d2.extensions)
    assert k1 == ["ab", "a"] and k1[0] is k2[0] and k1[1] is k2[1]
    # The value "a" is the key "a" of the same call: one object.
    assert d1.extensions["ab"] is k1[1]
    assert d1.extensions["a"] is d2.extensions["a"] and d1.extensions["a"] == "abc"


def test_cache_tells_apart_texts_differing_in_any_one_byte():
    # Every length up to 17 bytes, one text per changed position: all distinct, each shared.
    texts = ["x" * n for n in range(1, 18)]
    texts += [t[:i] + "y" + t[i + 1:] for t in texts for i in range(len(t))]
    exts = {t: t for t in texts}
    assert len(exts) < 256
    (_, d1), (_, d2) = ext.queue_read(ext.queue_new([("u1", Data(source="s", extensions=exts))] * 2), 10)
    assert list(d1.extensions) == texts and list(d1.extensions.values()) == texts
    assert all(a is b for a, b in zip(d1.extensions, d2.extensions))
    assert all(k is v for k, v in d1.extensions.items())


def test_reference_counts_return_to_baseline():
    data = rich_data()
    shared_key = next(iter(data.extensions))
    watched = [
        TranslationStatus.APPROVED,
        TranslationStatus.REVIEWED,
        TranslationStatus.UNKNOWN,
        Data,
        TieData,
        shared_key,
        data.source,
        data.targets,
        data.tags.source_tag_map["b"],
    ]
    for _ in range(3):
        ext.roundtrip(data)
    gc.collect()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(2000):
        ext.roundtrip(data)
        ext.to_native(data)
    q = ext.queue_new([(f"u{i}", data) for i in range(500)])
    while ext.queue_read(q, 64):
        pass
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == before


def test_errors_release_everything():
    bad = Data(source="s", targets={"de": TargetData(status="bad")}, extensions={"k": "v"})
    watched = [bad.targets, bad.targets["de"], bad.extensions]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(500):
        with pytest.raises(ValueError):
            ext.to_native(bad)
    assert [sys.getrefcount(o) for o in watched] == before


# ---- pending units of batch readers


def units(n):
    return [(f"u{i}", Data(source=f"source {i}")) for i in range(n)]


def test_units_that_failed_to_convert_come_back_next_call(monkeypatch):
    q = ext.queue_new(units(5))
    assert [uid for uid, _ in ext.queue_read(q, 2)] == ["u0", "u1"]

    class Refusing(Data):
        def __init__(self, *args):
            if args[0] == "source 3":
                raise RuntimeError("refused")
            super().__init__(*args)

    monkeypatch.setattr(structure, "Data", Refusing)
    with pytest.raises(RuntimeError, match="refused"):
        ext.queue_read(q, 10)
    assert ext.queue_pending(q) == 3
    monkeypatch.undo()

    assert [uid for uid, _ in ext.queue_read(q, 2)] == ["u2", "u3"]
    assert ext.queue_pending(q) == 1
    batch = ext.queue_read(q, 10)
    assert [(uid, d.source) for uid, d in batch] == [("u4", "source 4")]
    assert ext.queue_read(q, 10) == []


def test_units_survive_an_internal_fault_while_converting():
    q = ext.queue_new(units(4))
    with pytest.raises(PanicException, match="unit refused by the test"):
        ext.queue_read(q, 3, 1)
    assert ext.queue_pending(q) == 3
    assert [uid for uid, _ in ext.queue_read(q, 10)] == ["u0", "u1", "u2", "u3"]


def test_missing_data_class_fails_before_any_unit_is_taken(monkeypatch):
    q = ext.queue_new(units(3))
    monkeypatch.delattr(tag_types, "TieType")
    with pytest.raises(AttributeError, match="TieType"):
        ext.queue_read(q, 10)
    assert ext.queue_pending(q) == 0
    monkeypatch.undo()
    assert len(ext.queue_read(q, 10)) == 3


def test_missing_status_member_reports_the_first_missing_name(monkeypatch):
    monkeypatch.setattr(structure, "TranslationStatus", type("S", (), {"APPROVED": 1, "DRAFT": 2, "NEW": 3}))
    with pytest.raises(AttributeError, match="REJECTED"):
        ext.roundtrip(Data(source="s"))


def test_unimportable_data_classes_fail_before_reading(monkeypatch):
    q = ext.queue_new(units(2))
    monkeypatch.setitem(sys.modules, "zorva.data.structure", None)
    with pytest.raises(ModuleNotFoundError):
        ext.queue_read(q, 10)
    monkeypatch.undo()
    assert ext.queue_pending(q) == 0
    assert len(ext.queue_read(q, 10)) == 2
