"""The streaming reader's XML well-formedness agrees with expat on small generated documents.

Documents are built from pieces that are well-formed or broken in one of the ways XML forbids
(markup syntax, nesting, names, attributes, references, characters, prolog and epilog rules). The
reader runs with strict markup, so comments and processing instructions are checked like the rest.
What the reader knowingly differs in is not generated: comments holding "--", "]]>" in text and
entity declarations.
"""

import random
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


@pytest.mark.parametrize("seed", range(8))
def test_reader_agrees_with_expat_on_well_formedness(seed):
    rng = random.Random(seed)
    disagreements = []
    for _ in range(400):
        data = document(rng)
        if known_difference(data):
            continue
        ours = _zorva_testext_xml.check_document(data, True)
        if (ours is None) != expat_accepts(data):
            disagreements.append((data, ours))
    assert disagreements == []
