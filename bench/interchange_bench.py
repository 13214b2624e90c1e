"""XLIFF, TMX and PO interchange: the native Reader, materialization, export and conversion against
what a user would otherwise write with the standard library (xml.etree.ElementTree and
xml.sax.saxutils).

One side of one comparison per process (bench/run.py starts them), so that the peak resident memory
reported is that of one side at one size alone. Each timed side gets one untimed warm-up run, then
--runs timed runs; the best counts (other work on the machine only ever adds to a run's time).

    PYTHONPATH=python /usr/bin/python3 bench/interchange_bench.py make --format F --count N --path FILE
    PYTHONPATH=python /usr/bin/python3 bench/interchange_bench.py read --format xliff12|xliff2|tmx \
        --method batch|data|rows|materialize|iterparse|iterparse-data|iterparse-rows|iterparse-dict \
        --path FILE [--runs N] [--warmup N] [--digest]
    PYTHONPATH=python /usr/bin/python3 bench/interchange_bench.py write --format xliff|tmx \
        --method base|stream|etree|saxutils --count N --path FILE [--runs N]
    PYTHONPATH=python /usr/bin/python3 bench/interchange_bench.py convert \
        --direction po-xliff|xliff-po --method native|python --path IN --out OUT [--runs N]

Every command prints one JSON line last: units, bytes, seconds, peak memory.

The generated documents hold plain units only (no inline markup), so that every unit takes the
reader's fast path and the Python alternatives stay short: unit ids "unit.N", a source text with a
brace placeholder and an escaped "&" and "<", a target text, and a translated state. The Python
readers extract what the native tuple holds for these units, clear each unit element and remove it
from its parent as they go, so that their memory does not grow with the file. The Python writers
cover only the fields these units fill; a general-purpose version would be slower.
"""
import argparse
import gc
import hashlib
import os
import sys
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import emit  # noqa: E402

XLIFF12_NS = "urn:oasis:names:tc:xliff:document:1.2"
XLIFF2_NS = "urn:oasis:names:tc:xliff:document:2.0"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
BATCH = 256
WRITE_CHUNK = 10_000


def timed_runs(work, runs, warmup=1):
    """Runs `work` `warmup` times untimed, then `runs` times; returns the best CPU time, the
    best wall-clock time and the last value. CPU time (user and system) is what the table shows:
    every side runs on one thread, and on a busy machine waiting for a core is not its cost."""
    best_cpu = best_wall = float("inf")
    value = None
    for run in range(warmup + runs):
        value = None  # what the previous run returned is released before the next one starts
        gc.collect()
        wall, cpu = time.perf_counter(), time.process_time()
        value = work()
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        if run >= warmup:
            best_cpu, best_wall = min(best_cpu, cpu), min(best_wall, wall)
    return best_cpu, best_wall, value


def unit_texts(i):
    """(unit id, source, target) of unit i, as the reader returns them (unescaped)."""
    return (f"unit.{i}", f"Source text number {i} with a {{placeholder}} & some <words>",
            f"Zieltext Nummer {i} mit einem {{placeholder}} & Wörtern")


# ---- input documents


def xliff12_document(count):
    yield ('<?xml version="1.0" encoding="UTF-8"?>\n'
           f'<xliff version="1.2" xmlns="{XLIFF12_NS}">\n'
           '<file original="messages" source-language="en" target-language="de" '
           'datatype="plaintext"><body>\n')
    for i in range(count):
        unit_id, source, target = unit_texts(i)
        yield (f'<trans-unit id="{unit_id}"><source>{escape(source)}</source>'
               f'<target state="translated">{escape(target)}</target></trans-unit>\n')
    yield "</body></file></xliff>\n"


def xliff2_document(count):
    yield ('<?xml version="1.0" encoding="UTF-8"?>\n'
           f'<xliff version="2.0" xmlns="{XLIFF2_NS}" srcLang="en" trgLang="de">\n'
           '<file id="messages">\n')
    for i in range(count):
        unit_id, source, target = unit_texts(i)
        yield (f'<unit id="{unit_id}"><segment state="translated"><source>{escape(source)}</source>'
               f'<target>{escape(target)}</target></segment></unit>\n')
    yield "</file></xliff>\n"


def tmx_document(count):
    yield ('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="bench" '
           'creationtoolversion="1" segtype="sentence" o-tmf="bench" adminlang="en" srclang="en" '
           'datatype="plaintext"/><body>\n')
    for i in range(count):
        unit_id, source, target = unit_texts(i)
        yield (f'<tu tuid="{unit_id}"><tuv xml:lang="en"><seg>{escape(source)}</seg></tuv>'
               f'<tuv xml:lang="de"><seg>{escape(target)}</seg></tuv></tu>\n')
    yield "</body></tmx>\n"


def po_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def po_document(count):
    yield ('msgid ""\nmsgstr ""\n"Project-Id-Version: bench 1.0\\n"\n"Language: de\\n"\n'
           '"MIME-Version: 1.0\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
           '"Content-Transfer-Encoding: 8bit\\n"\n\n')
    for i in range(count):
        _, source, target = unit_texts(i)
        yield f"#: src/messages.c:{i}\nmsgid {po_string(source)}\nmsgstr {po_string(target)}\n\n"


DOCUMENTS = {"xliff12": xliff12_document, "xliff2": xliff2_document, "tmx": tmx_document,
             "po": po_document}


def make(fmt, count, path):
    with open(path, "w", encoding="utf-8", buffering=1 << 20) as out:
        lines = []
        for line in DOCUMENTS[fmt](count):
            lines.append(line)
            if len(lines) == WRITE_CHUNK:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))


# ---- reading: the native side


def native_format(fmt):
    return "tmx" if fmt == "tmx" else "xliff"


def read_batch(fmt, path, sink):
    from zorva import _interchange_native as native

    reader = native.Reader(path, native_format(fmt))
    while batch := reader.read_batch(BATCH):
        sink(batch, lambda u: (u[1], u[2], u[3] if u[3] is not None else
                               next((text for _, text in u[4]), None)))


def read_data(fmt, path, sink):
    from zorva import _interchange_native as native

    reader = native.Reader(path, native_format(fmt))
    while batch := reader.read_data_batch(BATCH):
        sink(batch, lambda u: (u[0], u[1].source, data_target(u[1])))


ROW_FIELDS = ["unit_id", "source", "target", "status", "target_locale"]


def read_rows(fmt, path, sink):
    from zorva import _interchange_native as native

    reader = native.Reader(path, native_format(fmt))
    # Rows of plain units, as a tabular consumer asks for them: no placeholder projection.
    while batch := reader.read_row_batch(ROW_FIELDS, runtime_placeholders=False,
                                         inline_placeholders=False, batch_size=BATCH):
        sink(batch, lambda r: (r["unit_id"], r["source"], r["target"]))


def materialize(fmt, path, sink):
    from zorva import _interchange_native as native

    document = native.materialize_interchange(path, native_format(fmt))
    sink(list(document.data.items()), lambda u: (u[0], u[1].source, data_target(u[1])))
    return document  # held until the next run starts, as a caller would hold it


def data_target(data):
    if data.target is not None:
        return data.target
    return next((t.text for t in data.targets.values()), None)


# ---- reading: ElementTree


def iterparse_units(fmt, path):
    """(unit id, source, target, state) of every unit, each unit element cleared and removed from
    its parent once read."""
    if fmt == "tmx":
        tu, tuv, seg, container = "tu", "tuv", "seg", "body"
    elif fmt == "xliff12":
        ns = "{" + XLIFF12_NS + "}"
        tu, source_tag, target_tag, container = ns + "trans-unit", ns + "source", ns + "target", ns + "body"
    else:
        ns = "{" + XLIFF2_NS + "}"
        tu, segment_tag, source_tag, target_tag, container = (
            ns + "unit", ns + "segment", ns + "source", ns + "target", ns + "file")
    parent = None
    srclang = None
    for event, elem in ET.iterparse(path, events=("start", "end")):
        if event == "start":
            if elem.tag == container:
                parent = elem
            elif fmt == "tmx" and elem.tag == "header":
                srclang = elem.get("srclang")
            continue
        if elem.tag != tu:
            continue
        if fmt == "tmx":
            source = target = None
            for variant in elem.iterfind(tuv):
                text = variant.findtext(seg, "")
                if variant.get(XML_LANG) == srclang:
                    source = text
                else:
                    target = text
            yield elem.get("tuid"), source, target, None
        elif fmt == "xliff12":
            target = elem.find(target_tag)
            yield (elem.get("id"), elem.findtext(source_tag, ""),
                   None if target is None else target.text or "",
                   None if target is None else target.get("state"))
        else:
            segment = elem.find(segment_tag)
            yield (elem.get("id"), segment.findtext(source_tag, ""), segment.findtext(target_tag),
                   segment.get("state"))
        elem.clear()
        parent.remove(elem)


def py_read_tuples(fmt, path, sink):
    batch = []
    for unit in iterparse_units(fmt, path):
        batch.append(unit)
        if len(batch) == BATCH:
            sink(batch, lambda u: u[:3])
            batch = []
    sink(batch, lambda u: u[:3])


def status_table():
    from zorva.data import structure

    status = {s.value: s for s in structure.TranslationStatus}
    return structure, (lambda state: status.get(state or "unknown", structure.TranslationStatus.UNKNOWN))


def py_data(structure, status_of, fmt, unit):
    unit_id, source, target, state = unit
    if fmt == "tmx":
        targets = {"de": structure.TargetData(target, structure.TranslationStatus.UNKNOWN)}
        return structure.Data(source, None, targets, extensions={"unit_id": unit_id})
    return structure.Data(source, target, status=status_of(state), extensions={"unit_id": unit_id})


def py_read_data(fmt, path, sink):
    structure, status_of = status_table()
    batch = []
    for unit in iterparse_units(fmt, path):
        batch.append((unit[0], py_data(structure, status_of, fmt, unit)))
        if len(batch) == BATCH:
            sink(batch, lambda u: (u[0], u[1].source, data_target(u[1])))
            batch = []
    sink(batch, lambda u: (u[0], u[1].source, data_target(u[1])))


def py_read_rows(fmt, path, sink):
    batch = []
    for unit_id, source, target, state in iterparse_units(fmt, path):
        batch.append({"unit_id": unit_id, "source": source, "target": target or "",
                      "status": state or "unknown", "target_locale": "de"})
        if len(batch) == BATCH:
            sink(batch, lambda r: (r["unit_id"], r["source"], r["target"]))
            batch = []
    sink(batch, lambda r: (r["unit_id"], r["source"], r["target"]))


def py_read_dict(fmt, path, sink):
    structure, status_of = status_table()
    data = {unit[0]: py_data(structure, status_of, fmt, unit) for unit in iterparse_units(fmt, path)}
    document = structure.BaseStructure(source_locale="en", target_locale="de", data=data,
                                       target_locales=("de",))
    sink(list(data.items()), lambda u: (u[0], u[1].source, data_target(u[1])))
    return document


READERS = {"batch": read_batch, "data": read_data, "rows": read_rows, "materialize": materialize,
           "iterparse": py_read_tuples, "iterparse-data": py_read_data,
           "iterparse-rows": py_read_rows, "iterparse-dict": py_read_dict}


class Sink:
    """Counts units; with a digest, also hashes (id, source, target) of every unit (untimed runs
    only: it compares the two sides' values)."""

    def __init__(self, digest):
        self.units = 0
        self.hash = hashlib.sha256() if digest else None

    def __call__(self, batch, key):
        self.units += len(batch)
        if self.hash is not None:
            for item in batch:
                self.hash.update(repr(key(item)).encode())


def read_command(args):
    work = READERS[args.method]
    if args.digest:
        sink = Sink(True)
        work(args.format, args.path, sink)
        emit({"units": sink.units, "digest": sink.hash.hexdigest()})
        return
    sinks = []

    def run():
        sinks.append(Sink(False))
        # What materialization returns is held until the next run starts, as a caller holds it.
        return work(args.format, args.path, sinks[-1])

    cpu, wall, _ = timed_runs(run, args.runs, args.warmup)
    emit({"units": sinks[-1].units, "bytes": os.path.getsize(args.path), "seconds": cpu,
          "wall": wall})


# ---- writing


def export_document(count, stream):
    """A document of `count` units for export, and its units in a dict; built untimed."""
    from zorva.data import structure

    translated = structure.TranslationStatus.TRANSLATED
    data = {}
    gc.disable()  # building is not what is measured; the collector would only slow it down
    for i in range(count):
        unit_id, source, target = unit_texts(i)
        data[unit_id] = structure.Data(source, target, status=translated)
    gc.enable()
    extensions = {"input_format": "docx"} if stream else {}
    document = structure.BaseStructure(source_locale="en", target_locale="de", data=data,
                                       target_locales=("de",), extensions=extensions)
    if stream:
        document.items = data.items()
    return document


def write_base(fmt, document, path):
    from zorva import _interchange_native as native

    return native.export_base_interchange(document, path, fmt)


def write_stream(fmt, document, path):
    from zorva import _interchange_native as native

    return native.export_stream_interchange(document, path, fmt)


def write_etree(fmt, document, path):
    """The whole tree built with ElementTree, then written: what a user reaches for first."""
    if fmt == "xliff":
        ET.register_namespace("", XLIFF12_NS)
        ns = "{" + XLIFF12_NS + "}"
        root = ET.Element(ns + "xliff", version="1.2")
        file = ET.SubElement(root, ns + "file", {"original": "messages", "source-language": "en",
                                                 "target-language": "de", "datatype": "plaintext"})
        body = ET.SubElement(file, ns + "body")
        SubElement = ET.SubElement
        for unit_id, data in document.data.items():
            unit = SubElement(body, ns + "trans-unit", id=unit_id)
            SubElement(unit, ns + "source").text = data.source
            if data.target is not None:
                SubElement(unit, ns + "target", state=data.status.value).text = data.target
    else:
        root = ET.Element("tmx", version="1.4")
        ET.SubElement(root, "header", {"creationtool": "bench", "creationtoolversion": "1",
                                       "segtype": "sentence", "o-tmf": "bench", "adminlang": "en",
                                       "srclang": "en", "datatype": "plaintext"})
        body = ET.SubElement(root, "body")
        SubElement = ET.SubElement
        for unit_id, data in document.data.items():
            tu = SubElement(body, "tu", tuid=unit_id)
            SubElement(SubElement(tu, "tuv", {XML_LANG: "en"}), "seg").text = data.source
            if data.target is not None:
                SubElement(SubElement(tu, "tuv", {XML_LANG: "de"}), "seg").text = data.target
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)
    return len(document.data)


def write_saxutils(fmt, document, path):
    """Streaming text with xml.sax.saxutils.escape and quoteattr, written in 64 KiB chunks."""
    with open(path, "w", encoding="utf-8", buffering=65536) as out:
        if fmt == "xliff":
            out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                      f'<xliff version="1.2" xmlns="{XLIFF12_NS}">\n'
                      '<file original="messages" source-language="en" target-language="de" '
                      'datatype="plaintext"><body>\n')
            for unit_id, data in document.data.items():
                target = ("" if data.target is None else
                          f'<target state="{data.status.value}">{escape(data.target)}</target>')
                out.write(f'<trans-unit id={quoteattr(unit_id)}><source>{escape(data.source)}'
                          f'</source>{target}</trans-unit>\n')
            out.write("</body></file></xliff>\n")
        else:
            out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header '
                      'creationtool="bench" creationtoolversion="1" segtype="sentence" '
                      'o-tmf="bench" adminlang="en" srclang="en" datatype="plaintext"/><body>\n')
            for unit_id, data in document.data.items():
                target = ("" if data.target is None else
                          f'<tuv xml:lang="de"><seg>{escape(data.target)}</seg></tuv>')
                out.write(f'<tu tuid={quoteattr(unit_id)}><tuv xml:lang="en"><seg>'
                          f'{escape(data.source)}</seg></tuv>{target}</tu>\n')
            out.write("</body></tmx>\n")
    return len(document.data)


WRITERS = {"base": write_base, "stream": write_stream, "etree": write_etree,
           "saxutils": write_saxutils}


def write_command(args):
    document = export_document(args.count, args.method == "stream")
    gc.collect()
    gc.freeze()  # the document is there on both sides alike; the collector leaves it alone
    work = WRITERS[args.method]
    cpu, wall, written = timed_runs(lambda: work(args.format, document, args.path), args.runs,
                                     args.warmup)
    if written != args.count:
        raise SystemExit(f"{args.method} wrote {written} units, expected {args.count}")
    emit({"units": args.count, "bytes": os.path.getsize(args.path), "seconds": cpu, "wall": wall})


# ---- conversion


def po_unquote(line, start):
    text = line[start:].strip()
    return text[1:-1]


PO_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r"}


def po_unescape(text):
    if "\\" not in text:
        return text
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(PO_ESCAPES.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def po_entries(path):
    """(msgid, msgstr, references) of each entry of a simple PO file: single-line strings and
    continuation lines, no plurals, no contexts. Enough for the generated file, and leaner than any
    real PO parser."""
    msgid = msgstr = None
    refs = []
    current = None
    with open(path, encoding="utf-8", buffering=65536) as lines:
        for line in lines:
            if line.startswith('"'):
                if current == "msgid":
                    msgid += po_unescape(po_unquote(line, 0))
                else:
                    msgstr += po_unescape(po_unquote(line, 0))
            elif line.startswith("msgid "):
                msgid, current = po_unescape(po_unquote(line, 6)), "msgid"
            elif line.startswith("msgstr "):
                msgstr, current = po_unescape(po_unquote(line, 7)), "msgstr"
            elif line.startswith("#:"):
                refs.append(line[2:].strip())
            elif not line.strip() and msgid is not None:
                yield msgid, msgstr, refs
                msgid = msgstr = None
                refs = []
        if msgid is not None:
            yield msgid, msgstr, refs


def python_po_to_xliff(source, target):
    count = 0
    with open(target, "w", encoding="utf-8", buffering=65536) as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                  f'<xliff version="1.2" xmlns="{XLIFF12_NS}">\n'
                  f'<file original={quoteattr(source)} source-language="en" target-language="de" '
                  'datatype="po"><body>\n')
        for msgid, msgstr, refs in po_entries(source):
            if not msgid:
                continue  # the header entry
            state = "translated" if msgstr else "new"
            note = "".join(f'<context-group purpose="location"><context context-type="sourcefile">'
                           f'{escape(ref)}</context></context-group>' for ref in refs)
            out.write(f'<trans-unit id="po-{count}"><source>{escape(msgid)}</source>'
                      f'<target state="{state}">{escape(msgstr)}</target>{note}</trans-unit>\n')
            count += 1
        out.write("</body></file></xliff>\n")
    return count


def python_xliff_to_po(source, target):
    count = 0
    with open(target, "w", encoding="utf-8", buffering=65536) as out:
        out.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
                  '"Content-Transfer-Encoding: 8bit\\n"\n"Language: de\\n"\n\n')
        for unit_id, source_text, target_text, state in iterparse_units("xliff12", source):
            fuzzy = "#, fuzzy\n" if state in ("new", "needs-translation") else ""
            out.write(f"{fuzzy}msgid {po_string(source_text)}\nmsgstr {po_string(target_text or '')}\n\n")
            count += 1
    return count


def convert_command(args):
    if args.method == "native":
        from zorva import _interchange_native as native

        if args.direction == "po-xliff":
            def work():
                return native.convert_interchange(args.path, args.out, "po", "xliff", mode="gettext")
        else:
            def work():
                return native.convert_interchange(args.path, args.out, "xliff", "po")
    else:
        if args.direction == "po-xliff":
            def work():
                return python_po_to_xliff(args.path, args.out)
        else:
            def work():
                return python_xliff_to_po(args.path, args.out)
    cpu, wall, count = timed_runs(work, args.runs, args.warmup)
    if count is None:
        raise SystemExit(f"{args.direction}: the native conversion declined the job")
    emit({"units": count, "bytes": os.path.getsize(args.path), "out_bytes": os.path.getsize(args.out),
          "seconds": cpu, "wall": wall})


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["make", "read", "write", "convert"])
    parser.add_argument("--format", choices=["xliff12", "xliff2", "tmx", "po", "xliff"])
    parser.add_argument("--method")
    parser.add_argument("--direction", choices=["po-xliff", "xliff-po"])
    parser.add_argument("--count", type=int, default=100_000)
    parser.add_argument("--path", required=True)
    parser.add_argument("--out")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=1, help="untimed runs first (default 1)")
    parser.add_argument("--digest", action="store_true")
    args = parser.parse_args()
    if args.command == "make":
        make(args.format, args.count, args.path)
        emit({"units": args.count, "bytes": os.path.getsize(args.path)})
    elif args.command == "read":
        read_command(args)
    elif args.command == "write":
        write_command(args)
    else:
        convert_command(args)


if __name__ == "__main__":
    main()
