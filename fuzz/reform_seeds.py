"""Seeds for the reform fuzzer: an options byte, a syntax byte, then candidate source, candidate
target and query source separated by NUL bytes."""

AUTO = 0
ONE_SYNTAX = 1
TWO_SYNTAXES = 2
AUTO_MINUS_ONE = 3
SMALL_LIMITS = 4

# Syntax codes used below.
C_PRINTF = 0
PYTHON_BRACE = 5
ICU = 8
GO = 14
RUBY = 15


def case(mode, syntax, source, target, query):
    return bytes([mode, syntax]) + b"\0".join(t.encode() for t in (source, target, query))


def seeds():
    yield case(AUTO, 0, "Hello {name}", "Bonjour {name}!", "Hello {user}")
    yield case(AUTO, 0, "{a} {b}", "{b}, {a}, {b}", "{x} {y}")
    yield case(AUTO, 0, "Hello {name}, you have %d new {{count}} items", "%d {{count}} {name}",
               "Hi {who}, %d {{n}}")
    yield case(AUTO, 0, "a\x1f%s\x1f\x1fb", "\x1f%s", "%s\x1f")
    yield case(AUTO, 0, "x", "%s", "y")
    yield case(ONE_SYNTAX, C_PRINTF, "%1$d of %2$d", "%2$d sur %1$d", "%2$d of %1$d")
    yield case(ONE_SYNTAX, GO, "%[1]d %[]s", "%[]s", "%[]d %[]s")
    yield case(ONE_SYNTAX, ICU, "{n, plural, one {# x} other {# xs}}", "{n}", "{m, plural, other {#}}")
    yield case(ONE_SYNTAX, RUBY, "%{n} files", "%<n>d fichiers", "%{count} files")
    yield case(ONE_SYNTAX | SMALL_LIMITS, PYTHON_BRACE, "{a}", "xx{a}", "{abcdefgh}")
    yield case(AUTO | SMALL_LIMITS, 3, "é {a} ü", "ß {a} ö", "é {bé} ü")
    yield case(TWO_SYNTAXES, C_PRINTF, "%s and %d", "%d et %s", "%s and %d")
    yield case(AUTO_MINUS_ONE, C_PRINTF, "%s {a}", "{a} %s", "%d {b}")
