"""The interchange document model as Python objects.

The native module constructs these classes positionally (the field order below is the argument order),
reads their attributes by name, and updates them in place; they therefore keep exactly the objects they
are given: no copying, coercion or validation. `CodePart` has no `value` attribute: segment pieces are told
apart by whether they have one.
"""
from __future__ import annotations

import enum
import sys
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple, Union

from zorva.data.tag_types import TieData

if sys.version_info >= (3, 11):
    _StrEnum = enum.StrEnum
else:  # pragma: no cover - the package targets 3.11 and later

    class _StrEnum(str, enum.Enum):
        def __str__(self) -> str:
            return str(self.value)


class TranslationStatus(_StrEnum):
    """Status of a unit or target segment; "unknown" is the default and never absent."""

    NEW = "new"
    DRAFT = "draft"
    TRANSLATED = "translated"
    REVIEWED = "reviewed"
    APPROVED = "approved"
    REJECTED = "rejected"
    UNKNOWN = "unknown"


class PluralCategory(_StrEnum):
    """CLDR plural category of a plural variant, with "generic" for a variant without one."""

    GENERIC = "generic"
    ZERO = "zero"
    ONE = "one"
    TWO = "two"
    FEW = "few"
    MANY = "many"
    OTHER = "other"


@dataclass
class TextPart:
    """Literal text inside segment content."""

    value: str = ""


@dataclass
class CodePart:
    """A code reference into the tag map (the key of a `TieData` entry)."""

    ref: str = ""


SegmentPart = Union[TextPart, CodePart]


@dataclass
class Tags:
    """Unit-level inline markup: tag maps and content pieces of source and target."""

    source_tag_map: Dict[str, TieData] = field(default_factory=dict)
    target_tag_map: Dict[str, TieData] = field(default_factory=dict)
    source_parts: List[SegmentPart] = field(default_factory=list)
    target_parts: List[SegmentPart] = field(default_factory=list)


@dataclass
class TargetTags:
    """Segment-level inline markup of one target."""

    tag_map: Dict[str, TieData] = field(default_factory=dict)
    parts: List[SegmentPart] = field(default_factory=list)


@dataclass
class Plural:
    """One plural variant: its variant key, optional count and category, and extensions."""

    variant: str = ""
    count: Optional[int] = None
    category: Optional[PluralCategory] = None
    extensions: Dict[str, str] = field(default_factory=dict)


@dataclass
class Meta:
    """Usage data; every field optional."""

    usage_count: Optional[int] = None
    last_used: Optional[str] = None
    first_used: Optional[str] = None
    created: Optional[str] = None
    updated: Optional[str] = None
    max_length: Optional[int] = None
    min_length: Optional[int] = None
    extensions: Dict[str, str] = field(default_factory=dict)


@dataclass
class Origin:
    """Where a comment comes from."""

    system: Optional[str] = None
    project: Optional[str] = None
    creator_id: Optional[str] = None
    extensions: Dict[str, str] = field(default_factory=dict)


@dataclass
class Comment:
    """A note on a unit or segment; `context` is the note text."""

    context: str = ""
    timestamp: Optional[str] = None
    origin: Optional[Origin] = None
    context_key: Optional[str] = None
    extensions: Dict[str, str] = field(default_factory=dict)


@dataclass
class AdjacentContext:
    """The unit before or after a unit."""

    unit_id: Optional[str] = None
    source: Optional[str] = None
    target: Optional[str] = None
    extensions: Dict[str, str] = field(default_factory=dict)


@dataclass
class TargetData:
    """One target-language segment of a unit."""

    text: Optional[str] = None
    status: TranslationStatus = TranslationStatus.UNKNOWN
    tags: Optional[TargetTags] = None
    plural: Optional[Plural] = None
    meta: Meta = field(default_factory=Meta)
    comments: List[Comment] = field(default_factory=list)
    extensions: Dict[str, str] = field(default_factory=dict)


@dataclass
class Data:
    """One translation unit; `targets` maps a target locale to its segment, in insertion order."""

    source: str = ""
    target: Optional[str] = None
    targets: Dict[str, TargetData] = field(default_factory=dict)
    plural: Optional[Plural] = None
    tags: Optional[Tags] = None
    meta: Meta = field(default_factory=Meta)
    status: TranslationStatus = TranslationStatus.UNKNOWN
    comments: List[Comment] = field(default_factory=list)
    previous_context: Optional[AdjacentContext] = None
    next_context: Optional[AdjacentContext] = None
    extensions: Dict[str, str] = field(default_factory=dict)


@dataclass
class BaseStructure:
    """A whole document: the header fields and `data`, a dict from unit id to `Data`."""

    source_locale: str = ""
    target_locale: Optional[str] = None
    data: Dict[str, Data] = field(default_factory=dict)
    target_locales: Tuple[str, ...] = ()
    format_version: str = "0.1"
    export_origin: str = ""
    export_timestamp: str = ""
    source_language: Optional[str] = None
    target_language: Optional[str] = None
    target_languages: Tuple[str, ...] = ()
    extensions: Dict[str, str] = field(default_factory=dict)


__all__ = [
    "AdjacentContext",
    "BaseStructure",
    "CodePart",
    "Comment",
    "Data",
    "Meta",
    "Origin",
    "Plural",
    "PluralCategory",
    "SegmentPart",
    "Tags",
    "TargetData",
    "TargetTags",
    "TextPart",
    "TranslationStatus",
]
