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
        ({"syntaxes": ["\u3000 Python_Brace_Format\t", "OBJECTIVE_C", "unicode-message-format-2"]},
         (["python-brace", "objective-c-printf", "unicode-message-format-2"], [], False) + DEFAULT_LIMITS),
        ({"gettext_flags": ["No-C-Format, " + "x" * 70 + "-format, Possible-Lua-Format"]},
         (["lua-printf"], ["c-printf"], False) + DEFAULT_LIMITS),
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
        ({"syntaxes": ["c-printf" * 5]}, f'unknown placeholder syntax "{"c-printf" * 5}"'),
        ({"syntaxes": [""]}, 'unknown placeholder syntax ""'),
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
        ({"syntaxes": (s for s in ["c"])}, TypeError, "syntaxes"),
        ({"syntaxes": ["c", 3]}, TypeError, "syntaxes"),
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


class _SyntaxList(list):
    def __iter__(self):
        return iter(["boost", "kde"])


class _Clearing:
    """A limit whose conversion empties the syntax list given before it."""

    def __init__(self, names):
        self.names = names

    def __index__(self):
        self.names.clear()
        return 5


def test_syntax_lists_are_read_as_given():
    # A list subclass is read through its own iteration.
    assert options(_SyntaxList(["c"]))[0] == ["boost", "kde"]
    # The names are taken when the argument is converted, before later arguments run any code.
    names = ["c", "lisp"]
    assert options(names, max_nesting=_Clearing(names)) == (
        ["c-printf", "lisp"], [], False, 67108864, 4096, 65536, 5)
