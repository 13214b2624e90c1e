"""Placeholder detection against the regular expressions a user would write, and the throughput of
canonical forms and reform.

Inputs: the strings of the compiled gettext catalogs under /usr/share/locale (parsed from the .mo
files at run time; nothing of them is stored in the repository) and a long synthetic text of prose
mixed with printf conversions, brace fields, literal percent signs and URLs.

Tasks (one per process, so that each reports its own peak memory):
  detect-catalog    --side ours:   detect_placeholders(s, syntaxes=["c-format"]) or auto-detection
                    --side python: a printf regex (c-format) or printf + brace regex (auto)
  detect-synthetic  the same over one long text
  canonical-catalog canonicalize_placeholders(s) for every catalog string (ours only)
  reform-catalog    reform_placeholders(msgid, msgstr, msgid) for every catalog pair (ours only)

    PYTHONPATH=python /usr/bin/python3 bench/placeholder_bench.py --task T --side S \
        [--syntax c-format|auto] [--files N] [--mib N] [--runs N]

Prints one JSON line: items, bytes, seconds (best of --runs passes), placeholders found and peak
memory.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import best_of, catalog_strings, emit  # noqa: E402

# printf conversions as a user would match them: optional argument number, flags, width,
# precision, length modifier and conversion; "%%" is matched so that it is skipped as a whole.
PRINTF = (r"%(?:%|(?:\d+\$)?[-+ #0']*(?:\*|\d+)?(?:\.(?:\*|\d+))?"
          r"(?:hh|h|ll|l|L|q|j|z|t)?[diouxXeEfFgGaAcspn])")
# Python str.format / brace fields: {}, {0}, {name}, {name.attr}, {name[0]}, with conversion and
# format spec.
BRACE = r"\{[A-Za-z0-9_]*(?:[.\[][A-Za-z0-9_.\[\]]*)?(?:![rsa])?(?::[^{}]*)?\}"

REGEXES = {
    "c-format": re.compile(f"(?P<printf>{PRINTF})"),
    "auto": re.compile(f"(?P<printf>{PRINTF})|(?P<brace>{BRACE})"),
}


def regex_detector(syntax):
    """A function text -> [(kind, start, end, text)], what the regex approach hands on."""
    finditer = REGEXES[syntax].finditer

    def detect(text):
        return [(m.lastgroup, m.start(), m.end(), m.group())
                for m in finditer(text) if m.group() != "%%"]

    return detect


def native_detector(syntax, **limits):
    from zorva._interchange_native import detect_placeholders

    if syntax == "auto":
        return lambda text: detect_placeholders(text, **limits)
    syntaxes = [syntax]
    return lambda text: detect_placeholders(text, syntaxes=syntaxes, **limits)


SENTENCES = [
    "The quick brown fox jumps over the lazy dog, and nothing here is a placeholder at all. ",
    "Copied %d of %d files (%s) to %s in %.1f seconds. ",
    "Hello {name}, you have {count} new messages in {folder}. ",
    "Save 50% today, 100% satisfaction; see https://example.com/a%20b?q=1&r=%41 for details. ",
    "Argument %2$s comes before %1$s, width %-10s and %05.2f percent: 12%% done. ",
    "Use {0} and {1:>8} or {value!r} for the {obj.attr} of item {items[0]}. ",
    "A line without markers but with braces in prose { like this } and 5 % spaces. ",
]


def synthetic_text(mib):
    """About `mib` MiB of the sentences above, cycled."""
    target = int(mib * 1048576)
    block = "".join(SENTENCES)
    return (block * (target // len(block) + 1))[:target]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--task", required=True,
                        choices=["detect-catalog", "detect-synthetic", "canonical-catalog",
                                 "reform-catalog"])
    parser.add_argument("--side", choices=["ours", "python"], default="ours")
    parser.add_argument("--syntax", choices=["c-format", "auto"], default="auto")
    parser.add_argument("--files", type=int, default=400, help="catalog files (0: all)")
    parser.add_argument("--mib", type=float, default=16, help="size of the synthetic text")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if args.side == "python" and args.task not in ("detect-catalog", "detect-synthetic"):
        parser.error(f"{args.task} has no Python alternative")

    if args.task == "detect-synthetic":
        text = synthetic_text(args.mib)
        size = len(text.encode())
        if args.side == "ours":
            detect = native_detector(args.syntax, max_input_bytes=size + 1,
                                     max_occurrences=size + 1)
        else:
            detect = regex_detector(args.syntax)
        seconds, found = best_of(lambda: detect(text), args.runs)
        emit({"items": 1, "bytes": size, "seconds": seconds, "found": len(found)})
        return

    pairs, strings, files = catalog_strings(args.files)
    result = {"files": files}
    if args.task == "detect-catalog":
        make = native_detector if args.side == "ours" else regex_detector
        detect = make(args.syntax)
        inputs = strings

        def work():
            return sum(len(detect(s)) for s in inputs)
    elif args.task == "canonical-catalog":
        from zorva._interchange_native import canonicalize_placeholders

        inputs = strings

        def work():
            return sum(1 for s in inputs if canonicalize_placeholders(s)[1] != "v1|")
    else:
        from zorva._interchange_native import reform_placeholders

        inputs = pairs

        def work():
            # A target whose placeholders the source lacks is refused (ValueError); counted apart.
            refused = 0
            for source, target in inputs:
                try:
                    reform_placeholders(source, target, source)
                except ValueError:
                    refused += 1
            return refused

    seconds, found = best_of(work, args.runs)
    if args.task == "reform-catalog":
        size = sum(len(s.encode()) * 2 + len(t.encode()) for s, t in pairs)
        result["refused"] = found
    else:
        size = sum(len(s.encode()) for s in strings)
        result["found"] = found
    result.update({"items": len(inputs), "bytes": size, "seconds": seconds})
    emit(result)


if __name__ == "__main__":
    main()
