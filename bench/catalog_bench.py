"""Reading, materializing, exporting and converting real catalogs: the native module against lxml
and polib, in one process, each row's sides alternating.

    PYTHONPATH=python /usr/bin/python3 bench/catalog_bench.py [--full] [--runs 5]
        [--data build/bench-data] [--rows NAME ...] [--json FILE]

Inputs come from catalog_inputs.py (made on first use, then cached in --data). Each row runs its
sides in turns (the order rotating each round), --runs rounds, and keeps each side's best CPU time
(time.process_time: every side runs on one thread, and waiting for a core on a busy machine is not
a side's cost). The garbage collector is left as the caller has it; between two timed calls an
untimed collection clears what the previous side left. A row shows "peer time / our time": x3.0
means ours takes a third of the peer's time. Peak memory rows run each size in a child process.

The peers extract what our call returns: id, source, target, state and notes of every unit (lxml,
iterparse with each unit cleared and unlinked once read, or a whole tree), or every entry
(polib). polib, lxml and translate-toolkit are bench-only dependencies (`make bench-deps`).
"""
import argparse
import gc
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import catalog_inputs  # noqa: E402
from bench_common import machine_context  # noqa: E402

BATCH = 256
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
ROWS = ["xliff12", "xliff2", "tmx", "materialize", "po", "small", "export", "convert", "mbs",
        "memory"]


def no_peers():
    try:
        import lxml  # noqa: F401
        import polib  # noqa: F401
    except ImportError as missing:
        return str(missing)
    return None


# ---- our side


def native():
    from zorva import _interchange_native

    return _interchange_native


def drain(next_batch):
    """Calls next_batch() until it returns an empty batch; returns the number of items."""
    units = 0
    while batch := next_batch():
        units += len(batch)
    return units


def ours_read_batch(path, fmt):
    reader = native().Reader(path, fmt)
    return drain(lambda: reader.read_batch(BATCH))


def ours_read_rows(path, fmt, fields=("unit_id", "source", "target", "status")):
    reader, fields = native().Reader(path, fmt), list(fields)
    return drain(lambda: reader.read_row_batch(fields, runtime_placeholders=False,
                                               inline_placeholders=False, batch_size=BATCH))


def ours_read_data(path, fmt):
    reader = native().Reader(path, fmt)
    return drain(lambda: reader.read_data_batch(BATCH))


def ours_materialize(path, fmt):
    return native().materialize_interchange(path, fmt)


def ours_po_drain(path):
    return drain(native().PoReader(path).read_batch)


# ---- lxml


def xml_text(element):
    """The element's text with that of its inline children, their markup left out: the plain text
    the native reader returns."""
    if len(element) == 0:
        return element.text or ""
    return "".join(element.itertext())


def xliff_namespace(path):
    with open(path, "rb") as f:
        head = f.read(4096).decode("utf-8", "replace")
    match = re.search(r'<xliff[^>]*\sxmlns="([^"]+)"', head)
    return match.group(1) if match else ""


def drop(element):
    """Clears a read element and unlinks it and its read siblings, so memory stays flat."""
    element.clear(keep_tail=True)
    while element.getprevious() is not None:
        del element.getparent()[0]


def xliff1_unit(element, source_tag, target_tag, note_tag):
    source = target = state = None
    notes = []
    for child in element:
        tag = child.tag
        if tag == source_tag:
            source = xml_text(child)
        elif tag == target_tag:
            target, state = xml_text(child), child.get("state")
        elif tag == note_tag:
            notes.append(xml_text(child))
    return element.get("id"), source, target, state, notes


def xliff2_segments(element, tags):
    segment_tag, source_tag, target_tag, notes_tag, note_tag = tags
    notes, unit_id = [], element.get("id")
    for child in element:
        if child.tag == notes_tag:
            notes = [xml_text(note) for note in child if note.tag == note_tag]
        elif child.tag == segment_tag:
            source = target = None
            for part in child:
                if part.tag == source_tag:
                    source = xml_text(part)
                elif part.tag == target_tag:
                    target = xml_text(part)
            yield f"{unit_id}:{child.get('id')}", source, target, child.get("state"), notes


def tmx_unit(element, srclang, n):
    source, targets, notes = None, [], []
    for child in element:
        if child.tag == "tuv":
            seg = child.find("seg")
            text = "" if seg is None else xml_text(seg)
            lang = child.get(XML_LANG)
            if source is None and lang == srclang:
                source = text
            else:
                targets.append((lang, text))
        elif child.tag == "note":
            notes.append(xml_text(child))
    return element.get("tuid") or f"auto_{n}", source, targets, None, notes


def lxml_units(path, fmt):
    """(id, source, target, state, notes) of every unit (every segment in XLIFF 2.0; for TMX the
    target is a list of (language, text)), streamed with iterparse."""
    from lxml import etree

    if fmt == "tmx":
        srclang, n = None, 0
        for _, element in etree.iterparse(path, events=("end",), tag=("header", "tu"),
                                          huge_tree=True):
            if element.tag == "header":
                srclang = element.get("srclang")
                continue
            yield tmx_unit(element, srclang, n)
            n += 1
            drop(element)
        return
    ns = "{" + xliff_namespace(path) + "}"
    if fmt == "xliff2":
        tags = tuple(ns + name for name in ("segment", "source", "target", "notes", "note"))
        for _, element in etree.iterparse(path, events=("end",), tag=ns + "unit", huge_tree=True):
            yield from xliff2_segments(element, tags)
            drop(element)
        return
    source_tag, target_tag, note_tag = ns + "source", ns + "target", ns + "note"
    for _, element in etree.iterparse(path, events=("end",), tag=ns + "trans-unit",
                                      huge_tree=True):
        yield xliff1_unit(element, source_tag, target_tag, note_tag)
        drop(element)


def lxml_read(path, fmt):
    units, batch = 0, []
    for unit in lxml_units(path, fmt):
        batch.append(unit)
        if len(batch) == BATCH:
            units += len(batch)
            batch = []
    return units + len(batch)


def lxml_dict(path, fmt):
    """The whole document parsed into a tree, then a dict id -> (source, target, state, notes)."""
    from lxml import etree

    root = etree.parse(path, etree.XMLParser(huge_tree=True)).getroot()
    data = {}
    if fmt == "tmx":
        header = root.find("header")
        srclang = None if header is None else header.get("srclang")
        for n, element in enumerate(root.iter("tu")):
            unit = tmx_unit(element, srclang, n)
            data[unit[0]] = unit[1:]
        return data
    ns = "{" + xliff_namespace(path) + "}"
    if fmt == "xliff2":
        tags = tuple(ns + name for name in ("segment", "source", "target", "notes", "note"))
        for element in root.iter(ns + "unit"):
            for unit in xliff2_segments(element, tags):
                data[unit[0]] = unit[1:]
        return data
    source_tag, target_tag, note_tag = ns + "source", ns + "target", ns + "note"
    for element in root.iter(ns + "trans-unit"):
        unit = xliff1_unit(element, source_tag, target_tag, note_tag)
        data[unit[0]] = unit[1:]
    return data


def po_quote(text):
    escaped = (text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t")
               .replace("\r", "\\r"))
    lines = escaped.split("\n")
    if len(lines) == 1:
        return f'"{escaped}"'
    parts = [f'"{line}\\n"' for line in lines[:-1]] + ([f'"{lines[-1]}"'] if lines[-1] else [])
    return '""\n' + "\n".join(parts)


def lxml_xliff_to_po(source, target):
    """What a user writes to turn an XLIFF 1.x file into a PO file with lxml: notes as comments,
    untranslated states as fuzzy, the header unit as the PO header."""
    from lxml import etree

    ns = "{" + xliff_namespace(source) + "}"
    source_tag, target_tag, note_tag = ns + "source", ns + "target", ns + "note"
    count = 0
    with open(target, "w", encoding="utf-8", buffering=65536) as out:
        header = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
        for _, element in etree.iterparse(source, events=("end",), tag=ns + "trans-unit",
                                          huge_tree=True):
            unit_id, msgid, msgstr, state, notes = xliff1_unit(element, source_tag, target_tag,
                                                               note_tag)
            if element.get("restype") == "x-gettext-domain-header":
                header = f'msgid ""\nmsgstr {po_quote(msgstr or "")}\n\n'
                drop(element)
                continue
            if header:
                out.write(header)
                header = None
            entry = [f"#. {line}\n" for note in notes for line in note.split("\n")]
            if state not in (None, "translated", "final", "signed-off"):
                entry.append("#, fuzzy\n")
            entry.append(f"msgid {po_quote(msgid or '')}\nmsgstr {po_quote(msgstr or '')}\n\n")
            out.write("".join(entry))
            count += 1
            drop(element)
        if header:
            out.write(header)
    return count


# ---- polib


def polib_read(path):
    import polib

    return len(polib.pofile(path))


# ---- timing


class Runner:
    def __init__(self, runs, log):
        self.runs, self.log = runs, log

    def compare(self, sides):
        """sides: [(name, work)]; returns {name: (best CPU seconds, what the last run returned,
        or its length)}. Each round runs every side once, starting one further along."""
        best = {name: float("inf") for name, _ in sides}
        value = {}
        for round_ in range(self.runs):
            shift = round_ % len(sides)
            for name, work in sides[shift:] + sides[:shift]:
                gc.collect()  # untimed: what the previous side left is not this side's cost
                start = time.process_time()
                result = work()
                elapsed = time.process_time() - start
                best[name] = min(best[name], elapsed)
                value[name] = result if isinstance(result, (int, type(None))) else len(result)
                result = None  # released untimed
        return {name: (best[name], value[name]) for name in best}


class Table:
    def __init__(self):
        self.rows, self.notes, self.raw = [], [], []

    def ratio(self, work, input_label, peer_label, peer, ours_label, ours, goal, goal_value):
        ratio = peer / ours if ours > 0 else float("inf")
        met = "yes" if ratio >= goal_value else "no"
        self.rows.append([work, input_label, f"{peer_label} {peer:.2f} s",
                          f"{ours_label} {ours:.2f} s", f"x{ratio:.2f}", goal, met])
        self.raw.append({"work": work, "input": input_label, "peer": peer_label,
                         "peer_seconds": peer, "ours": ours_label, "ours_seconds": ours,
                         "ratio": ratio, "goal": goal_value})

    def row(self, *cells):
        self.rows.append(list(cells))

    def render(self):
        header = ["work", "input", "peer", "ours", "peer/ours", "goal", "met"]
        lines = [header] + self.rows
        widths = [max(len(row[i]) for row in lines) for i in range(len(header))]
        out = []
        for n, row in enumerate(lines):
            out.append("  ".join(c.ljust(w) if i in (0, 1, 2, 3, 5) else c.rjust(w)
                                 for i, (c, w) in enumerate(zip(row, widths))).rstrip())
            if n == 0:
                out.append("  ".join("-" * w for w in widths))
        return "\n".join(out + [""] + [f"- {note}" for note in self.notes])


def megabytes(path):
    return os.path.getsize(path) / 1e6


def describe(path, units):
    return f"{os.path.basename(path)} {megabytes(path):.0f} MB, {units:,} units"


FORMATS = {"xliff12": ("XLIFF 1.2", "xliff", 3.0), "xliff2": ("XLIFF 2.0", "xliff", 3.0),
           "tmx": ("TMX", "tmx", 4.0)}


def check_values(table, fmt, path, count=5000):
    """Untimed: the reader and the lxml peer give the same id, source and target for the first
    units of the file."""
    import itertools

    def ours():
        reader = native().Reader(path, FORMATS[fmt][1])
        while batch := reader.read_batch(BATCH):
            for unit in batch:
                targets = unit[4] if fmt == "tmx" else (
                    unit[3] if unit[3] is not None else next((t for _, t in unit[4]), None))
                yield unit[1], unit[2], targets

    peer = ((unit[0], unit[1], unit[2]) for unit in lxml_units(path, fmt))
    pairs = list(itertools.islice(zip(ours(), peer), count))
    same = sum(a == b for a, b in pairs)
    table.notes.append(f"{FORMATS[fmt][0]}: the reader and the lxml peer agree on (id, source, "
                       f"target) for {same:,} of the first {len(pairs):,} units.")


def bench_reads(table, runner, fmt, path):
    label, native_format, goal = FORMATS[fmt]
    results = runner.compare([
        ("lxml", lambda: lxml_read(path, fmt)),
        ("read_batch", lambda: ours_read_batch(path, native_format)),
        ("read_row_batch", lambda: ours_read_rows(path, native_format)),
        ("read_data_batch", lambda: ours_read_data(path, native_format)),
    ])
    peer, peer_units = results["lxml"]
    units = results["read_batch"][1]
    check_values(table, fmt, path)
    for name in ("read_batch", "read_row_batch", "read_data_batch"):
        table.ratio(f"{label} Reader.{name} vs lxml iterparse", describe(path, units),
                    "lxml", peer, name, results[name][0], f"x{goal:g}", goal)
    if peer_units != units:
        table.notes.append(f"{label} {os.path.basename(path)}: the reader gives {units:,} units, "
                           f"lxml {peer_units:,} (elements).")


def bench_materialize(table, runner, fmt, path):
    label, native_format, _ = FORMATS[fmt]
    results = runner.compare([("lxml", lambda: lxml_dict(path, fmt)),
                              ("ours", lambda: ours_materialize(path, native_format).data)])
    table.ratio(f"{label} materialize_interchange vs lxml parse + dict",
                describe(path, results["ours"][1]), "lxml", results["lxml"][0],
                "materialize", results["ours"][0], "x2", 2.0)


def bench_po(table, runner, path):
    results = runner.compare([("polib", lambda: polib_read(path)),
                              ("drain", lambda: ours_po_drain(path)),
                              ("materialize", lambda: native().materialize_po(path).data)])
    where = describe(path, results["drain"][1])
    table.ratio("PoReader drained vs polib.pofile", where, "polib", results["polib"][0],
                "PoReader", results["drain"][0], "x10", 10.0)
    table.ratio("materialize_po vs polib.pofile", where, "polib", results["polib"][0],
                "materialize_po", results["materialize"][0], "x4", 4.0)


def bench_small(table, runner, folder):
    files = sorted(glob.glob(os.path.join(folder, "*.po")))
    results = runner.compare([("polib", lambda: sum(polib_read(p) for p in files)),
                              ("drain", lambda: sum(ours_po_drain(p) for p in files))])
    size = sum(os.path.getsize(p) for p in files) / 1e6
    table.ratio("PoReader drained vs polib.pofile", f"{len(files)} small catalogs {size:.0f} MB, "
                f"{results['drain'][1]:,} units", "polib", results["polib"][0], "PoReader",
                results["drain"][0], "x10", 10.0)


def bench_export(table, runner, path, tmp):
    import polib

    document = native().materialize_po(path)
    catalog = polib.pofile(path)
    ours_out, peer_out = os.path.join(tmp, "ours.po"), os.path.join(tmp, "polib.po")
    results = runner.compare([("polib", lambda: catalog.save(peer_out)),
                              ("ours", lambda: native().export_base_po(document, ours_out))])
    table.ratio("export_base_po vs polib save", describe(path, len(document.data)), "polib",
                results["polib"][0], "export_base_po", results["ours"][0], "x4", 4.0)
    table.notes.append(f"export: {megabytes(ours_out):.1f} MB written by export_base_po, "
                       f"{megabytes(peer_out):.1f} MB by polib.")


def bench_convert(table, runner, path, tmp):
    ours_out, peer_out = os.path.join(tmp, "converted.po"), os.path.join(tmp, "script.po")
    results = runner.compare([
        ("lxml", lambda: lxml_xliff_to_po(path, peer_out)),
        ("ours", lambda: native().convert_interchange(path, ours_out, "xliff", "po")),
    ])
    table.ratio("convert_interchange XLIFF -> PO vs lxml script", describe(path, results["ours"][1]
                                                                            or 0),
                "lxml", results["lxml"][0], "convert", results["ours"][0], "x5", 5.0)
    table.notes.append(f"convert: {megabytes(ours_out):.1f} MB PO from convert_interchange, "
                       f"{megabytes(peer_out):.1f} MB from the lxml script.")


def expat_parse(path):
    import pyexpat

    with open(path, "rb") as f:
        pyexpat.ParserCreate().ParseFile(f)


def xmllint_seconds(path):
    """CPU seconds (user and system) of `xmllint --stream` over the file, in a child process."""
    import resource

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(["xmllint", "--stream", "--noout", "--huge", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        return None
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def bench_mbs(table, runner, path):
    results = runner.compare([("expat", lambda: expat_parse(path)),
                              ("ours", lambda: ours_read_rows(path, "xliff", ("unit_id",)))])
    size = megabytes(path)
    ours, expat = results["ours"][0], results["expat"][0]
    table.ratio("XML reading MB/s: read_row_batch([\"unit_id\"]) vs expat, no handlers",
                describe(path, results["ours"][1]), f"expat {size / expat:.0f} MB/s,", expat,
                f"{size / ours:.0f} MB/s,", ours, "x1 (expat's)", 1.0)
    if shutil.which("xmllint"):
        # xmllint runs in a child: its own CPU time, not this process's, is what counts.
        runs = [xmllint_seconds(path) for _ in range(runner.runs)]
        runs = [r for r in runs if r]
        if runs:
            table.notes.append(f"xmllint --stream on {os.path.basename(path)}: "
                               f"{size / min(runs):.0f} MB/s (best of {len(runs)}, child CPU).")


def stream_peak_kib(path, fmt):
    """Peak resident memory of a child process that streams the file with read_batch, as the
    child reads it (VmHWM): a forked child's rusage would start from this large process's peak."""
    code = ("import sys; from zorva import _interchange_native as n\n"
            "from bench_common import peak_rss_kib\n"
            "r = n.Reader(sys.argv[1], sys.argv[2])\n"
            "while r.read_batch(256): pass\n"
            "print(peak_rss_kib())\n")
    env = dict(os.environ)
    # The child imports the module this process imported.
    package_root = os.path.dirname(os.path.dirname(os.path.dirname(native().__file__)))
    env["PYTHONPATH"] = ":".join([package_root, HERE] +
                                 [p for p in env.get("PYTHONPATH", "").split(":") if p])
    done = subprocess.run([sys.executable, "-c", code, path, fmt], env=env, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise SystemExit(f"streaming {path} failed:\n{done.stderr[-2000:]}")
    return int(done.stdout.split()[-1])


def bench_memory(table, small, large):
    peaks = [stream_peak_kib(path, "xliff") / 1024 for path in (small, large)]
    growth = peaks[1] / peaks[0]
    table.row("peak memory streaming read_batch, small vs large", f"{os.path.basename(small)} / "
              f"{os.path.basename(large)}", f"{peaks[0]:.0f} MiB", f"{peaks[1]:.0f} MiB",
              f"x{growth:.2f}", "flat", "yes" if growth < 1.25 else "no")
    table.notes.append("peak memory: maximum resident set of a child process that only streams "
                       "the file (interpreter and module included); the ratio is large / small.")


PROFILES = {  # what --profile runs: our side of a row alone, for perf record
    "xliff-read": lambda paths: ours_read_batch(paths["xliff12"], "xliff"),
    "xliff2-read": lambda paths: ours_read_batch(paths["xliff2"], "xliff"),
    "tmx-read": lambda paths: ours_read_batch(paths["tmx"], "tmx"),
    "po-drain": lambda paths: ours_po_drain(paths["po"]),
    "materialize-po": lambda paths: native().materialize_po(paths["po"]).data,
    "materialize-xliff": lambda paths: ours_materialize(paths["xliff12"], "xliff").data,
}


def profile(what, paths, runs):
    """Runs our side of one row `runs` times; export-po builds its document first."""
    if what == "export-po":
        document = native().materialize_po(paths["po"])
        with tempfile.TemporaryDirectory(prefix="zorva-profile-") as tmp:
            for _ in range(runs):
                native().export_base_po(document, os.path.join(tmp, "out.po"))
        return
    for _ in range(runs):
        PROFILES[what](paths)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--full", action="store_true",
                        help="add the synthetic 1M-unit rows and the large XLIFF MB/s row")
    parser.add_argument("--runs", type=int, default=5, help="rounds per row, best counts")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"),
                        help="work folder for the generated inputs")
    parser.add_argument("--rows", nargs="+", choices=ROWS, help="run only these rows")
    parser.add_argument("--json", help="also write the raw figures to this file")
    parser.add_argument("--profile", choices=sorted(PROFILES) + ["export-po"],
                        help="run only our side of one row, --runs times, for a profiler: "
                             "perf record -g -- python3 bench/catalog_bench.py --profile ...")
    args = parser.parse_args()
    if args.profile:
        profile(args.profile, catalog_inputs.inputs(args.data), args.runs)
        return
    missing = no_peers()
    if missing:
        raise SystemExit(f"the catalog benchmark needs lxml and polib ({missing}): run "
                         "`make bench-deps`")

    def log(text):
        print(text, file=sys.stderr, flush=True)

    started = time.perf_counter()
    context = machine_context()
    paths = catalog_inputs.inputs(args.data, args.full, log=log)
    rows = args.rows or ROWS
    runner, table = Runner(args.runs, log), Table()
    with tempfile.TemporaryDirectory(prefix="zorva-catalog-bench-") as tmp:
        sets = [("", paths)]
        if args.full:
            sets.append(("synthetic", {"xliff12": paths["synthetic-1000000.xlf"],
                                       "xliff2": paths["synthetic-1000000.xliff2.xlf"],
                                       "tmx": paths["synthetic-1000000.tmx"],
                                       "po": paths["synthetic-1000000.po"]}))
        for kind, files in sets:
            for fmt in ("xliff12", "xliff2", "tmx"):
                if fmt in rows:
                    log(f"{fmt} reads: {files[fmt]}")
                    bench_reads(table, runner, fmt, files[fmt])
            if "materialize" in rows and not kind:
                for fmt in ("xliff12", "xliff2", "tmx"):
                    log(f"{fmt} materialize: {files[fmt]}")
                    bench_materialize(table, runner, fmt, files[fmt])
            if "po" in rows:
                log(f"po: {files['po']}")
                bench_po(table, runner, files["po"])
            if kind:
                continue
            if "small" in rows:
                log(f"po: {files['small']}")
                bench_small(table, runner, files["small"])
            if "export" in rows:
                log("export_base_po")
                bench_export(table, runner, files["po"], tmp)
            if "convert" in rows:
                log("convert XLIFF -> PO")
                bench_convert(table, runner, files["xliff12"], tmp)
        if "mbs" in rows:
            for path in [paths["xliff12"]] + ([paths["synthetic-1000000.xlf"]] if args.full
                                              else []):
                log(f"MB/s: {path}")
                bench_mbs(table, runner, path)
        if "memory" in rows:
            small, large = ("synthetic-100000.xlf", "synthetic-1000000.xlf") if args.full else \
                ("synthetic-10000.xlf", "synthetic-100000.xlf")
            for name in (small, large):
                if name not in paths:
                    paths[name] = catalog_inputs.synthetic_file(args.data, name, log)
            log("peak memory")
            bench_memory(table, paths[small], paths[large])
    table.notes.append(f"best CPU time of {args.runs} rounds per side, sides alternating in one "
                       "process; peer/ours above 1 means ours is faster.")
    print(f"\ncatalog benchmark ({'full' if args.full else 'default'} sizes, "
          f"{time.perf_counter() - started:.0f} s); {context}\n")
    print(table.render())
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"context": context, "rows": table.raw, "notes": table.notes}, out,
                      indent=1)


if __name__ == "__main__":
    main()
