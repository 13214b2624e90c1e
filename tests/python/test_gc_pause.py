"""Bulk builds of Python objects hold the cyclic collector off and give the caller's setting back.

Every reader batch and every whole-document materialization builds thousands of objects; the
collector would otherwise start every few hundred of them. With a generation-0 threshold of 1 the
collector would run on nearly every allocation, so a call that starts only a handful of
collections shows that its build ran paused.
"""
import gc
import json
from types import SimpleNamespace

import pytest

import zorva.data.structure as structure
from zorva import _interchange_native as native
from zorva.data.structure import Data

UNITS = 300


def po_file(tmp_path):
    body = "".join(f'#: f.c:{i}\nmsgid "source {i}"\nmsgstr "cible {i}"\n\n' for i in range(UNITS))
    path = tmp_path / "fr.po"
    path.write_text('msgid ""\nmsgstr ""\n"Language: fr\\n"\n\n' + body)
    return str(path)


def xliff_file(tmp_path):
    units = "".join(f'<trans-unit id="u{i}"><source>source {i}</source>'
                    f'<target state="translated">cible {i}</target><note>n {i}</note></trans-unit>'
                    for i in range(UNITS))
    path = tmp_path / "fr.xlf"
    path.write_text('<xliff version="1.2"><file original="a" source-language="en" '
                    f'target-language="fr"><body>{units}</body></file></xliff>')
    return str(path)


def json_file(tmp_path):
    path = tmp_path / "en.json"
    path.write_text(json.dumps({f"k{i}": f"value {i}" for i in range(UNITS)}))
    return str(path)


def csv_file(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("".join(f"source {i},cible {i}\n" for i in range(UNITS)))
    return str(path)


def zorva_file(tmp_path):
    path = tmp_path / "t.zorva"
    writer = native.ZorvaWriter(str(path), "en", None, [], "0.1", "", "", None, None, [], {})
    for i in range(UNITS):
        writer.write(f"u{i}", Data(f"source {i}", f"cible {i}"))
    writer.close()
    return str(path)


def csv_reader(path):
    reader = native.CsvReader(path)
    reader.configure(SimpleNamespace(
        source_column=0, target_columns={"fr": 1}, id_column=-1, status_column=-1,
        comment_column=-1, extra_columns={}, has_header=False, include_header_as_data=False))
    return reader


# (name, input maker, call building every unit of the input)
BUILDS = [
    ("materialize_po", po_file, lambda p: native.materialize_po(p)),
    ("PoReader", po_file, lambda p: native.PoReader(p).read_batch(batch_size=UNITS)),
    ("materialize_interchange", xliff_file, lambda p: native.materialize_interchange(p, "xliff")),
    ("materialize_interchange_bytes", xliff_file,
     lambda p: native.materialize_interchange_bytes(open(p, "rb").read(), "xliff")),
    ("Reader.read_batch", xliff_file, lambda p: native.Reader(p, "xliff").read_batch(batch_size=UNITS)),
    ("Reader.read_data_batch", xliff_file,
     lambda p: native.Reader(p, "xliff").read_data_batch(batch_size=UNITS)),
    ("Reader.read_row_batch", xliff_file,
     lambda p: native.Reader(p, "xliff").read_row_batch(["unit_id", "source", "target"],
                                                         batch_size=UNITS)),
    ("JsonReader", json_file, lambda p: native.JsonReader(p).read_batch(batch_size=UNITS)),
    ("CsvReader", csv_file, lambda p: csv_reader(p).read_batch(batch_size=UNITS)),
    ("ZorvaReader", zorva_file, lambda p: native.ZorvaReader(p).read_batch(batch_size=UNITS)),
]
IDS = [name for name, _, _ in BUILDS]
# The builds that make Data objects (rows are dicts, Reader.read_batch gives tuples), for a Data
# class that raises.
DATA_BUILDS = [build for build in BUILDS
               if build[0] not in ("Reader.read_row_batch", "Reader.read_batch")]


@pytest.fixture
def collections():
    """Counts the collections that start while `inside[0]` is true, with threshold 1."""
    state = SimpleNamespace(inside=[False], started=[])

    def callback(phase, info):
        if phase == "start" and state.inside[0]:
            state.started.append(info["generation"])

    threshold, enabled = gc.get_threshold(), gc.isenabled()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        yield state
    finally:
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)
        if enabled:
            gc.enable()


@pytest.mark.parametrize("name,make,build", BUILDS, ids=IDS)
def test_a_bulk_build_runs_with_the_collector_paused(tmp_path, collections, name, make, build):
    path = make(tmp_path)
    gc.enable()
    collections.inside[0] = True
    result = build(path)
    collections.inside[0] = False
    assert len(result.data if name.startswith("materialize") else result) > 50
    # A few collections may start around the build (argument handling, opening), none within it.
    assert len(collections.started) < 20
    assert gc.isenabled()


@pytest.mark.parametrize("name,make,build", BUILDS, ids=IDS)
def test_a_caller_that_switched_the_collector_off_keeps_it_off(tmp_path, name, make, build):
    path = make(tmp_path)
    gc.disable()
    try:
        build(path)
        assert not gc.isenabled()
    finally:
        gc.enable()


@pytest.mark.parametrize("name,make,build", DATA_BUILDS, ids=[b[0] for b in DATA_BUILDS])
def test_the_collector_is_back_after_a_build_that_failed(tmp_path, monkeypatch, name, make,
                                                         build):
    path = make(tmp_path)

    class Broken:
        def __init__(self, *args):
            raise KeyError("broken")

    monkeypatch.setattr(structure, "Data", Broken)
    gc.enable()
    with pytest.raises(KeyError):
        build(path)
    assert gc.isenabled()
