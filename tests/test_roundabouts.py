"""Roundabouts: the HCM Chapter 22 roundabout method on a JSON document."""
import inspect
import json
import math
import re

import pytest
from hypothesis import given, settings, strategies as st

from readback import assert_reads_back, method_calls
from wendacor import Roundabouts

PREFIX = "invalid roundabout JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")
ENTRIES = ["nb", "sb", "eb", "wb"]
EMPTY = {e: {} for e in ENTRIES}

# Four entries covering the lane-count cases, both bypass kinds, heavy
# vehicles, pedestrians and a PHF. The expected figures were worked out by
# hand from the chapter's equations.
WORKED = {
    "phf": 0.9,
    "nb": {"v_u": 10, "v_l": 100, "v_t": 300, "v_r": 200, "heavy_vehicle_pct": 5, "entry_lanes": 2,
           "circulating_lanes": 2, "n_ped": 50},
    "sb": {"v_l": 150, "v_t": 250, "v_r": 100, "bypass": "Yielding", "n_ped": 150},
    "eb": {"v_l": 80, "v_t": 400, "v_r": 120, "heavy_vehicle_pct": 10, "circulating_lanes": 2,
           "bypass": "NonYielding"},
    "wb": {"v_u": 5, "v_l": 60, "v_t": 200, "v_r": 90, "entry_lanes": 2, "lane_assignment": "LeftAndThroughRight",
           "exiting_lanes": 2, "n_ped": 200},
}
# entry: circulating flow, lane tuples, bypass tuple, approach delay and LOS
WORKED_RESULTS = {
    "nb": (758.888889,
           [(318.555556, 630.767744, 0.505028, 13.910992, "B", 2.852465),
            (359.222222, 699.672397, 0.513415, 13.012991, "B", 2.959591)],
           None, 13.435051, "B"),
    "sb": (422.777778,
           [(444.444444, 868.077077, 0.511987, 10.974922, "B", 2.979713)],
           (111.111111, 1064.602315, 0.104369, 4.297057, "A", 0.348573), 9.639349, "A"),
    "eb": (528.333333,
           [(533.333333, 823.874850, 0.647348, 15.258416, "C", 4.857316)],
           (133.333333, None, None, None, None, 0.0), 12.206733, "B"),
    "wb": (576.111111,
           [(72.222222, 765.888980, 0.094299, 5.660718, "A", 0.311233),
            (322.222222, 765.888980, 0.420717, 10.174209, "B", 2.099343)],
           None, 9.347795, "A"),
}


def make(**parts):
    doc = {e: {} for e in ENTRIES}
    doc.update(parts)
    return Roundabouts(json.dumps(doc))


def analysed(doc=WORKED):
    r = Roundabouts(json.dumps(doc))
    r.analyze()
    return r


def assert_tuple(got, want):
    # A lane without a LOS (a free-flowing bypass) has None for capacity, v/c, delay and LOS.
    assert isinstance(got, tuple) and len(got) == 6
    assert got[4] == want[4]
    assert [g is None for g in got[1:5]] == [w is None for w in want[1:5]]
    for g, w in zip(got[:4] + got[5:], want[:4] + want[5:]):
        if w is not None:
            assert isinstance(g, float)
            assert g == pytest.approx(w, abs=1e-6)


def read_error(text):
    with pytest.raises(ValueError) as info:
        Roundabouts(text)
    message = str(info.value)
    assert message.startswith(PREFIX), message
    assert POSITION.search(message), message
    return POSITION.sub("", message[len(PREFIX):])


# ---- class surface ------------------------------------------------------------------

def test_docstrings_and_signatures():
    doc = Roundabouts.__doc__
    assert doc.startswith("HCM Chapter 22 roundabout analysis.\n\n")
    assert "analyze()" in doc and "JSON" in doc
    assert str(inspect.signature(Roundabouts)) == "(config_json)"
    methods = {
        "analyze": ("()", "Run the complete HCM Chapter 22 procedure (Steps 1-12)."),
        "set_calibration": ("(a, b)", "Set a local calibration (A, B) for the entry capacity model\n"
                                      "(Equations 22-21 through 22-23; A = 3,600/t_f,\nB = (t_c - t_f/2)/3,600)."),
        "get_circulating_flow_pce": ("(entry)", "Conflicting circulating flow of an entry, pc/h (Equation 22-11)."),
        "get_lane_count": ("(entry)", "Number of entry lanes with results for an entry."),
        "get_lane_result": ("(entry, lane)", "(flow veh/h, capacity veh/h, v/c, delay s/veh, LOS, Q95 veh) of an\n"
                                             "entry lane (0 = left/only lane)."),
        "get_bypass_result": ("(entry)", "Bypass-lane result tuple, if the entry has a bypass lane."),
        "get_approach_delay": ("(entry)", "Approach control delay, s/veh (Equation 22-18, bypass included)."),
        "get_approach_los": ("(entry)", "Approach LOS letter (Exhibit 22-8)."),
        "to_json": ("()", "Full analysis (inputs + results) as JSON."),
    }
    for name, (signature, text) in methods.items():
        method = getattr(Roundabouts, name)
        assert str(inspect.signature(method)) == ("(self, /)" if signature == "()" else "(self, /, " + signature[1:])
        assert method.__doc__ == text
    properties = {
        "phf": "Peak hour factor (None if volumes are flow rates).",
        "analysis_period_h": "Analysis period T, h.",
        "intersection_delay": "Intersection control delay, s/veh (Equation 22-19).",
        "intersection_los": "Intersection LOS letter (Exhibit 22-8).",
    }
    for name, text in properties.items():
        assert getattr(Roundabouts, name).__doc__ == text


# ---- before analysis ------------------------------------------------------------------

def test_results_before_analysis_read_none():
    r = make()
    assert r.intersection_delay is None and r.intersection_los is None
    for entry in ENTRIES:
        assert r.get_approach_delay(entry) is None
        assert r.get_approach_los(entry) is None
        assert r.get_circulating_flow_pce(entry) is None
        assert r.get_lane_count(entry) == 0
        assert r.get_bypass_result(entry) is None
    with pytest.raises(ValueError, match="^no lane 0 on nb$"):
        r.get_lane_result("nb", 0)
    assert repr(r) == "Roundabouts(intersection_delay=None, los=None)"
    assert r.phf is None and r.analysis_period_h == 0.25


def test_results_carried_by_the_document_are_kept_until_analysis():
    lane = ["entry", 10, 9, 100, 90, 0.1, 3.5, "é", 0.25]
    r = make(nb={"lanes": [lane], "control_delay": 3.5, "los": "é"}, intersection_delay=3.5,
             intersection_los="é")
    assert r.get_lane_count("nb") == 1
    assert r.get_lane_result("nb", 0) == (9.0, 90.0, 0.1, 3.5, "é", 0.25)
    assert r.get_approach_los("NB") == "é"
    assert repr(r) == "Roundabouts(intersection_delay=Some(3.5), los=Some('é'))"
    r.analyze()
    assert r.get_lane_result("nb", 0)[4] == "A"
    assert r.get_approach_los("nb") == "é"  # no flow on NB: kept
    assert r.intersection_los == "A" and r.intersection_delay == 0.0


# ---- analysis -------------------------------------------------------------------------

def test_worked_example():
    r = analysed()
    for entry, (v_c, lanes, bypass, delay, los) in WORKED_RESULTS.items():
        assert r.get_circulating_flow_pce(entry) == pytest.approx(v_c, abs=1e-6)
        assert r.get_lane_count(entry) == len(lanes)
        for k, want in enumerate(lanes):
            assert_tuple(r.get_lane_result(entry, k), want)
        if bypass is None:
            assert r.get_bypass_result(entry) is None
        else:
            assert_tuple(r.get_bypass_result(entry), bypass)
        assert r.get_approach_delay(entry) == pytest.approx(delay, abs=1e-6)
        assert r.get_approach_los(entry) == los
    assert r.intersection_delay == pytest.approx(11.456447, abs=1e-6)
    assert r.intersection_los == "B"
    assert repr(r) == f"Roundabouts(intersection_delay=Some({r.intersection_delay!r}), los=Some('B'))"


@pytest.mark.parametrize("v_c, capacity, ratio, delay, queue", [
    (0, 1380.0, 0.362319, 5.8949, 1.6789),
    (300, 1016.21, 0.492023, 9.3840, 2.7855),
])
def test_one_lane_entry(v_c, capacity, ratio, delay, queue):
    r = make(nb={"v_t": 500}, eb={"v_t": v_c})
    r.analyze()
    flow, cap, x, d, los, q = r.get_lane_result("nb", 0)
    assert flow == 500.0
    assert cap == pytest.approx(capacity, abs=5e-3)
    assert x == pytest.approx(ratio, abs=5e-7)
    assert d == pytest.approx(delay, abs=5e-5)
    assert q == pytest.approx(queue, abs=5e-5)
    assert los == "A"


def test_zero_demand():
    r = make()
    r.analyze()
    for entry in ENTRIES:
        assert r.get_lane_count(entry) == 1
        flow, cap, x, d, los, q = r.get_lane_result(entry, 0)
        assert (flow, cap, x, los, q) == (0.0, 1380.0, 0.0, "A", 0.0)
        assert d == pytest.approx(3600 / 1380, abs=1e-12)
        assert r.get_approach_delay(entry) is None and r.get_approach_los(entry) is None
    assert r.intersection_delay == 0.0 and r.intersection_los == "A"


def test_entry_names_are_case_insensitive_and_lanes_counted_from_the_left():
    r = analysed()
    assert r.get_lane_result("nb", 1) == r.get_lane_result("Nb", 1) == r.get_lane_result("NB", 1)
    assert r.get_lane_count("sb") == 1 and r.get_lane_count("nB") == 2
    assert r.get_lane_result("wb", 0)[0] < r.get_lane_result("wb", 1)[0]  # left: L + U only
    with pytest.raises(ValueError, match="^no lane 2 on nB$"):
        r.get_lane_result("nB", 2)
    with pytest.raises(ValueError, match="^no lane 1 on Sb$"):
        r.get_lane_result("Sb", 1)


def test_bypass_results():
    r = make(nb={"v_t": 100, "v_r": 300, "bypass": "NonYielding", "heavy_vehicle_pct": 20})
    r.analyze()
    # A free-flowing bypass is not analysed: no capacity, v/c, delay or LOS, and no queue.
    assert r.get_bypass_result("nb") == (300.0, None, None, None, None, 0.0)
    assert r.get_bypass_result("sb") is None
    lane = r.get_lane_result("nb", 0)
    assert lane[0] == pytest.approx(100.0, abs=1e-9)  # right turns are not on the entry lane
    # Its flow still counts in the approach average, without delay.
    assert r.get_approach_delay("nb") == pytest.approx(lane[3] * 100 / 400, abs=1e-12)


@pytest.mark.parametrize("heavy, v_r", [(0, 326), (20, 300), (5, 0)])
def test_free_flowing_bypass_is_written_as_null_and_reads_back(heavy, v_r):
    doc = {"nb": {"v_t": 100, "v_r": v_r, "bypass": "NonYielding", "heavy_vehicle_pct": heavy},
           "eb": {"v_t": 400}, "sb": {"v_l": 200}}
    r = make(**doc)
    r.analyze()
    text = r.to_json()
    written = json.loads(text)["nb"]["bypass_lane"]
    assert [written[k] for k in ("capacity_pce", "capacity_veh", "v_c_ratio", "control_delay", "los")] == [None] * 5
    assert written["flow_veh"] == pytest.approx(v_r, abs=1e-9) and written["queue_95"] == 0.0
    back = Roundabouts(text)
    assert back.get_bypass_result("nb") == r.get_bypass_result("nb")
    assert back.to_json() == text
    # A yielding bypass on the same entry is graded.
    yielding = make(**dict(doc, nb=dict(doc["nb"], bypass="Yielding")))
    yielding.analyze()
    flow, cap, x, d, los, q = yielding.get_bypass_result("nb")
    assert cap > 0 and los in "ABCDEF" and d >= 0 and x == pytest.approx(flow / cap, abs=1e-12)


def test_zero_capacity_lane_and_round_trip():
    # Pedestrians close a two-lane entry: zero capacity, infinite delay.
    r = make(nb={"v_l": 100, "entry_lanes": 2, "lane_assignment": "LeftAndThroughRight", "n_ped": 1e6})
    r.analyze()
    flow, cap, x, d, los, q = r.get_lane_result("nb", 0)
    assert (flow, cap, x, los, q) == (100.0, 0.0, 0.0, "F", 0.0)
    assert d == math.inf
    assert r.get_approach_delay("nb") == math.inf and r.get_approach_los("nb") == "F"
    # Written as null, and read back as the unbounded delay it stands for.
    text = r.to_json()
    assert '"control_delay":null' in text
    back = Roundabouts(text)
    assert back.get_lane_result("nb", 0)[3] == math.inf and back.get_approach_delay("nb") == math.inf
    assert back.to_json() == text


# A lane without flow and without capacity queues nobody: x = 0/0 takes the
# zero-flow limit (no delay, LOS A), while a loaded lane without capacity
# beside it keeps its infinite delay. `idle` lists (entry, lane), lane
# "bypass" for the bypass lane.
@pytest.mark.parametrize("doc, idle, loaded", [
    # Pedestrians close two one-lane entries; only NB has demand.
    ({"nb": {"v_t": 100, "n_ped": 5000}, "sb": {"n_ped": 5000}}, [("sb", 0)], ("nb", 0)),
    # Pedestrians close a two-lane entry whose right lane carries nothing.
    ({"nb": {"v_l": 100, "entry_lanes": 2, "lane_assignment": "LeftAndThroughRight", "n_ped": 1e6}},
     [("nb", 1)], ("nb", 0)),
    # 10^6 pc/h past an idle yielding bypass: e^(-1020) underflows to a capacity of 0.
    ({"nb": {"bypass": "Yielding"}, "eb": {"v_t": 1e6}}, [("nb", 0), ("nb", "bypass")], None),
])
def test_idle_lane_without_capacity_has_no_delay(doc, idle, loaded):
    r = make(**doc)
    r.analyze()
    for entry, lane in idle:
        flow, cap, x, d, los, q = r.get_bypass_result(entry) if lane == "bypass" else r.get_lane_result(entry, lane)
        assert cap <= 0 and (flow, x, d, los, q) == (0.0, 0.0, 0.0, "A", 0.0), (entry, lane)
    if loaded is not None:
        flow, cap, x, d, los, q = r.get_lane_result(*loaded)
        assert flow > 0 and (cap, x, d, los, q) == (0.0, 0.0, math.inf, "F", 0.0)
    # The idle entries stay out of the averages, as every idle entry does.
    for entry in {e for e, _ in idle} - {loaded[0] if loaded else None}:
        assert r.get_approach_delay(entry) is None
    # Written as numbers, not null, and read back unchanged.
    text = r.to_json()
    doc = json.loads(text)
    for entry, lane in idle:
        written = doc[entry]["bypass_lane"] if lane == "bypass" else doc[entry]["lanes"][lane]
        assert (written["control_delay"], written["los"]) == (0.0, "A")
    assert Roundabouts(text).to_json() == text


def test_to_json_round_trip():
    r = analysed()
    r.set_calibration(1300, 0.0009)
    r.analyze()
    text = r.to_json()
    back = Roundabouts(text)
    assert back.to_json() == text
    for entry in ENTRIES:
        assert back.get_lane_count(entry) == r.get_lane_count(entry)
        for k in range(r.get_lane_count(entry)):
            assert back.get_lane_result(entry, k) == r.get_lane_result(entry, k)
        assert back.get_bypass_result(entry) == r.get_bypass_result(entry)
        assert back.get_approach_delay(entry) == r.get_approach_delay(entry)
        assert back.get_circulating_flow_pce(entry) == r.get_circulating_flow_pce(entry)
    assert (back.intersection_delay, back.intersection_los) == (r.intersection_delay, r.intersection_los)
    doc = json.loads(text)
    assert doc["calibration"] == [1300.0, 0.0009]
    assert list(doc["nb"]["lanes"][0]) == ["label", "flow_pce", "flow_veh", "capacity_pce", "capacity_veh",
                                           "v_c_ratio", "control_delay", "los", "queue_95"]
    assert doc["nb"]["lanes"][0]["label"] == "left" and doc["sb"]["lanes"][0]["label"] == "entry"
    assert doc["sb"]["bypass_lane"]["label"] == "bypass"


def test_empty_document_written_back():
    text = make().to_json()
    doc = json.loads(text)
    assert list(doc) == ENTRIES + ["phf", "analysis_period_h", "calibration", "intersection_delay",
                                   "intersection_los"]
    assert [doc[k] for k in ("phf", "calibration", "intersection_delay", "intersection_los")] == [None] * 4
    assert doc["nb"] == {
        "v_u": 0.0, "v_l": 0.0, "v_t": 0.0, "v_r": 0.0, "heavy_vehicle_pct": 0.0, "entry_lanes": 1,
        "circulating_lanes": 1, "exiting_lanes": 1, "bypass": "None",
        "lane_assignment": "LeftThroughAndThroughRight", "pct_left_lane": None, "n_ped": 0.0, "flows_pce": None,
        "circulating_flow_pce": None, "bypass_conflicting_flow_pce": None, "lanes": [], "bypass_lane": None,
        "control_delay": None, "los": None,
    }
    assert '"lanes":[]' in text and " " not in text  # compact
    assert Roundabouts("[{},[],{},{}]").to_json() == text


# ---- inputs changed from Python ----------------------------------------------------------

def test_calibration():
    r = make(nb={"v_t": 300, "entry_lanes": 2}, eb={"v_t": 500, "v_r": 100, "bypass": "Yielding"})
    r.set_calibration(1200, 0.001)
    r.analyze()
    assert '"calibration":[1200.0,0.001]' in r.to_json()
    for k in range(2):
        assert r.get_lane_result("nb", k)[1] == pytest.approx(1200 * math.exp(-0.5), abs=1e-9)
    assert r.get_lane_result("eb", 0)[1] == 1200.0
    # EB right turns merge into the southbound exit, which NB through traffic
    # does not use: v_ex = 0 and the bypass keeps its fixed model.
    assert r.get_bypass_result("eb")[1] == 1380.0
    r.set_calibration(a=1000, b=0)
    assert '"calibration":[1000.0,0.0]' in r.to_json()
    r.analyze()
    assert r.get_lane_result("nb", 0)[1] == 1000.0


def snapshot(r):
    """Everything the class shows: the document and every query."""
    entries = [(r.get_circulating_flow_pce(e), r.get_lane_count(e),
                [r.get_lane_result(e, k) for k in range(r.get_lane_count(e))], r.get_bypass_result(e),
                r.get_approach_delay(e), r.get_approach_los(e)) for e in ENTRIES]
    return (r.to_json(), repr(r), r.phf, r.analysis_period_h, r.intersection_delay, r.intersection_los, entries)


# c = A e^(-B v_c) (A = 3,600 / t_f, B = (t_c - t_f / 2) / 3,600) needs A above 0 and B of 0 or more:
# A = -1,380 gave a capacity of -828.7 veh/h graded A, A = 0 an infinite delay, NaN a capacity of
# NaN, B below 0 a capacity that rose with the circulating flow. Refused, from set_calibration and
# from the document alike, before any work, naming `calibration`; the object stays as it was.
@pytest.mark.parametrize("a, b, message", [
    (-1380, 0.00102, "A must be in (0, inf) (pc/h, 3,600 / t_f), got -1380"),
    (0, 0.001, "A must be in (0, inf) (pc/h, 3,600 / t_f), got 0"),
    (math.nan, 0.00102, "A must be in (0, inf) (pc/h, 3,600 / t_f), got NaN"),
    (math.inf, 0.001, "A must be in (0, inf) (pc/h, 3,600 / t_f), got inf"),
    (1380, -0.001, "B must be in [0, inf) (h/pc), got -0.001"),
    (1380, math.nan, "B must be in [0, inf) (h/pc), got NaN"),
    (1380, math.inf, "B must be in [0, inf) (h/pc), got inf"),
    (-1, -1, "A must be in (0, inf) (pc/h, 3,600 / t_f), got -1"),
])
def test_a_calibration_that_cannot_be_is_refused(a, b, message):
    expected = "^" + re.escape("calibration: " + message) + "$"
    r = analysed()
    before = snapshot(r)
    with pytest.raises(ValueError, match=expected):
        r.set_calibration(a, b)
    assert snapshot(r) == before
    if math.isfinite(a) and math.isfinite(b):   # JSON has no text for NaN or the infinities
        doc = json.loads(r.to_json())
        doc["calibration"] = [a, b]
        r = Roundabouts(json.dumps(doc))
        before = snapshot(r)
        with pytest.raises(ValueError, match=expected):
            r.analyze()
        assert snapshot(r) == before


def test_the_calibration_bounds_run():
    # A just above 0 and B = 0: a capacity of A at any circulating flow, so the loaded lane is F.
    r = make(nb={"v_t": 100}, eb={"v_l": 300}, calibration=[1e-6, 0.0])
    r.analyze()
    flow, capacity, ratio, delay, los, queue = r.get_lane_result("nb", 0)
    assert capacity == pytest.approx(1e-6) and los == "F" and delay > 0


# Over generated calibrations in range: every entry lane's capacity is above 0 and never rises with
# the circulating flow in front of it.
@settings(max_examples=60, derandomize=True, deadline=None, database=None)
@given(st.floats(1.0, 5000.0), st.floats(0.0, 0.01), st.floats(0.0, 600.0), st.floats(1.0, 600.0))
def test_a_calibrated_capacity_is_positive_and_falls_with_the_circulating_flow(a, b, circulating, more):
    def nb_capacity(v_l):
        r = make(nb={"v_t": 200}, eb={"v_l": v_l}, calibration=[a, b])
        r.analyze()
        return r.get_circulating_flow_pce("nb"), r.get_lane_result("nb", 0)[1]
    v_c, c = nb_capacity(circulating)
    v_c_more, c_more = nb_capacity(circulating + more)
    assert v_c_more > v_c
    assert c > 0 and c_more > 0 and c_more <= c


def test_setters_change_only_their_input():
    r = make(nb={"v_t": 450})
    r.analyze()
    before = r.to_json()
    r.phf = 0.9
    r.analysis_period_h = 1
    assert r.phf == 0.9 and r.analysis_period_h == 1.0 and isinstance(r.analysis_period_h, float)
    assert r.get_lane_result("nb", 0)[0] == 450.0
    assert json.loads(r.to_json())["nb"] == json.loads(before)["nb"]
    r.analyze()
    assert r.get_lane_result("nb", 0)[0] == pytest.approx(500.0, abs=1e-9)
    r.phf = None
    r.analyze()
    assert r.phf is None and r.get_lane_result("nb", 0)[0] == 450.0


@pytest.mark.parametrize("phf", [0])
def test_non_positive_phf_counts_as_absent(phf):
    r = make(nb={"v_t": 450}, phf=phf)
    r.analyze()
    assert r.get_lane_result("nb", 0)[0] == 450.0
    assert r.phf == phf


# ---- errors --------------------------------------------------------------------------------

@pytest.mark.parametrize("text, message", [
    ('{"sb":{},"wb":{}}', "missing field `nb`"),
    ('{"nb":{},"sb":{},"eb":{}}', "missing field `wb`"),
    ("[{},{},{}]", "invalid length 3, expected struct Roundabouts with 9 elements"),
    ('{"nb":{"bypass":"yielding"},"sb":{},"eb":{},"wb":{}}',
     "unknown variant `yielding`, expected one of `None`, `Yielding`, `NonYielding`"),
    ('{"nb":{"lanes":[["entry",1,1,1,1,1,1,"A"]]},"sb":{},"eb":{},"wb":{}}',
     "invalid length 8, expected struct RoundaboutLaneResult with 9 elements"),
    ('{"nb":{"bypass_lane":{"label":"bypass","flow_pce":1,"flow_veh":1,"capacity_pce":1,"capacity_veh":1,'
     '"v_c_ratio":1,"control_delay":1,"los":"A"}},"sb":{},"eb":{},"wb":{}}', "missing field `queue_95`"),
    ('{"nb":{"entry_lanes":-1},"sb":{},"eb":{},"wb":{}}', None),
    ('{"nb":{"entry_lanes":1.5},"sb":{},"eb":{},"wb":{}}', None),
    ('{"nb":{},"sb":{},"eb":{},"wb":{},"analysis_period_h":null}', None),
    ('{"nb":{},"sb":{},"eb":{},"wb":{},"calibration":[1,null]}', None),
    ('{"nb":{},"sb":{},"eb":{},"wb":{}} x', "trailing characters"),
    ('{"x":' + "[" * 200, "recursion limit exceeded"),
    ("", "EOF while parsing a value"),
])
def test_document_errors(text, message):
    got = read_error(text)
    if message is not None:
        assert got == message


def test_document_variants_accepted():
    r = make(nb={"bypass": {"NonYielding": None}, "v_r": 10}, phf=None, calibration=None)
    assert r.phf is None
    r.analyze()
    assert r.get_bypass_result("nb")[0] == 10.0
    # The largest lane count reads and still gives two lanes.
    r = make(nb={"entry_lanes": 4294967295, "v_t": 10})
    r.analyze()
    assert r.get_lane_count("nb") == 2


def test_argument_errors():
    with pytest.raises(TypeError, match="argument 'config_json'"):
        Roundabouts(b"{}")
    with pytest.raises(TypeError):
        Roundabouts()
    r = analysed()
    with pytest.raises(ValueError, match="^entry must be NB/SB/EB/WB, got NORTH$"):
        r.get_lane_count("north")
    with pytest.raises(ValueError, match="^entry must be NB/SB/EB/WB, got $"):
        r.get_approach_delay("")
    with pytest.raises(ValueError, match="^entry must be NB/SB/EB/WB, got  NB$"):
        r.get_approach_los(" nb")
    with pytest.raises(TypeError, match="argument 'entry'"):
        r.get_circulating_flow_pce(1)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        r.get_lane_result("nb", -1)
    with pytest.raises(OverflowError):
        r.get_lane_result("nb", 2**64)
    with pytest.raises(TypeError, match="argument 'lane'"):
        r.get_lane_result("nb", "0")
    with pytest.raises(TypeError, match="argument 'lane'"):
        r.get_lane_result("nb", 0.0)
    # Conversion of `entry` comes before the entry text, `lane` before the lane index.
    with pytest.raises(TypeError, match="argument 'lane'"):
        r.get_lane_result("north", "0")
    with pytest.raises(TypeError, match="argument 'a'"):
        r.set_calibration("1200", 0.001)
    with pytest.raises(TypeError, match="argument 'b'"):
        r.set_calibration(1200, None)
    with pytest.raises(TypeError):
        r.set_calibration(1200)
    with pytest.raises(TypeError):
        r.get_lane_result("nb", 0, lanes=1)
    with pytest.raises(TypeError, match="argument 'phf'"):
        r.phf = "0.9"
    with pytest.raises(TypeError, match="argument 't'"):
        r.analysis_period_h = None
    for name in ("phf", "analysis_period_h"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(r, name)
    for name in ("intersection_delay", "intersection_los"):
        with pytest.raises(AttributeError):
            setattr(r, name, 1.0)
    # A failed call changes nothing.
    assert r.phf == 0.9 and r.analysis_period_h == 0.25
    assert '"calibration":null' in r.to_json()


def test_borrow_conflict():
    r = analysed()

    class Reentrant:
        def __float__(self):
            r.to_json()  # the object is held exclusively while `a` converts
            return 1.0

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        r.set_calibration(Reentrant(), 0.001)
    assert '"calibration":null' in r.to_json()


# `exiting_lanes` of an entry describes the exit its own direction leaves by, which the yielding
# bypass of another entry merges into: the NB right turns travel east, by the exit EB traffic uses.
@pytest.mark.parametrize("key_on, bypass_of", [("eb", "nb"), ("wb", "sb"), ("sb", "eb"), ("nb", "wb")])
def test_exiting_lanes_serve_the_bypass_that_merges_into_that_exit(key_on, bypass_of):
    doc = {e: {"v_l": 60, "v_t": 250, "v_r": 150, "bypass": "Yielding"} for e in ENTRIES}
    one = analysed(doc)
    two = analysed(dict(doc, **{key_on: dict(doc[key_on], exiting_lanes=2)}))
    for entry in ENTRIES:
        before, after = one.get_bypass_result(entry), two.get_bypass_result(entry)
        if entry == bypass_of:
            # Equation 22-21's two-lane exit model against the one-lane one, at the same exiting flow.
            v_ex = json.loads(one.to_json())[entry]["bypass_conflicting_flow_pce"]
            assert after[1] == pytest.approx(1420 * math.exp(-0.00085 * v_ex), rel=1e-12)
            assert before[1] == pytest.approx(1380 * math.exp(-0.00102 * v_ex), rel=1e-12)
        else:
            assert after == before, entry


# ---- a saved study read back -----------------------------------------------------------------
# A roundabout built from an analysed one's to_json() answers every read as the analysed one did
# before it analyses again: a figure without a finite number is written as null and read back as
# what it was, inf (a loaded lane without capacity, and the entry and intersection delays beside
# it) or NaN (a free-flowing bypass; a capacity without a number).

def every_read(r):
    """Every getter with every entry and lane index (one past the last: the refusal)."""
    return {**method_calls(("get_circulating_flow_pce", "get_lane_count", "get_bypass_result", "get_approach_delay",
                            "get_approach_los"), [(entry,) for entry in ENTRIES]),
            **method_calls(["get_lane_result"],
                           [(entry, lane) for entry in ENTRIES for lane in range(r.get_lane_count(entry) + 1)])}


@pytest.mark.parametrize("doc, lane, intersection", [
    # NB's two-lane entry closed by pedestrians: its 200 left turns wait without bound.
    ({"nb": {"v_l": 200, "entry_lanes": 2, "n_ped": 10000, "lane_assignment": "LeftAndThroughRight"}},
     (200.0, 0.0, 0.0, math.inf, "F", 0.0), math.inf),
    # Exactly 2,760 pc/h in front of a two-lane entry: its pedestrian impedance has no number.
    ({"nb": {"v_t": 300, "entry_lanes": 2}, "eb": {"v_t": 2760}},
     (141.0, math.nan, 0.0, math.nan, "F", math.nan), math.nan),
    # A capacity of 5e-324 pc/h: v/c past the largest float, and c / 3,600 rounds to 0 (queue 0 x inf).
    ({"nb": {"v_t": 300}, "calibration": [5e-324, 0.0]}, (300.0, 5e-324, math.inf, math.inf, "F", math.nan),
     math.inf),
])
def test_unbounded_and_undefined_results_read_back(doc, lane, intersection):
    r = make(**doc)
    r.analyze()
    assert_tuple_same(r.get_lane_result("nb", 0), lane)
    assert repr(r.intersection_delay) == repr(intersection)
    back, tolerated = assert_reads_back(r, every_read(r))
    assert not tolerated
    assert_tuple_same(back.get_lane_result("nb", 0), lane)
    assert str(back) == f"Roundabouts(intersection_delay=Some({'inf' if intersection > 0 else 'NaN'}), los=Some('F'))"


def assert_tuple_same(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if isinstance(w, float) and math.isnan(w):
            assert isinstance(g, float) and math.isnan(g)
        elif isinstance(w, float):
            assert g == pytest.approx(w, rel=1e-12) or g == w
        else:
            assert g == w


@st.composite
def roundabouts(draw):
    """Roundabouts, a third each within capacity, over it and at the edges (no capacity, zero
    demand, periods and capacities whose delay equations pass the largest float)."""
    kind = draw(st.sampled_from(["within", "over", "edge"]))
    volume = st.sampled_from({"within": [0, 0, 20, 60, 150, 300],
                              "over": [0, 200, 600, 900, 1300, 1800],
                              "edge": [0, 0, 1, 400, 2760, 5000]}[kind])
    pedestrians = st.sampled_from([0, 0, 50, 150] if kind != "edge" else [0, 100, 1000, 3000, 10000])
    doc = {}
    for entry in ENTRIES:
        if draw(st.integers(0, 9)) == 0:
            doc[entry] = {}  # a missing leg
            continue
        doc[entry] = {"v_u": draw(st.sampled_from([0, 0, 10])), "v_l": draw(volume), "v_t": draw(volume),
                      "v_r": draw(volume), "heavy_vehicle_pct": draw(st.sampled_from([0, 0, 5, 20])),
                      "entry_lanes": draw(st.sampled_from([1, 2, 3])),
                      "circulating_lanes": draw(st.sampled_from([1, 2])),
                      "exiting_lanes": draw(st.sampled_from([1, 2])),
                      "bypass": draw(st.sampled_from(["None", "None", "Yielding", "NonYielding"])),
                      "lane_assignment": draw(st.sampled_from(["LeftAndThroughRight", "LeftThroughAndRight",
                                                               "LeftThroughAndThroughRight", "LeftAndAllMovements",
                                                               "AllMovementsAndRight"])),
                      "n_ped": draw(pedestrians)}
    doc["phf"] = draw(st.sampled_from([None, 0.9, 1.0]))
    doc["analysis_period_h"] = draw(st.sampled_from([0.25, 1.0] if kind != "edge" else [0.25, 5e-324, 1e306]))
    if draw(st.integers(0, 4)) == 0:
        doc["calibration"] = [draw(st.sampled_from([1380.0, 1e-300, 5e-324] if kind == "edge" else [1000.0, 1380.0])),
                              draw(st.sampled_from([0.0, 0.001]))]
    return doc


@settings(max_examples=300, derandomize=True, deadline=None, database=None)
@given(roundabouts())
def test_a_saved_roundabout_reads_back_as_analysed(doc):
    r = Roundabouts(json.dumps(doc))
    r.analyze()
    assert assert_reads_back(r, every_read(r))[1] == []
