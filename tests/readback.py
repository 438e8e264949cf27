"""The read-back law the test files share: an object built from an analysed
object's to_json() answers every read as the analysed object did.

    analysed = wendacor.Roundabouts(doc); analysed.analyze()
    read_back = wendacor.Roundabouts(analysed.to_json())
    diffs, tolerated = read_back_differences(analysed, read_back, calls)
    assert not diffs

Floats compare by value with inf equal to inf and the sign of zero kept; a
NaN equals only a NaN. Where the document cannot tell a NaN's null from an
absent value, the caller names the read in `absent`: a read-back None for an
analysed NaN there is tolerated and returned, so that a test can count it.
"""
import math
import re
import types

_DESCRIPTORS = (property, types.GetSetDescriptorType, types.MemberDescriptorType)


def _attempt(read):
    try:
        return read()
    except Exception as e:  # the same refusal is the same answer
        return ("raised", type(e).__name__, str(e))


def reads(obj, calls=None):
    """Every public property of obj's class, str(), repr() and the named calls
    (name -> function of the object), each as its value or the exception raised."""
    out = {}
    for name in dir(type(obj)):
        if not name.startswith("_") and isinstance(getattr(type(obj), name), _DESCRIPTORS):
            out[name] = _attempt(lambda: getattr(obj, name))
    out["str()"] = _attempt(lambda: str(obj))
    out["repr()"] = _attempt(lambda: repr(obj))
    for name, call in (calls or {}).items():
        out[name] = _attempt(lambda: call(obj))
    return out


def method_calls(names, arguments=((),)):
    """Named calls for reads(): each method in `names` with each tuple of `arguments`,
    named as written, "get_lane_result(nb, 0)"."""
    return {f"{name}({', '.join(map(str, args))})": (lambda o, name=name, args=args: getattr(o, name)(*args))
            for name in names for args in arguments}


def _compare(a, b, where, absent, diffs, tolerated):
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            if not (math.isnan(a) and math.isnan(b)):
                diffs.append(f"{where}: {a!r} read back as {b!r}")
        elif a != b or math.copysign(1.0, a) != math.copysign(1.0, b):
            diffs.append(f"{where}: {a!r} read back as {b!r}")
    elif isinstance(a, float) and math.isnan(a) and b is None and absent:
        tolerated.append(where)
    elif isinstance(a, (list, tuple)) and type(a) is type(b):
        if len(a) != len(b):
            diffs.append(f"{where}: {len(a)} items read back as {len(b)}")
        for i, (x, y) in enumerate(zip(a, b)):
            _compare(x, y, f"{where}[{i}]", absent, diffs, tolerated)
    elif isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            diffs.append(f"{where}: keys {sorted(a)} read back as {sorted(b)}")
        for k in a.keys() & b.keys():
            _compare(a[k], b[k], f"{where}[{k!r}]", absent, diffs, tolerated)
    elif type(a) is not type(b) or a != b:
        diffs.append(f"{where}: {a!r} read back as {b!r}")


def read_back_differences(analysed, read_back, calls=None, absent=()):
    """(differences, tolerated): the reads of `read_back` that differ from those
    of `analysed`, and the reads named in `absent` where a None stood for a NaN."""
    a, b = reads(analysed, calls), reads(read_back, calls)
    diffs, tolerated = [], []
    for name in a:
        _compare(a[name], b[name], name, name in absent, diffs, tolerated)
    return diffs, tolerated


def assert_reads_back(analysed, calls=None, absent=(), analyse="analyze", refusal=None):
    """The whole law for one analysed object: the object built from its to_json() answers every read
    as it did, writes the same document, and writes it again once analysed (or is refused as
    `refusal`, a pattern, says). Returns the read-back object and the tolerated reads."""
    text = analysed.to_json()
    back = type(analysed)(text)
    diffs, tolerated = read_back_differences(analysed, back, calls, absent)
    assert not diffs, diffs
    assert back.to_json() == text
    try:
        getattr(back, analyse)()
    except ValueError as e:
        assert refusal is not None and re.match(refusal, str(e)), str(e)
    assert back.to_json() == text
    return back, tolerated
