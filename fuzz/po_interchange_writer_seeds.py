"""Small seeds for the PO entry writers: a mode byte, then NUL-separated entry texts."""


def seeds():
    marker = b"zorva-unit-id-v1:" + "id \u00e9".encode().hex().encode()
    yield b"\x01Open\x00\x00\xc3\x96ffnen"
    yield b"\x05a & <b>\x00\x00'x'\x00ctx\x00fuzzy\x00tc\x00" + marker + b"\x00prev\x00a.c\x0012"
    yield b"\x0dfile\x00files\x00Datei\x00\x00c-format\x00\x00plain\x00Dateien"
    yield b"\x02bad\x01text"
    yield b"\x03\xef\xbf\xbf\x00\xf0\x9f\x98\x80"
