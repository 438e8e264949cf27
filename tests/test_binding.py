"""The binding toolkit itself, through a small test-only module.

The chapter classes use only part of the toolkit at any time; these cases pin
the conventions every class and function shares.
"""
import os
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import wendacor_probe as probe


@pytest.mark.parametrize("args, expected", [
    ((0, -128, -32768, 0, -2**63), (0, -128, -32768, 0, -2**63)),
    ((255, 127, 32767, 2**64 - 1, 2**63 - 1), (255, 127, 32767, 2**64 - 1, 2**63 - 1)),
    ((True, False, 1, 2, 3), (1, 0, 1, 2, 3)),
])
def test_integer_widths(args, expected):
    assert probe.ints(*args) == expected


@pytest.mark.parametrize("args", [
    (256, 0, 0, 0, 0), (-1, 0, 0, 0, 0), (0, 128, 0, 0, 0), (0, -129, 0, 0, 0), (0, 0, 32768, 0, 0),
    (0, 0, 0, 2**64, 0), (0, 0, 0, -1, 0), (0, 0, 0, 0, 2**63), (0, 0, 0, 0, -2**63 - 1),
])
def test_integer_out_of_range(args):
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        probe.ints(*args)


@pytest.mark.parametrize("args, name", [
    ((1.0, 0, 0, 0, 0), "a"), ((0, "1", 0, 0, 0), "b"), ((0, 0, None, 0, 0), "c"), ((0, 0, 0, 0, 1e3), "e"),
])
def test_integer_type_errors_name_the_argument(args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        probe.ints(*args)


def test_sequences():
    assert probe.matrix([[1, 2.5], (3,), []]) == [[1.0, 2.5], [3.0], []]
    assert probe.matrix(()) == []
    with pytest.raises(TypeError, match="^argument 'm': "):
        probe.matrix("12")
    with pytest.raises(TypeError, match="^argument 'm': "):
        probe.matrix([["1"]])
    with pytest.raises(TypeError, match="^argument 'm': "):
        probe.matrix({1: 2})


class Reported:
    """A sequence whose len() is `length`, whatever elements it has."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]  # IndexError past the real elements


@pytest.mark.parametrize("length", [2**62, sys.maxsize, 5])
def test_sequences_whose_len_overstates(length):
    # Nothing is reserved for elements that do not exist: the elements read are those there are.
    assert probe.matrix(Reported([[1.0], Reported([2.0, 3.0], length)], length)) == [[1.0], [2.0, 3.0]]
    assert probe.matrix(Reported([], length)) == []
    with pytest.raises(TypeError, match="^argument 'm': "):
        probe.matrix(Reported([[1.0], ["x"]], length))


def test_sequences_whose_len_understates():
    # Elements are read by index up to len(), as the sequence reports itself.
    assert probe.matrix(Reported([[1.0], Reported([2.0, 3.0, 4.0], 2), [5.0]], 2)) == [[1.0], [2.0, 3.0]]


def test_sequence_errors_other_than_the_end_propagate():
    class Broken(Reported):
        def __getitem__(self, i):
            if i == 1:
                raise KeyError("broken")
            return super().__getitem__(i)
    with pytest.raises(KeyError, match="broken"):
        probe.matrix(Broken([[1.0], [2.0]], 2**62))


def test_long_sequences_grow_past_the_first_reservation():
    rows = [[float(i)] * (i % 3) for i in range(10_000)]
    assert probe.matrix(rows) == rows


class Fresh:
    """A sequence of `n` objects made as they are read: the module holds the only reference to each."""

    def __init__(self, make, n):
        self.make, self.n = make, n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i >= self.n:
            raise IndexError(i)
        return self.make(i)


@pytest.mark.parametrize("call, items, raises, released", [
    (probe.matrix, lambda i: [1.0, 2.0], None, 4),
    (probe.matrix, lambda i: ["x"] if i == 2 else [1.0], TypeError, 3),  # read up to the bad element
    (probe.count_unconvertible, lambda i: (), MemoryError, 1),  # the conversion throws a C++ exception
])
def test_sequence_items_are_released(call, items, raises, released):
    # Every element read is released, on success and on failure. One held while a C++ exception unwinds
    # is released once the exception is caught: its finaliser must not run inside the unwind.
    finalised = []

    class Counted(list):
        def __del__(self):
            finalised.append(len(self))

    seq = Fresh(lambda i: Counted(items(i)), 4)
    if raises is None:
        assert call(seq) == [[1.0, 2.0]] * 4
    else:
        with pytest.raises(raises):
            call(seq)
    assert len(finalised) == released


def test_strings_bools_and_letters():
    assert probe.text("é\u20ac", True, "C") == "é\u20ac+C"
    with pytest.raises(TypeError, match="^argument 'flag': "):
        probe.text("x", 1, "C")
    with pytest.raises(TypeError, match="^argument 's': "):
        probe.text(b"x", True, "C")
    with pytest.raises(ValueError):
        probe.text("x", True, "CD")
    with pytest.raises(UnicodeEncodeError):
        probe.text("\ud800", True, "C")


def test_floats_accept_any_value_with_a_float_value():
    class Half:
        def __float__(self):
            return 0.5
    p = probe.Probe(Half())
    assert p.value == 0.5
    assert probe.Probe(3).value == 3.0
    assert probe.Probe(None).value == 1.5 and probe.Probe().value == 1.5
    with pytest.raises(TypeError, match="^argument 'value': "):
        probe.Probe("3")
    with pytest.raises(OverflowError):
        probe.Probe(2**2000)


def test_properties():
    p = probe.Probe()
    p.value = 4
    assert p.value == 4.0
    with pytest.raises(TypeError, match="^argument 'v': "):
        p.value = "4"
    with pytest.raises(TypeError, match="^argument 'v': "):
        p.value = None
    assert p.value == 4.0
    p.phf = 0.9
    assert p.phf == 0.9
    p.phf = None  # an optional input accepts None
    assert p.phf is None
    with pytest.raises(ValueError, match="^phf must be positive$"):
        p.phf = -1
    for name in ("value", "phf"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(p, name)
    with pytest.raises(AttributeError):
        p.items = [1.0]


def test_records_cross_the_boundary_by_value():
    p = probe.Probe(2)
    p.set_items([1, 2, 3])
    q = p.copy_of()
    assert type(q) is probe.Probe and q is not p
    q.set_items([])
    assert p.items == [1.0, 2.0, 3.0] and q.items == []
    assert probe.sum_of(p) == 8.0
    with pytest.raises(TypeError, match="^argument 'probe': "):
        probe.sum_of(3)
    assert repr(p) == "Probe(3)"


def test_borrow_conflicts():
    p = probe.Probe(1)

    class ReadsBack:  # converts while `absorb` holds the object exclusively
        def __float__(self):
            return p.value

    class WritesBack:  # converts while `scaled` holds the object shared
        def __float__(self):
            p.absorb(1.0)
            return 1.0

    class ReadsDuringShared:
        def __float__(self):
            return p.value  # shared inside shared is fine

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        p.absorb(ReadsBack())
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        p.scaled(WritesBack())
    assert p.scaled(ReadsDuringShared()) == 1.0
    p.absorb(1.0)  # every borrow was released
    assert p.value == 2.0


def test_failures_map_to_exception_kinds():
    with pytest.raises(IndexError, match=r"^period 4 out of range \(4 stored\)$"):
        probe.fail_with("index")
    with pytest.raises(MemoryError):
        probe.fail_with("memory")
    with pytest.raises(MemoryError):  # a container asked for more than it can ever hold
        probe.fail_with("length")
    assert probe.fail_with("none") == 0


@pytest.mark.parametrize("call, message", [
    (lambda: probe.Probe(1, 2), r"^Probe\(\) takes at most 1 positional argument \(2 given\)$"),
    (lambda: probe.Probe(val=1), r"^Probe\(\) got an unexpected keyword argument 'val'$"),
    (lambda: probe.Probe().absorb(), r"^Probe.absorb\(\) missing required argument 'v' \(pos 1\)$"),
    (lambda: probe.Probe().absorb(1, v=2), r"^Probe.absorb\(\) got multiple values for argument 'v'$"),
    (lambda: probe.Probe().copy_of(1), r"takes no arguments"),
])
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_char_letters_round_trip():
    assert probe.letter("\u20ac") == "\u20ac"
    assert probe.letter("C") == "C"
    with pytest.raises(ValueError):
        probe.letter("")
    with pytest.raises(TypeError, match="^argument 'c': "):
        probe.letter(3)


def test_arrays_and_levels_of_service_return_as_lists_of_letters():
    levels = probe.levels()
    assert type(levels) is list and levels == ["A", "B", "C", "D", "E", "F"]


def test_none_is_omission_only_for_none_defaults():
    assert probe.defaults() == "none/false"
    assert probe.defaults(None) == "none/false"
    assert probe.defaults(1, True) == "1.000000/true"
    with pytest.raises(TypeError, match="^argument 'flag': "):
        probe.defaults(flag=None)


def test_setter_value_converts_before_the_borrow():
    p = probe.Probe(2)

    class FromSelf:
        def __float__(self):
            return p.value * 10  # reads the same object: no borrow is held yet

    p.value = FromSelf()
    assert p.value == 20.0


def test_static_methods():
    p = probe.Probe.build(7)
    assert type(p) is probe.Probe and p.value == 7.0
    assert probe.Probe().build().value == 1.5
    with pytest.raises(TypeError, match=r"^Probe.build\(\) got an unexpected keyword argument 'x'$"):
        probe.Probe.build(x=1)


# ---- methods that release the interpreter lock ---------------------------------------------

def test_released_call_runs_without_the_lock():
    p = probe.Probe(1)
    assert p.add_unlocked(2) is False  # the lock was not held while the C++ body ran
    assert p.add_unlocked(v=0.5) is False
    assert p.value == 3.5


def test_released_call_converts_its_arguments_first_under_the_borrow():
    p = probe.Probe(1)

    class ReadsBack:
        def __float__(self):
            return p.value

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        p.add_unlocked(ReadsBack())
    with pytest.raises(TypeError, match="^argument 'v': "):
        p.add_unlocked("1")
    with pytest.raises(TypeError, match="^argument 'kind': "):
        p.fail_unlocked(3)
    assert p.value == 1.0


@pytest.mark.parametrize("call, exception, message", [
    (lambda p: p.fail_unlocked("index"), IndexError, r"^period 4 out of range \(4 stored\)$"),
    (lambda p: p.fail_unlocked("memory"), MemoryError, None),
    (lambda p: p.fail_unlocked("logic"), RuntimeError, "^broken invariant$"),
    (lambda p: p.fail_unlocked("other"), RuntimeError, "^unknown C\\+\\+ exception$"),
    (lambda p: p.refuse_unlocked(), ValueError, "^refused$"),
])
def test_released_call_failures_convert_after_the_lock_is_back(call, exception, message):
    p = probe.Probe(1)
    with pytest.raises(exception, match=message):
        call(p)
    p.absorb(2.0)  # the borrow was given back
    assert p.value == 1.0  # what the failed call wrote (-1) plus 2
    assert p.fail_unlocked("none") is False


def test_released_call_keeps_the_object_borrowed_until_it_returns():
    p = probe.Probe(1)
    other = probe.Probe(5)
    touches = {
        "getter": lambda: p.value,
        "setter": lambda: setattr(p, "value", 9.0),
        "shared method": lambda: p.scaled(2.0),
        "exclusive method": lambda: p.absorb(1.0),
        "released method": lambda: p.add_unlocked(1.0),
        "record argument": lambda: probe.sum_of(p),
        "repr": lambda: repr(p),
    }
    with ThreadPoolExecutor(max_workers=1) as pool:
        waiting = pool.submit(p.wait_at_gate)
        # The gate stays closed until this thread opens it, so the call is in progress from the first
        # refusal on; every touch then fails the same way, and this thread keeps running Python code
        # while the other one is inside the call.
        while not waiting.done():
            try:
                p.value
            except RuntimeError as error:
                assert str(error) == "Already mutably borrowed"
                break
        assert not waiting.done(), waiting.result()
        for name, touch in touches.items():
            with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
                touch()
        other.absorb(1.0)  # other objects are free
        probe.open_gate()
        assert waiting.result() is False
    assert p.value == 2.0  # only the gated call changed it
    assert other.value == 6.0


EXIT_DURING_CALL = """
import os, threading, time, wendacor_probe as probe
p = probe.Probe(1)
threading.Thread(target=p.METHOD, daemon=True).start()
while True:  # until the other thread is inside its call, waiting at the gate
    try:
        p.value
    except RuntimeError:
        break


class OpensTheGateAtExit:
    # Dropped with this module's globals, once the interpreter is finalising: the call returns and takes
    # the lock back, so the interpreter ends its thread; the object stays borrowed.
    def __del__(self, p=p, open_gate=probe.open_gate, sleep=time.sleep, write=os.write):
        open_gate()
        sleep(0.2)
        try:
            p.value
        except RuntimeError as error:
            write(1, str(error).encode())


at_exit = OpensTheGateAtExit()
"""


@pytest.mark.parametrize("method", ["wait_at_gate", "fail_at_gate"])
def test_interpreter_exit_ends_a_thread_inside_a_released_call_quietly(method):
    # The unwind that ends the thread starts where the call takes the lock back, after a return or
    # while a C++ exception is on its way out, and passes through the call to the thread's end.
    path = [os.path.dirname(probe.__file__), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in path if p))
    done = subprocess.run([sys.executable, "-c", EXIT_DURING_CALL.replace("METHOD", method)],
                          capture_output=True, text=True, env=env, timeout=60)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", "Already mutably borrowed")


EXIT_DURING_CONVERSION = """
import os, sys, threading, time, types, wendacor, wendacor_probe as probe
inside, left = threading.Event(), []

def lets_go_of_the_lock():  # Python code that sleeps; the interpreter ends its thread when it wakes
    inside.set()
    time.sleep(0.4)
    left.append(1)

class SlowFloat:
    def __float__(self):
        lets_go_of_the_lock()
        return 1.0

class SlowText(TypeError):
    def __str__(self):
        lets_go_of_the_lock()
        return "slow"

class RaisesSlowly:
    def __float__(self):
        raise SlowText()

class SlowDel(tuple):
    def __del__(self):
        lets_go_of_the_lock()

class SlowDelFloat(float):
    def __del__(self):
        lets_go_of_the_lock()

class Fresh:  # every item is a new object: the module holds the only reference to it
    def __init__(self, make): self.make = make
    def __len__(self): return 3
    def __getitem__(self, i):
        if i >= 3: raise IndexError
        return self.make()

p = probe.Probe(1.0)

def loop():
    while True:
        try:
            CALL
        except Exception:
            pass

class Reports:
    # Dropped with a module of its own once the interpreter is finalising: it lets go of the lock long
    # enough for the other thread to wake and be ended, then reports how many Python calls never
    # returned, and whether the object is still borrowed.
    def __del__(self, p=p, left=left, sleep=time.sleep, write=os.write):
        sleep(1.0)
        try:
            p.value
            borrowed = "free"
        except RuntimeError as error:
            borrowed = str(error)
        write(1, f"{1 - len(left)} {borrowed}".encode())

m = types.ModuleType("reports"); m.obj = Reports(); sys.modules["reports"] = m; del m
threading.Thread(target=loop, daemon=True).start()
assert inside.wait(60)
"""


@pytest.mark.parametrize("call, borrowed", [
    # an item's finaliser, run where the module releases the item (wendacor's own converters)
    ("wendacor.facility_transit_los_score_py(Fresh(lambda: SlowDel((1.0, 2.0))))", "free"),
    # an item's __float__
    ("wendacor.facility_transit_los_score_py(Fresh(lambda: (SlowFloat(), 2.0)))", "free"),
    # a keyword argument of a constructor (the call holds a tuple of the keywords)
    ("probe.Probe(value=SlowFloat())", "free"),
    # the text of a conversion error, read to name the argument
    ("probe.Probe.build(RaisesSlowly())", "free"),
    # an argument of a method, converted under the object's exclusive borrow (an item's finaliser)
    ("p.set_items(Fresh(lambda: SlowDelFloat(1.0)))", "Already mutably borrowed"),
])
def test_interpreter_exit_ends_a_thread_inside_an_argument_conversion_quietly(call, borrowed):
    # The argument's Python code lets go of the lock while the interpreter finalises, so the interpreter
    # ends the thread when it wakes; the unwind passes through the conversion without the lock, leaves
    # the references it holds and the borrow it took, and the process exits normally. Three runs of each.
    path = [os.path.dirname(probe.__file__), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in path if p))
    code = EXIT_DURING_CONVERSION.replace("CALL", call)
    runs = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env) for _ in range(3)]
    try:
        outcomes = [(p.communicate(timeout=60), p.returncode) for p in runs]
    finally:
        for p in runs:
            p.kill()
    assert outcomes == [((f"1 {borrowed}", ""), 0)] * 3


def test_concurrent_calls_on_one_object_either_run_or_are_refused():
    p = probe.Probe(0)
    done = []

    def hammer():
        ran = 0
        for _ in range(2000):
            try:
                p.add_unlocked(1.0)
                ran += 1
            except RuntimeError as error:
                assert str(error) == "Already mutably borrowed"
            try:
                p.value
            except RuntimeError as error:
                assert str(error) == "Already mutably borrowed"
        return ran

    with ThreadPoolExecutor(max_workers=6) as pool:
        done = list(pool.map(lambda _: hammer(), range(6)))
    assert p.value == sum(done) > 0
    p.absorb(0.0)  # no borrow left behind
