"""The shared bridge through the test-only extension: error mappings, argument conversions, the borrow
counter across real threads, internal faults and deallocation."""
import errno
import gc
import os
import threading
import weakref

import pytest

import _zorva_testext_bridge as ext

# error number -> class of both I/O forms
ERRNO_CLASSES = [
    (errno.EPERM, PermissionError),
    (errno.EACCES, PermissionError),
    (errno.ENOENT, FileNotFoundError),
    (errno.EINTR, InterruptedError),
    (errno.EAGAIN, BlockingIOError),
    (errno.EEXIST, FileExistsError),
    (errno.ENOTDIR, NotADirectoryError),
    (errno.EISDIR, IsADirectoryError),
    (errno.EPIPE, BrokenPipeError),
    (errno.ECONNABORTED, ConnectionAbortedError),
    (errno.ECONNRESET, ConnectionResetError),
    (errno.ETIMEDOUT, TimeoutError),
    (errno.ECONNREFUSED, ConnectionRefusedError),
    (errno.EINVAL, OSError),
    (errno.ENOSPC, OSError),
]

# kind of an error without a number -> class (message-only form)
KIND_CLASSES = [
    ("not_found", FileNotFoundError),
    ("permission_denied", PermissionError),
    ("connection_refused", ConnectionRefusedError),
    ("connection_reset", ConnectionResetError),
    ("connection_aborted", ConnectionAbortedError),
    ("broken_pipe", BrokenPipeError),
    ("already_exists", FileExistsError),
    ("would_block", BlockingIOError),
    ("not_a_directory", NotADirectoryError),
    ("is_a_directory", IsADirectoryError),
    ("timed_out", TimeoutError),
    ("interrupted", InterruptedError),
    ("out_of_memory", MemoryError),
    ("invalid_data", OSError),
    ("invalid_input", OSError),
    ("unexpected_eof", OSError),
    ("write_zero", OSError),
    ("other", OSError),
]


def raised(fn, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    return info.value


def system_message(number):
    return f"{os.strerror(number)} (os error {number})"


@pytest.mark.parametrize("number,cls", ERRNO_CLASSES)
def test_full_form_of_a_system_error(number, cls):
    exc = raised(ext.io_error, number, "full", filename="/tmp/in.zorva")
    assert type(exc) is cls
    assert exc.args == (number, system_message(number))
    assert (exc.errno, exc.strerror, exc.filename) == (number, system_message(number), "/tmp/in.zorva")


def test_full_form_without_a_filename():
    exc = raised(ext.io_error, errno.ENOENT, "full")
    assert type(exc) is FileNotFoundError
    assert exc.filename is None


def test_out_of_memory_takes_the_message_alone():
    exc = raised(ext.io_error, errno.ENOMEM, "full", filename="x")
    assert type(exc) is MemoryError
    assert exc.args == ("Cannot allocate memory (os error 12)",)


@pytest.mark.parametrize("number,cls", ERRNO_CLASSES + [(errno.ENOMEM, MemoryError)])
def test_message_only_form_of_a_system_error(number, cls):
    exc = raised(ext.io_error, number, "message")
    assert type(exc) is cls
    assert exc.args == (system_message(number),)


@pytest.mark.parametrize("kind,cls", KIND_CLASSES)
@pytest.mark.parametrize("form", ["full", "message"])
def test_error_without_a_number_maps_by_kind_with_its_message(kind, cls, form):
    exc = raised(ext.io_error, kind, form, message="unit ID registry size overflow", filename="dropped")
    assert type(exc) is cls
    assert exc.args == ("unit ID registry size overflow",)


def test_kind_without_a_message_uses_its_description():
    assert raised(ext.io_error, "unexpected_eof", "message").args == ("unexpected end of file",)


INTERCHANGE = [
    ("message", "batch_size must be between 1 and 16384", ValueError, "batch_size must be between 1 and 16384"),
    ("xml", "unexpected end of input at byte 10", ValueError, "invalid XML: unexpected end of input at byte 10"),
    ("io", errno.ENOENT, OSError, "No such file or directory (os error 2)"),
    ("io", errno.EACCES, OSError, "Permission denied (os error 13)"),
    ("raw_message", b"bad byte \xff in input", ValueError, "bad byte \ufffd in input"),
]


@pytest.mark.parametrize("variant,value,cls,message", INTERCHANGE)
def test_interchange_errors(variant, value, cls, message):
    exc = raised(ext.interchange_error, variant, value)
    assert type(exc) is cls  # an I/O error stays plain OSError whatever its number
    assert exc.args == (message,)


@pytest.mark.parametrize("variant,value,text", [
    ("message", "mode must be 'full'", "mode must be 'full'"),
    ("xml", "bad token", "bad token"),
    ("io", errno.ENOENT, "No such file or directory (os error 2)"),
])
def test_error_text(variant, value, text):
    assert ext.error_text(variant, value) == text


def test_oserror_args():
    assert ext.oserror_args("m", 2, "f") == (2, "m", "f")
    assert ext.oserror_args("m", 13) == (13, "m", None)


class StrSub(str):
    pass


def numpy_like(name, truth=None):
    namespace = {"__module__": "numpy"}
    if truth is not None:
        namespace["__bool__"] = lambda self: truth
    return type(name, (), namespace)()


# (kind, value, result)
CONVERSIONS = [
    ("str", "héllo", "héllo"),
    ("str", StrSub("sub"), "sub"),
    ("opt_str", None, None),
    ("bool", True, True),
    ("bool", False, False),
    ("bool", numpy_like("bool_", True), True),
    ("bool", numpy_like("bool", False), False),
    ("u64", 2**64 - 1, 2**64 - 1),
    ("u64", True, 1),
    ("i64", -(2**63), -(2**63)),
    ("str_list", ("a", "b"), ["a", "b"]),
    ("str_list", [], []),
    ("bytes", b"abc", 3),
    ("str_dict", {"k": "v", "x": "y"}, ["k", "v", "x", "y"]),
]


@pytest.mark.parametrize("kind,value,result", CONVERSIONS)
def test_conversions(kind, value, result):
    assert ext.convert(kind, value) == result


class Index:
    def __index__(self):
        return 7


# (kind, value, exception, message or None)
CONVERSION_FAILURES = [
    ("str", 1, TypeError, "'int' object is not an instance of 'str'"),
    ("bool", 0, TypeError, "'int' object is not an instance of 'bool'"),
    ("bool", 1, TypeError, "'int' object is not an instance of 'bool'"),
    ("bool", None, TypeError, "'None' is not an instance of 'bool'"),
    ("bool", numpy_like("bool_"), TypeError, "object of type 'bool_' does not define a '__bool__' conversion"),
    ("bool", type("bool_", (), {"__bool__": lambda s: True})(), TypeError,
     "'bool_' object is not an instance of 'bool'"),
    ("u64", -1, OverflowError, None),
    ("u64", 2**64, OverflowError, None),
    ("u64", "1", TypeError, None),
    ("i64", 2**63, OverflowError, None),
    ("str_list", "ab", TypeError, "Can't extract `str` to `Vec`"),
    ("str_list", {"a"}, TypeError, "'set' object is not an instance of 'Sequence'"),
    ("str_list", ["a", None], TypeError, "'None' is not an instance of 'str'"),
    ("bytes", "ab", TypeError, "'str' object is not an instance of 'bytes'"),
    ("str_dict", [("a", "b")], TypeError, "'list' object is not an instance of 'dict'"),
    ("str_dict", {"a": 1}, TypeError, "'int' object is not an instance of 'str'"),
    ("str_dict", {1: "a"}, TypeError, "'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("kind,value,exc,message", CONVERSION_FAILURES)
def test_conversion_failures(kind, value, exc, message):
    error = raised(ext.convert, kind, value)
    assert type(error) is exc
    if message is not None:
        assert str(error) == message
    assert error.__notes__ == ["while processing 'value'"]


class Draining(list):
    """A sequence whose iteration drops each item from the list before the item is converted."""

    def __iter__(self):
        while self:
            yield self.pop(0)


def test_sequence_items_are_held_while_converted():
    items = Draining(["a" * 40 + str(i) for i in range(100)])
    assert ext.convert("str_list", items) == ["a" * 40 + str(i) for i in range(100)]
    assert items == []


def test_index_protocol_for_unsigned_integers():
    assert ext.convert("u64", Index()) == 7


# (args, kwargs, exception, message, note) for a method's argument handling
METHOD_CALLS = [
    ((10,), {"batch_size": 5}, TypeError, "Gate.read_batch() got multiple values for argument 'batch_size'", None),
    ((1, 2), {}, TypeError, "Gate.read_batch() takes from 0 to 1 positional arguments but 2 were given", None),
    ((), {"size": 1}, TypeError, "Gate.read_batch() got an unexpected keyword argument 'size'", None),
    ((-1,), {}, OverflowError, None, "batch_size"),
    ((1.5,), {}, TypeError, None, "batch_size"),
    ((0,), {}, ValueError, "batch_size must be between 1 and 16384", None),
    ((16385,), {}, ValueError, "batch_size must be between 1 and 16384", None),
]


@pytest.mark.parametrize("args,kwargs,exc,message,note", METHOD_CALLS)
def test_method_argument_handling(args, kwargs, exc, message, note):
    error = raised(ext.Gate().read_batch, *args, **kwargs)
    assert type(error) is exc
    if message is not None:
        assert str(error) == message
    assert getattr(error, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_method_defaults_and_bounds():
    gate = ext.Gate()
    assert [gate.read_batch(), gate.read_batch(1), gate.read_batch(batch_size=16384)] == [256, 1, 16384]
    with pytest.raises(TypeError, match=r"^Gate\.wait\(\) takes 2 positional arguments but 3 were given$"):
        gate.wait(1, 2, 3)


def test_instances_refuse_attributes_and_weak_references():
    gate = ext.Gate()
    with pytest.raises(AttributeError):
        gate.other = 1
    with pytest.raises(AttributeError):
        gate.waits = 2
    with pytest.raises(AttributeError):
        del gate.waits
    with pytest.raises(TypeError):
        weakref.ref(gate)
    assert not hasattr(gate, "__dict__")


class Waiter:
    """Runs gate.wait on a thread; the main thread learns through a pipe when the wait holds the borrow."""

    def __init__(self, gate):
        self.ready_r, self.ready_w = os.pipe()
        self.release_r, self.release_w = os.pipe()
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(gate,))

    def _run(self, gate):
        try:
            gate.wait(self.ready_w, self.release_r)
        except BaseException as exc:  # reported by finish()
            self.error = exc

    def __enter__(self):
        self.thread.start()
        assert os.read(self.ready_r, 1) == b"r"
        return self

    def __exit__(self, *exc_info):
        os.write(self.release_w, b"x")
        self.thread.join()
        for fd in (self.ready_r, self.ready_w, self.release_r, self.release_w):
            os.close(fd)
        assert self.error is None


def test_busy_object_fails_at_once_and_is_free_afterwards():
    gate = ext.Gate()
    with Waiter(gate):
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            gate.read_batch()
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            gate.close()
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            gate.waits
    assert gate.waits == 1
    assert gate.read_batch(3) == 3


def test_argument_errors_come_before_the_borrow():
    gate = ext.Gate()
    with Waiter(gate):
        with pytest.raises(TypeError, match="unexpected keyword argument"):
            gate.read_batch(size=1)


def test_distinct_objects_are_independent():
    busy, other = ext.Gate(), ext.Gate()
    with Waiter(busy):
        assert other.read_batch(2) == 2
        assert other.waits == 0


def test_borrow_counter_rules():
    # shared, shared, exclusive refused; then exclusive, shared refused, exclusive refused; all released
    assert ext.borrow_rules() == (
        "ok 1|ok 2|Already borrowed; 2|ok -1|Already mutably borrowed; -1|Already borrowed; -1|0")


def test_dict_changed_during_a_str_dict_walk_panics():
    def grow(key):
        d["c"] = "3"

    d = {"a": "1", "b": "2"}
    error = raised(ext.dict_walk, d, grow)
    assert type(error).__name__ == "PanicException"
    assert str(error) == "dictionary changed size during iteration"

    # Same size, keys replaced: the entry that takes the old one's place is still met, the step
    # after it stops.
    def replace(key):
        if key == "a":
            del d["a"]
            d["c"] = "3"

    seen = []
    d = {"a": "1", "b": "2"}
    error = raised(ext.dict_walk, d, lambda key: (seen.append(key), replace(key)))
    assert type(error).__name__ == "PanicException"
    assert str(error) == "dictionary keys changed during iteration"
    assert seen == ["a", "b", "c"]

    assert ext.dict_walk({"a": "1", "b": "2"}, lambda key: None) == ["a", "b"]


def test_internal_fault_raises_panic_exception_and_releases_the_borrow():
    gate = ext.Gate()
    with pytest.raises(BaseException) as info:
        try:
            gate.panic("broken invariant")
        except Exception:  # must not catch it
            pytest.fail("PanicException was caught as an Exception")
    assert type(info.value).__name__ == "PanicException"
    assert info.value.args == ("broken invariant",)
    assert gate.read_batch(4) == 4
    assert gate.waits == 0


def test_faults_of_functions():
    exc = raised(ext.panic, "")
    assert type(exc).__name__ == "PanicException" and not isinstance(exc, Exception)
    assert exc.args and exc.args[0]
    assert type(raised(ext.panic, "bad_alloc")) is MemoryError


def test_destroying_an_instance_destroys_its_native_state(tmp_path):
    mark = tmp_path / "destroyed"
    gate = ext.Gate(str(mark))
    assert not mark.exists()
    del gate
    gc.collect()
    assert mark.exists()


def test_all_is_created_and_kept_in_step(tmp_path):
    import types

    module = types.ModuleType("m")
    ext.add_to_module(module, "a", 1)
    ext.add_to_module(module, "b", 2)
    assert (module.__all__, module.a, module.b) == (["a", "b"], 1, 2)

    class MyList(list):
        pass

    module.__all__ = MyList()
    ext.add_to_module(module, "c", 3)
    assert module.__all__ == ["c"]

    module.__all__ = ("x",)
    with pytest.raises(TypeError, match=r"^'tuple' object is not an instance of 'list'$"):
        ext.add_to_module(module, "d", 4)
    assert not hasattr(module, "d")
