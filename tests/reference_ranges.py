"""The accepted ranges the reference states, read from its `range` column.

An input table of docs/reference.md (or docs/reliability.md) carries a fifth column, `range`, on
every row of a numeric input (a number, or a list of numbers whose every entry the range bounds).
Its cell is one of:

- an interval, `[a, b]`, `(a, b]`, `[a, b)` or `(a, b)`, with `inf` and `-inf` for an open end:
  `[0.25, 1]`, `(0, inf)`, `[0, 1)`;
- a set of whole numbers, `{1, 2}`;
- `any`: every finite number;
- an interval or `any` followed by ` whole`: whole numbers only, written as JSON integers (`[1, inf)
  whole`);

optionally followed by `; ` and words the test does not read (a bound that depends on another
key with a condition, "at most `lanes`, read by a `Weaving` segment only"). Words that are
exactly "at most `key`" (or "at most `a` or `b`") are read: a bound set by the value of that key
in the nearest record that holds it, which the tests try at and just above that value. A row
with no fifth cell, or `-` there, states no range. NaN is refused wherever a number is read,
whatever the range.
"""
import math
import pathlib
import re

from test_docs import headings, tables, ticked

ROOT = pathlib.Path(__file__).resolve().parent.parent

_NUMBER = r"-?(?:inf|\d+(?:\.\d+)?(?:e-?\d+)?)"
_INTERVAL = re.compile(rf"^([\[(])\s*({_NUMBER})\s*,\s*({_NUMBER})\s*([\])])$")
_SET = re.compile(r"^\{\s*(-?\d+(?:\s*,\s*-?\d+)*)\s*\}$")
_AT_MOST = re.compile(r"^at most `\w+`(?: or `\w+`)*$")


class Range:
    """One stated range: an interval (lo, lo_closed, hi, hi_closed), or a set of whole numbers;
    `whole` where only whole numbers are accepted (a set, or an interval marked `whole`)."""

    def __init__(self, text):
        self.text = text
        head, _, tail = (part.strip() for part in text.partition(";"))
        self.values = None
        self.whole = head.endswith(" whole")
        head = head.removesuffix(" whole").strip()
        # Keys whose value bounds this one from above, the first a record holds.
        self.at_most = re.findall(r"`(\w+)`", tail) if _AT_MOST.match(tail) else []
        if head == "any":
            self.lo, self.lo_closed, self.hi, self.hi_closed = -math.inf, False, math.inf, False
        elif m := _INTERVAL.match(head):
            self.lo, self.hi = float(m[2]), float(m[3])
            self.lo_closed, self.hi_closed = m[1] == "[", m[4] == "]"
            assert self.lo <= self.hi, text
        elif m := _SET.match(head):
            self.values = sorted(int(v) for v in m[1].split(","))
            self.whole = True
            self.lo, self.hi, self.lo_closed, self.hi_closed = self.values[0], self.values[-1], True, True
        else:
            raise ValueError(f"unreadable range {text!r}")

    def __contains__(self, x):
        if math.isnan(x) or (self.whole and math.isfinite(x) and x != int(x)):
            return False
        if self.values is not None:
            return x in self.values
        above = x >= self.lo if self.lo_closed else x > self.lo
        below = x <= self.hi if self.hi_closed else x < self.hi
        return above and below

    def inside(self):
        """Values at each finite bound (a closed bound itself, an open one just inside it)."""
        if self.values is not None:
            return list(self.values)
        found = []
        for bound, closed, step in ((self.lo, self.lo_closed, 1), (self.hi, self.hi_closed, -1)):
            if math.isinf(bound):
                continue
            found.append(bound if closed else _nudge(bound, step))
        return found

    def outside(self):
        """Values just outside each finite bound, and NaN."""
        found = [math.nan]
        if self.values is not None:
            found += [self.values[0] - 1, self.values[-1] + 1]
            found += [v for v in range(self.values[0], self.values[-1]) if v not in self.values]
            return found
        for bound, closed, step in ((self.lo, self.lo_closed, -1), (self.hi, self.hi_closed, 1)):
            if not math.isinf(bound):
                found.append(_nudge(bound, step) if closed else bound)
        return found

    def __repr__(self):
        return f"Range({self.text!r})"


def _nudge(x, step):
    """A value just beside x, far enough that a check with a relative tolerance still sees it."""
    return x + step * max(abs(x), 1.0) * 1e-6


def input_ranges(text):
    """{(caption, field): Range or None} of every table of `text` whose header has a `range`
    column; None where the row states no range."""
    found = {}
    for caption, header, rows in tables(text):
        if "range" not in header:
            continue
        col = header.index("range")
        for row in rows:
            cell = row[col] if col < len(row) else ""
            for name in ticked(row[0]):
                found[(caption, name)] = Range(cell) if cell and cell != "-" else None
    return found


def section_in(text, title):
    """The text under the heading `title`, up to the next heading of the same or a higher level."""
    found = [h for h in headings(text) if h[1] == title]
    assert len(found) == 1, title
    level, _, _, end = found[0]
    later = [h[2] for h in headings(text) if h[2] >= end and h[0] <= level]
    return text[end:later[0]] if later else text[end:]


def result_fields(text):
    """The fields `text` documents as results: the rows of tables without a range column, and the
    rows of an input table whose meaning starts with "result"."""
    return {name for _, header, rows in tables(text) for row in rows
            if "range" not in header or row[header.index("meaning")].startswith("result")
            for name in ticked(row[0])}

