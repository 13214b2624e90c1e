"""xliff_plural: the Plural of a gettext plural family unit, from its extensions."""
import pytest

from zorva import _interchange_native as native
from zorva.data.structure import Plural


@pytest.mark.parametrize(
    "extensions, expected",
    [
        ({}, None),
        ({"gettext_index": "1"}, None),
        ({"po_msgid_plural": "files"}, None),
        ({"Gettext_Index": "1", "po_msgid_plural": "files"}, None),
        ({"gettext_index": "1", "po_msgid_plural": "files"}, Plural("files", None, None, {"gettext_index": "1"})),
        # Values are copied unchanged, empty ones included; other keys stay out of the Plural.
        (
            {"flags": "c-format", "gettext_index": " x2 ", "po_msgid_plural": "", "po_msgid": "file"},
            Plural("", None, None, {"gettext_index": " x2 "}),
        ),
        ({"po_msgid_plural": "%d Dateien", "gettext_index": ""}, Plural("%d Dateien", None, None, {"gettext_index": ""})),
    ],
)
def test_plural_from_extensions(extensions, expected):
    assert native.xliff_plural(extensions) == expected
    assert native.xliff_plural(extensions=dict(extensions)) == expected


def test_plural_is_a_data_class_with_a_fresh_dict():
    extensions = {"gettext_index": "0", "po_msgid_plural": "apples"}
    plural = native.xliff_plural(extensions)
    assert type(plural) is Plural
    assert plural.count is None and plural.category is None
    plural.extensions["gettext_index"] = "changed"
    assert extensions["gettext_index"] == "0"


@pytest.mark.parametrize(
    "argument",
    [
        {"gettext_index": 1, "po_msgid_plural": "files"},
        {1: "x"},
        [("gettext_index", "1")],
        None,
        "gettext_index",
    ],
)
def test_non_str_dicts_are_refused(argument):
    with pytest.raises(TypeError) as info:
        native.xliff_plural(argument)
    assert info.value.__notes__ == ["while processing 'extensions'"]


def test_call_errors():
    with pytest.raises(TypeError):
        native.xliff_plural()
    with pytest.raises(TypeError):
        native.xliff_plural({}, {})
    with pytest.raises(TypeError):
        native.xliff_plural(extension={})
