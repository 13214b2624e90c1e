"""CsvReader: CSV files read as translation units through a column layout."""
import csv
import io
import os
import random
from types import SimpleNamespace

import pytest

import zorva.data.structure as structure
from zorva import _interchange_native as native
from zorva.data.structure import Comment, Data, TargetData, TranslationStatus

LAYOUT_ERROR = "CSV reader requires a layout"


def layout(source=0, targets=None, id_column=-1, status=-1, comment=-1, extras=None,
           has_header=False, include_header_as_data=False):
    return SimpleNamespace(source_column=source, target_columns=targets or {},
                           id_column=id_column, status_column=status, comment_column=comment,
                           extra_columns=extras or {}, has_header=has_header,
                           include_header_as_data=include_header_as_data)


@pytest.fixture
def write_csv(tmp_path):
    def write(content, name="t.csv"):
        path = tmp_path / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return str(path)
    return write


def reader_for(path, lay=None):
    reader = native.CsvReader(path)
    reader.configure(lay or layout())
    return reader


def sources(batch):
    return [(unit_id, data.source) for unit_id, data in batch]


# ---- records as Python's csv module splits them

# Inputs on which the record splitting agrees with the csv module, except that blank lines give no
# record here (the csv module yields an empty row for each).
ORACLE_INPUTS = [
    "a,b,c\n1,2,3",
    "a\rb\r\nc\n\n\r\nd\r\n",
    '"x,y","l1\r\nl2","say ""hi"""\n',
    '""\n,,\n',
    "a,\n,b",
    ' a , b \n',
    'ab"c,d\n"q"r,s\n',
    '"""",x\n',
    'a,"open\nstill',
    "\ufeffa,b\n",
    "é,ü,\U0001F600\n",
]


def random_csv(rng):
    alphabet = ['a', 'b', ' ', ',', '"', '\n', '\r', 'é']
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 40)))


def oracle(text):
    return [row for row in csv.reader(io.StringIO(text, newline="")) if row]


@pytest.mark.parametrize("text", ORACLE_INPUTS + [random_csv(random.Random(s)) for s in range(60)])
def test_records_match_the_csv_module(write_csv, text):
    path = write_csv(text)
    expected = oracle(text)
    got = []
    reader = native.CsvReader(path)
    first = reader.first_row
    # first_row shows the first record whole; every record comes out through one extension per
    # column (empty cells give none, so rows are compared padded to the widest one).
    width = max([len(r) for r in expected], default=0)
    reader.configure(layout(source=0, extras={str(i): i for i in range(width)}))
    while batch := reader.read_batch(batch_size=2):
        for _, data in batch:
            row = [data.extensions.get(str(i), "") for i in range(width)]
            got.append(row)
    expected_padded = [r + [""] * (width - len(r)) for r in expected]
    assert got == expected_padded
    assert first == (expected[0] if expected else None)


# ---- construction

@pytest.mark.parametrize("content, message", [
    (b"ok\n\xe9x\n", None),
    (b"a,\xe9x\n", "CSV row contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"),
    (b"a,b\xe2\x82", "CSV row contains invalid UTF-8: incomplete utf-8 byte sequence from index 2"),
])
def test_first_record_is_checked_at_construction(write_csv, content, message):
    path = write_csv(content)
    if message is None:
        assert native.CsvReader(path).first_row == ["ok"]
        return
    with pytest.raises(ValueError) as info:
        native.CsvReader(path)
    assert info.value.args == (message,)


def test_construction_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        native.CsvReader(str(tmp_path / "missing.csv"))
    assert missing.value.args == ("No such file or directory (os error 2)",)
    with pytest.raises(OSError) as directory:
        native.CsvReader(str(tmp_path))
    assert type(directory.value) is OSError
    assert directory.value.args == ("Is a directory (os error 21)",)
    # Reading the first record fails (the process's own memory at address 0): plain OSError.
    with pytest.raises(OSError) as unreadable:
        native.CsvReader("/proc/self/mem")
    assert type(unreadable.value) is OSError
    assert unreadable.value.args == ("Input/output error (os error 5)",)
    with pytest.raises(TypeError):
        native.CsvReader(b"path.csv")
    with pytest.raises(Exception) as nul:
        native.CsvReader("a\0b")
    assert nul.value.args == ("file name contained an unexpected NUL byte",)


def test_first_row_is_a_new_list_each_time(write_csv):
    reader = native.CsvReader(write_csv("h1,h2\nv1,v2\n"))
    row = reader.first_row
    row.append("changed")
    assert reader.first_row == ["h1", "h2"]
    assert reader.closed is False
    assert native.CsvReader(write_csv("\n\r\n", "blank.csv")).first_row is None


# ---- configure

def test_header_handling(write_csv):
    path = write_csv("head,x\nbody,y\n")
    dropped = native.CsvReader(path)
    dropped.configure(layout(has_header=True))
    assert dropped.first_row is None
    assert sources(dropped.read_batch()) == [("csv:0", "body")]

    kept = native.CsvReader(path)
    kept.configure(layout(has_header=True, include_header_as_data=True))
    assert kept.first_row == ["head", "x"]
    assert sources(kept.read_batch()) == [("csv:0", "head"), ("csv:1", "body")]

    no_header = native.CsvReader(path)
    lay = layout()
    del lay.include_header_as_data  # never read without a header
    no_header.configure(lay)
    assert sources(no_header.read_batch()) == [("csv:0", "head"), ("csv:1", "body")]


@pytest.mark.parametrize("change, error", [
    (dict(source_column="0"), TypeError),
    (dict(id_column=2**63), OverflowError),
    (dict(target_columns=[("de", 1)]), AttributeError),
    (dict(target_columns=SimpleNamespace(items=lambda: [("de", 1, 2)])), ValueError),
    (dict(extra_columns=SimpleNamespace(items=lambda: [["note", 1]])), TypeError),
    (dict(extra_columns={1: 1}), TypeError),
    (dict(target_columns=SimpleNamespace(items=lambda: 1 / 0)), ZeroDivisionError),
])
def test_layout_failures_leave_the_reader_unconfigured(write_csv, change, error):
    reader = native.CsvReader(write_csv("a\n"))
    lay = layout()
    for key, value in change.items():
        setattr(lay, key, value)
    with pytest.raises(error):
        reader.configure(lay)
    with pytest.raises(RuntimeError, match=LAYOUT_ERROR):
        reader.read_batch()
    reader.configure(layout())
    assert sources(reader.read_batch()) == [("csv:0", "a")]


def test_missing_attribute_and_header_failures(write_csv):
    reader = native.CsvReader(write_csv("h\nb\n"))
    lay = layout()
    del lay.comment_column
    with pytest.raises(AttributeError):
        reader.configure(lay)
    # A header flag that is not a bool fails after the layout is stored.
    with pytest.raises(TypeError):
        reader.configure(layout(has_header=1))
    assert reader.first_row == ["h"]
    with pytest.raises(ValueError, match="^CSV reader is already configured$"):
        reader.configure(layout())
    assert sources(reader.read_batch()) == [("csv:0", "h"), ("csv:1", "b")]


def test_configure_while_borrowed(write_csv):
    reader = native.CsvReader(write_csv("a\n"))
    seen = {}

    class Layout:
        target_columns = {}
        id_column = status_column = comment_column = -1
        extra_columns = {}
        has_header = False

        @property
        def source_column(self):
            for name, call in [("attribute", lambda: reader.first_row),
                               ("method", lambda: reader.close())]:
                try:
                    call()
                except RuntimeError as error:
                    seen[name] = str(error)
            return 0

    reader.configure(Layout())
    assert seen == {"attribute": "Already mutably borrowed", "method": "Already borrowed"}


# ---- rows to units

EXAMPLE = layout(source=0, targets={"de": 1}, id_column=5, status=2, comment=3,
                 extras={"note": 4})


def test_row_to_unit(write_csv):
    path = write_csv("Hello,Hallo, Translated , check ,x\n")
    unit = Data(source="Hello", targets={"de": TargetData(text="Hallo",
                                                          status=TranslationStatus.TRANSLATED)},
                status=TranslationStatus.TRANSLATED, comments=[Comment(context="check")],
                extensions={"note": "x"})
    assert reader_for(path, EXAMPLE).read_batch() == [("csv:0", unit)]

    local = Data(source="Hello", target="Hallo", status=TranslationStatus.TRANSLATED,
                 comments=[Comment(context="check")], extensions={"note": "x"})
    assert reader_for(path, EXAMPLE).read_batch(target_locale="de") == [("csv:0", local)]
    assert reader_for(path, EXAMPLE).read_target_batch() == [{"de": ("csv:0", local)}]


@pytest.mark.parametrize("cell, status", [
    ("APPROVED", TranslationStatus.APPROVED),
    ("\u3000reviewed ", TranslationStatus.REVIEWED),
    ("ok", TranslationStatus.UNKNOWN),
    ("", TranslationStatus.UNKNOWN),
])
def test_status_cells(write_csv, cell, status):
    (_, unit), = reader_for(write_csv(f"s,{cell}\n"), layout(status=1)).read_batch()
    assert unit.status == status


def test_target_cells_and_locales(write_csv):
    path = write_csv("src,,blank\n")
    lay = layout(targets={"de": 1, "": 2}, extras={"empty": 1, "beyond": 9})
    (_, unit), = reader_for(path, lay).read_batch()
    assert unit.targets == {"de": TargetData(text=None, status=TranslationStatus.UNKNOWN)}
    assert unit.extensions == {}
    (_, unit), = reader_for(path, lay).read_batch(target_locale="de")
    assert unit.target is None and unit.targets == {}
    (row,) = reader_for(path, lay).read_target_batch()
    assert list(row) == ["de", ""]
    assert row[""][1].target == "blank"
    (row,) = reader_for(path, layout()).read_target_batch()
    assert row == {}


def test_repeated_target_locale_takes_its_last_column(write_csv):
    path = write_csv("s,one,two,\n")
    lay = layout(targets=SimpleNamespace(items=lambda: [("de", 1), ("fr", 2), ("de", 3)]))
    (row,) = reader_for(path, lay).read_target_batch()
    assert list(row) == ["de", "fr"]
    assert row["de"][1].target is None and row["fr"][1].target == "two"
    (_, unit), = reader_for(path, lay).read_batch(target_locale="de")
    assert unit.target is None
    (_, unit), = reader_for(path, lay).read_batch()
    assert unit.targets == {"de": TargetData(text=None, status=TranslationStatus.UNKNOWN),
                            "fr": TargetData(text="two", status=TranslationStatus.UNKNOWN)}


def test_unit_ids(write_csv):
    path = write_csv("s,a\ns,\ns,a\ns,csv:1\n")
    assert [i for i, _ in reader_for(path, layout(id_column=1)).read_batch()] == [
        "a", "csv:1", "a#2", "csv:1#2"]


def test_mixing_batch_methods(write_csv):
    reader = reader_for(write_csv("r0\nr1\nr2\nr3\n"), layout(targets={"fr": 0}))
    assert [i for i, _ in reader.read_batch(batch_size=2)] == ["csv:0", "csv:1"]
    assert [list(d.values())[0][0] for d in reader.read_target_batch(batch_size=1)] == ["csv:2"]
    assert [i for i, _ in reader.read_batch()] == ["csv:3"]
    assert reader.closed


def test_rows_past_the_byte_bound_end_a_batch(write_csv):
    cell = "x" * (8 * 1024 * 1024 - 1)
    reader = reader_for(write_csv(f"{cell}\n{cell}\n{cell}\nlast\n"))
    assert len(reader.read_batch(batch_size=10)) == 2
    assert sources(reader.read_batch(batch_size=10))[1] == ("csv:3", "last")


# ---- errors and closing

def test_error_after_rows_is_held_back(write_csv):
    reader = reader_for(write_csv(b"a\nb\n\xe9x\nd\n"))
    assert sources(reader.read_batch(batch_size=10)) == [("csv:0", "a"), ("csv:1", "b")]
    assert reader.closed
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_batch(batch_size=0)
    with pytest.raises(ValueError) as info:
        reader.read_target_batch(batch_size=10)
    assert info.value.args == (
        "CSV row contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0",)
    assert reader.read_batch() == []


def test_error_before_any_row_is_raised_at_once(write_csv):
    reader = reader_for(write_csv(b"a\n\xff\n"))
    assert len(reader.read_batch(batch_size=1)) == 1
    with pytest.raises(ValueError, match="invalid utf-8 sequence of 1 bytes from index 0"):
        reader.read_batch(batch_size=1)
    assert reader.closed
    assert reader.read_batch() == []


def test_argument_errors(write_csv):
    reader = native.CsvReader(write_csv("a\n"))
    for size in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            reader.read_batch(batch_size=size)
    with pytest.raises(OverflowError):
        reader.read_target_batch(batch_size=-1)
    with pytest.raises(RuntimeError, match=f"^{LAYOUT_ERROR}$"):
        reader.read_target_batch()
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        reader.read_batch(syntaxes="printf")
    with pytest.raises(ValueError, match="unknown placeholder syntax"):
        reader.read_batch(syntaxes=["no-such-syntax"])
    reader.configure(layout())
    assert sources(reader.read_batch(batch_size=16384)) == [("csv:0", "a")]


def test_close(write_csv):
    reader = native.CsvReader(write_csv("a\nb\n"))
    reader.close()
    reader.close()
    assert reader.closed and reader.first_row is None
    with pytest.raises(RuntimeError, match=LAYOUT_ERROR):
        reader.read_batch()
    reader.configure(layout())
    assert reader.read_batch() == []
    assert reader.read_target_batch() == []


def test_empty_file_closes_at_the_first_batch(write_csv):
    reader = native.CsvReader(write_csv(""))
    assert reader.first_row is None
    reader.configure(layout())
    assert not reader.closed
    assert reader.read_batch() == []
    assert reader.closed


def test_the_file_is_open_until_closed_or_read_to_the_end(write_csv):
    def open_files():
        return len(os.listdir("/proc/self/fd"))

    path = write_csv("a\nb\n")
    before = open_files()
    ended = reader_for(path)
    closed = reader_for(path)
    assert open_files() == before + 2
    ended.read_batch()
    closed.close()
    assert open_files() == before


def test_registry_failure_keeps_the_rows_identified_before_it(write_csv, monkeypatch):
    # The ids move to disk after 16384 of them; in a missing directory the 16385th id fails, and
    # the failed registry refuses every later one.
    path = write_csv("r\n" * 16390)
    monkeypatch.setenv("TMPDIR", os.path.dirname(path) + "/missing")
    reader = reader_for(path)
    assert len(reader.read_batch(batch_size=16380)) == 16380
    assert [i for i, _ in reader.read_batch(batch_size=10)] == [
        "csv:16380", "csv:16381", "csv:16382", "csv:16383"]
    with pytest.raises(FileNotFoundError) as info:
        reader.read_target_batch()
    assert info.value.args == ("No such file or directory (os error 2)",)
    with pytest.raises(OSError, match="^unit ID registry is unavailable after an I/O failure"):
        reader.read_batch()
    assert not reader.closed


# ---- placeholders

def test_projection(write_csv):
    reader = reader_for(write_csv("Hello %s,Hallo %s\n"), layout(targets={"de": 1}))
    (_, unit), = reader.read_batch(runtime_placeholders=True, syntaxes=["printf"])
    assert "%s" not in unit.source and unit.tags is not None
    assert "%s" not in unit.targets["de"].text
    plain = reader_for(write_csv("Hello %s\n", "plain.csv")).read_batch()
    assert plain[0][1].source == "Hello %s" and plain[0][1].tags is None


def test_projection_failure_on_the_first_row(write_csv):
    reader = reader_for(write_csv("%s" * 5000 + "\nnext\n"))
    with pytest.raises(ValueError, match="^placeholder occurrence limit 4096 exceeded$"):
        reader.read_batch(runtime_placeholders=True)
    assert reader.closed
    assert reader.read_batch() == []


def test_projection_failure_after_rows(write_csv):
    reader = reader_for(write_csv("ok\n" + "%s" * 5000 + "\nnext\n"))
    assert sources(reader.read_batch(runtime_placeholders=True)) == [("csv:0", "ok")]
    assert reader.closed
    with pytest.raises(ValueError) as info:
        reader.read_batch()
    assert info.value.args == ("ValueError: placeholder occurrence limit 4096 exceeded",)
    assert reader.read_batch() == []


# ---- conversion failures lose no row

@pytest.mark.parametrize("method", ["read_batch", "read_target_batch"])
def test_rows_survive_a_failed_conversion(write_csv, monkeypatch, method):
    reader = reader_for(write_csv(b"a\nb\n\xe9x\n"), layout(targets={"de": 0}))

    class Broken:
        def __init__(self, *args):
            raise KeyError("broken")

    monkeypatch.setattr(structure, "Data", Broken)
    with pytest.raises(KeyError):
        getattr(reader, method)()
    monkeypatch.undo()
    batch = getattr(reader, method)()
    assert len(batch) == 2
    with pytest.raises(ValueError, match="invalid utf-8"):
        getattr(reader, method)()
