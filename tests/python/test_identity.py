import os
from collections import UserList

import pytest

from zorva._interchange_native import IdentityRegistry

# Each case starts from a new IdentityRegistry and runs its calls in order: (method, args, expected).
SEQUENCES = {
    "repeats": [
        ("resolve", ("a",), "a"),
        ("resolve", ("a",), "a#2"),
        ("resolve", ("a",), "a#3"),
        ("resolve", ("a#2",), "a#2#2"),
        ("resolve", ("a",), "a#4"),
    ],
    "taken candidate consumes its number": [
        ("resolve", ("x#2",), "x#2"),
        ("resolve", ("x",), "x"),
        ("resolve", ("x",), "x#3"),
    ],
    "empty id": [("resolve", ("",), ""), ("resolve", ("",), "#2")],
    "tmx": [
        ("tmx", ("",), "auto_0"),
        ("tmx", ("",), "auto_1"),
        ("tmx", ("auto_2",), "auto_2"),
        ("tmx", ("",), "auto_2#2"),
    ],
    "xliff": [
        ("xliff", ("u1", "g", 0, True), "g:u1"),
        ("xliff", ("u1", "g", 5, False), "u1"),
        ("xliff", ("u1", "", 3, False), "3:u1"),
        ("xliff", ("u1", "", 3, False), "3:u1#2"),
        ("xliff", ("", "", 7, True), "7"),
        ("xliff", ("", "grp", 7, True), "grp"),
        ("xliff", ("", "x", 2**64 - 1, False), "18446744073709551615"),
    ],
    "paths": [
        ("resolve_path", (["a", "b"],), "a.b"),
        ("resolve_path", (["a.b"],), "a.b#2"),
        ("resolve_path", ([],), ""),
        ("resolve_path", (("c",),), "c"),
    ],
    "tabular": [
        ("resolve_tabular", (["id1", "x"], 4, 0, "csv"), "id1"),
        ("resolve_tabular", (["id1", "x"], 4, -1, "csv"), "csv:4"),
        ("resolve_tabular", (["id1", "x"], 4, 2, "csv"), "csv:4#2"),
        ("resolve_tabular", (["", "x"], 4, 0, "csv"), "csv:4#3"),
        ("resolve_tabular", (("t1",), 0, 0, "csv"), "t1"),
        ("resolve_tabular", (" id1 ", 0, 9, "csv"), "csv:0"),
    ],
    "str row is a sequence": [("resolve_tabular", ("abc", 0, 1, "t"), "b")],
    "registered Sequence row": [("resolve_tabular", (UserList(["u1"]), 0, 0, "t"), "u1")],
    "negative column ignores the row": [("resolve_tabular", ([1], 0, -1, "t"), "t:0")],
}


@pytest.mark.parametrize("calls", SEQUENCES.values(), ids=SEQUENCES.keys())
def test_sequences(calls):
    registry = IdentityRegistry()
    got = [getattr(registry, method)(*args) for method, args, _ in calls]
    assert got == [expected for _, _, expected in calls]


def test_keyword_arguments():
    registry = IdentityRegistry()
    assert registry.resolve(preferred="k") == "k"
    assert registry.xliff(raw="u", parent="p", resource=1, v2=True) == "p:u"
    assert registry.resolve_tabular(row=["r"], index=0, id_column=0, format_label="t") == "r"
    assert registry.resolve_path(path=["k"]) == "k#2"
    assert registry.tmx(raw="") == "auto_0"


class Indexable:
    """Has __len__ and __getitem__ but is no collections.abc.Sequence."""

    def __len__(self):
        return 1

    def __getitem__(self, i):
        return "cell"


@pytest.mark.parametrize(
    "method, args, error, message, param",
    [
        ("resolve", (1,), TypeError, "'int' object is not an instance of 'str'", "preferred"),
        ("resolve_path", ("ab",), TypeError, "Can't extract `str` to `Vec`", "path"),
        ("resolve_path", ([1],), TypeError, "'int' object is not an instance of 'str'", "path"),
        ("tmx", (None,), TypeError, "'None' is not an instance of 'str'", "raw"),
        ("xliff", ("u", "g", 0, 1), TypeError, None, "v2"),
        ("xliff", ("u", "g", -1, True), OverflowError, None, "resource"),
        ("resolve_tabular", ({}, 0, 0, "t"), TypeError,
         "'dict' object is not an instance of 'Sequence'", "row"),
        ("resolve_tabular", (Indexable(), 0, 0, "t"), TypeError,
         "'Indexable' object is not an instance of 'Sequence'", "row"),
        ("resolve_tabular", (["a"], -1, 0, "t"), OverflowError, None, "index"),
        ("resolve_tabular", (["a"], 0, 2**63, "t"), OverflowError, None, "id_column"),
        ("resolve_tabular", (["a"], 0, 0, b"t"), TypeError, None, "format_label"),
    ],
)
def test_argument_errors_name_the_parameter(method, args, error, message, param):
    registry = IdentityRegistry()
    with pytest.raises(error) as caught:
        getattr(registry, method)(*args)
    if message is not None:
        assert str(caught.value) == message
    assert f"while processing '{param}'" in getattr(caught.value, "__notes__", [])
    # Nothing was registered by the refused call.
    assert registry.resolve("a") == "a"


def test_surplus_positional_argument():
    with pytest.raises(TypeError) as caught:
        IdentityRegistry().xliff("a", "b", 1, True, 2)
    assert str(caught.value) == "IdentityRegistry.xliff() takes 4 positional arguments but 5 were given"


@pytest.mark.parametrize(
    "row, message",
    [
        ([1], "'int' object is not an instance of 'str'"),
        ([None], "'None' is not an instance of 'str'"),
    ],
)
def test_tabular_cell_must_be_str(row, message):
    with pytest.raises(TypeError) as caught:
        IdentityRegistry().resolve_tabular(row, 0, 0, "t")
    assert str(caught.value) == message
    assert not getattr(caught.value, "__notes__", [])


def test_tabular_row_errors_and_reentry():
    registry = IdentityRegistry()

    class BadLength(list):
        def __len__(self):
            raise KeyError("no length")

    with pytest.raises(KeyError):
        registry.resolve_tabular(BadLength(["a"]), 0, 0, "t")

    class CallsBack(list):
        def __getitem__(self, i):
            return registry.resolve("inner")

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        registry.resolve_tabular(CallsBack(["a"]), 0, 0, "t")
    # The borrow was released: the object keeps working and "inner" was never registered.
    assert registry.resolve("inner") == "inner"


def test_disk_phase_keeps_counting(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    registry = IdentityRegistry()
    assert registry.resolve("x") == "x"
    got = [registry.resolve("x") for _ in range(2, 20001)]
    assert got == [f"x#{n}" for n in range(2, 20001)]
    assert registry.resolve("fresh") == "fresh"
    assert registry.resolve("x") == "x#20001"
    assert registry.resolve("x#7") == "x#7#2"
    # The temporary files have no name on disk.
    assert os.listdir(tmp_path) == []


def test_temporary_directory_is_taken_at_construction(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    registry = IdentityRegistry()
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    for n in range(16384):
        registry.resolve(str(n))
    with pytest.raises(FileNotFoundError) as caught:
        registry.resolve("one more")
    assert caught.value.args == ("No such file or directory (os error 2)",)
    # A failed move to disk leaves the registry refusing all work.
    for call in (lambda: registry.resolve("0"), lambda: registry.tmx("")):
        with pytest.raises(OSError) as later:
            call()
        assert type(later.value) is OSError
        assert later.value.args == ("unit ID registry is unavailable after an I/O failure",)


def test_failed_disk_operation_refuses_later_calls(tmp_path, monkeypatch):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    registry = IdentityRegistry()
    for n in range(16385):  # the last id moves the registry to disk (262144 slots)
        registry.resolve(str(n))
    # The files have no name, so the directory is empty and can go; the table's first growth (at
    # 183501 ids) then cannot create its new slot file.
    scratch.rmdir()
    with pytest.raises(FileNotFoundError) as caught:
        for n in range(16385, 183501):
            registry.resolve(str(n))
    assert caught.value.args == ("No such file or directory (os error 2)",)
    with pytest.raises(OSError) as later:
        registry.resolve("fresh")
    assert type(later.value) is OSError
    assert later.value.args == ("unit ID registry disk table is unavailable after an I/O failure",)
