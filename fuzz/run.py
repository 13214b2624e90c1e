"""Runs every built libFuzzer target for a bounded time on a freshly generated seed corpus.

A target `fuzz/NAME_fuzz.cpp` may have a seed generator `fuzz/NAME_seeds.py` that defines
`seeds() -> iterable of bytes`. Targets run side by side, FUZZ_JOBS at a time (default: the CPU count).
Exits non-zero when any target reports a crash, leak or sanitizer error.
"""
import base64
import concurrent.futures
import importlib.util
import os
import pathlib
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parent
build = pathlib.Path(os.environ.get("FUZZ_BUILD", "build-fuzz"))
seconds = int(os.environ.get("FUZZ_SECONDS", "20"))
jobs = int(os.environ.get("FUZZ_JOBS", "0")) or os.cpu_count() or 1


def run_target(source: pathlib.Path) -> tuple[str, bool, str]:
    name = source.stem
    binary = build / name
    if not binary.exists():
        return name, False, f"{name} was not built"
    with tempfile.TemporaryDirectory(prefix=f"{name}-") as corpus:
        generator = root / f"{name.removesuffix('_fuzz')}_seeds.py"
        if generator.exists():
            spec = importlib.util.spec_from_file_location(f"{name}_seeds", generator)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            for i, seed in enumerate(module.seeds()):
                pathlib.Path(corpus, f"seed-{i:04d}").write_bytes(seed)
        # Crash reproducers go to the corpus folder, never into the working tree.
        cmd = [str(binary), corpus, f"-max_total_time={seconds}", "-max_len=65536",
               "-rss_limit_mb=2048", "-print_final_stats=0", f"-artifact_prefix={corpus}/"]
        result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        log = result.stderr[-20000:]
        if result.returncode != 0:
            log += keep_findings(name, pathlib.Path(corpus))
        return name, result.returncode == 0, log


def keep_findings(name: str, corpus: pathlib.Path) -> str:
    """Copies what the run found out of its corpus folder (which is removed) and prints it."""
    kept = build / "findings"
    kept.mkdir(parents=True, exist_ok=True)
    text = ""
    for finding in sorted(corpus.iterdir()):
        if finding.name.split("-")[0] in ("crash", "leak", "timeout", "oom", "slow"):
            data = finding.read_bytes()
            target = kept / f"{name}-{finding.name}"
            target.write_bytes(data)
            text += f"\nfinding kept as {target}\nbase64: {base64.b64encode(data[:4096]).decode()}\n"
    return text


targets = sorted(root.glob("*_fuzz.cpp"))
failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for name, ok, log in pool.map(run_target, targets):
        print(f"fuzz: {name} {'clean' if ok else 'FAILED'} after {seconds} s", flush=True)
        if not ok:
            print(log, file=sys.stderr)
            failed.append(name)
print(f"fuzz targets: {len(targets) - len(failed)} clean, {len(failed)} with findings")
sys.exit(1 if failed else 0)
