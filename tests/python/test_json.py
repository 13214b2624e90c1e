"""i18n JSON sources: JsonReader, json_object_roots and structural_json_path."""
import json
import os
import threading
import time

import pytest
from conftest import write_file

from zorva import _interchange_native as native
from zorva.data.structure import Data, TranslationStatus


def read_all(reader, **kwargs):
    units = []
    while True:
        batch = reader.read_batch(**kwargs)
        if not batch:
            return units
        units.extend(batch)


# ---- structural_json_path


@pytest.mark.parametrize(
    "keys,text",
    [
        ([], "[]"),
        (["a", "b"], '["a","b"]'),
        ([""], '[""]'),
        (('q"b\\', "\t\x1f/\u00e9\x7f"), '["q\\"b\\\\","\\t\\u001f/\u00e9\x7f"]'),
        (["\b\f\n\r\x00"], '["\\b\\f\\n\\r\\u0000"]'),
    ],
)
def test_structural_json_path(keys, text):
    assert native.structural_json_path(keys) == text
    assert json.loads(text) == list(keys)


def test_structural_json_path_is_nine_bytes_for_a_and_b():
    assert len(native.structural_json_path(path=["a", "b"]).encode()) == 9


@pytest.mark.parametrize(
    "arg,message",
    [
        ("ab", "Can't extract `str` to `Vec`"),
        (5, "'int' object is not an instance of 'Sequence'"),
        (["a", 1], "'int' object is not an instance of 'str'"),
    ],
)
def test_structural_json_path_argument_errors(arg, message):
    with pytest.raises(TypeError) as info:
        native.structural_json_path(arg)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'path'"]


# ---- json_object_roots


@pytest.mark.parametrize(
    "text,roots",
    [
        ('{"de": {"a": "b"}, "en": {}, "meta": "s", "fr": {}}', ["de", "en", "fr"]),
        ("{}", []),
        ('{"a": "s", "b": 1, "c": [{}], "d": null}', []),
        ('{"%s": {}, "%s": {}}' % ("x" * 33, "y" * 32), ["y" * 32]),
        ('{"de": {"en": {}}, "en": {}}', ["de", "en"]),
    ],
)
def test_json_object_roots(tmp_path, text, roots):
    assert native.json_object_roots(write_file(tmp_path / "m.json", text)) == roots


@pytest.mark.parametrize(
    "text,exc,message",
    [
        ('{"de": {}, "en": {}} ,', ValueError, "Trailing JSON data at JSON byte 21"),
        ('{"de": {}, "x": [1,]}', ValueError, None),
        ('{"de": {}, "de": {}}', ValueError, 'Duplicate JSON member "de" at JSON byte 15'),
        ("[]", TypeError, "Expected JSON object at translation root"),
        ("", TypeError, "Expected JSON object at translation root"),
    ],
)
def test_json_object_roots_errors(tmp_path, text, exc, message):
    with pytest.raises(exc) as info:
        native.json_object_roots(write_file(tmp_path / "m.json", text))
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def test_json_object_roots_limit(tmp_path):
    members = ",".join(f'"r{i}":{{}}' for i in range(4096))
    path = write_file(tmp_path / "ok.json", "{" + members + "}")
    assert len(native.json_object_roots(path)) == 4096
    text = "{" + members + ',"over":{}}'
    path = write_file(tmp_path / "over.json", text)
    with pytest.raises(ValueError) as info:
        native.json_object_roots(path)
    assert str(info.value) == (
        "JSON locale discovery exceeds 4096 object roots; specify monolingual target files to bypass "
        f"discovery at JSON byte {len(text) - 3}"
    )


def test_json_object_roots_io_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        native.json_object_roots(str(tmp_path / "missing.json"))
    assert info.value.args == ("No such file or directory (os error 2)",)
    with pytest.raises(IsADirectoryError):
        native.json_object_roots(str(tmp_path))
    with pytest.raises(TypeError) as info:
        native.json_object_roots(5)
    assert info.value.__notes__ == ["while processing 'path'"]


# ---- JsonReader: units


def test_source_alone(tmp_path):
    path = write_file(tmp_path / "en.json", '\ufeff{"a": {"b": "one"}, "a.b": "two", "n": 1, "c": [ "x" ]}')
    reader = native.JsonReader(path)
    units = reader.read_batch()
    assert [u for u, _ in units] == ["a.b", "a.b#2"]
    first = units[0][1]
    assert first == Data(
        source="one",
        target=None,
        targets={},
        status=TranslationStatus.NEW,
        extensions={"input_format": "json_i18n", "json_path": '["a","b"]'},
    )
    assert units[1][1].extensions["json_path"] == '["a.b"]'
    assert reader.closed
    assert reader.read_batch() == []


def test_source_root_and_multilingual_target(tmp_path):
    source = write_file(tmp_path / "src.json", '{"en": {"greeting": "Hello", "bye": "Bye"}, "fr": {"x": "X"}}')
    target = write_file(tmp_path / "tgt.json", '{"de": {"greeting": "Hallo", "bye": ""}, "en": {"greeting": "Hi"}}')
    reader = native.JsonReader(source, "en", [("de", target, "de")])
    units = dict(read_all(reader))
    assert list(units) == ["greeting", "bye"]
    greeting = units["greeting"]
    assert greeting.extensions["json_path"] == '["greeting"]'
    assert greeting.targets["de"].text == "Hallo"
    assert greeting.targets["de"].status == TranslationStatus.TRANSLATED
    assert units["bye"].targets["de"].text == ""
    assert units["bye"].targets["de"].status == TranslationStatus.NEW
    assert greeting.status == TranslationStatus.NEW
    assert greeting.target is None


def test_targets_per_locale_files(tmp_path):
    source = write_file(tmp_path / "en.json", '{"a": "A", "b": "B"}')
    de = write_file(tmp_path / "de.json", '{"a": "DE-a"}')
    de2 = write_file(tmp_path / "de2.json", '{"a": "DE2-a", "b": "DE2-b"}')
    nameless = write_file(tmp_path / "x.json", '{"a": "X"}')
    targets = [("de", de, None), ("de", de2, None), ("", nameless, None)]
    units = dict(native.JsonReader(source, targets=targets).read_batch())
    # Two targets of one locale: the dict keeps the second; the empty locale is left out.
    assert {k: v.text for k, v in units["a"].targets.items()} == {"de": "DE2-a"}
    assert units["b"].targets["de"].text == "DE2-b"
    # Without a second target the missing path has no text.
    units = dict(native.JsonReader(source, targets=[("de", de, None)]).read_batch())
    assert units["b"].targets["de"].text is None
    assert units["b"].targets["de"].status == TranslationStatus.NEW


@pytest.mark.parametrize(
    "selected,texts,statuses",
    [
        ("de", ["DE-a", None], [TranslationStatus.TRANSLATED, TranslationStatus.NEW]),
        ("fr", ["", None], [TranslationStatus.NEW, TranslationStatus.NEW]),
        ("es", [None, None], [TranslationStatus.NEW, TranslationStatus.NEW]),
    ],
)
def test_selected_target(tmp_path, selected, texts, statuses):
    source = write_file(tmp_path / "en.json", '{"a": "A", "b": "B"}')
    de = write_file(tmp_path / "de.json", '{"a": "DE-a"}')
    fr = write_file(tmp_path / "fr.json", '{"a": ""}')
    reader = native.JsonReader(source, targets=[("de", de, None), ("fr", fr, None)], selected_target=selected)
    units = [d for _, d in reader.read_batch()]
    assert [d.target for d in units] == texts
    assert [d.status for d in units] == statuses
    assert all(d.targets == {} for d in units)


def test_large_target_file_is_paired_through_its_spill_file(tmp_path):
    count = 17000
    source = write_file(tmp_path / "en.json", json.dumps({f"k{i}": f"s{i}" for i in range(count)}))
    target = write_file(tmp_path / "de.json", json.dumps({"de": {f"k{i}": f"t{i}" for i in range(count)}}))
    reader = native.JsonReader(source, targets=[("de", target, "de")])
    units = read_all(reader, batch_size=16384)
    assert len(units) == count
    assert all(d.targets["de"].text == "t" + u[1:] for u, d in units)


def test_placeholders_are_projected_on_request(tmp_path):
    source = write_file(tmp_path / "en.json", '{"a": "Hello %s"}')
    target = write_file(tmp_path / "de.json", '{"a": "Hallo %s"}')
    plain = native.JsonReader(source, targets=[("de", target, None)]).read_batch()[0][1]
    assert plain.source == "Hello %s" and plain.tags is None
    projected = native.JsonReader(source, targets=[("de", target, None)]).read_batch(
        runtime_placeholders=True, syntaxes=["c-printf"]
    )[0][1]
    assert projected.source != "Hello %s"
    assert projected.targets["de"].text != "Hallo %s"
    assert projected.tags is not None
    with pytest.raises(ValueError):
        native.JsonReader(source).read_batch(syntaxes=["no-such-syntax"])


# ---- JsonReader: batches, errors, closing


def test_batch_size_bounds_and_single_units(tmp_path):
    path = write_file(tmp_path / "en.json", '{"a": "1", "b": "2", "c": "3"}')
    reader = native.JsonReader(path)
    for size in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            reader.read_batch(batch_size=size)
    assert [u for u, _ in reader.read_batch(batch_size=1)] == ["a"]
    assert [u for u, _ in reader.read_batch(batch_size=1)] == ["b"]
    assert [u for u, _ in reader.read_batch(batch_size=1)] == ["c"]
    assert not reader.closed
    assert reader.read_batch(batch_size=1) == []
    assert reader.closed


def test_batch_ends_once_its_estimate_reaches_16_mib(tmp_path):
    # 6 MiB strings: two units stay below 16777216 bytes, the third brings the batch over it.
    big = "x" * (6 << 20)
    path = write_file(tmp_path / "en.json", json.dumps({k: big for k in "abcde"}))
    reader = native.JsonReader(path)
    assert [u for u, _ in reader.read_batch()] == ["a", "b", "c"]
    assert [u for u, _ in reader.read_batch()] == ["d", "e"]
    assert reader.closed


def test_error_after_units_is_held_back(tmp_path):
    path = write_file(tmp_path / "en.json", '{"a": "1", "b": "2", "a": "3"}')
    reader = native.JsonReader(path)
    assert [u for u, _ in reader.read_batch()] == ["a", "b"]
    assert reader.closed
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_batch(batch_size=0)
    with pytest.raises(ValueError) as info:
        reader.read_batch()
    assert str(info.value) == 'Duplicate JSON member "a" at JSON byte 24'
    assert reader.read_batch() == []
    assert reader.closed


def test_close_keeps_a_held_back_error(tmp_path):
    path = write_file(tmp_path / "en.json", '{"a": "1", "b": tru}')
    reader = native.JsonReader(path)
    assert len(reader.read_batch()) == 1
    assert reader.close() is None
    with pytest.raises(ValueError, match=" at JSON byte 19$"):
        reader.read_batch()
    assert reader.read_batch() == []


def test_error_before_any_unit_is_raised_at_once(tmp_path):
    path = write_file(tmp_path / "en.json", '{"a": {"x": 1, "x": 2}, "b": "2"}')
    reader = native.JsonReader(path)
    with pytest.raises(ValueError, match='^Duplicate JSON member "x" at JSON byte 18$'):
        reader.read_batch()
    assert reader.closed
    assert reader.read_batch() == []


def test_close_releases_the_reader(tmp_path):
    path = write_file(tmp_path / "en.json", '{"a": "1", "b": "2"}')
    reader = native.JsonReader(path)
    assert not reader.closed
    reader.close()
    assert reader.closed
    assert reader.read_batch() == []
    reader.close()


@pytest.mark.parametrize(
    "source,targets,exc,message",
    [
        ("[]", [], TypeError, "Expected JSON object at translation root"),
        ('{"a": "b"}', [("de", "bad", None)], ValueError, "Trailing JSON data at JSON byte 3"),
        ('{"a": "b"}', [("de", "missing", None)], FileNotFoundError, "No such file or directory (os error 2)"),
        ("missing", [], FileNotFoundError, "No such file or directory (os error 2)"),
    ],
)
def test_construction_errors(tmp_path, source, targets, exc, message):
    write_file(tmp_path / "bad", "{} x")
    src = str(tmp_path / "missing") if source == "missing" else write_file(tmp_path / "src.json", source)
    targets = [(loc, str(tmp_path / name), root) for loc, name, root in targets]
    with pytest.raises(exc) as info:
        native.JsonReader(src, targets=targets)
    assert type(info.value) is exc
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "targets,message",
    [
        (None, "'None' is not an instance of 'Sequence'"),
        ("de.json", "Can't extract `str` to `Vec`"),
        ([["de", "x", None]], "'list' object is not an instance of 'tuple'"),
        ([("de", "x")], "expected tuple of length 3, but got tuple of length 2"),
        ([("de", 1, None)], "'int' object is not an instance of 'str'"),
        ([("de", "x", 5)], "'int' object is not an instance of 'str'"),
    ],
)
def test_targets_argument_errors(tmp_path, targets, message):
    path = write_file(tmp_path / "en.json", "{}")
    with pytest.raises(TypeError) as info:
        native.JsonReader(path, targets=targets)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'targets'"]


def test_empty_targets_equal_omitted(tmp_path):
    path = write_file(tmp_path / "en.json", '{"a": "b"}')
    assert native.JsonReader(path, targets=[]).read_batch() == native.JsonReader(path).read_batch()
    assert native.JsonReader(path, targets=()).read_batch() == native.JsonReader(path).read_batch()


def test_busy_reader_refuses_a_second_thread(tmp_path):
    fifo = str(tmp_path / "in.fifo")
    os.mkfifo(fifo)
    box = {}
    opener = threading.Thread(target=lambda: box.setdefault("f", open(fifo, "wb", buffering=0)))
    opener.start()
    constructor = threading.Thread(target=lambda: box.setdefault("r", native.JsonReader(fifo)))
    constructor.start()
    opener.join()
    box["f"].write(b'{"a": "1", ')
    constructor.join()
    reader = box["r"]
    worker = threading.Thread(target=lambda: box.setdefault("units", reader.read_batch()))
    worker.start()
    deadline = time.monotonic() + 10
    while True:
        try:
            reader.closed
        except RuntimeError as e:
            assert str(e) == "Already mutably borrowed"
            break
        assert time.monotonic() < deadline, "the other thread never took the reader"
        time.sleep(0.001)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        reader.read_batch()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        reader.close()
    box["f"].write(b'"b": "2"}')
    box["f"].close()
    worker.join()
    assert [u for u, _ in box["units"]] == ["a", "b"]
    assert reader.closed


def test_units_survive_a_failed_conversion(tmp_path, monkeypatch):
    from zorva.data import structure

    path = write_file(tmp_path / "en.json", '{"a": "1", "b": "2", "a": "3"}')
    reader = native.JsonReader(path)

    class Broken:
        def __init__(self, *args):
            raise KeyError("broken")

    monkeypatch.setattr(structure, "Data", Broken)
    with pytest.raises(KeyError):
        reader.read_batch()
    monkeypatch.undo()
    # The units read before the failed conversion come first, then the error met after them.
    assert [u for u, _ in reader.read_batch(batch_size=1)] == ["a"]
    assert [u for u, _ in reader.read_batch()] == ["b"]
    with pytest.raises(ValueError, match="^Duplicate JSON member"):
        reader.read_batch()
    assert reader.read_batch() == []


@pytest.mark.parametrize(
    "first,second,kept",
    [
        # The same projection gets the kept units, projected as that call asked.
        (dict(runtime_placeholders=True, syntaxes=["c-printf"]),
         dict(runtime_placeholders=True, syntaxes=("c-printf",)), True),
        # Another projection (or none) would get units projected for the first call: they are
        # dropped and reading goes on after them.
        (dict(runtime_placeholders=True, syntaxes=["c-printf"]), dict(), False),
        (dict(), dict(runtime_placeholders=True, syntaxes=["c-printf"]), False),
        (dict(runtime_placeholders=True), dict(inline_placeholders=True), False),
        # With both switches off the syntaxes change nothing.
        (dict(syntaxes=["c-printf"]), dict(), True),
    ],
)
def test_kept_units_follow_the_projection_asked_for(tmp_path, monkeypatch, first, second, kept):
    from zorva.data import structure

    path = write_file(tmp_path / "en.json", '{"a": "A %s", "b": "B %s", "c": "C %s"}')
    reader = native.JsonReader(path)

    class Broken:
        def __init__(self, *args):
            raise KeyError("broken")

    monkeypatch.setattr(structure, "Data", Broken)
    with pytest.raises(KeyError):
        reader.read_batch(batch_size=2, **first)
    monkeypatch.undo()
    units = reader.read_batch(**second)
    assert [u for u, _ in units] == (["a", "b", "c"] if kept else ["c"])
    fresh = native.JsonReader(path).read_batch(**second)
    assert [d.source for _, d in units] == [d.source for _, d in fresh][-len(units):]
    assert [d.tags for _, d in units] == [d.tags for _, d in fresh][-len(units):]


def test_close_drops_kept_units_but_not_the_held_back_error(tmp_path, monkeypatch):
    from zorva.data import structure

    path = write_file(tmp_path / "en.json", '{"a": "1", "a": "2"}')
    reader = native.JsonReader(path)

    class Broken:
        def __init__(self, *args):
            raise KeyError("broken")

    monkeypatch.setattr(structure, "Data", Broken)
    with pytest.raises(KeyError):
        reader.read_batch()
    monkeypatch.undo()
    reader.close()
    with pytest.raises(ValueError, match="^Duplicate JSON member"):
        reader.read_batch()
    assert reader.read_batch() == [] and reader.closed


def test_paths_with_a_nul_byte(tmp_path):
    good = write_file(tmp_path / "en.json", "{}")
    calls = [
        lambda: native.JsonReader("a\0b"),
        lambda: native.JsonReader(good, targets=[("de", "a\0b", None)]),
        lambda: native.json_object_roots("a\0b"),
    ]
    for call in calls:
        with pytest.raises(OSError) as info:
            call()
        assert type(info.value) is OSError
        assert info.value.args == ("file name contained an unexpected NUL byte",)
