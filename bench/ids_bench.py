"""Unique-id allocation: IdentityRegistry.resolve against a plain Python dict doing the same.

Both sides hand out the preferred id when it is free and otherwise the first free "<id>#n" with n
counting from 2 (a taken candidate consumes its number). The preferred ids are generated on the
fly, so neither side holds the input: one in 8 repeats an id seen three calls earlier and one in 64
is the same title id again, so suffixing runs often and one id collects thousands of suffixes.

    PYTHONPATH=python /usr/bin/python3 bench/ids_bench.py --side ours|python --count N \
        [--runs N] [--digest]

Prints one JSON line: ids, seconds, peak memory; with --digest also a hash of every id handed out
(timing is then not meaningful), which bench/run.py compares between the two sides.
"""
import argparse
import hashlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import emit, peak_rss_kib  # noqa: E402


def preferred(i):
    if i % 64 == 63:
        return "document/title"
    j = i - 3 if i % 8 == 7 else i
    return f"document/section-{j % 977}/unit-{j}"


class DictRegistry:
    """What a user would write: every id handed out maps to the next suffix to try for it."""

    def __init__(self):
        self.next_suffix = {}

    def resolve(self, wanted):
        taken = self.next_suffix
        if wanted not in taken:
            taken[wanted] = 2
            return wanted
        n = taken[wanted]
        while True:
            candidate = f"{wanted}#{n}"
            n += 1
            if candidate not in taken:
                taken[wanted] = n
                taken[candidate] = 2
                return candidate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", choices=["ours", "python"], required=True)
    parser.add_argument("--count", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--digest", action="store_true")
    args = parser.parse_args()

    if args.side == "ours":
        from zorva._interchange_native import IdentityRegistry as Registry
    else:
        Registry = DictRegistry
    base_kib = peak_rss_kib()

    if args.digest:
        resolve = Registry().resolve
        digest = hashlib.blake2b(digest_size=16)
        for i in range(args.count):
            digest.update(resolve(preferred(i)).encode() + b"\n")
        emit({"ids": args.count, "digest": digest.hexdigest()})
        return

    # Each run starts from an empty registry, the previous one already gone; the best run counts.
    best = float("inf")
    for _ in range(args.runs):
        resolve = Registry().resolve
        start = time.perf_counter()
        for i in range(args.count):
            resolve(preferred(i))
        best = min(best, time.perf_counter() - start)
        resolve = None
    emit({"ids": args.count, "seconds": best, "base_kib": base_kib})


if __name__ == "__main__":
    main()
