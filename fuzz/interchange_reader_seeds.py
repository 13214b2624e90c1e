"""Small seeds for the streaming XLIFF/TMX reader fuzzer: a flags byte (bit 0 XLIFF, bits 1-2 the
read mode, bit 3 keep fragments, bit 4 request target de, bit 5 batches of one) and a document."""

XLIFF12 = (b'<?xml version="1.0"?><xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
           b'<file original="a" source-language="en" target-language="de"><header><prop-group>'
           b'<prop prop-type="x-po-header-flags">fuzzy</prop></prop-group></header><body>'
           b'<group id="g" restype="x-gettext-plurals"><trans-unit id="g[0]"><source>one</source>'
           b'<target state="final">eins</target></trans-unit><trans-unit id="g[1]"><source>a<g id="1">'
           b'b</g>&amp;&#65;</source></trans-unit></group><trans-unit id="p"><source>x</source>'
           b'<alt-trans><source>y</source></alt-trans><note>n</note></trans-unit></body></file></xliff>')
XLIFF2 = (b'<xliff version="2.0" srcLang="en" trgLang="fr"><file id="f"><unit id="u"><notes><note>'
          b' n </note></notes><segment id="s" state="final"><source>a<ph id="1"/></source><target>b'
          b'</target></segment><ignorable><source> </source></ignorable></unit><unit id="e"/>'
          b'</file></xliff>')
TMX = (b'<tmx version="1.4"><header creationtool="T" srclang="en"><prop type="x-po-metadata-json">{}'
       b'</prop><note>h</note></header><body><tu tuid="a"><prop type="x-status">Approved</prop>'
       b'<tuv xml:lang="en"><seg>Hi <bpt i="1">&lt;b&gt;</bpt>x<ept i="1">&lt;/b&gt;</ept></seg>'
       b'</tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu><tu tuid="a"><tuv><seg>z</seg></tuv>'
       b'</tu><tu/></body></tmx>')


def seeds():
    return [bytes([0b1001]) + XLIFF12, bytes([0b100001]) + XLIFF12, bytes([0b1011]) + XLIFF2,
            bytes([0b11000]) + TMX, bytes([0b100100]) + TMX,
            # Units that end while the reader is opened, before the caller turns fragments off.
            bytes([0b100100]) + b'<tmx><unit>h<tu/><tu>']
