"""Small seeds for the XML tokenizer fuzzer: a window-size byte, then XML with declarations, byte
order marks (UTF-8 and UTF-16), doctypes with internal subsets, comments, CDATA, references, prefixed names,
attributes in both quotes, a legacy encoding and a few broken constructs."""

DOCS = [
    b'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2"><file><body>'
    b'<trans-unit id="1"><source>a &amp; b &#65;&#x42;</source><target state="new">'
    b"<![CDATA[<x>&]]></target></trans-unit></body></file></xliff>\n",
    b"\xef\xbb\xbf<tmx version='1.4'><header srclang='en'/><body><tu tuid='a'><tuv xml:lang='de'>"
    b"<seg>x<ph x='1'/>y</seg></tuv></tu></body></tmx>",
    b'<!DOCTYPE r [<!ENTITY e "]>"><!-- ]> -->]><!-- c -- c --><r a="x>y" b=\'"\'>&e;</r>',
    b'<?xml version="1.0" encoding="windows-1252"?><r>\xe9\x80</r>',
    b"<?pi data?><x:r xmlns:x='u'><x:c/></x:r ><!---->",
    "<\u00e9l\u00e9ment attr='\u00fc'>\U0001F600</\u00e9l\u00e9ment>".encode(),
    b"<a><b></a>",
    b"<a x='1' x='2'/>",
    b"<a>&unknown;&#xD800;& b</a>",
    b"<a",
    b"",
    "\ufeff<r a='\u00e9'>x\U0001F600</r>".encode("utf-16-le"),
    "\ufeff<r>\u00fc</r>".encode("utf-16-be"),
]


def seeds():
    for window in (0, 3, 12):
        for doc in DOCS:
            yield bytes([window]) + doc
