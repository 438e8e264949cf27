"""Awsc: the HCM Chapter 21 all-way stop-controlled intersection method."""
import inspect
import json
import math
import re

import pytest
from hypothesis import given, settings, strategies as st

import wendacor
from readback import assert_reads_back, method_calls
from wendacor import Awsc

PREFIX = "invalid AWSC JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")
APPROACHES = ["eb", "wb", "nb", "sb"]
EMPTY = {"lanes": []}


def document(eb=(), wb=(), nb=(), sb=(), **extra):
    doc = {name: {"lanes": list(lanes)} for name, lanes in zip(APPROACHES, (eb, wb, nb, sb))}
    doc.update(extra)
    return doc


def make(**kwargs):
    return Awsc(json.dumps(document(**kwargs)))


def lane(left=0.0, through=0.0, right=0.0):
    return {"volume_left": left, "volume_through": through, "volume_right": right}


FOUR_LEG = document(eb=[lane(100, 200, 50)], wb=[lane(0, 300, 0), lane(0, 0, 100)],
                    nb=[lane(50, 150, 0)], sb=[lane(0, 250, 0)], phf=0.9)


# ---- a reference analysis written from the method's steps, as the oracle --------------

OPPOSING = {"eb": "wb", "wb": "eb", "nb": "sb", "sb": "nb"}
CONFLICTING = {"eb": ("nb", "sb"), "wb": ("nb", "sb"), "nb": ("eb", "wb"), "sb": ("eb", "wb")}
ROLES = {"eb": ("wb", "sb", "nb"), "wb": ("eb", "nb", "sb"), "nb": ("sb", "eb", "wb"), "sb": ("nb", "wb", "eb")}
GROUPS = ["G1", "G2", "G3a", "G3b", "G4a", "G4b"]
SINGLE_LANE_HEADWAYS = [[3.9, 3.9, 4.0, 4.3, 4.0, 4.5], [4.7, 4.7, 4.8, 5.1, 4.8, 5.3],
                        [5.8, 5.8, 5.9, 6.2, 5.9, 6.4], [7.0, 7.0, 7.1, 7.4, 7.1, 7.6],
                        [9.6, 9.6, 9.7, 10.0, 9.7, 10.2]]
MULTILANE_HEADWAYS = {1: {0: (4.5, 4.5)}, 2: {1: (5.0, 6.0), 2: (6.2, 6.8), 3: (6.2, 7.4)},
                      3: {1: (6.4, 6.6), 2: (7.2, 7.3), 3: (7.2, 7.8)},
                      4: {2: (7.6, 8.1), 3: (7.8, 8.7), 4: (9.0, 9.6), 5: (9.0, 12.3)},
                      5: {3: (9.7, 10.0), 4: (9.7, 11.1), 5: (10.0, 11.4), 6: (11.5, 13.3)}}


def reference_group(s, o, c, four_leg):
    if s == 1:
        if o <= 1:
            return "G1" if c <= 1 else "G2" if c == 2 else "G5"
        if o == 2:
            if c <= 1:
                return "G4a" if four_leg else "G3a"
            return ("G4b" if four_leg else "G3b") if c == 2 else "G6"
        return "G5" if c <= 1 else "G6"
    if s == 2:
        return "G6" if o >= 3 or c >= 3 else "G5"
    return "G5" if o <= 1 or c <= 1 else "G6"


def reference_grade(delay):
    return next((letter for bound, letter in zip((10, 15, 25, 35, 50), "ABCDE") if delay <= bound), "F")


def reference_analysis(doc):
    phf = doc.get("phf")
    f = phf if phf is not None and phf > 0 else 1.0
    T = doc.get("analysis_period_h", 0.25)
    lanes = {a: doc[a]["lanes"] for a in APPROACHES}
    count = {a: len(lanes[a]) for a in APPROACHES}
    four = all(count.values())
    vol = {a: [(ln.get("volume_left", 0), ln.get("volume_through", 0), ln.get("volume_right", 0))
               for ln in lanes[a]] for a in APPROACHES}
    v = {a: [(L + Th + R) / f for L, Th, R in vol[a]] for a in APPROACHES}
    group = {a: reference_group(count[a], count[OPPOSING[a]], max(count[c] for c in CONFLICTING[a]), four)
             for a in APPROACHES if count[a]}
    adj = {}
    for a in APPROACHES:
        hv = doc[a].get("heavy_vehicle_pct", 0) / 100 * 1.7
        lt, rt = (0.5, -0.7) if group.get(a) in ("G5", "G6") else (0.2, -0.6)
        adj[a] = [((R / (Th + L + R)) * rt + (L / (Th + L + R)) * lt if Th + L + R > 0 else 0.0) + hv
                  for L, Th, R in vol[a]]
    n = 3 if max(count.values()) >= 3 else 2
    K = 2 ** n - 1
    h = {a: [3.2] * count[a] for a in APPROACHES}
    passes = 0
    while True:
        occupancy = {a: [min(max(min(v[a][i] * h[a][i] / 3600, 1.0), 0.0), 1.0) if i < count[a] else 0.0
                         for i in range(n)] for a in APPROACHES}
        new, largest = {}, 0.0
        for a in APPROACHES:
            x = [occ for role in ROLES[a] for occ in occupancy[role]]
            combos, P = [], [0.0] * 6
            for m in range(2 ** (3 * n)):
                p, occupied = 1.0, [0, 0, 0]
                for j in range(3 * n):
                    p *= x[j] if m >> j & 1 else 1 - x[j]
                    occupied[j // n] += m >> j & 1
                sides = sum(1 for c in occupied if c)
                case = [1, 2 if occupied[0] else 3, 4, 5][sides]
                combos.append((p, case, sum(occupied)))
                P[case] += p
            adjustment = {1: 0.01 * (P[2] + 2 * P[3] + 3 * P[4] + 4 * P[5]),
                          2: 0.01 * (P[3] + 2 * P[4] + 3 * P[5] - P[2]) / K,
                          3: 0.01 * (P[4] + 2 * P[5] - 3 * P[3]) / (2 * K),
                          4: 0.01 * (P[5] - 6 * P[4]) / (3 * K ** 2), 5: -0.01 * (10 * P[5]) / K ** 3}
            g = group.get(a, "G1")

            def saturation(case, k):
                if g in ("G5", "G6"):
                    row = MULTILANE_HEADWAYS[case]
                    return row[min(k, max(row))][g == "G6"]
                return SINGLE_LANE_HEADWAYS[case - 1][GROUPS.index(g)]

            new[a] = [sum((saturation(case, k) + adj[a][i]) * (p + adjustment[case])
                          for p, case, k in combos) for i in range(count[a])]
            largest = max([largest] + [abs(new[a][i] - h[a][i]) for i in range(count[a])])
        h, passes = new, passes + 1
        if largest <= 0.1 or passes == 100:
            break
    result = {"iterations": passes, "approaches": {}}
    V = VD = 0.0
    for a in APPROACHES:
        move_up = 2.3 if group.get(a) in ("G5", "G6") else 2.0
        rows = []
        for i in range(count[a]):
            hd = h[a][i]
            x = v[a][i] * hd / 3600
            d = hd - move_up + 900 * T * ((x - 1) + math.sqrt((x - 1) ** 2 + hd * x / (450 * T))) + 5
            queue = 900 * T / hd * ((x - 1) + math.sqrt((x - 1) ** 2 + hd * x / (150 * T)))
            rows.append({"flow_rate": v[a][i], "headway_adjustment": adj[a][i], "departure_headway": hd,
                         "degree_of_utilization": x, "service_time": hd - move_up, "control_delay": d,
                         "los": "F" if x > 1 else reference_grade(d), "queue_95": queue})
        S = sum(r["flow_rate"] for r in rows)
        delay = sum(r["control_delay"] * r["flow_rate"] for r in rows) / S if S > 0 else 0.0
        result["approaches"][a] = {"lanes": rows, "geometry_group": group.get(a), "control_delay": delay}
        if rows:
            V, VD = V + S, VD + delay * S
    result["intersection_delay"] = VD / V if V > 0 else 0.0
    return result


REFERENCE_CASES = {
    "four-leg mixed": FOUR_LEG,
    "three-leg two-lane": document(eb=[lane(80, 220, 0), lane(0, 180, 90)], wb=[lane(0, 300, 60)],
                                   nb=[lane(120, 0, 140)], analysis_period_h=0.5),
    "three lanes, heavy vehicles": {**document(eb=[lane(0, 200), lane(0, 250), lane(0, 100, 80)],
                                               wb=[lane(60, 300)], nb=[lane(50, 150), lane(0, 100, 40)],
                                               sb=[lane(0, 220)], phf=0.88),
                                    "eb": {"lanes": [lane(0, 200), lane(0, 250), lane(0, 100, 80)],
                                           "heavy_vehicle_pct": 6}},
    "near capacity": document(eb=[lane(100, 500, 100)], wb=[lane(100, 450, 150)], nb=[lane(150, 400, 50)],
                              sb=[lane(50, 500, 100)]),
}


@pytest.mark.parametrize("doc", REFERENCE_CASES.values(), ids=REFERENCE_CASES.keys())
def test_analysis_matches_the_reference(doc):
    a = Awsc(json.dumps(doc))
    assert a.analyze() is None
    expected = reference_analysis(doc)
    got = json.loads(a.to_json())
    assert a.iterations == expected["iterations"]
    for name in APPROACHES:
        want = expected["approaches"][name]
        assert got[name]["geometry_group"] == want["geometry_group"]
        for i, row in enumerate(want["lanes"]):
            for key, value in row.items():
                if isinstance(value, str):
                    assert got[name]["lanes"][i][key] == value, (name, i, key)
                else:
                    assert got[name]["lanes"][i][key] == pytest.approx(value, rel=1e-12, abs=1e-12), (name, i, key)
        if want["lanes"]:
            assert a.get_approach_delay(name) == pytest.approx(want["control_delay"], rel=1e-12)
            assert a.get_approach_los(name) == reference_grade(want["control_delay"])
    assert a.intersection_delay == pytest.approx(expected["intersection_delay"], rel=1e-12)
    assert a.intersection_los == reference_grade(expected["intersection_delay"])


# Each case's adjustment goes to every combination of the case, also to one that cannot occur
# (a lane that does not exist, carries no flow or is always occupied), so the adjusted
# probabilities add up to 1 and a lane's departure headway moves by exactly its own headway
# adjustment. The eb lane carries no flow, so its heavy vehicles (h_adj 0 or 1.7 s) move no
# other lane.
@pytest.mark.parametrize("others", [
    {name: [lane(0, v)] for name in ("wb", "nb", "sb")} for v in (200, 350, 450)
] + [
    {"wb": [lane(0, 400), lane(0, 0)], "nb": [lane(100, 200)], "sb": [lane(0, 300, 50), lane(0, 150)]},
    {"wb": [lane(0, 300), lane(0, 200), lane(0, 100)], "nb": [lane(0, 250)]},
    {"wb": [lane(0, 5000)], "nb": [lane(0, 300)]},  # x capped at 1: its free combinations cannot occur
], ids=["single 200", "single 350", "single 450", "two lanes, one empty", "three lanes", "over capacity"])
def test_adjusted_probabilities_sum_to_one(others):
    def headway(pct):
        doc = document(eb=[lane(0, 0)], **others)
        doc["eb"]["heavy_vehicle_pct"] = pct
        a = Awsc(json.dumps(doc))
        a.analyze()
        return a.get_departure_headway("eb", 0)

    assert headway(100) - headway(0) == pytest.approx(1.7, abs=1e-12)


# ---- the document ------------------------------------------------------------------------------

def test_minimal_document_and_its_defaults():
    a = Awsc(json.dumps(document()))
    assert a.phf is None
    assert a.analysis_period_h == 0.25
    doc = json.loads(a.to_json())
    assert [doc[k] for k in ("phf", "intersection_delay", "intersection_los", "iterations")] == [None] * 4
    assert doc["eb"] == {"lanes": [], "heavy_vehicle_pct": 0.0, "geometry_group": None,
                         "control_delay": None, "los": None}
    assert repr(a) == "Awsc(four_leg=false, intersection_delay=None, los=None)"

    one = make(sb=[{}])
    assert json.loads(one.to_json())["sb"]["lanes"] == [{
        "volume_left": 0.0, "volume_through": 0.0, "volume_right": 0.0, "flow_rate": None,
        "headway_adjustment": None, "departure_headway": None, "degree_of_utilization": None,
        "service_time": None, "capacity": None, "control_delay": None, "los": None, "queue_95": None}]


def read_error(text):
    with pytest.raises(ValueError) as info:
        Awsc(text)
    message = str(info.value)
    assert message.startswith(PREFIX), message
    assert POSITION.search(message), message
    return message[len(PREFIX):]


E = json.dumps(EMPTY, separators=(",", ":"))


@pytest.mark.parametrize("text, expected", [
    ('{"eb":%s,"nb":%s}' % (E, E), "missing field `wb` at line 1 column 37"),
    ("[%s,%s,%s]" % (E, E, E), "invalid length 3, expected struct Awsc with 9 elements"),
    ('{"eb":[],"wb":%s,"nb":%s,"sb":%s}' % (E, E, E),
     "invalid length 0, expected struct AwscApproach with 5 elements"),
    ('{"eb":{"lanes":[],"geometry_group":"G7"},"wb":%s,"nb":%s,"sb":%s}' % (E, E, E),
     "unknown variant `G7`, expected one of `G1`, `G2`, `G3a`, `G3b`, `G4a`, `G4b`, `G5`, `G6`"),
    ('{"eb":%s,"wb":%s,"nb":%s,"sb":%s,"analysis_period_h":null}' % (E, E, E, E),
     "invalid type: null, expected f64"),
    ('{"eb":%s,"wb":%s,"nb":%s,"sb":%s,"iterations":1.5}' % (E, E, E, E),
     "invalid type: floating point `1.5`, expected u32"),
    ('{"eb":%s,"wb":%s,"nb":%s,"sb":%s,"intersection_los":""}' % (E, E, E, E),
     'invalid value: string "", expected a character'),
    ('{"eb":{"lanes":[],"lanes":[]},"wb":%s,"nb":%s,"sb":%s}' % (E, E, E), "duplicate field `lanes`"),
    ("", "EOF while parsing a value at line 1 column 0"),
])
def test_reading_errors(text, expected):
    assert read_error(text).startswith(expected)


def test_document_forms_that_read():
    a = Awsc("[%s,%s,%s,%s]" % (E, E, E, E))
    assert a.analysis_period_h == 0.25 and a.phf is None
    doc = document(eb=[{"los": "\u00e9", "capacity": 500}], phf=None)
    doc["eb"]["geometry_group"] = {"G5": None}
    doc["eb"]["los"] = "'"
    doc["intersection_los"] = "\u00e9"
    doc["intersection_delay"] = 12.5
    a = Awsc(json.dumps(doc))
    assert a.get_lane_los("eb", 0) == "\u00e9"
    assert a.get_approach_los("eb") == "'"
    assert a.phf is None
    assert json.loads(a.to_json())["eb"]["geometry_group"] == "G5"
    assert repr(a) == "Awsc(four_leg=false, intersection_delay=Some(12.5), los=Some('\u00e9'))"
    with pytest.raises(TypeError, match="^argument 'config_json': "):
        Awsc(b"{}")
    with pytest.raises(TypeError):
        Awsc()


def test_to_json_round_trip_keeps_results_and_capacity():
    doc = json.loads(json.dumps(FOUR_LEG))
    doc["eb"]["lanes"][0]["capacity"] = 500
    doc["wb"]["lanes"][1]["volume_left"] = -0.0
    a = Awsc(json.dumps(doc))
    a.analyze()
    text = a.to_json()
    assert '"volume_left":-0.0' in text
    b = Awsc(text)
    assert b.to_json() == text
    for name in APPROACHES:
        assert b.get_approach_delay(name) == a.get_approach_delay(name)
        assert b.get_approach_los(name) == a.get_approach_los(name)
        for i in range(a.get_lane_count(name)):
            for getter in ("get_departure_headway", "get_degree_of_utilization", "get_service_time",
                           "get_lane_delay", "get_lane_los", "get_lane_queue_95"):
                assert getattr(b, getter)(name, i) == getattr(a, getter)(name, i)
    assert (b.intersection_delay, b.intersection_los, b.iterations) == \
        (a.intersection_delay, a.intersection_los, a.iterations)
    assert json.loads(text)["eb"]["lanes"][0]["capacity"] == 500.0


@pytest.mark.parametrize("period_h, delay", [
    # The smallest period above 0 takes every lane delay past the largest float (T = 0 is refused).
    (5e-324, math.inf),
    # A period at which 900 T passes it leaves x below 1 with 0 x inf: no number, graded F.
    (1e306, math.nan),
])
def test_non_finite_results_write_null_and_read_back_as_they_were(period_h, delay):
    a = make(eb=[lane(0, 300, 0)], analysis_period_h=period_h)
    a.analyze()
    assert repr(a.get_lane_delay("eb", 0)) == repr(delay)
    assert a.get_lane_los("eb", 0) == "F"
    doc = json.loads(a.to_json())
    assert doc["eb"]["lanes"][0]["control_delay"] is None and doc["intersection_delay"] is None
    back = Awsc(a.to_json())
    for read in (lambda o: o.get_lane_delay("eb", 0), lambda o: o.get_lane_queue_95("eb", 0),
                 lambda o: o.get_approach_delay("eb"), lambda o: o.intersection_delay):
        assert repr(read(back)) == repr(read(a)) == repr(delay)


# ---- the class ----------------------------------------------------------------------------------

METHOD_SIGNATURES = {
    "analyze": "($self)", "get_lane_count": "($self, approach)",
    "get_departure_headway": "($self, approach, lane)", "get_degree_of_utilization": "($self, approach, lane)",
    "get_service_time": "($self, approach, lane)", "get_lane_delay": "($self, approach, lane)",
    "get_lane_los": "($self, approach, lane)", "get_lane_queue_95": "($self, approach, lane)",
    "compute_lane_capacity": "($self, approach, lane)", "get_approach_delay": "($self, approach)",
    "get_approach_los": "($self, approach)", "to_json": "($self)",
}


def test_class_surface():
    assert "Awsc" in wendacor.__all__
    assert wendacor.Awsc is Awsc
    assert wendacor.__all__.index("Awsc") < wendacor.__all__.index("hcm_versions")
    assert Awsc.__text_signature__ == "(config_json)"
    assert Awsc.__doc__.startswith("HCM Chapter 21 AWSC intersection analysis.\n\n")
    for name, sig in METHOD_SIGNATURES.items():
        method = getattr(Awsc, name)
        assert method.__text_signature__ == sig, name
    assert Awsc.analyze.__doc__ == ("Run the HCM Chapter 21 procedure (Steps 1-16 except the Step 12\n"
                                    "capacity search; see `compute_lane_capacity`).")
    assert Awsc.get_lane_count.__doc__ == 'Number of lanes on an approach ("EB"/"WB"/"NB"/"SB").'
    assert Awsc.get_degree_of_utilization.__doc__ == "Degree of utilization x = v h_d / 3,600 (Equation 21-14)."
    assert Awsc.compute_lane_capacity.__doc__ == "Step 12 capacity of a lane, veh/h (iterative search; expensive)."
    assert Awsc.phf.__doc__ == "Peak hour factor (None if lane volumes are flow rates)."
    assert Awsc.iterations.__doc__ == "Iterations used by the departure-headway convergence loop."
    assert Awsc.intersection_delay.__doc__ == "Intersection control delay, s/veh (Equation 21-32)."
    assert str(inspect.signature(Awsc.get_lane_los)) == "(self, /, approach, lane)"


def test_results_before_analysis():
    a = Awsc(json.dumps(FOUR_LEG))
    assert repr(a) == "Awsc(four_leg=true, intersection_delay=None, los=None)"
    assert a.get_lane_count("wb") == 2
    for name in APPROACHES:
        assert a.get_approach_delay(name) is None and a.get_approach_los(name) is None
        for getter in ("get_departure_headway", "get_degree_of_utilization", "get_service_time",
                       "get_lane_delay", "get_lane_los", "get_lane_queue_95"):
            assert getattr(a, getter)(name, 0) is None
    assert (a.intersection_delay, a.intersection_los, a.iterations) == (None, None, None)

    a.analyze()
    assert isinstance(a.iterations, int) and 1 <= a.iterations <= 100
    assert isinstance(a.get_lane_los("SB", 0), str) and len(a.get_lane_los("SB", 0)) == 1
    assert re.fullmatch(r"Awsc\(four_leg=true, intersection_delay=Some\(\d+\.\d+\), los=Some\('[A-F]'\)\)",
                        repr(a))


def test_approach_and_lane_lookup():
    a = make(eb=[lane(0, 100)], sb=[lane(0, 100), lane(0, 50)])
    assert a.get_lane_count("Eb") == a.get_lane_count("eB") == 1
    assert a.get_lane_count(approach="nb") == 0
    with pytest.raises(ValueError, match="^approach must be EB/WB/NB/SB, got NORTH$"):
        a.get_lane_count("north")
    with pytest.raises(ValueError, match="^no lane 2 on sb$"):
        a.get_lane_los("sb", 2)
    with pytest.raises(ValueError, match="^no lane 0 on wB$"):
        a.get_lane_delay("wB", 0)
    with pytest.raises(ValueError, match="^approach must be EB/WB/NB/SB, got XX$"):
        a.get_lane_delay("xx", 99)  # the approach is checked before the lane
    a.analyze()
    assert a.get_lane_los("SB", 1) == a.get_lane_los(lane=1, approach="sb")


@pytest.mark.parametrize("call, error, message", [
    (lambda a: a.get_lane_count(1), TypeError, "^argument 'approach': "),
    (lambda a: a.get_lane_los("eb", 0.0), TypeError, "^argument 'lane': "),
    (lambda a: a.get_lane_los(None, "x"), TypeError, "^argument 'approach': "),  # converted in order
    (lambda a: a.get_lane_los("eb", -1), OverflowError, "^out of range integral type conversion attempted$"),
    (lambda a: a.compute_lane_capacity("eb", 2 ** 64), OverflowError, "^out of range integral type"),
    (lambda a: a.get_service_time("eb"), TypeError, "lane"),
    (lambda a: a.get_approach_delay("eb", 0), TypeError, "get_approach_delay"),
    (lambda a: a.analyze(1), TypeError, "analyze"),
    (lambda a: a.get_lane_count(approach="eb", lane=0), TypeError, "lane"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call(make(eb=[lane(0, 100)]))


def test_settable_inputs():
    a = Awsc(json.dumps(FOUR_LEG))
    a.analyze()
    before = a.intersection_delay
    a.phf = None
    assert a.phf is None
    assert a.intersection_delay == before  # results stay until the next analysis
    a.analyze()
    doc = json.loads(a.to_json())
    flows = [ln["flow_rate"] for n in APPROACHES for ln in doc[n]["lanes"]]
    assert flows == [350.0, 300.0, 100.0, 200.0, 250.0]
    a.phf = 1  # any value with a float value
    assert a.phf == 1.0 and isinstance(a.phf, float)
    a.analysis_period_h = 0.5
    assert a.analysis_period_h == 0.5
    with pytest.raises(TypeError, match="^argument 'phf': "):
        a.phf = "0.9"
    with pytest.raises(TypeError, match="^argument 't': "):
        a.analysis_period_h = None
    for name in ("phf", "analysis_period_h"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(a, name)
    for name in ("iterations", "intersection_delay", "intersection_los"):
        with pytest.raises(AttributeError):
            setattr(a, name, 1)


def test_compute_lane_capacity():
    doc = document(eb=[lane(0, 100)])
    doc["eb"]["lanes"][0]["capacity"] = 123.0
    a = Awsc(json.dumps(doc))
    # A lone lane keeps h_d = 3.9 s, so x = 1 at 923.08 veh/h; the search
    # ends on (922.65625, 923.4375].
    assert a.compute_lane_capacity("EB", 0) == 923.046875
    after = json.loads(a.to_json())
    assert after["eb"]["geometry_group"] == "G1"
    assert after["eb"]["lanes"][0]["flow_rate"] == 100.0
    assert after["eb"]["lanes"][0]["headway_adjustment"] == 0.0
    assert after["eb"]["lanes"][0]["control_delay"] is None and after["eb"]["los"] is None
    assert after["eb"]["lanes"][0]["capacity"] == 123.0
    assert after["iterations"] is None

    # An analysed object keeps every result through a capacity search.
    b = Awsc(json.dumps(FOUR_LEG))
    b.analyze()
    text = b.to_json()
    capacity = b.compute_lane_capacity("wb", 1)
    assert 0 < capacity < 3600
    assert b.to_json() == text

    with pytest.raises(ValueError, match="^no lane 1 on eb$"):
        a.compute_lane_capacity("eb", 1)


def test_borrow_conflicts():
    a = make(eb=[lane(0, 100)])

    class AnalyzeOnIndex:
        def __index__(self):
            a.analyze()
            return 0

    class ReadOnIndex:
        def __index__(self):
            a.get_lane_count("eb")
            return 0

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        a.get_lane_los("eb", AnalyzeOnIndex())
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        a.compute_lane_capacity("eb", ReadOnIndex())
    assert a.get_lane_delay("eb", 0) is None  # the failed calls changed nothing


def test_lane_lists_are_bounded():
    a = make(eb=[lane(0, 100)] * 101)
    with pytest.raises(ValueError, match=r"^too many lanes on eb: 101 \(limit 100\)$"):
        a.analyze()
    with pytest.raises(ValueError, match=r"^too many lanes on eb: 101 \(limit 100\)$"):
        a.compute_lane_capacity("eb", 0)
    assert a.iterations is None and a.get_departure_headway("eb", 0) is None


# ---- a saved study read back -----------------------------------------------------------------
# An Awsc built from an analysed one's to_json() answers every read as the analysed one did before it
# analyses again. Within periods of real length no result of the method is without a finite number;
# at the period's edges the lane delays and queues, and the means over them, pass the largest float
# (inf, graded F) or have none (NaN, graded F): written as null, they read back as they were.

LANE_GETTERS = ("get_departure_headway", "get_degree_of_utilization", "get_service_time", "get_lane_delay",
                "get_lane_los", "get_lane_queue_95")


def every_read(a):
    """Every getter with every approach and lane index (one past the last: the refusal)."""
    return {**method_calls(("get_lane_count", "get_approach_delay", "get_approach_los"),
                           [(name,) for name in APPROACHES]),
            **method_calls(LANE_GETTERS, [(name, i) for name in APPROACHES for i in range(a.get_lane_count(name) + 1)])}


@st.composite
def intersections(draw):
    """All-way stops, a third each within capacity, over it and at the edges (zero demand, periods
    near 0 and beyond 1e305 h)."""
    kind = draw(st.sampled_from(["within", "over", "edge"]))
    volume = st.sampled_from({"within": [0, 0, 20, 50, 100, 150],
                              "over": [0, 100, 300, 600, 900],
                              "edge": [0, 0, 0, 1, 900, 5000]}[kind])
    legs = draw(st.lists(st.integers(0, 3), min_size=4, max_size=4))
    if draw(st.booleans()):
        legs[draw(st.integers(0, 3))] = 0  # a three-leg intersection (or an empty one)
    lanes = {name: [lane(draw(volume), draw(volume), draw(volume)) for _ in range(n)]
             for name, n in zip(APPROACHES, legs)}
    doc = document(**lanes, phf=draw(st.sampled_from([None, 0.85, 1.0])),
                   analysis_period_h=draw(st.sampled_from([0.25, 1.0] if kind != "edge" else [0.25, 5e-324, 1e306])))
    for name in APPROACHES:
        doc[name]["heavy_vehicle_pct"] = draw(st.sampled_from([0, 0, 5, 20]))
    return doc


@settings(max_examples=250, derandomize=True, deadline=None, database=None)
@given(intersections())
def test_a_saved_awsc_reads_back_as_analysed(doc):
    a = Awsc(json.dumps(doc))
    a.analyze()
    assert assert_reads_back(a, every_read(a))[1] == []
