"""The placeholder options P as read from Python arguments."""
import pytest

from _zorva_testext_placeholder_options import options

DEFAULT_LIMITS = (67108864, 4096, 65536, 64)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, ([], [], True) + DEFAULT_LIMITS),
        ({"syntaxes": []}, ([], [], True) + DEFAULT_LIMITS),
        ({"syntaxes": ["c"], "auto_detect": True}, (["c-printf"], [], False) + DEFAULT_LIMITS),
        ({"syntaxes": ("c", "C", "printf")}, (["c-printf"], [], False) + DEFAULT_LIMITS),
        ({"gettext_flags": ["no-c-format"]}, ([], ["c-printf"], True) + DEFAULT_LIMITS),
        ({"gettext_flags": ["possible-python-format"]}, (["python-percent"], [], False) + DEFAULT_LIMITS),
        ({"gettext_flags": ["c-format,python-brace-format"]},
         (["c-printf", "python-brace"], [], False) + DEFAULT_LIMITS),
        ({"syntaxes": ["icu"], "gettext_flags": ["no-icu-format", "no-java-format"]},
         (["icu-message-format-1"], ["java-message-format"], False) + DEFAULT_LIMITS),
        ({"auto_detect": False}, ([], [], False) + DEFAULT_LIMITS),
        ({"max_input_bytes": 1, "max_occurrences": 2, "max_placeholder_bytes": 3, "max_nesting": 2**64 - 1},
         ([], [], True, 1, 2, 3, 2**64 - 1)),
    ],
)
def test_options(kwargs, expected):
    assert options(**kwargs) == expected


def test_positional_arguments():
    assert options(["boost"], None, False, None, 7) == (["boost"], [], False, 67108864, 7, 65536, 64)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"max_occurrences": 0}, "max_occurrences must be greater than zero"),
        ({"max_nesting": 0, "max_input_bytes": 0}, "max_input_bytes must be greater than zero"),
        ({"syntaxes": ["c", "c-printf-format"], "max_nesting": 0},
         'unknown placeholder syntax "c-printf-format"'),
        ({"syntaxes": [" Bogus\n"]}, 'unknown placeholder syntax " Bogus\\n"'),
    ],
)
def test_value_errors(kwargs, message):
    with pytest.raises(ValueError) as info:
        options(**kwargs)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        ({"syntaxes": "c-printf"}, TypeError, "syntaxes"),
        ({"gettext_flags": [1]}, TypeError, "gettext_flags"),
        ({"auto_detect": 1}, TypeError, "auto_detect"),
        ({"max_nesting": -1}, OverflowError, "max_nesting"),
        ({"max_input_bytes": "5"}, TypeError, "max_input_bytes"),
        # Types are checked before names are parsed.
        ({"syntaxes": ["bogus"], "max_nesting": 1.5}, TypeError, "max_nesting"),
    ],
)
def test_type_errors_carry_the_parameter_note(kwargs, exc, param):
    with pytest.raises(exc) as info:
        options(**kwargs)
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])
