"""Small seeds for the PO lexer fuzzer: a header, plural and obsolete entries, escapes, comments of
every kind, CRLF line ends, a byte order mark and a few malformed lines."""

TEXTS = [
    b'msgid ""\nmsgstr ""\n"Language: pl\\n"\n"Plural-Forms: nplurals=3;\\n"\n\n'
    b'#, fuzzy, c-format\n#: a.c:1 b.c\nmsgid "f"\nmsgid_plural "fs"\nmsgstr[0] "a"\n'
    b'msgstr[2] "c"\n\n#~ msgid "old"\n#~ msgstr "x"\n',
    b'\xef\xbb\xbf# c\r\n#. zorva-unit-id-v1:6964\r\nmsgctxt "m"\r\nmsgid "O\\x41\\101\\n"\r\n'
    b'  "more"  \r\nmsgstr "\\t\\"q\\""\r\n',
    b'msgid "a"\nmsgstr "b"\n\nmsgid "a"\n#| msgid "p"\nmsgstr ""\n',
    "msgid \"caf\u00e9\"\nmsgstr[+1]\"\U0001F600\"\n".encode(),
    b'"stray"\nmsgid\nmsgid "\\xD800"\n',
    b'msgid "a\xc3"\n',
    # A carriage return in a line's leading white space, before a comment mark, on a line longer
    # than the tight line limit.
    b'msgid "a"\n \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\r\t\t#s\t "more"\r\n',
]


def seeds():
    return list(TEXTS)
