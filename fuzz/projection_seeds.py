"""Small seeds for the projection fuzzer: a mode byte, a knob byte, then the source text, in which
0x01 places an inline code part and 0x02 starts a translated target."""

TEXTS = [
    b"Hi %s and %d",
    b"a %s\x01%d",
    b"\x01bold\x01 %(name)s {count}",
    b"say {ZORVA_P1} and %s\x02dis {ZORVA_P1} et %s",
    b"{0} of {1}\x01 ${x} %1$s\x02{ZORVA_P2}{ZORVA_P1} x",
    "caf\u00e9 \x01{\u540d\u524d}\x01 %d".encode(),
    b"{n, plural, one {# item} other {# items}}\x01\x01",
    b"",
]


def seeds():
    modes = [
        bytes([0, 0]),     # runtime and inline projection, auto-detection
        bytes([1, 0]),     # inline only
        bytes([2, 0]),     # runtime only
        bytes([32, 0]),    # paired inline tags
        bytes([64, 0]),    # inline keys that look like runtime ids
        bytes([8, 1]),     # inline entries already carrying projection attributes
        bytes([20, 5]),    # one syntax, few occurrences
    ]
    for mode in modes:
        for text in TEXTS:
            yield mode + text
