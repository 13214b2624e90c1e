"""Helpers shared by the Python benchmark scripts: peak memory, results as JSON, catalog strings.

Every comparison script runs one side per process (``--side ours`` or ``--side python``) and prints
one JSON object on its last line of output; bench/run.py starts the processes and builds the table.
"""
import glob
import json
import os
import platform
import struct
import sys
import time

LOCALE_DIR = "/usr/share/locale"


def peak_rss_kib():
    """The peak resident set size of this process so far (VmHWM), in KiB."""
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def emit(result):
    """Prints a side's result as the last line of output, with the process's peak memory."""
    result.setdefault("peak_kib", peak_rss_kib())
    sys.stdout.write(json.dumps(result) + "\n")
    sys.stdout.flush()


def best_of(work, runs):
    """The best wall-clock time of a few runs of `work` and its last return value; other work on
    the machine only ever adds to a run's time."""
    best, value = float("inf"), None
    for _ in range(runs):
        value = None  # the previous run's result is not kept alive through the next one
        start = time.perf_counter()
        value = work()
        best = min(best, time.perf_counter() - start)
    return best, value


def _mo_strings(data):
    """The message and translation strings of one compiled gettext catalog, as str.

    Contexts (before U+0004) are dropped and plural forms (NUL-separated) become separate strings;
    the header entry (empty msgid) is skipped. Returns (msgid, msgstr) pairs of the first plural
    form and a flat list of every string.
    """
    if len(data) < 28:
        return [], []
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic == 0x950412DE else ">" if magic == 0xDE120495 else None
    if order is None:
        return [], []
    _, count, ids_at, strs_at = struct.unpack_from(order + "4I", data, 4)
    pairs, flat = [], []
    for n in range(count):
        id_len, id_off = struct.unpack_from(order + "2I", data, ids_at + 8 * n)
        str_len, str_off = struct.unpack_from(order + "2I", data, strs_at + 8 * n)
        raw_id = data[id_off:id_off + id_len]
        raw_str = data[str_off:str_off + str_len]
        if not raw_id:
            continue  # the catalog header
        if b"\x04" in raw_id:
            raw_id = raw_id.split(b"\x04", 1)[1]
        ids = [s.decode("utf-8", "replace") for s in raw_id.split(b"\0")]
        strs = [s.decode("utf-8", "replace") for s in raw_str.split(b"\0")]
        pairs.append((ids[0], strs[0]))
        flat.extend(s for s in ids + strs if s)
    return pairs, flat


def catalog_files(max_files):
    """Up to `max_files` .mo files under /usr/share/locale, spread evenly over the sorted list so
    that many languages and text domains are represented; 0 means all of them."""
    files = sorted(glob.glob(os.path.join(LOCALE_DIR, "**", "*.mo"), recursive=True))
    if max_files and len(files) > max_files:
        step = len(files) / max_files
        files = [files[int(i * step)] for i in range(max_files)]
    return files


def catalog_strings(max_files):
    """(pairs, strings, file count) of the selected catalogs, read from the system at run time."""
    pairs, strings = [], []
    files = catalog_files(max_files)
    for path in files:
        with open(path, "rb") as f:
            p, s = _mo_strings(f.read())
        pairs.extend(p)
        strings.extend(s)
    return pairs, strings, len(files)


def machine_context():
    """Core count, processor, load average now and the interpreter's version, for a table's head."""
    model = ""
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
            model = next((line.split(":", 1)[1].strip() for line in info
                          if line.startswith("model name")), "")
    except OSError:
        pass
    return (f"nproc {os.cpu_count()}, {model or platform.machine()}, load average "
            f"{os.getloadavg()[0]:.1f} at start; Python {platform.python_version()}")
