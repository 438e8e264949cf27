"""AlternativeIntersection, DisplacedLeftTurn and dlt_offset: HCM Chapter 23, Part C."""
import json
import math
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import wendacor
from wendacor import AlternativeIntersection, DisplacedLeftTurn, dlt_offset

RCUT_PREFIX = "invalid RCUT/MUT JSON: "
DLT_PREFIX = "invalid DLT JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")


# ---- the junction model written out from its equations, as the oracle -----------------

def stop_junction(v, vc, tc, tf, T=0.25, storage=None, spacing=25.0):
    """(delay, v/c above 1, queue above storage) of a stop-controlled junction."""
    if vc > 0:
        c = vc * math.exp(-vc * tc / 3600) / (1 - math.exp(-vc * tf / 3600))
    else:
        c = 3600 / tf
    if c <= 0:
        return math.inf, True, storage is not None and 0.0 > storage
    x = v / c
    d = 3600 / c + 900 * T * ((x - 1) + math.sqrt((x - 1) ** 2 + (3600 / c) * x / (450 * T))) + 5
    q95 = 900 * T * ((x - 1) + math.sqrt((x - 1) ** 2 + (3600 / c) * x / (150 * T))) * (c / 3600)
    return d, x > 1, storage is not None and q95 * spacing > storage


def grade(ett):
    for limit, letter in ((10, "A"), (20, "B"), (35, "C"), (55, "D"), (80, "E")):
        if ett <= limit:
            return letter
    return "F"


def stop(v, vc, tc, tf, **extra):
    return {"type": "stop", "flow_veh_h": v, "conflicting_flow_veh_h": vc, "critical_headway_s": tc,
            "followup_headway_s": tf, **extra}


def provided(delay, vc=False, rq=False):
    return {"type": "provided", "control_delay_s": delay, "vc_gt_1": vc, "rq_gt_1": rq}


MERGE = {"type": "merge"}


def movement(label, approach, demand, junctions, **extra):
    return {"label": label, "approach": approach, "demand_veh_h": demand, "junctions": junctions, **extra}


def rcut(movements, form="RcutFourLeg"):
    return AlternativeIntersection(json.dumps({"form": form, "movements": movements}))


def dlt(cells, total, form="DltFull"):
    return DisplacedLeftTurn(json.dumps({"form": form, "cells": cells, "total_od_demand_veh_h": total}))


# A four-leg RCUT: the minor-street lefts and throughs turn right, U-turn at
# a stop-controlled crossover and merge back.
RCUT_MOVEMENTS = [
    movement("EBT", "Eb", 900, [provided(8.2)]),
    movement("EBL", "Eb", 150, [provided(14.0), stop(150, 600, 6.4, 3.3, storage_ft=200)], edtt_s=21.5),
    movement("NBL", "Nb", 80, [stop(80, 750, 6.9, 3.3), MERGE, stop(80, 500, 6.4, 3.3)], edtt_s=32.0),
    movement("NBT", "Nb", 40, [stop(40, 750, 6.9, 3.3), provided(11.0)], edtt_s=28.0, analysis_period_h=0.5),
    movement("WBT", "Wb", 850, [provided(6.5)]),
]


def oracle_movement(m):
    T = m.get("analysis_period_h", 0.25)
    total, flagged = -0.0, False
    for j in m["junctions"]:
        if j["type"] == "provided":
            total += j["control_delay_s"]
            flagged = flagged or j.get("vc_gt_1", False) or j.get("rq_gt_1", False)
        elif j["type"] == "stop":
            d, vc1, rq1 = stop_junction(j["flow_veh_h"], j["conflicting_flow_veh_h"], j["critical_headway_s"],
                                        j["followup_headway_s"], T, j.get("storage_ft"),
                                        j.get("queue_spacing_ft", 25.0))
            total += d
            flagged = flagged or vc1 or rq1
        else:
            total += 0.0
    edtt = m.get("edtt_s", 0.0)
    ett = total + edtt
    return total, edtt, ett, "F" if flagged else grade(ett)


def oracle_average(movements):
    s = sum(oracle_movement(m)[2] * m["demand_veh_h"] for m in movements)
    w = sum(m["demand_veh_h"] for m in movements)
    return s / w if w > 0 else None


# ---- registration and signatures ----------------------------------------------------------

def test_registered_after_interchange_in_order():
    names = wendacor.__all__
    start = names.index("Interchange")
    assert names[start:start + 4] == ["Interchange", "AlternativeIntersection", "DisplacedLeftTurn", "dlt_offset"]


@pytest.mark.parametrize("obj, signature", [
    (AlternativeIntersection, "(config_json)"),
    (DisplacedLeftTurn, "(config_json)"),
    (AlternativeIntersection.get_approach_ett, "($self, approach)"),
    (AlternativeIntersection.get_movement_result, "($self, label)"),
    (AlternativeIntersection.get_movements, "($self)"),
    (dlt_offset, "(td_dlt_ft, sf_dlt_mph, lag_dlt_s, lag_th_s, offset_supp_s, offset_main_s, cycle_s)"),
])
def test_signatures(obj, signature):
    assert obj.__text_signature__ == signature


def test_docstrings():
    assert dlt_offset.__doc__.endswith(
        "HCM Equations 23-63 through 23-68: DLT supplemental-intersection offset.\n\n"
        "Returns `(TT_DLT s, ST_DLT s, ST_TH s, O_SUPP s)`.")
    assert DisplacedLeftTurn.los.__doc__ == "Intersection LOS letter (Chapter 19 control-delay thresholds)."
    assert "Equation 23-62" in AlternativeIntersection.intersection_ett.__doc__


# ---- RCUT and MUT movements -----------------------------------------------------------------

def test_movement_results_match_the_equations():
    ai = rcut(RCUT_MOVEMENTS)
    assert ai.get_movements() == ["EBT", "EBL", "NBL", "NBT", "WBT"]
    for m in RCUT_MOVEMENTS:
        total, edtt, ett, los = ai.get_movement_result(m["label"])
        expected = oracle_movement(m)
        assert (total, edtt, ett) == pytest.approx(expected[:3], rel=1e-12)
        assert los == expected[3]
    assert ai.intersection_ett == pytest.approx(oracle_average(RCUT_MOVEMENTS), rel=1e-12)
    for code, approach in (("EB", "Eb"), ("NB", "Nb"), ("WB", "Wb")):
        same = [m for m in RCUT_MOVEMENTS if m["approach"] == approach]
        assert ai.get_approach_ett(code) == pytest.approx(oracle_average(same), rel=1e-12)
    assert ai.get_approach_ett("SB") is None
    assert repr(ai) == f"AlternativeIntersection(form=RcutFourLeg, ett=Some({ai.intersection_ett!r}))"


def test_stop_junction_worked_example_and_storage():
    # v = 200, v_c = 600, t_c = 6.4, t_f = 3.3: about 17.4004 s and a 49.36 ft queue.
    def letter(**extra):
        return rcut([movement("m", "Eb", 1, [stop(200, 600, 6.4, 3.3, **extra)])]).get_movement_result("m")
    total, _, ett, los = letter()
    assert total == pytest.approx(17.4004, abs=1e-4)
    assert (ett, los) == (total, "B")
    assert letter(storage_ft=40)[3] == "F"
    assert letter(storage_ft=50)[3] == "B"
    assert letter(storage_ft=None)[3] == "B"
    assert letter(storage_ft=50, queue_spacing_ft=26)[3] == "F"


@pytest.mark.parametrize("junctions, analysis_period_h, total, los", [
    ([], 0.25, -0.0, "A"),
    ([MERGE, {"type": "merge", "note": 1}], 0.25, 0.0, "A"),
    ([provided(10.0)], 0.25, 10.0, "A"),
    ([provided(80.0)], 0.25, 80.0, "E"),
    ([provided(80.0000001)], 0.25, 80.0000001, "F"),
    ([provided(1.0, rq=True), provided(1.0)], 0.25, 2.0, "F"),   # a flag stays set
    ([provided(1.0, vc=True)], 0.25, 1.0, "F"),
    ([stop(100, 1e6, 6.4, 3.3)], 0.25, math.inf, "F"),            # the capacity underflows to 0
    ([stop(100, 0, 6.4, 3.3)], 0.25, stop_junction(100, 0, 6.4, 3.3)[0], "A"),  # c = 3600 / t_f
    ([stop(100, 600, 1.65, 3.3)], 0.25, stop_junction(100, 600, 1.65, 3.3)[0], "A"),  # t_c = t_f / 2
    ([stop(200, 600, 6.4, 3.3)], 1e-9, stop_junction(200, 600, 6.4, 3.3, T=1e-9)[0], "B"),
])
def test_movement_edge_cases(junctions, analysis_period_h, total, los):
    ai = rcut([movement("m", "Sb", 10, junctions, analysis_period_h=analysis_period_h)])
    got_total, edtt, ett, got_los = ai.get_movement_result("m")
    assert got_total == pytest.approx(total, rel=1e-12)
    assert math.copysign(1, got_total) == math.copysign(1, total)
    assert ett == got_total + edtt
    assert got_los == los


def test_over_capacity_forces_f():
    # c = 3600 / 3.3 = 1090.9 veh/h. Both delays are near 47 s (D); only
    # x > 1 makes the first F.
    over = rcut([movement("m", "Eb", 1, [stop(1091, 0, 6.4, 3.3)])]).get_movement_result("m")
    under = rcut([movement("m", "Eb", 1, [stop(1090, 0, 6.4, 3.3)])]).get_movement_result("m")
    assert grade(over[2]) == "D" and over[3] == "F"
    assert under[3] == "D"
    assert under[0] == pytest.approx(stop_junction(1090, 0, 6.4, 3.3)[0], rel=1e-12)


def test_lookups():
    ai = rcut([movement("x", "Eb", 10, [provided(5.0)]), movement("X", "Wb", 0, [provided(9.0)]),
               movement("x", "Nb", 10, [provided(50.0)])])
    assert ai.get_movements() == ["x", "X", "x"]
    assert ai.get_movement_result("x") == (5.0, 0.0, 5.0, "A")       # the first of two
    assert ai.get_movement_result("X") == (9.0, 0.0, 9.0, "A")
    assert ai.get_approach_ett("eb") == ai.get_approach_ett("EB") == ai.get_approach_ett("Eb") == 5.0
    assert ai.get_approach_ett("wB") is None                          # demand 0 only
    assert ai.get_approach_ett("sb") is None                          # no movement
    with pytest.raises(ValueError, match=r"^no movement x $"):
        ai.get_movement_result("x ")
    with pytest.raises(ValueError, match=r"^no movement EBL$"):
        rcut([movement("ebl", "Eb", 1, [])]).get_movement_result("EBL")


@pytest.mark.parametrize("text, shown", [("north", "NORTH"), ("xb", "XB"), ("", ""), (" eb", " EB"), ("éb", "éB")])
def test_approach_refused(text, shown):
    with pytest.raises(ValueError) as e:
        rcut([]).get_approach_ett(text)
    assert str(e.value) == "approach must be EB/WB/NB/SB, got " + shown


def test_empty_or_weightless_intersection():
    empty = rcut([], form="MutThreeLeg")
    assert empty.get_movements() == []
    assert empty.intersection_ett is None
    assert repr(empty) == "AlternativeIntersection(form=MutThreeLeg, ett=None)"
    assert repr(rcut([])) == "AlternativeIntersection(form=RcutFourLeg, ett=None)"
    assert rcut([movement("a", "Eb", 0, [provided(5.0)])]).intersection_ett is None
    # A negative demand (once weighing -3 against 3) is refused.
    with pytest.raises(ValueError, match=r'^movement "a": demand_veh_h must be in \[0, inf\), got -3$'):
        rcut([movement("a", "Eb", -3, [provided(5.0)]), movement("b", "Wb", 3, [])])


# An idle movement carries no weight, also when its own ETT is not finite: a
# stop junction whose conflicting flow leaves it no capacity (infinite delay).
@pytest.mark.parametrize("idle, approach, demand", [
    (movement("idle", "Eb", 0, [stop(1, 1e6, 6.4, 3.3)]), "Eb", 0),
    (movement("idle", "Eb", 0, [stop(0, 1e6, 6.4, 3.3)]), "Eb", -0.0),
    (movement("idle", "Eb", 0, [provided(4.0), stop(1, 1e6, 6.4, 3.3)]), "Wb", 0),
])
def test_zero_demand_movement_carries_no_weight(idle, approach, demand):
    idle = dict(idle, approach=approach, demand_veh_h=demand)
    ai = rcut([movement("a", "Eb", 300, [provided(20.0)]), idle])
    assert not math.isfinite(ai.get_movement_result("idle")[2])
    assert ai.get_approach_ett("EB") == 20.0
    assert ai.intersection_ett == 20.0
    assert repr(ai) == "AlternativeIntersection(form=RcutFourLeg, ett=Some(20.0))"
    assert ai.get_approach_ett("WB") is None


# A movement that cannot exist is refused when the document is read, naming
# the movement and the key: a negative EDTT (a path shorter than the
# reference has 0), a period of 0 (the delay divides by it), and headways no
# driver has, where the capacity would rise with the conflicting flow (a
# follow-up headway of 0 read 5.0 s whatever the conflicting flow).
@pytest.mark.parametrize("changes, message", [
    ({"edtt_s": -50}, 'edtt_s must be in [0, inf), got -50'),
    ({"edtt_s": -1e-9}, 'edtt_s must be in [0, inf), got -0.000000001'),
    ({"analysis_period_h": 0}, 'analysis_period_h must be in (0, inf), got 0'),
    ({"analysis_period_h": -0.25}, 'analysis_period_h must be in (0, inf), got -0.25'),
    ({"junctions": [stop(200, 600, 6.4, 0)]}, 'followup_headway_s must be in (0, inf), got 0'),
    ({"junctions": [stop(200, 600, 6.4, -1)]}, 'followup_headway_s must be in (0, inf), got -1'),
    ({"junctions": [stop(200, 600, 0, 3.3)]}, 'critical_headway_s must be in (0, inf), got 0'),
    ({"junctions": [MERGE, stop(200, 600, 1.0, 3.3)]},
     'critical_headway_s must be in [1.65, inf) (at least followup_headway_s / 2), got 1'),
    ({"junctions": [stop(200, 600, math.nextafter(1.65, 0), 3.3)]},
     'critical_headway_s must be in [1.65, inf) (at least followup_headway_s / 2), got 1.6499999999999997'),
])
def test_impossible_movement_is_refused(changes, message):
    ok = movement("a", "Eb", 100, [stop(200, 600, 6.4, 3.3)])
    bad = dict(movement("x", "Nb", 200, [stop(200, 600, 6.4, 3.3)]), **changes)
    with pytest.raises(ValueError) as e:
        rcut([ok, bad])
    assert str(e.value) == 'movement "x": ' + message


# The smallest accepted values run and answer as the equations do: an EDTT of
# 0 and a critical headway of exactly half the follow-up headway.
def test_smallest_accepted_inputs_run():
    m = movement("x", "Nb", 200, [stop(200, 600, 1.65, 3.3), provided(3.0)], edtt_s=0)
    total, edtt, ett, los = rcut([m]).get_movement_result("x")
    expected = oracle_movement(m)
    assert (total, edtt, ett) == pytest.approx(expected[:3], rel=1e-12)
    assert (edtt, los) == (0.0, expected[3])


# Gap acceptance at every accepted pair of headways (t_f above 0, t_c at least
# t_f / 2): as the conflicting flow rises the capacity never rises, so the
# delay never falls and once over capacity the movement stays F. The delay is
# compared within 1e-9 s: Equation 20-64's (x - 1) + sqrt((x - 1)^2 + ...)
# cancels, and its rounding alone moves a delay by about 1e-13 s where t_c is
# t_f / 2 and the capacity falls by less (t_f 1.11 s, v 1,319 veh/h, T 2.25 h:
# 6.880205837724505 s at v_c 0, 6.880205837724296 s at 0.002 veh/h).
@settings(max_examples=200, derandomize=True, deadline=None)
@given(t_f=st.floats(1e-3, 60.0), half=st.booleans(), ratio=st.floats(0.5, 4.0), v=st.floats(0.0, 2000.0),
       period=st.floats(0.01, 4.0), v_c=st.lists(st.floats(0.0, 1e5), min_size=1, max_size=6))
def test_stop_junction_delay_never_falls_as_the_conflicting_flow_rises(t_f, half, ratio, v, period, v_c):
    t_c = t_f / 2 if half else t_f * ratio
    flows = sorted(set(v_c) | {0.0})
    results = [rcut([movement("x", "Nb", 1, [stop(v, f, t_c, t_f)], analysis_period_h=period)])
               .get_movement_result("x") for f in flows]
    delays = [r[0] for r in results]
    assert all(b >= a - 1e-9 for a, b in zip(delays, delays[1:])), list(zip(flows, delays))
    over = [r[3] == "F" for r in results]
    assert over == sorted(over), list(zip(flows, delays))


def test_queries_are_repeatable_and_read_only():
    ai = rcut(RCUT_MOVEMENTS)
    first = [ai.get_movement_result(m["label"]) for m in RCUT_MOVEMENTS], ai.intersection_ett
    second = [ai.get_movement_result(m["label"]) for m in RCUT_MOVEMENTS], ai.intersection_ett
    assert first == second
    with pytest.raises(AttributeError):
        ai.intersection_ett = 1.0


# ---- RCUT/MUT document ------------------------------------------------------------------------

def test_array_forms_read_like_objects():
    as_arrays = AlternativeIntersection(json.dumps(
        ["MutFourLeg", [["m", {"Nb": None}, 10, [["provided", 5, True], ["merge"], ["stop", 200, 600, 6.4, 3.3, 40]],
                         3]]]))
    as_objects = rcut([movement("m", "Nb", 10, [provided(5, vc=True), MERGE, stop(200, 600, 6.4, 3.3, storage_ft=40)],
                                edtt_s=3)], form={"MutFourLeg": None})
    assert as_arrays.get_movement_result("m") == as_objects.get_movement_result("m")
    assert repr(as_arrays) == repr(as_objects)


@pytest.mark.parametrize("doc, message", [
    ("", "EOF while parsing a value"),
    ('{"movements": []}', "missing field `form`"),
    ('{"form": "RcutFourLeg"}', "missing field `movements`"),
    ('{"form": "Rcut", "movements": []}', "unknown variant `Rcut`, expected one of `RcutFourLeg`, `RcutThreeLeg`, "
                                          "`MutFourLeg`, `MutThreeLeg`, `DltPartial`, `DltFull`"),
    ('{"form": "RcutFourLeg", "movements": [], "form": "DltFull"}', "duplicate field `form`"),
    ('{"form": "RcutFourLeg", "movements": []} []', "trailing characters"),
    ('{"form": "RcutFourLeg", "movements": [{"label": "a", "approach": "EB", "demand_veh_h": 1, "junctions": []}]}',
     "unknown variant `EB`, expected one of `Eb`, `Wb`, `Nb`, `Sb`"),
    ('{"form": "RcutFourLeg", "movements": [{"label": "a", "approach": "Eb", "junctions": []}]}',
     "missing field `demand_veh_h`"),
    ('["RcutFourLeg", [["a", "Eb", 1, [{"control_delay_s": 1}]]]]', "missing field `type`"),
    ('["RcutFourLeg", [["a", "Eb", 1, [{"type": "stop", "type": "stop"}]]]]', "duplicate field `type`"),
    ('["RcutFourLeg", [["a", "Eb", 1, [{"type": "yield"}]]]]',
     "unknown variant `yield`, expected one of `provided`, `stop`, `merge`"),
    ('["RcutFourLeg", [["a", "Eb", 1, ["merge"]]]]',
     "invalid type: string \"merge\", expected internally tagged enum JunctionStep"),
    ('["RcutFourLeg", [["a", "Eb", 1, [{"type": "stop", "flow_veh_h": 1, "conflicting_flow_veh_h": 1, '
     '"critical_headway_s": 1}]]]]', "missing field `followup_headway_s`"),
    ('["RcutFourLeg", [["a", "Eb", 1, [{"type": "provided", "control_delay_s": 1, "rq_gt_1": 0}]]]]',
     "invalid type: integer `0`, expected a boolean"),
    ('["RcutFourLeg", [["a", "Eb", 1, [["provided"]]]]]',
     "invalid length 0, expected struct variant JunctionStep::Provided with 3 elements"),
    ('["RcutFourLeg", [["a", "Eb", 1, [["stop", 1, 2, 3, 4, null, 25, 7]]]]]',
     "invalid length 7, expected 6 elements in sequence"),
    ('["RcutFourLeg", [["a", "Eb", 1, [["merge", {}]]]]]', "invalid length 1, expected 0 elements in sequence"),
    ('["RcutFourLeg", [["a", "Eb", 1]]]', "invalid length 3, expected struct AltMovement with 6 elements"),
    ('["RcutFourLeg"]', "invalid length 1, expected struct AlternativeIntersection with 2 elements"),
])
def test_rcut_document_errors(doc, message):
    with pytest.raises(ValueError) as e:
        AlternativeIntersection(doc)
    text = str(e.value)
    assert text.startswith(RCUT_PREFIX)
    assert POSITION.search(text), text
    assert POSITION.sub("", text[len(RCUT_PREFIX):]) == message


def test_deep_nesting_is_refused():
    doc = '{"form": "RcutFourLeg", "movements": [], "x": ' + "[" * 200 + "]" * 200 + "}"
    with pytest.raises(ValueError, match=r"^invalid RCUT/MUT JSON: recursion limit exceeded at line"):
        AlternativeIntersection(doc)


# ---- DLT ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("cells, total, ett, los", [
    ([{"flow_veh_h": 100, "control_delay_s": 30}, {"flow_veh_h": 50, "control_delay_s": 12}], 120, 30.0, "C"),
    ([[100, 30], [50, 12]], 150, 24.0, "C"),
    ([[1, 35]], 1, 35.0, "C"),
    ([[1, 35.01]], 1, 35.01, "D"),
    ([[2, 5], [1, 10]], 2, 10.0, "A"),
    ([[1, 80]], 1, 80.0, "E"),
    ([[1, 80.01]], 1, 80.01, "F"),
    ([[100, 500]], 0, 0.0, "A"),
    ([], 0, 0.0, "A"),
])
def test_dlt_ett_and_los(cells, total, ett, los):
    d = dlt(cells, total)
    assert d.intersection_ett == pytest.approx(ett, rel=1e-15)
    assert d.los == los
    assert repr(d) == f"DisplacedLeftTurn(ett={ett:.1f}, los={los})"


def test_dlt_empty_cells_give_negative_zero():
    d = dlt([], 100)
    assert d.intersection_ett == 0.0 and math.copysign(1, d.intersection_ett) == -1
    assert repr(d) == "DisplacedLeftTurn(ett=-0.0, los=A)"


def test_dlt_accepts_any_form():
    assert dlt([[100, 30]], 100, form="RcutFourLeg").intersection_ett == 30.0
    assert repr(dlt([[100, 30]], 100, form={"DltPartial": None})) == "DisplacedLeftTurn(ett=30.0, los=C)"


@pytest.mark.parametrize("doc, message", [
    ("[", "EOF while parsing a list"),
    ('{"cells": [], "total_od_demand_veh_h": 1}', "missing field `form`"),
    ('{"form": "DltFull", "total_od_demand_veh_h": 1}', "missing field `cells`"),
    ('{"form": "DltFull", "cells": []}', "missing field `total_od_demand_veh_h`"),
    ('{"form": "DltFull", "cells": [{"control_delay_s": 1}], "total_od_demand_veh_h": 1}',
     "missing field `flow_veh_h`"),
    ('{"form": "DltFull", "cells": [], "total_od_demand_veh_h": null}', "invalid type: null, expected f64"),
    ('{"form": "Ddi", "cells": [], "total_od_demand_veh_h": 1}',
     "unknown variant `Ddi`, expected one of `RcutFourLeg`, `RcutThreeLeg`, `MutFourLeg`, `MutThreeLeg`, "
     "`DltPartial`, `DltFull`"),
    ('["DltFull", []]', "invalid length 2, expected struct DisplacedLeftTurn with 3 elements"),
    ('["DltFull", [[1]], 5]', "invalid length 1, expected struct DltDelayCell with 2 elements"),
    ('["DltFull", [[1, 2, 3]], 5]', "trailing characters"),
    ('["DltFull", [], 5, 6]', "trailing characters"),
])
def test_dlt_document_errors(doc, message):
    with pytest.raises(ValueError) as e:
        DisplacedLeftTurn(doc)
    text = str(e.value)
    assert text.startswith(DLT_PREFIX)
    assert POSITION.search(text), text
    assert POSITION.sub("", text[len(DLT_PREFIX):]) == message


# ---- dlt_offset ------------------------------------------------------------------------------------

def oracle_offset(td, sf, lag_dlt, lag_th, o_supp, o_main, cycle):
    tt = td / (sf * 1.47) if sf > 0 else 0.0
    st_dlt = lag_dlt + o_supp
    st_th = lag_th + o_main
    o = ((o_supp - st_dlt) + st_th) - tt
    if cycle > 0:
        while o >= cycle:
            o -= cycle
        while o < 0:
            o += cycle
    return tt, st_dlt, st_th, o


@pytest.mark.parametrize("args", [
    (500, 30, 10, 5, 20, 0, 100),      # the worked example: O_SUPP raised by one cycle
    (500, 0, 10, 5, 20, 0, 100),       # no speed: TT_DLT 0
    (500, -10, 10, 5, 20, 0, 100),
    (500, 30, 10, 5, 20, 0, 0),        # no cycle: unreduced, negative
    (500, 30, 10, 5, 20, 0, -90),
    (0, 0, 0, 40, 0, 0, 100),          # already in range
    (0, 0, 0, 100, 0, 0, 100),         # exactly one cycle becomes 0
    (1200, 45, 12.5, 3.25, 7.75, 61.5, 90),
    (0, 0, 0, 1234.567, 0, 0, 97.3),   # several cycles down
    (0, 0, 333.3, 0, 0, 0, 61.7),      # several cycles up
])
def test_dlt_offset(args):
    assert dlt_offset(*args) == oracle_offset(*args)


def test_dlt_offset_worked_example_and_arguments():
    tt, st_dlt, st_th, o = dlt_offset(500, 30, 10, 5, 20, 0, 100)
    assert tt == pytest.approx(11.3379, abs=1e-4)
    assert (st_dlt, st_th) == (30.0, 5.0)
    assert o == pytest.approx(83.6621, abs=1e-4)
    names = ["td_dlt_ft", "sf_dlt_mph", "lag_dlt_s", "lag_th_s", "offset_supp_s", "offset_main_s", "cycle_s"]
    by_keyword = dict(zip(reversed(names), reversed([500.0, 30, 10, 5, 20, 0, 100])))
    assert dlt_offset(**by_keyword) == (tt, st_dlt, st_th, o)
    assert all(type(v) is float for v in dlt_offset(1, 1, 1, 1, 1, 1, 1))


def test_dlt_offset_extremes():
    # Far outside the cycle the reduction still ends inside [0, cycle).
    for base in (1e300, -1e300, 3.0e16, -4.5e15):
        o = dlt_offset(0, 0, 0, base, 0, 0, 90)[3]
        assert 0 <= o < 90
    # A lag that is not a finite number (once an offset of NaN or inf) is refused.
    for lag, shown in ((math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")):
        with pytest.raises(ValueError) as e:
            dlt_offset(0, 0, 0, lag, 0, 0, 90)
        assert str(e.value) == f"lag_th_s must be a finite number, got {shown}"


@pytest.mark.parametrize("cells, total, message", [
    ([[100, 500]], -40, "total_od_demand_veh_h must be in [0, inf), got -40"),
    ([[-50, 20]], 100, "cells[0]: flow_veh_h must be in [0, inf), got -50"),
    ([[50, 20], [10, -1]], 100, "cells[1]: control_delay_s must be in [0, inf), got -1"),
])
def test_dlt_that_cannot_exist_is_refused(cells, total, message):
    with pytest.raises(ValueError) as e:
        DisplacedLeftTurn(json.dumps({"form": "DltFull", "cells": cells, "total_od_demand_veh_h": total}))
    assert str(e.value) == message


# ---- argument errors ----------------------------------------------------------------------------------

@pytest.mark.parametrize("call, name", [
    (lambda: AlternativeIntersection(b"{}"), "config_json"),
    (lambda: DisplacedLeftTurn(None), "config_json"),
    (lambda: rcut([]).get_approach_ett(1), "approach"),
    (lambda: rcut([]).get_movement_result(None), "label"),
    (lambda: dlt_offset(500, "30", 10, 5, 20, 0, 100), "sf_dlt_mph"),
    (lambda: dlt_offset(500, 30, 10, 5, 20, 0, None), "cycle_s"),
])
def test_argument_type_errors(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call()


@pytest.mark.parametrize("call", [
    lambda: dlt_offset(500, 30, 10, 5, 20, 0),
    lambda: dlt_offset(500, 30, 10, 5, 20, 0, 100, 1),
    lambda: dlt_offset(500, 30, 10, 5, 20, 0, 100, cycle_s=100),
    lambda: dlt_offset(500, 30, 10, 5, 20, 0, cycle=100),
    lambda: AlternativeIntersection(),
    lambda: rcut([]).get_movements(1),
])
def test_argument_count_errors(call):
    with pytest.raises(TypeError):
        call()
