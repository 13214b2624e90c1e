"""PO to XLIFF to PO and PO to TMX to PO over generated catalogs: each conversion either refuses before
writing or gives a PO file that GNU gettext accepts and that holds the messages, translations, contexts,
flags and comments of the input."""
import random

import pytest

from zorva import _interchange_native as native

# Characters XML 1.0 cannot hold in any form: a catalog that has one is refused for XLIFF and TMX.
REFUSED_CONTROLS = "\x01\x07\x0b\x1b\x1f"
REPEATED_COMMENTS_SURVIVE = True

WORDS = ["Open", "Close", "file", "Save %s", "a & <b>", 'say "hi"', "tab\there", "two\nlines", "back\\slash", "Ünïcödé"]
CONTEXTS = [None, None, None, "", "menu", "toolbar", "two words"]
LANGUAGES = [None, "", "de", "pt_BR", "sr@latin", "zh-Hant-TW"]
FLAGS = ["no-wrap", "python-format", "range: 0..9", "c-format"]


def escape(text):
    out = []
    for c in text:
        out.append({"\\": "\\\\", '"': '\\"', "\n": "\\n", "\t": "\\t", "\r": "\\r", "\x07": "\\a"}.get(c, c))
    return '"' + "".join(out) + '"'


def unescape(quoted):
    assert quoted[0] == '"' and quoted[-1] == '"', quoted
    table = {"n": "\n", "t": "\t", "r": "\r", "a": "\x07", "b": "\b", "v": "\v", "f": "\f", "\\": "\\", '"': '"'}
    out, i, body = [], 0, quoted[1:-1]
    while i < len(body):
        if body[i] == "\\":
            out.append(table[body[i + 1]])
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def parse_po(text):
    """The entries of a PO file as the writer lays them out (and as the generator writes them)."""
    entries = []
    for block in text.split("\n\n"):
        if not block.strip():
            continue
        e = {"translator": [], "extracted": [], "references": [], "flags": [], "previous": [], "msgctxt": None,
             "msgid_plural": None, "msgstr": {}}
        last = None
        for line in block.split("\n"):
            if line.startswith('"'):
                if last[0] == "msgstr":
                    e["msgstr"][last[1]] += unescape(line)
                else:
                    e[last[0]] += unescape(line)
                continue
            if line.startswith("#."):
                e["extracted"].append(line[3:])
            elif line.startswith("#:"):
                e["references"].extend(line[3:].split())
            elif line.startswith("#,"):
                e["flags"].extend(f.strip() for f in line[3:].split(","))
            elif line.startswith("#|"):
                e["previous"].append(line[3:])
            elif line.startswith("#"):
                e["translator"].append(line[2:])
            else:
                keyword, _, rest = line.partition(" ")
                if keyword.startswith("msgstr["):
                    n = int(keyword[7:-1])
                    e["msgstr"][n] = unescape(rest)
                    last = ("msgstr", n)
                elif keyword == "msgstr":
                    e["msgstr"][None] = unescape(rest)
                    last = ("msgstr", None)
                else:
                    e[keyword] = unescape(rest)
                    last = (keyword, None)
        entries.append(e)
    return entries


def messages(entries):
    """What must survive: per message, its plural, translations, flags and comments (the header apart)."""
    out = {}
    for e in entries:
        if e["msgid"] == "" and e["msgctxt"] is None:
            continue
        key = (e["msgctxt"], e["msgid"])
        assert key not in out, key
        out[key] = (e["msgid_plural"], e["msgstr"], sorted(e["flags"]), e["translator"], e["extracted"],
                    e["references"], e["previous"])
    return out


def header_fields(entries):
    header = next(e for e in entries if e["msgid"] == "" and e["msgctxt"] is None)
    return dict(line.split(": ", 1) for line in header["msgstr"][None].split("\n") if line)


def generate(seed):
    """A catalog: its PO text, and whether it holds a translation."""
    rng = random.Random(seed)
    controls = rng.random() < 0.15
    language = rng.choice(LANGUAGES)
    nplurals = rng.choice([1, 2, 3])
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"']
    if language is not None:
        lines.append(f'"Language: {language}\\n"')
    lines.append(f'"Plural-Forms: nplurals={nplurals}; plural=(n != 1);\\n"')
    blocks = ["\n".join(lines)]
    seen = set()
    translated = False

    def text():
        word = rng.choice(WORDS)
        if rng.random() < 0.1:
            word += "\rcr"  # a CR survives XML as a character reference
        return word + rng.choice(["", "", " ", str(rng.randrange(5))])

    for _ in range(rng.randrange(1, 14)):
        ctxt = rng.choice(CONTEXTS)
        msgid = "" if ctxt is not None and rng.random() < 0.1 else text()
        if (ctxt, msgid) in seen or (ctxt is None and msgid == ""):
            continue
        seen.add((ctxt, msgid))
        out = []
        comments = []
        for _ in range(rng.randrange(3)):
            comment = rng.choice(["note", "", "two  spaces", "ü"])
            if controls and rng.random() < 0.3:
                comment += rng.choice(REFUSED_CONTROLS)
            if REPEATED_COMMENTS_SURVIVE or comment not in comments:
                comments.append(comment)
        out.extend("# " + comment for comment in comments)
        for _ in range(rng.randrange(3)):
            out.append("#. " + rng.choice(["extracted", "TRANSLATORS: look", "note"]))
        if rng.random() < 0.3:
            out.append("#: " + " ".join(rng.sample(["src/a.c:10", "src/b.c", "lib/x.py:3"], rng.randrange(1, 3))))
        flags = [f for f in FLAGS if rng.random() < 0.2 and not (f.endswith("-format") and "%" not in msgid)]
        fuzzy = rng.random() < 0.2
        if fuzzy:
            flags.insert(rng.randrange(len(flags) + 1), "fuzzy")
        if flags:
            out.append("#, " + ", ".join(flags))
        if rng.random() < 0.15:
            out.append('#| msgid "old text"')
        if ctxt is not None:
            out.append("msgctxt " + escape(ctxt))
        out.append("msgid " + escape(msgid))
        if msgid and rng.random() < 0.3:
            out.append("msgid_plural " + escape(msgid + "s"))
            for n in range(nplurals):
                value = rng.choice(["", "Form %d" % n]) if "%" not in msgid else ""
                translated |= bool(value)
                out.append(f"msgstr[{n}] " + escape(value))
        else:
            value = rng.choice(["", "Übersetzt", "zwei\nZeilen", '"quoted"'])
            if "%" in msgid:
                value = ""
            translated |= bool(value)
            out.append("msgstr " + escape(value))
        blocks.append("\n".join(out))
    return "\n\n".join(blocks) + "\n\n", language, translated, controls


@pytest.mark.parametrize("middle", ["xliff", "tmx"])
@pytest.mark.parametrize("seed", range(40))
def test_po_round_trip_property(tmp_path, check_po, middle, seed):
    text, language, translated, controls = generate(seed)
    source = tmp_path / "in.po"
    source.write_text(text, encoding="utf-8")
    check_po(source)
    between = tmp_path / f"mid.{middle}"
    back = tmp_path / "back.po"
    try:
        native.convert_interchange(str(source), str(between), "po", middle, mode="gettext")
    except ValueError as refused:
        message = str(refused)
        if controls and "not permitted in XML 1.0" in message:
            pass
        else:
            assert middle == "tmx" and not language and translated, message
            assert message == "TMX export requires a locale for the selected target"
        assert not between.exists()  # refused before anything was written
        return
    assert not (middle == "tmx" and not language and translated)
    native.convert_interchange(str(between), str(back), middle, "po")
    check_po(back)
    before = parse_po(text)
    after = parse_po(back.read_text(encoding="utf-8"))
    assert messages(after) == messages(before)
    if language:
        assert header_fields(after)["Language"] == language
