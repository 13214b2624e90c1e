"""The package's data classes as the native module uses them: positional construction, attribute names,
objects kept as given, and the str enumerations it calls by word."""
import dataclasses

import pytest

from zorva.data import structure as s
from zorva.data import tag_types as t

# class -> field names in positional order
ORDERS = [
    (s.Data, ["source", "target", "targets", "plural", "tags", "meta", "status", "comments", "previous_context",
              "next_context", "extensions"]),
    (s.TargetData, ["text", "status", "tags", "plural", "meta", "comments", "extensions"]),
    (s.Tags, ["source_tag_map", "target_tag_map", "source_parts", "target_parts"]),
    (s.TargetTags, ["tag_map", "parts"]),
    (t.TieData, ["id", "type", "attributes", "attribute_data", "position", "order", "pair_id", "original_name",
                 "original_text"]),
    (s.TextPart, ["value"]),
    (s.CodePart, ["ref"]),
    (s.Plural, ["variant", "count", "category", "extensions"]),
    (s.Meta, ["usage_count", "last_used", "first_used", "created", "updated", "max_length", "min_length",
              "extensions"]),
    (s.Comment, ["context", "timestamp", "origin", "context_key", "extensions"]),
    (s.Origin, ["system", "project", "creator_id", "extensions"]),
    (s.AdjacentContext, ["unit_id", "source", "target", "extensions"]),
    (s.BaseStructure, ["source_locale", "target_locale", "data", "target_locales", "format_version",
                       "export_origin", "export_timestamp", "source_language", "target_language",
                       "target_languages", "extensions"]),
]


@pytest.mark.parametrize("cls,names", ORDERS, ids=[c.__name__ for c, _ in ORDERS])
def test_positional_construction_keeps_each_object_under_its_name(cls, names):
    values = [object() for _ in names]
    obj = cls(*values)
    for name, value in zip(names, values):
        assert getattr(obj, name) is value
    assert cls(**dict(zip(names, values))) == obj


def test_objects_are_mutable_and_updated_in_place():
    unit = s.Data("src")
    targets = unit.targets
    unit.targets["de"] = s.TargetData("Text", s.TranslationStatus.DRAFT)
    unit.target = "t"
    assert unit.targets is targets and unit.target == "t"
    assert s.Data("src") != unit


def test_defaults_follow_the_interchange_records():
    unit = s.Data()
    assert (unit.source, unit.target, unit.targets, unit.plural, unit.tags, unit.comments, unit.extensions) == (
        "", None, {}, None, None, [], {})
    assert unit.status is s.TranslationStatus.UNKNOWN
    assert unit.meta == s.Meta(None, None, None, None, None, None, None, {})
    assert s.Data().meta is not unit.meta and s.Data().targets is not unit.targets
    assert s.TargetData().status is s.TranslationStatus.UNKNOWN
    tie = t.TieData()
    assert (tie.type, tie.position, tie.order, tie.pair_id) == (t.TieType.A_OPEN, 0, 0, None)
    doc = s.BaseStructure()
    assert (doc.format_version, doc.target_locales, doc.target_languages, doc.export_origin) == ("0.1", (), (), "")


def test_code_part_has_no_value_attribute():
    assert not hasattr(s.CodePart("ph1"), "value")
    assert s.TextPart("x").value == "x"


ENUMS = [
    (s.TranslationStatus, ["NEW", "DRAFT", "TRANSLATED", "REVIEWED", "APPROVED", "REJECTED", "UNKNOWN"],
     ["new", "draft", "translated", "reviewed", "approved", "rejected", "unknown"]),
    (s.PluralCategory, ["GENERIC", "ZERO", "ONE", "TWO", "FEW", "MANY", "OTHER"],
     ["generic", "zero", "one", "two", "few", "many", "other"]),
]


@pytest.mark.parametrize("enum,names,words", ENUMS, ids=["TranslationStatus", "PluralCategory"])
def test_str_enums_hold_their_words(enum, names, words):
    assert [m.name for m in enum] == names
    assert [m.value for m in enum] == words
    for member, word in zip(enum, words):
        assert isinstance(member, str) and member == word and str(member) == word
        assert enum(word) is member


def test_tie_type_lists_sixty_one_kinds_in_code_order():
    kinds = [m.value for m in t.TieType]
    assert len(kinds) == 61
    assert (kinds[0], kinds[10], kinds[23], kinds[56], kinds[59], kinds[60]) == (
        "a.open", "br.standalone", "img.standalone", "wbr.standalone", "custom.standalone", "placeholder.standalone")
    assert t.TieType("placeholder.standalone") is t.TieType.PLACEHOLDER_STANDALONE
    assert all(isinstance(m, str) for m in t.TieType)
    with pytest.raises(ValueError):
        t.TieType("br.open")


def test_equality_and_repr_for_round_trips():
    a = s.Data("x", tags=s.Tags({"1": t.TieData("1", t.TieType.B_OPEN)}, {}, [s.CodePart("1")], []))
    b = s.Data("x", tags=s.Tags({"1": t.TieData("1", "b.open")}, {}, [s.CodePart("1")], []))
    assert a == b
    assert repr(a).startswith("Data(source='x'")
    assert all(dataclasses.is_dataclass(c) for c, _ in ORDERS)
