"""Inputs of the catalog benchmark (catalog_bench.py), made from this machine's own catalogs and
cached in a work folder (default build/bench-data), so that later runs start at once.

    /usr/bin/python3 bench/catalog_inputs.py [--dir build/bench-data] [--full]

- catalogs.po: every compiled catalog (.mo) of the de and fr locales, each turned back into PO by
  msgunfmt and into UTF-8 by msgconv, then appended into one file (the first catalog's header
  kept, the others' dropped; the same msgid may appear in several catalogs, as in a compendium).
- small/NNN.po: 362 catalogs spread over every locale, one PO file each.
- catalogs.xlf, catalogs.tmx: what translate-toolkit's po2xliff and po2tmx write from catalogs.po.
- catalogs2.xlf: an XLIFF 2.0 document of the same de and fr messages, written here: a note per
  unit, sentences as separate segments, printf placeholders as <ph/>, a word in every fourth unit
  inside <pc>.
- With --full: synthetic documents of 1,000,000 units (XLIFF 1.2 with a note per unit, XLIFF 2.0,
  TMX, PO) and one of 100,000 units (XLIFF 1.2), the catalog messages repeated under fresh ids.

Every file is written under a temporary name and renamed when complete. The folder holds a stamp
of the catalogs it was made from; when the system's catalogs change, the files are made again.
"""
import argparse
import concurrent.futures
import glob
import hashlib
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
from xml.sax.saxutils import escape as sax_escape, quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import LOCALE_DIR, _mo_strings, catalog_files  # noqa: E402

BIG_LOCALES = ("de", "fr")
SMALL_CATALOGS = 362
FULL_UNITS = 1_000_000
SMALL_UNITS = 100_000
XLIFF12_NS = "urn:oasis:names:tc:xliff:document:1.2"
XLIFF2_NS = "urn:oasis:names:tc:xliff:document:2.0"
INPUTS_VERSION = 1  # raise when what a file holds changes, so that cached inputs are made again
TOOLS = ("msgunfmt", "msgconv", "po2xliff", "po2tmx")

# Characters XML 1.0 does not allow; a few catalogs hold \a, \b or \v in their messages.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
PRINTF = re.compile(r"%(?:\d+\$)?[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t)?"
                    r"[diouxXeEfgGcsp]")
SENTENCE_END = re.compile(r"(?<=[.!?]) (?=[A-Z])")
WORD = re.compile(r"[^\W\d_]{3,}")


def escape(text):
    """Text as XML character data; a carriage return as a reference, so that it is read back."""
    return sax_escape(text, {"\r": "&#13;"})


def big_catalogs():
    return sorted(path for locale in BIG_LOCALES
                  for path in glob.glob(os.path.join(LOCALE_DIR, locale, "LC_MESSAGES", "*.mo")))


def stamp():
    """What the inputs depend on: the catalogs (paths, sizes, times) and how they are made."""
    digest = hashlib.sha256(f"inputs {INPUTS_VERSION}\n".encode())
    for path in catalog_files(0):
        info = os.stat(path)
        digest.update(f"{path}\0{info.st_size}\0{info.st_mtime_ns}\n".encode())
    return digest.hexdigest()


def mo_to_po(path):
    """The catalog as UTF-8 PO text, or None when msgunfmt or msgconv refuses it."""
    unpacked = subprocess.run(["msgunfmt", path], capture_output=True)
    if unpacked.returncode != 0:
        return None
    converted = subprocess.run(["msgconv", "--to-code=UTF-8"], input=unpacked.stdout,
                               capture_output=True)
    if converted.returncode != 0:
        return None
    return converted.stdout.decode("utf-8")


def without_header(po_text):
    if po_text.startswith('msgid ""\nmsgstr ""\n'):
        end = po_text.find("\n\n")
        return "" if end < 0 else po_text[end + 2:]
    return po_text


def replace_file(path, write):
    """Runs write(temporary path) and renames the result to `path`."""
    partial = path + ".partial"
    write(partial)
    os.replace(partial, path)


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8", buffering=1 << 20) as out:
        chunk = []
        for line in lines:
            chunk.append(line)
            if len(chunk) == 4096:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


def catalog_pairs():
    """(domain, msgid, msgstr) of every message of the de and fr catalogs (first plural form)."""
    for path in big_catalogs():
        domain = os.path.basename(path)[:-3]
        with open(path, "rb") as mo:
            pairs, _ = _mo_strings(mo.read())
        for msgid, msgstr in pairs:
            msgid, msgstr = NOT_XML.sub("", msgid), NOT_XML.sub("", msgstr)
            if msgid:
                yield domain, msgid, msgstr


# ---- XLIFF 2.0 with inline codes


def inline2(text, ids, pc):
    """`text` escaped, printf placeholders as <ph/> (ids: placeholder -> the ids it took in the
    source, consumed in order by the target) and, with pc, its first word inside <pc>."""
    out, pos, wrapped = [], 0, not pc
    for match in itertools.chain(PRINTF.finditer(text), [None]):
        end = match.start() if match else len(text)
        chunk = text[pos:end]
        if not wrapped and (word := WORD.search(chunk)):
            chunk = (escape(chunk[:word.start()]) + '<pc id="b1">' + escape(word.group()) +
                     "</pc>" + escape(chunk[word.end():]))
            wrapped = True
        else:
            chunk = escape(chunk)
        out.append(chunk)
        if match is None:
            break
        out.append(ids(match.group()))
        pos = match.end()
    return "".join(out)


def xliff2_unit(unit_id, domain, source, target, pc):
    sources = SENTENCE_END.split(source)
    targets = SENTENCE_END.split(target) if target else []
    if len(sources) != len(targets):
        sources, targets = [source], [target] if target else []
    counter = itertools.count(1)
    taken = {}

    def source_id(ph):
        n = next(counter)
        taken.setdefault(ph, []).append(n)
        return f'<ph id="{n}" disp={quoteattr(ph)}/>'

    def target_id(ph):
        free = taken.get(ph)
        if not free:
            return escape(ph)
        return f'<ph id="{free.pop(0)}" disp={quoteattr(ph)}/>'

    parts = [f'<unit id="{unit_id}"><notes><note category="location">{escape(domain)}</note>'
             "</notes>"]
    for n, text in enumerate(sources):
        state = ' state="translated"' if targets else ""
        parts.append(f'<segment id="s{n + 1}"{state}><source>'
                     f"{inline2(text, source_id, pc and n == 0)}</source>")
        if targets:
            parts.append(f"<target>{inline2(targets[n], target_id, pc and n == 0)}</target>")
        parts.append("</segment>")
    parts.append("</unit>\n")
    return "".join(parts)


def xliff2_document(units):
    yield ('<?xml version="1.0" encoding="UTF-8"?>\n'
           f'<xliff version="2.0" xmlns="{XLIFF2_NS}" srcLang="en" trgLang="de">\n'
           '<file id="messages">\n')
    for n, (unit_id, domain, source, target) in enumerate(units):
        yield xliff2_unit(unit_id, domain, source, target, n % 4 == 0)
    yield "</file>\n</xliff>\n"


# ---- synthetic documents: the catalog messages repeated under fresh ids


def synthetic_units(count):
    pairs = list(catalog_pairs())
    for n in range(count):
        domain, source, target = pairs[n % len(pairs)]
        yield f"u{n}", domain, source, target


def xliff12_document(units):
    yield ('<?xml version="1.0" encoding="UTF-8"?>\n'
           f'<xliff version="1.2" xmlns="{XLIFF12_NS}">\n'
           '<file original="messages" source-language="en" target-language="de" '
           'datatype="plaintext"><body>\n')
    for unit_id, domain, source, target in units:
        state = "translated" if target else "new"
        yield (f'<trans-unit id="{unit_id}"><source>{escape(source)}</source>'
               f'<target state="{state}">{escape(target)}</target>'
               f'<note from="developer">{escape(domain)}</note></trans-unit>\n')
    yield "</body></file></xliff>\n"


def tmx_document(units):
    yield ('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="bench" '
           'creationtoolversion="1" segtype="sentence" o-tmf="bench" adminlang="en" srclang="en" '
           'datatype="plaintext"/><body>\n')
    for unit_id, domain, source, target in units:
        yield (f'<tu tuid="{unit_id}"><note>{escape(domain)}</note><tuv xml:lang="en"><seg>'
               f'{escape(source)}</seg></tuv><tuv xml:lang="de"><seg>{escape(target)}</seg></tuv>'
               "</tu>\n")
    yield "</body></tmx>\n"


def po_string(text):
    return '"' + (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
                  .replace("\t", "\\t").replace("\r", "\\r")) + '"'


def po_document(units):
    yield ('msgid ""\nmsgstr ""\n"Project-Id-Version: bench 1.0\\n"\n"Language: de\\n"\n'
           '"MIME-Version: 1.0\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
           '"Content-Transfer-Encoding: 8bit\\n"\n\n')
    for unit_id, domain, source, target in units:
        # The context keeps every entry distinct, so the file is a valid catalog.
        yield (f"#. {domain}\nmsgctxt {po_string(unit_id)}\nmsgid {po_string(source)}\n"
               f"msgstr {po_string(target)}\n\n")


SYNTHETIC = {"xlf": xliff12_document, "xliff2.xlf": xliff2_document, "tmx": tmx_document,
             "po": po_document}


# ---- making the folder


def run_tool(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed ({done.returncode}):\n{done.stderr[-2000:]}")


def make_big_po(path, jobs):
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        texts = [t for t in pool.map(mo_to_po, big_catalogs()) if t]

    def write(partial):
        with open(partial, "w", encoding="utf-8") as out:
            for n, text in enumerate(texts):
                out.write((text if n == 0 else without_header(text)).rstrip("\n") + "\n\n")
    replace_file(path, write)


def make_small(folder, jobs):
    # A few more than needed are picked, since msgunfmt or msgconv refuses a few catalogs.
    files = catalog_files(SMALL_CATALOGS * 11 // 10)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        texts = [text for text in pool.map(mo_to_po, files) if text][:SMALL_CATALOGS]
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    for n, text in enumerate(texts):
        if text:
            with open(os.path.join(partial, f"{n:03d}.po"), "w", encoding="utf-8") as out:
                out.write(text)
    shutil.rmtree(folder, ignore_errors=True)
    os.replace(partial, folder)


def inputs(folder, full=False, jobs=4, log=print):
    """Makes what is missing and returns the paths by name."""
    os.makedirs(folder, exist_ok=True)
    stamp_path = os.path.join(folder, "stamp.json")
    current = stamp()
    try:
        with open(stamp_path, encoding="utf-8") as f:
            fresh = json.load(f).get("stamp") == current
    except (OSError, ValueError):
        fresh = False
    if not fresh:
        for name in os.listdir(folder):
            target = os.path.join(folder, name)
            shutil.rmtree(target) if os.path.isdir(target) else os.unlink(target)
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    paths = {name: os.path.join(folder, file) for name, file in (
        ("po", "catalogs.po"), ("small", "small"), ("xliff12", "catalogs.xlf"),
        ("tmx", "catalogs.tmx"), ("xliff2", "catalogs2.xlf"))}

    def need(path):
        if os.path.exists(path):
            return False
        if missing:
            raise SystemExit(f"making the benchmark inputs needs {', '.join(missing)}: run "
                             "`make bench-deps` (installs gettext, translate-toolkit, lxml, polib)")
        log(f"bench inputs: making {path}")
        return True

    if need(paths["po"]):
        make_big_po(paths["po"], jobs)
    if need(paths["small"]):
        make_small(paths["small"], jobs)
    if need(paths["xliff12"]):
        replace_file(paths["xliff12"], lambda p: run_tool(["po2xliff", "--progress=none",
                                                           paths["po"], p]))
    if need(paths["tmx"]):
        replace_file(paths["tmx"], lambda p: run_tool(["po2tmx", "--progress=none", "-l", "de",
                                                       paths["po"], p]))
    if need(paths["xliff2"]):
        units = ((f"m{n}", domain, source, target)
                 for n, (domain, source, target) in enumerate(catalog_pairs()))
        replace_file(paths["xliff2"], lambda p: write_lines(p, xliff2_document(units)))
    with open(stamp_path, "w", encoding="utf-8") as f:
        json.dump({"stamp": current}, f)
    if full:
        for name in [f"synthetic-{FULL_UNITS}.{suffix}" for suffix in SYNTHETIC] + \
                [f"synthetic-{SMALL_UNITS}.xlf"]:
            paths[name] = synthetic_file(folder, name, log)
    return paths


def synthetic_file(folder, name, log=print):
    """The path of synthetic-UNITS.SUFFIX in the folder (see SYNTHETIC), made if missing; call
    after inputs(), which clears a folder made from other catalogs."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        count, suffix = name[len("synthetic-"):].split(".", 1)
        log(f"bench inputs: making {path}")
        replace_file(path, lambda p: write_lines(p, SYNTHETIC[suffix](synthetic_units(int(count)))))
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", default=os.path.join("build", "bench-data"))
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    for name, path in inputs(args.dir, args.full, args.jobs).items():
        size = (sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))
                if os.path.isdir(path) else os.path.getsize(path))
        print(f"{name:28} {size / 1e6:8.1f} MB  {path}")


if __name__ == "__main__":
    main()
