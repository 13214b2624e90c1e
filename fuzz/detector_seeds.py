"""Small seeds for the detector fuzzer: six option bytes followed by a text."""

TEXTS = [
    b"Hello {name}, you have %d new {{count}} items",
    b"{} and {} %1$s %s %(name)s %{x} %<n>d %[2]d %tY",
    b"{n, plural, one {# item} other {# items}} {0:yyyy} {x:{w}} {'a}'}",
    b"{$x :number} {#b}{/b} { $x -> [one] {a} *[other] {b} }",
    b"${user.name} $HOME ${HOME:-/tmp} \\(f(x)) ~10,2F ~~a ~:[",
    b"%0:s %-10.2f %qs %<x%> %.*s %1% %L1 %Ln %12",
    b"see /docs%20x http://a.b/%41%42 100%% {{{raw}}} {{#each x}}",
    b"{'{\"}\\}{{{{}}}}((\\(a)(",
    "caf\u00e9 {\u540d\u524d} %d \u3000{ x }".encode(),
]


def seeds():
    headers = [
        bytes([1, 0, 0, 0, 0, 0]),          # auto-detection
        bytes([6, 0, 5, 0, 0, 0]),          # c-printf, python-brace
        bytes([7, 8, 6, 38, 0, 0]),         # icu, java, mustache
        bytes([6, 9, 37, 0, 0, 0]),         # message2, fluent
        bytes([6, 12, 40, 0, 0, 0]),        # ecmascript, shell
        bytes([4, 41, 32, 0, 0, 0]),        # swift, scheme
        bytes([6, 20, 42, 0, 0, 0]),        # object-pascal, gcc-internal
        bytes([4, 28, 25, 0, 0, 0]),        # boost, qt-plural
        bytes([0x71, 0, 0, 0, 0, 9]),       # auto with tight limits
        bytes([0x19, 0, 0, 0, 5, 3]),       # auto, python-brace disabled
    ]
    for header in headers:
        for text in TEXTS:
            yield header + text
