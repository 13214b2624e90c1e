"""Small seeds for the text detection fuzzer: one input of each label and a few near misses."""


def seeds():
    bom = b"\xef\xbb\xbf"
    yield b"@zorva 1\ndocument\n"
    yield bom + b"# note\n\n\t\r\n@zorva 1\n"
    yield b"  @zorva 1\n\f\n@zor"
    yield b'{"source_locale": "en", "data": {"k": {"source": "s", "target": [1, {"x": null}]}}}'
    yield b'{"data": {"k": {"sourc\\u0065": "\\ud83d\\ude00"}}, "source_locale": "en"}'
    yield b'{"a": nul, "b": -x, "c": "' + b"x" * 300 + b'", "d": [[[[]]]]}'
    yield b'{"a": "\\x", "b": [1,]}'
    yield b"{\"a\": " + b"[" * 130 + b"]" * 130 + b"}"
    yield b"PK\x03\x04\x14\x00"
    yield b'<?xml version="1.0"?>\n<!-- c -->\n<!DOCTYPE x [<!ENTITY e "v">]>\n<xlf:xliff a=">">'
    yield b"<![CDATA[ ]] ]]><?pi ? ?><tmx/>"
    yield b"<!-- a -- b --><html>"
    yield b"<!DOCTYPE HTML>\n<br><HTML>"
    yield b"<p>msgid</p>"
    yield b'msgid ""\nmsgstr ""\n'
    yield b"a;b\tc,d\n"
