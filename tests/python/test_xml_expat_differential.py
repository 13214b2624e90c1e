"""The streaming reader's XML well-formedness agrees with expat on small generated documents.

Documents are built from pieces that are well-formed or broken in one of the ways XML forbids
(markup syntax, nesting, names, attributes, references, characters, prolog and epilog rules). The
reader runs with strict markup, so comments and processing instructions are checked like the rest.
What the reader knowingly differs in is set aside: comments holding "--", "]]>" in text, entity
declarations, and the markup the reader accepts where expat does not (names outside the XML Name
production, "<" in attribute values, attributes without a blank between them); the last are
recorded, each with a document, in test_reader_accepts_what_expat_refuses.
"""

import random
import re
import xml.parsers.expat

import pytest

_zorva_testext_xml = pytest.importorskip("_zorva_testext_xml")

NAMES = ["a", "b:c", "\u00e9l", "x1", "_u", "d-e.f"]
BAD_NAMES = ["1a", "-a", "a b", ""]
TEXTS = ["t", " ", "\n", "a>b", "&amp;", "&#65;", "&#x10000;", "\u00fc", "&lt;&gt;&quot;&apos;"]
BAD_TEXTS = ["&", "&bogus;", "&#1;", "&#xD800;", "\x01", "\ufffe", "a&b", "&#;", "&#x;"]
ATTRS = ['x="1"', "y='2'", 'z="&amp;&#60;"', 'xmlns:q="u"', 'w=""']
BAD_ATTRS = ['x=1', 'x="<"', 'x="&"', "x", 'x="1"y="2"', 'x="1" x="2"', 'x="\x01"']
MISC = ["<!-- c -->", "<?p data?>", " ", "\n"]


def element(rng, depth):
    name = rng.choice(NAMES)
    attrs = " ".join(rng.sample(ATTRS, rng.randint(0, 2)))
    open_tag = name + (" " + attrs if attrs else "")
    if rng.random() < 0.3 or depth > 3:
        return f"<{open_tag}/>"
    inner = "".join(content(rng, depth + 1) for _ in range(rng.randint(0, 3)))
    return f"<{open_tag}>{inner}</{name}>"


def content(rng, depth):
    r = rng.random()
    if r < 0.4:
        return element(rng, depth)
    if r < 0.7:
        return rng.choice(TEXTS)
    if r < 0.8:
        return "<![CDATA[<x>&]]>"
    return rng.choice(MISC[:2])


def break_once(rng, doc):
    """One mutation that usually makes the document ill-formed."""
    kind = rng.randrange(12)
    if kind == 0:
        return doc.replace("<a>", f"<{rng.choice(BAD_NAMES)}>", 1)
    if kind == 1:
        return doc.replace("</", "</z", 1)
    if kind == 2:
        return doc.replace("<xliff>", f"<xliff {rng.choice(BAD_ATTRS)}>", 1)
    if kind == 3:
        cut = rng.randrange(len(doc))
        return doc[:cut]
    if kind == 4:
        return doc.replace("</xliff>", f"{rng.choice(BAD_TEXTS)}</xliff>", 1)
    if kind == 5:
        return doc + rng.choice(["x", "<a/>", "&amp;", "<![CDATA[x]]>", "<!DOCTYPE xliff>"])
    if kind == 6:
        return rng.choice(["x", "&amp;", "<![CDATA[x]]>", " <?xml version='1.0'?>"]) + doc
    if kind == 7:
        return doc.replace("<xliff>", "<xliff><?xml version='1.0'?>", 1)
    if kind == 8:
        return "<!DOCTYPE xliff><!DOCTYPE xliff>" + doc
    if kind == 9:
        return doc.replace("<!-- c -->", "<!-- \x02 -->", 1).replace("<?p data?>", "<?p \x02?>", 1)
    if kind == 10:
        pos = rng.randrange(len(doc) + 1)
        return doc[:pos] + rng.choice(["<", ">", "&", "]]", "'", '"', "</>", "<>"]) + doc[pos:]
    return doc.replace("</xliff>", "", 1)


def document(rng):
    prolog = ""
    if rng.random() < 0.5:
        prolog += '<?xml version="1.0" encoding="UTF-8"?>'
    for _ in range(rng.randint(0, 2)):
        prolog += rng.choice(MISC)
    if rng.random() < 0.2:
        prolog += "<!DOCTYPE xliff>"
    body = "".join(content(rng, 0) for _ in range(rng.randint(0, 4)))
    root = "<xliff/>" if not body and rng.random() < 0.5 else f"<xliff>{body}</xliff>"
    epilog = "".join(rng.choice(MISC) for _ in range(rng.randint(0, 2)))
    doc = prolog + root + epilog
    if rng.random() < 0.6:
        doc = break_once(rng, doc)
    data = doc.encode("utf-8", "surrogatepass")
    if rng.random() < 0.05:
        data = b"\xef\xbb\xbf" + data
    if rng.random() < 0.03:
        data = data.replace(b"t", b"\xc3", 1)
    return data


def expat_accepts(data):
    parser = xml.parsers.expat.ParserCreate()
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError:
        return False
    return True


DECLARATIONS = ('<?xml version="1.0" encoding="UTF-8"?>', "<?xml version='1.0'?>")


def known_difference(data):
    """Comments holding "--" and "]]>" in text pass the reader, and the inside of the XML
    declaration and of the doctype is not examined: none of this is generated on purpose, but
    mutations can make it."""
    text = data.decode("utf-8", "replace")
    if "]]>" in text.replace("<![CDATA[<x>&]]>", "") or "---" in text or "-- -" in text:
        return True
    for start in range(len(text)):
        if text.startswith("<?xml", start) and not any(
            text.startswith(d, start) for d in DECLARATIONS
        ):
            return True
        if text.startswith("<!DOCTYPE", start) and not text.startswith("<!DOCTYPE xliff>", start):
            return True
    return False


_NAME_START = (
    ":A-Z_a-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u02ff\u0370-\u037d\u037f-\u1fff\u200c-\u200d"
    "\u2070-\u218f\u2c00-\u2fef\u3001-\ud7ff\uf900-\ufdcf\ufdf0-\ufffd\U00010000-\U000effff"
)
_XML_NAME = re.compile(f"[{_NAME_START}][{_NAME_START}\\-.0-9\u00b7\u0300-\u036f\u203f-\u2040]*")
_START_TAG = re.compile(r"""<(?![!?/])((?:[^>"']|"[^"]*"|'[^']*')*)>""")
_ATTRIBUTE = re.compile(r"""(\s*)([^\s=]*)\s*=\s*("[^"]*"|'[^']*')""")


def relaxed_markup(text):
    """Whether markup uses what the reader accepts and expat refuses: an element name or processing
    instruction target outside the XML Name production, "<" in an attribute value, or an attribute
    right after the quote before it."""
    for target in re.finditer(r"<\?(\S*?)(?:\s|\?>)", text):
        if not _XML_NAME.fullmatch(target.group(1)):
            return True
    for tag in _START_TAG.finditer(text):
        inner = tag.group(1).removesuffix("/")
        name = re.match(r"\S*", inner).group(0)
        if not _XML_NAME.fullmatch(name):
            return True
        for attribute in _ATTRIBUTE.finditer(inner, len(name)):
            blank, attr_name, value = attribute.groups()
            if not blank or not _XML_NAME.fullmatch(attr_name) or "<" in value:
                return True
    return False


@pytest.mark.parametrize(
    "doc",
    [
        b"<xliff><1a/><-b.c></-b.c></xliff>",
        "<xliff><a\u00d7b/></xliff>".encode(),
        b"<xliff a='<b>' b=\"x<y\"/>",
        b"<xliff a='1'b=\"2\"/>",
        b"<xliff><?1pi data?></xliff>",
    ],
)
def test_reader_accepts_what_expat_refuses(doc):
    assert not expat_accepts(doc)
    for strict in (False, True):
        assert _zorva_testext_xml.check_document(doc, strict) is None


CHAR_MESSAGE = "{} contains character U+{}, which is not permitted in XML 1.0"


@pytest.mark.parametrize(
    "doc, strict, error",
    [
        (b"<xliff><a\x01/></xliff>", False, None),
        (b"<xliff><a\x01/></xliff>", True, CHAR_MESSAGE.format("XML element name", "0001")),
        (b"<xliff><a b\x02='1'/></xliff>", False, None),
        (b"<xliff><a b\x02='1'/></xliff>", True, CHAR_MESSAGE.format("XML attribute name", "0002")),
        (b"<xliff>&1a;</xliff>", False, "unresolved XML entity reference: &1a;"),
    ],
)
def test_names_meet_the_reader_rules_rather_than_the_tokenizer(doc, strict, error):
    assert _zorva_testext_xml.check_document(doc, strict) == error


@pytest.mark.parametrize("seed", range(8))
def test_reader_agrees_with_expat_on_well_formedness(seed):
    rng = random.Random(seed)
    disagreements = []
    for _ in range(400):
        data = document(rng)
        if known_difference(data) or relaxed_markup(data.decode("utf-8", "replace")):
            continue
        ours = _zorva_testext_xml.check_document(data, True)
        if (ours is None) != expat_accepts(data):
            disagreements.append((data, ours))
    assert disagreements == []
