"""Small seeds for the unit-conversion fuzzer: a flag byte (ancestor count, target language, source
language), then element descriptions: a name byte, an attribute count with (name, value) bytes, then
children (bytes below 96 are texts, below 192 nested elements, the rest close the element)."""


def seeds():
    # trans-unit > source "a" g(ctype bold) "a" /g x ; target "a"
    yield bytes([0, 0, 0, 6, 0, 96 + 8, 4, 4, 3, 0, 255, 96 + 9, 0, 255, 255, 96 + 7, 0, 0, 255, 255])
    # tu > tuv(lang en) seg "a" bpt(i 1) "<b>"; tuv(lang de) seg "x"
    yield bytes([32, 3, 0, 96 + 4, 1, 12, 9, 96 + 5, 0, 0, 96 + 12, 1, 6, 1, 4, 255, 255, 255,
                 96 + 4, 1, 12, 10, 96 + 5, 0, 7, 255, 255, 255])
    # a file ancestor with a header, then a trans-unit with notes and a context group
    yield bytes([1, 36, 1, 0, 0, 96 + 31, 0, 0, 255, 255, 0, 0, 96 + 25, 1, 15, 16, 0, 255,
                 96 + 29, 0, 96 + 28, 1, 14, 12, 0, 255, 255, 255])
    yield bytes([8 | 16, 1, 3, 20, 13, 21, 18, 96 + 6, 0, 1, 255, 96 + 7, 1, 20, 22, 2, 255, 255])
