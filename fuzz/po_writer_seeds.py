"""Seeds for the PO writer round-trip fuzzer: a switches byte, then entry texts cut at 0xFF bytes."""

SEP = b"\xff"


def seeds():
    yield b"\x00" + SEP.join([b"", b"hello", b"", b"hallo"])
    yield b"\x03" + SEP.join([b"menu", b"Open", b"", "Öffnen".encode()])
    yield b"\x02" + SEP.join([b"", b"file", b"files", b"", b"Datei", b"Dateien"])
    yield b"\x00" + SEP.join(
        [b"", b'a\tb"c\\d\n\r\x07\x08\x0b\x0c', b"", b"\x00\x1b\x7f", b"", b"", b"", b"",
         b"  two\nlines\n", b" extracted", b'msgid "old"', b" fuzzy, c-format ", b"src/a.c", b"12"]
    )
    yield b"\x01" + SEP.join([b"", "😀".encode(), b"", b"\xe2\x80\xa8 \xc2\x85"])
