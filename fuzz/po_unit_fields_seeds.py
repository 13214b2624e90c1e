"""Small seeds for the unit-fragment fuzzer: fragments with the x-po- properties, contexts, notes,
references, CDATA, character references and a domain-header unit; and an XLIFF file header."""


def seeds():
    head = b'<zorva-fragment xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    tail = b"</zorva-fragment>"
    units = [
        b'<tu tuid="a"><prop type="x-po-msgid">a &amp; b</prop><prop type="x-po-msgctxt"></prop>'
        b'<prop type="x-po-flags">,fuzzy,, c-format </prop><tuv xml:lang="en"><seg>s</seg></tuv></tu>',
        b'<trans-unit id="p"><source>s</source><context-group name="zorva-gettext" purpose="information">'
        b'<context context-type="x-po-msgid">m</context><context context-type="x-po-plural-index">1'
        b'</context><context context-type="x-po-references">a.c:1,b.c</context></context-group>'
        b'<note from="po-translator">t</note><note from="developer">e<![CDATA[<x>]]>&#x41;</note>'
        b"</trans-unit>",
        b'<trans-unit id="h" restype="x-gettext-domain-header"><source>Language: de\n</source>'
        b'<prop type="x-po-previous">one\ntwo\n</prop></trans-unit>',
        b'<tu><prop type="x-zorva-unit-id">id</prop><prop type="x-po-msgid"></prop></tu>',
        # Carriage returns before what starts a PO line, in flags and notes.
        b'<tu tuid="c"><prop type="x-po-flags">fuzzy\r\rmsgid_plural</prop>'
        b'<prop type="x-po-translator-comment">a&#13;#, b&#13;"c"</prop></tu>',
    ]
    for unit in units:
        yield head + unit + tail
    yield (
        b'<?xml version="1.0"?><xliff version="1.2"><file><header><prop-group name="zorva-gettext-header">'
        b'<prop prop-type="x-po-metadata-json">{"a":"b"}</prop><prop type=" X-Po-Header-Flags ">f&amp;'
        b"<![CDATA[<c>]]></prop><prop/></prop-group></header><body><trans-unit id=\"1\"/></body></file></xliff>"
    )
