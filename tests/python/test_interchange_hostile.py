"""Hostile input for the XLIFF 1.2, XLIFF 2 and TMX paths: random valid documents with inline markup,
notes, groups, plural families and PO properties, mutated (bit flips, truncation, splices, references,
encoding declarations, byte order marks, doctypes, odd attribute values, markup after the root) and run
through the Reader's three batch methods, materialization, every conversion and the export of what was
read. Each input either works or raises ValueError or OSError; valid documents keep their ids, sources
and targets through export and reading back."""
import random

import pytest

from zorva import _interchange_native as native

X12 = "urn:oasis:names:tc:xliff:document:1.2"
X20 = "urn:oasis:names:tc:xliff:document:2.0"
WORDS = ["Hello", "%s", "{name}", "{0}", "caf\u00e9", "\U0001F600", "a&amp;b", "&lt;t&gt;", "&#65;",
         "&#x1F600;", " two  spaces ", "%(n)s", "x"]
FIELDS = ["source", "target", "domain", "status", "unit_id", "project", "resource", "source_locale",
          "target_locale", "source_language", "target_language"]
PLAIN = dict(runtime_placeholders=False, inline_placeholders=False)


def words(r, n=None):
    return " ".join(r.choice(WORDS) for _ in range(r.randint(0, 3) if n is None else n))


def inline12(r, depth=0):
    pieces = [lambda i: words(r, 1), lambda i: f'<x id="{i}" ctype="image"/>',
              lambda i: f'<bpt id="{i}">&lt;b&gt;</bpt>{words(r, 1)}<ept id="{i}">&lt;/b&gt;</ept>',
              lambda i: f'<ph id="{i}">%s</ph>',
              lambda i: f'<g id="{i}">{inline12(r, depth + 1)}</g>' if depth < 2 else "g"]
    return "".join(r.choice(pieces)(n) for n in range(r.randint(0, 3)))


def inline20(r, depth=0):
    pieces = [lambda i: words(r, 1), lambda i: f'<ph id="p{i}" dataRef="d1"/>',
              lambda i: f'<sc id="s{i}"/>{words(r, 1)}<ec startRef="s{i}"/>',
              lambda i: f'<pc id="c{i}">{inline20(r, depth + 1)}</pc>' if depth < 2 else "p"]
    return "".join(r.choice(pieces)(n) for n in range(r.randint(0, 3)))


def xliff12(r):
    out = [f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{X12}" '
           'xmlns:z="urn:zorva:provenance:1"><file original="f.po" source-language="en" '
           'target-language="de" datatype="po"><body>']
    for u in range(r.randint(1, 5)):
        if r.random() < 0.2:
            out.append(f'<group id="g{u}" restype="x-gettext-plurals">' + "".join(
                f'<trans-unit id="g{u}[{k}]"><source>{inline12(r)}</source><target '
                f'state="translated">{inline12(r)}</target></trans-unit>' for k in range(2))
                + "</group>")
            continue
        out.append(f'<trans-unit id="u{u}"><source>{inline12(r)}</source>')
        if r.random() < 0.7:
            out.append(f'<target state="{r.choice(["new", "final", "x-odd"])}">{inline12(r)}</target>')
        if r.random() < 0.4:
            out.append(f'<note from="po-translator">{words(r)}</note><context-group name="po">'
                       f'<context context-type="x-po-msgctxt">{words(r, 1)}</context>'
                       '<context context-type="x-po-flags">c-format</context></context-group>')
        out.append("</trans-unit>")
    out.append("</body></file></xliff>")
    return "".join(out).encode()


def xliff20(r):
    out = [f'<xliff xmlns="{X20}" version="2.0" srcLang="en" trgLang="de"><file id="f">']
    for u in range(r.randint(1, 4)):
        out.append(f'<unit id="u{u}">')
        if r.random() < 0.4:
            out.append(f'<notes><note>{words(r)}</note></notes>')
        if r.random() < 0.4:
            out.append('<originalData><data id="d1">&lt;br/&gt;</data></originalData>')
        for s in range(r.randint(1, 2)):
            target = f"<target>{inline20(r)}</target>" if r.random() < 0.7 else ""
            out.append(f'<segment id="s{s}" state="translated"><source>{inline20(r)}</source>'
                       f'{target}</segment>')
        out.append("</unit>")
    out.append("</file></xliff>")
    return "".join(out).encode()


def tmx(r):
    def seg():
        pieces = [lambda: words(r, 1), lambda: '<ph x="1">%s</ph>',
                  lambda: '<bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept>']
        return "".join(r.choice(pieces)() for _ in range(r.randint(0, 3)))
    out = ['<?xml version="1.0"?><tmx version="1.4"><header creationtool="t" srclang="en" '
           'datatype="plaintext"><prop type="x-po-metadata-json">{}</prop></header><body>']
    for u in range(r.randint(1, 5)):
        out.append(f'<tu tuid="t{u}">')
        if r.random() < 0.4:
            out.append(f'<prop type="x-po-msgctxt">{words(r, 1)}</prop><note>{words(r)}</note>')
        out.append(f'<tuv xml:lang="en"><seg>{seg()}</seg></tuv>')
        if r.random() < 0.8:
            out.append(f'<tuv xml:lang="de"><prop type="x-status">draft</prop><seg>{seg()}</seg></tuv>')
        out.append("</tu>")
    out.append("</body></tmx>")
    return "".join(out).encode()


def mutate(r, d):
    def at_tag(piece):
        ends = [i + 1 for i in range(len(d)) if d[i] == ord(">")] or [0]
        i = r.choice(ends)
        return d[:i] + piece + d[i:]

    ops = [
        lambda: bytes(b ^ (1 << r.randrange(8)) if r.random() < 0.01 else b for b in d),
        lambda: d[: r.randrange(len(d) + 1)],
        lambda: d[: r.randrange(len(d))] + d[r.randrange(len(d)):],
        lambda: at_tag(r.choice([b"&#0;", b"&#xD800;", b"&#x110000;", b"&#99999999999;", b"&bogus;",
                                 b"&amp", b"&#;", b"<![CDATA[<b>]]>", b"<!-- c -->", b"<?pi x?>"])),
        lambda: b'<?xml version="1.0" encoding="' + r.choice(
            [b"UTF-16", b"latin1", b"Shift_JIS", b"bogus", b"gb18030"]) + b'"?>' + d.split(b"?>")[-1],
        lambda: r.choice([b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff"]) + d,
        lambda: b'<!DOCTYPE x [<!ENTITY a "aa">]>' + d.replace(b"<source>", b"<source>&a;", 1),
        lambda: at_tag(r.choice([b'<a b="1" b="2"/>', b"<:a/>", b'<q:a/>', b"\x01", b"\xc3",
                                 b"\xed\xa0\x80", b'<x:y xmlns:x="">t</x:y>'])),
        lambda: d.replace(b'id="u1"', b'id="u0"').replace(b'tuid="t1"', b'tuid="t0"'),
        lambda: d.replace(b'id="', b'id="' + r.choice([b"", b"[", b"x[-1]", b"\t"]), 2),
        lambda: r.choice([d + d, d + b"<x/>", b"junk" + d, d.replace(b"<body>", b"<body><body>")]),
    ]
    for _ in range(r.choice([1, 1, 2])):
        d = r.choice(ops)()
    return d


def case(seed):
    r = random.Random(seed)
    fmt, make = r.choice([("xliff", xliff12), ("xliff", xliff20), ("tmx", tmx)])
    doc = make(r)
    return fmt, doc if seed % 4 == 0 else mutate(r, doc), seed % 4 == 0


def drain(reader, method, *args, **kwargs):
    """Units of every batch until the end; a raised error closes the reader, a projection error
    may leave it open."""
    for _ in range(1000):
        try:
            batch = getattr(reader, method)(*args, **kwargs)
        except (ValueError, OSError):
            if reader.closed:
                return
            continue
        if not batch:
            assert reader.closed
            return
    pytest.fail("the reader never ended")


def key_fields(doc):
    """Unit id -> (source, target), the target given as the unit's own or as its entry for the
    document's target locale."""
    def target(data):
        entry = data.targets.get(doc.target_locale)
        return data.target if data.target is not None or entry is None else entry.text
    return {unit_id: (data.source, target(data)) for unit_id, data in doc.data.items()}


@pytest.mark.parametrize("seed", range(0, 160, 4))
def test_hostile_documents_are_read_or_refused(tmp_path, seed):
    for seed in range(seed, seed + 4):
        fmt, content, valid = case(seed)
        path = tmp_path / "in.xml"
        path.write_bytes(content)
        mode = ["full", "text", "text_status"][seed % 3]
        for method, args, kwargs in [("read_batch", (), {"batch_size": 2}),
                                     ("read_data_batch", (), {"batch_size": 2,
                                                              "runtime_placeholders": True,
                                                              "inline_placeholders": True}),
                                     ("read_row_batch", (FIELDS,), {"batch_size": 3})]:
            try:
                reader = native.Reader(str(path), fmt, mode=mode)
            except (ValueError, OSError):
                assert not valid
                continue
            drain(reader, method, *args, **kwargs)
            reader.close()
        for output in ["po", "xliff", "tmx"]:
            target = tmp_path / f"out.{output}"
            try:
                native.convert_interchange(str(path), str(target), fmt, output, mode=mode)
            except (ValueError, OSError):
                assert not valid
        try:
            doc = native.materialize_interchange_bytes(content, fmt, mode=mode)
            plain = native.materialize_interchange_bytes(content, fmt, **PLAIN)
            units = list(plain.data)
        except (ValueError, OSError):
            assert not valid
            continue
        # The writer declines units with markup, notes or plurals; the rest must come back.
        plain.data = {unit_id: data for unit_id, data in plain.data.items()
                      if data.tags is None and not data.comments and data.plural is None}
        for output in ["xliff", "tmx"]:
            target = tmp_path / f"export.{output}"
            target.unlink(missing_ok=True)
            if native.export_base_interchange(plain, str(target), output) is None:
                continue
            back = native.materialize_interchange_bytes(target.read_bytes(), output, **PLAIN)
            if valid and output == "xliff":
                assert key_fields(back) == key_fields(plain)
        assert set(doc.data) == set(units)
