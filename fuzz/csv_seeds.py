"""Small seeds for the CSV record fuzzer: a buffer-size byte, then CSV text with quoting, mixed line
ends, blank lines, multi-byte characters and a few ill-formed bytes."""

TEXTS = [
    b"a,b,c\n1,2,3",
    b'"x,y","l1\r\nl2","say ""hi"""\r\n',
    b"\n\r\n,,\n\"\"\n",
    b'ab"c,"q"r,"open',
    "caf\u00e9,\u00fc\U0001F600\r".encode(),
    b"\xef\xbb\xbfid,src\n1,\xe9x\n",
    b"\xc3,\xa9\n",
    b"",
]


def seeds():
    for size in (0, 2, 15):
        for text in TEXTS:
            yield bytes([size]) + text
