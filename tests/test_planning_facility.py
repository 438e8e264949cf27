"""PlanningFacility: the Chapter 25 Section 6 planning-level freeway facility method."""
import inspect
import json
import math
import re

import pytest
from hypothesis import given, settings, strategies as st

import wendacor
from readback import assert_reads_back, method_calls
from wendacor import PlanningFacility

PREFIX = "invalid planning facility JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")

DEFAULT_DOCUMENT = (
    '{"sections":[],"ffs":60.0,"k_factor":0.09,"growth_factor":1.0,"phf":0.9,"pct_sut":0.0,'
    '"pct_tt":0.0,"terrain":"Level","city_type":"Urban","section_results":[],"facility_results":[]}'
)
SECTION_DEFAULTS = {
    "sec_type": "Basic", "length_mi": 1.0, "lanes": 3, "inflow_aadt": 0.0,
    "outflow_aadt": 0.0, "weave_vr": 0.0, "caf_override": None,
}
SECTION_RESULT_KEYS = ["demand_pc", "dc_ratio", "delay_rate", "travel_rate", "travel_time_s",
                       "speed", "density", "queue_length_mi"]
FACILITY_RESULT_KEYS = ["oversaturated", "travel_time_min", "space_mean_speed", "avg_density",
                        "total_queue_mi", "los"]


def facility(*sections, **params):
    return PlanningFacility(json.dumps({"sections": list(sections), **params}))


def worked_example(lanes):
    return facility({"lanes": lanes, "inflow_aadt": 60000})


def section_result(value=1.0, **changes):
    row = {key: value for key in SECTION_RESULT_KEYS}
    row.update(changes)
    return row


def facility_result(los="B", **changes):
    row = {"oversaturated": False, "travel_time_min": 1.0, "space_mean_speed": 60.0,
           "avg_density": 20.0, "total_queue_mi": 0.0, "los": los}
    row.update(changes)
    return row


def read_error(text):
    with pytest.raises(ValueError) as info:
        PlanningFacility(text)
    message = str(info.value)
    assert message.startswith(PREFIX), message
    assert POSITION.search(message), message
    return message[len(PREFIX):]


# ---- construction and the default record -----------------------------------------------

@pytest.mark.parametrize("make", [lambda: PlanningFacility(), lambda: PlanningFacility(None),
                                  lambda: PlanningFacility(json=None), lambda: PlanningFacility("{}"),
                                  lambda: PlanningFacility("[]")])
def test_default_record(make):
    f = make()
    assert f.to_json() == DEFAULT_DOCUMENT
    assert f.num_sections == 0
    assert f.total_length_mi == 0.0
    assert math.copysign(1.0, f.total_length_mi) == 1.0  # a sum over no sections is +0.0
    assert repr(f) == "PlanningFacility(sections=0, length=0.00 mi)"
    with pytest.raises(ValueError, match="^planning facility has no sections$"):
        f.run_analysis()
    with pytest.raises(IndexError, match=r"^period 0 out of range \(0 stored\)$"):
        f.facility_los(0)
    with pytest.raises(IndexError, match=r"^section 0 out of range \(0 stored\)$"):
        f.dc_ratio(0, 0)


def test_class_surface():
    assert PlanningFacility.__doc__.endswith("HCM Chapter 25, Section 6 planning-level freeway facility method.")
    assert str(inspect.signature(PlanningFacility)) == "(json=None)"
    docs = {
        "run_analysis": ("()", "Run the planning-level analysis (Steps 1-5)."),
        "dc_ratio": ("(section, period)", "Demand-to-capacity ratio for a section and period."),
        "section_speed": ("(section, period)", "Section space mean speed for a section and period, mi/h."),
        "section_density": ("(section, period)", "Section density for a section and period, pc/mi/ln."),
        "facility_speed": ("(period)", "Facility space mean speed for one period, mi/h."),
        "facility_density": ("(period)", "Facility average density for one period, pc/mi/ln."),
        "facility_los": ("(period)", "Facility LOS letter for one period (Exhibit 25-17)."),
        "to_json": ("()", "Serialize the facility (inputs and computed results) to JSON."),
    }
    f = PlanningFacility()
    for name, (signature, doc) in docs.items():
        method = getattr(f, name)
        assert str(inspect.signature(method)) == signature, name
        assert method.__doc__.endswith(doc), name
    for name in ("num_sections", "total_length_mi"):
        with pytest.raises(AttributeError):
            setattr(f, name, 1)


@pytest.mark.parametrize("arg", [b"{}", 5, {}])
def test_constructor_argument_type(arg):
    with pytest.raises(TypeError, match="^argument 'json': "):
        PlanningFacility(arg)
    with pytest.raises(TypeError, match="^argument 'json': "):
        PlanningFacility(json=arg)


# ---- the worked example ---------------------------------------------------------------

def test_worked_example_three_lanes():
    f = worked_example(3)
    f.run_analysis()
    expected = [  # demand ratio, delay rate, speed, density, LOS
        (0.7826, 0.747, 59.26, 30.37, "D"),
        (0.8696, 3.051, 57.10, 35.03, "E"),
        (0.7826, 0.747, 59.26, 30.37, "D"),
        (0.6957, 0.0, 60.0, 26.67, "D"),
    ]
    doc = json.loads(f.to_json())
    demands = [row["demand_pc"] for row in doc["section_results"][0]]
    assert demands == pytest.approx([5400, 6000, 5400, 4800], abs=1e-9)
    for period, (ratio, delay, speed, density, los) in enumerate(expected):
        assert f.dc_ratio(0, period) == pytest.approx(ratio, abs=5e-5)
        assert doc["section_results"][0][period]["delay_rate"] == pytest.approx(delay, abs=5e-4)
        assert f.section_speed(0, period) == pytest.approx(speed, abs=5e-3)
        assert f.section_density(0, period) == pytest.approx(density, abs=5e-3)
        assert f.facility_speed(period) == f.section_speed(0, period)
        assert f.facility_density(period) == f.section_density(0, period)
        assert f.facility_los(period) == los
        assert doc["facility_results"][period]["oversaturated"] is False
        assert doc["facility_results"][period]["total_queue_mi"] == 0.0


def test_worked_example_two_lanes_all_oversaturated():
    f = worked_example(2)
    f.run_analysis()
    doc = json.loads(f.to_json())
    rows = doc["section_results"][0]
    assert [r["demand_pc"] for r in rows] == pytest.approx([5400, 6800, 7600, 7800], abs=1e-9)
    excess = [800, 2200, 3000, 3200]
    for period, row in enumerate(rows):
        assert f.dc_ratio(0, period) == pytest.approx(row["demand_pc"] / 4600)
        # A 15-minute period's excess vehicles at the jam density.
        assert row["queue_length_mi"] == pytest.approx(excess[period] * 0.25 / (2 * 190))
        assert f.facility_los(period) == "F"
        assert doc["facility_results"][period]["oversaturated"] is True


# ---- the method's edge cases through the class -------------------------------------------

def test_failed_run_keeps_results_read_from_the_document():
    f = PlanningFacility(json.dumps({"facility_results": [facility_result("C")]}))
    with pytest.raises(ValueError, match="^planning facility has no sections$"):
        f.run_analysis()
    assert f.facility_los(0) == "C"


@pytest.mark.parametrize("ffs, threshold", [
    (62.5, 0.62),   # 65 mi/h curve
    (57.5, 0.72),   # 60 mi/h curve
    (75.0, 0.44),   # 75 mi/h curve, 2400 pc/h/ln
    (80.0, 0.82),   # last row, not the 75 mi/h one
    (57.4, 0.82),   # the 55 class takes the last row
])
def test_speed_class_selects_delay_curve(ffs, threshold):
    base = (min(ffs, 70) - 50) * 10 + 2200
    # k_factor 1 makes the demand equal to the AADT. Above the curve's
    # threshold ratio the delay rate moves the speed off ffs (the 75 mi/h
    # curve stays at or below 0 for 0.015 past its threshold); just below it
    # the speed is ffs.
    speeds = []
    for ratio in (threshold - 0.001, threshold + 0.02):
        f = facility({"lanes": 1, "inflow_aadt": ratio * base}, ffs=ffs, k_factor=1.0)
        f.run_analysis()
        assert f.dc_ratio(0, 0) == pytest.approx(ratio, rel=1e-12)
        speeds.append(f.section_speed(0, 0))
    assert speeds[0] == pytest.approx(ffs, rel=1e-15)
    assert abs(speeds[1] - ffs) > 1e-6


# An outflow leaves at its section's downstream end and takes at most the AADT reaching it there: every
# inflow up to and including the section less every outflow before it (the AADTs', never what a
# bottleneck upstream passes on). Above it, the run is refused before any work, naming the section,
# its outflow and that AADT; the record, its stored results and every query stay as they were.
REACHING = " AADT reaching it (the inflows up to it less the outflows before it), got "


def queries(f):
    """Everything the class shows of a record with four periods of stored results."""
    sections = range(f.num_sections)
    return (f.to_json(), repr(f), f.num_sections, f.total_length_mi,
            [(f.dc_ratio(s, p), f.section_speed(s, p), f.section_density(s, p)) for s in sections for p in range(4)],
            [(f.facility_speed(p), f.facility_density(p), f.facility_los(p)) for p in range(4)])


@pytest.mark.parametrize("sections, message", [
    # 50,000 leaving where 40,000 reach: the sections after it carried nothing and 10,000 vanished.
    ([{"inflow_aadt": 40000}, {"sec_type": "Ramp", "outflow_aadt": 50000}, {}],
     ("section 1: outflow_aadt must be at most the 40000", "50000")),
    # 1,000 + 800 less the 500 leaving at section 1 reach section 2.
    ([{"inflow_aadt": 1000}, {"inflow_aadt": 800, "outflow_aadt": 500}, {"outflow_aadt": 5000},
      {"inflow_aadt": 100}], ("section 2: outflow_aadt must be at most the 1300", "5000")),
    # The first section: its own inflow is all that reaches its downstream end.
    ([{"inflow_aadt": 1000, "outflow_aadt": 1000.5}], ("section 0: outflow_aadt must be at most the 1000", "1000.5")),
    # An inflow joining after an exit does not count for it.
    ([{"inflow_aadt": 1000}, {"outflow_aadt": 1200}, {"inflow_aadt": 5000}],
     ("section 1: outflow_aadt must be at most the 1000", "1200")),
    # Two exits that each fit alone but not together: the second is refused.
    ([{"inflow_aadt": 50000}, {"sec_type": "Weave", "inflow_aadt": 5000, "outflow_aadt": 30000, "weave_vr": 0.2},
      {"outflow_aadt": 25001}], ("section 2: outflow_aadt must be at most the 25000", "25001")),
])
def test_an_outflow_above_the_aadt_reaching_it_is_refused(sections, message):
    head, outflow = message
    ran = facility(*[dict(s, outflow_aadt=0.0) for s in sections])
    ran.run_analysis()
    doc = json.loads(ran.to_json())
    doc["sections"] = sections
    f = PlanningFacility(json.dumps(doc))
    before = queries(f)
    with pytest.raises(ValueError, match="^" + re.escape(head + REACHING + outflow) + "$"):
        f.run_analysis()
    assert queries(f) == before


@pytest.mark.parametrize("sections", [
    # An exit that takes exactly the AADT reaching it, whatever the last bit of the sums.
    [{"inflow_aadt": 0.3}, {"outflow_aadt": 0.1}, {"outflow_aadt": 0.2}],
    [{"inflow_aadt": 40000}, {"sec_type": "Ramp", "outflow_aadt": 40000}, {"inflow_aadt": 1000}],
    # A one-lane bottleneck passes on 2,300 pc/h of the 9,000 demanded: the exit's 5,400 pc/h
    # (60,000 AADT) is demand the study holds, not flow that cannot reach it.
    [{"lanes": 1, "inflow_aadt": 100000}, {"sec_type": "Ramp", "outflow_aadt": 60000}, {}],
])
def test_an_outflow_at_most_the_aadt_reaching_it_runs(sections):
    f = facility(*sections, k_factor=0.09, phf=1.0)
    f.run_analysis()
    rows = json.loads(f.to_json())["section_results"]
    # The sections after an exit that a bottleneck starves carry nothing, never a negative demand.
    assert all(r["demand_pc"] >= 0.0 for row in rows for r in row)
    if sections[0].get("lanes") == 1:
        assert [r["demand_pc"] for r in rows[2]] == [0.0] * 4


# Over generated facilities (whole AADTs, so every sum is exact): the run is refused exactly when some
# outflow exceeds the AADT reaching its section, naming the first such section, and a refused run
# leaves the record as it was.
@settings(max_examples=80, derandomize=True, deadline=None, database=None)
@given(st.lists(st.tuples(st.integers(0, 30), st.integers(0, 30)), min_size=1, max_size=6))
def test_a_run_is_refused_exactly_when_an_outflow_exceeds_what_reaches_it(flows):
    sections = [{"inflow_aadt": 1000.0 * i, "outflow_aadt": 1000.0 * o, "lanes": 6} for i, o in flows]
    first, reaching = None, 0.0
    for k, s in enumerate(sections):
        reaching += s["inflow_aadt"]
        if s["outflow_aadt"] > reaching:
            first = (k, s["outflow_aadt"], reaching)
            break
        reaching -= s["outflow_aadt"]
    f = facility(*sections, facility_results=[facility_result("C")])
    before = f.to_json()
    if first is None:
        f.run_analysis()
        assert len(json.loads(f.to_json())["section_results"]) == len(sections)
        return
    k, out, reach = first
    with pytest.raises(ValueError, match=f"^section {k}: outflow_aadt must be at most the {reach:.0f} AADT reaching "
                                         rf"it \(.*\), got {out:.0f}$"):
        f.run_analysis()
    assert f.to_json() == before


# An outflow leaves at its section's downstream end: the section carries it (a weave's demand is all
# its entering flows, a diverge's the flow reaching it), the sections after it do not.
@pytest.mark.parametrize("sec_type, inflow, outflow", [
    ("Weave", 8000.0, 8000.0),
    ("Ramp", 0.0, 6000.0),
    ("Basic", 3000.0, 9000.0),
    ("Ramp", 4000.0, 0.0),
])
def test_an_outflow_travels_its_own_section(sec_type, inflow, outflow):
    f = facility({"length_mi": 1.0, "lanes": 3, "inflow_aadt": 50000},
                 {"sec_type": sec_type, "length_mi": 0.3, "lanes": 4, "inflow_aadt": inflow,
                  "outflow_aadt": outflow, "weave_vr": 0.3},
                 {"length_mi": 1.0, "lanes": 3}, ffs=65.0, k_factor=0.1, phf=1.0)
    f.run_analysis()
    rows = json.loads(f.to_json())["section_results"]
    capacity = 4 * 2350.0 * {"Weave": 0.3 * 5280 * 2.43e-5 + 0.884 - 0.0752 * 0.3, "Ramp": 0.9, "Basic": 1.0}[sec_type]
    for period in range(4):
        assert rows[1][period]["demand_pc"] == pytest.approx((50000 + inflow) * 0.1, rel=1e-12)
        assert rows[1][period]["dc_ratio"] == pytest.approx((50000 + inflow) * 0.1 / capacity, rel=1e-12)
        assert rows[2][period]["demand_pc"] == pytest.approx((50000 + inflow - outflow) * 0.1, rel=1e-12)


@settings(max_examples=60, derandomize=True, deadline=None, database=None)
@given(st.lists(st.tuples(st.floats(0.0, 20000.0), st.floats(0.0, 1.0)), min_size=1, max_size=6),
       st.floats(60000.0, 100000.0), st.floats(0.7, 1.0))
def test_flows_add_up_section_by_section(ramps, mainline, phf):
    # Every section carries what reaches it plus its inflow; the sections after it carry that less its
    # outflow (an outflow at most what the section carries). Six lanes keep every section below capacity.
    sections, through = [], 0.0
    for k, (inflow, share) in enumerate(ramps):
        inflow = mainline if k == 0 else inflow
        outflow = share * (through + inflow)
        sections.append({"lanes": 6, "inflow_aadt": inflow, "outflow_aadt": outflow})
        through += inflow - outflow
    f = facility(*sections, k_factor=0.05, phf=phf)
    f.run_analysis()
    rows = json.loads(f.to_json())["section_results"]
    for period, factor in enumerate([1.0, 1.0 / phf, 1.0, 2.0 - 1.0 / phf]):
        reaching = 0.0
        for k, section in enumerate(sections):
            row = rows[k][period]
            carried = reaching + section["inflow_aadt"] * 0.05 * factor
            assert row["demand_pc"] == pytest.approx(carried, rel=1e-9, abs=1e-6)
            assert row["dc_ratio"] <= 1.0 and row["queue_length_mi"] == 0.0
            reaching = carried - section["outflow_aadt"] * 0.05 * factor


def queued_facility(aadt, caf):
    return facility({"lanes": 3, "inflow_aadt": aadt, "length_mi": 1.0},
                    {"sec_type": "Ramp", "lanes": 3, "inflow_aadt": 8000.0, "length_mi": 0.5},
                    {"lanes": 3, "length_mi": 0.8, "caf_override": caf},
                    {"sec_type": "Ramp", "lanes": 3, "outflow_aadt": 9000.0, "length_mi": 0.5},
                    {"lanes": 3, "length_mi": 1.2}, ffs=60.0)


@pytest.mark.parametrize("fewer, more, section, period", [
    ((67000.0, 1.0), (72000.0, 1.0), 1, 2),   # more entering AADT behind the ramp section
    ((60000.0, 0.75), (60000.0, 0.70), 2, 1),  # less capacity at the bottleneck
])
def test_a_queue_lengthens_with_its_vehicles(fewer, more, section, period):
    lengths, excess = [], []
    for aadt, caf in (fewer, more):
        f = queued_facility(aadt, caf)
        f.run_analysis()
        row = json.loads(f.to_json())["section_results"][section][period]
        excess.append(row["demand_pc"] - row["demand_pc"] / row["dc_ratio"])
        lengths.append(row["queue_length_mi"])
        # The period's excess vehicles held at the jam density, 190 pc/mi/ln, on 3 lanes.
        assert row["queue_length_mi"] == pytest.approx(excess[-1] * 0.25 / (3 * 190.0), rel=1e-12)
    assert excess[1] > excess[0] > 0.0 and lengths[1] > lengths[0]


def test_a_delay_rate_below_zero_counts_as_no_delay():
    # The 75 mi/h curve dips below 0 just past its threshold ratio 0.44: no section runs faster than ffs.
    f = facility({"lanes": 1, "inflow_aadt": 0.445 * 2400}, ffs=75.0, k_factor=1.0)
    f.run_analysis()
    row = json.loads(f.to_json())["section_results"][0][0]
    assert row["dc_ratio"] == pytest.approx(0.445) and row["delay_rate"] == 0.0
    assert f.section_speed(0, 0) == 75.0 and f.facility_speed(0) == 75.0


@pytest.mark.parametrize("lanes, inflow, outflow, expected", [
    ((2, 4), 36000.0, 0.0, 18.0),        # 27.0 and 13.5 pc/mi/ln over 2 and 4 lanes: (27 x 2 + 13.5 x 4) / 6
    ((3, 3), 54000.0, 27000.0, 20.25),   # 27.0 and 13.5 over one lane count: the length-weighted mean
])
def test_facility_density_weights_sections_by_lane_miles(lanes, inflow, outflow, expected):
    # The outflow leaves at the first section's downstream end: only the second section carries less.
    f = facility({"length_mi": 1.0, "lanes": lanes[0], "inflow_aadt": inflow, "outflow_aadt": outflow},
                 {"length_mi": 1.0, "lanes": lanes[1]}, phf=1.0)
    f.run_analysis()
    k = [f.section_density(i, 0) for i in range(2)]
    assert f.facility_density(0) == pytest.approx(expected, rel=1e-12)
    assert f.facility_density(0) == pytest.approx((k[0] * lanes[0] + k[1] * lanes[1]) / sum(lanes), rel=1e-15)


@pytest.mark.parametrize("trucks, message", [
    ({"pct_sut": 5.0}, "pct_sut must be in [0, 1] (0.05 for 5 %), got 5"),
    ({"pct_sut": 0.6, "pct_tt": 0.5}, "pct_sut + pct_tt must be in [0, 1] (0.05 for 5 %), got 1.1"),
    ({"pct_tt": -0.05}, "pct_tt must be in [0, 1] (0.05 for 5 %), got -0.05"),
])
def test_a_truck_share_that_is_no_fraction_is_refused(trucks, message):
    f = facility({"inflow_aadt": 60000}, facility_results=[facility_result("C")], **trucks)
    with pytest.raises(ValueError, match=re.escape(message) + "$"):
        f.run_analysis()
    assert f.facility_los(0) == "C"


PAST_CAPACITY = {  # 3 x 2350 pc/h at ffs 65; the first section is over capacity from the first period
    "sections": [{"length_mi": 1.2, "lanes": 3, "inflow_aadt": 80000},
                 {"length_mi": 0.8, "lanes": 3, "inflow_aadt": 6000},
                 {"length_mi": 1.5, "lanes": 3, "outflow_aadt": 5000}],
    "ffs": 65.0, "k_factor": 0.09, "phf": 0.92, "pct_sut": 0.04, "pct_tt": 0.05,
}


@pytest.mark.parametrize("entering_aadt", [80000, 110000, 300000])
@pytest.mark.parametrize("second_lanes", [3, 2])
def test_past_capacity_a_section_passes_on_at_most_its_capacity(entering_aadt, second_lanes):
    doc = json.loads(json.dumps(PAST_CAPACITY))
    doc["sections"][0]["inflow_aadt"] = entering_aadt
    doc["sections"][1]["lanes"] = second_lanes
    f = PlanningFacility(json.dumps(doc))
    f.run_analysis()
    rows = json.loads(f.to_json())["section_results"]
    per_aadt = 0.09 * 1.09
    factors = [1.0, 1 / 0.92, 1.0, 2 - 1 / 0.92]
    capacity = [3 * 2350.0, second_lanes * 2350.0, 3 * 2350.0]
    queued = [0.0, 0.0, 0.0]
    for period, factor in enumerate(factors):
        for i in range(3):
            row = rows[i][period]
            excess = max(row["demand_pc"] - capacity[i], 0.0)
            # No more than the upstream capacity arrives from upstream; the
            # rest is the section's own inflow and its own queue (its
            # outflow leaves at its downstream end).
            if i > 0:
                own = doc["sections"][i].get("inflow_aadt", 0.0)
                arriving = row["demand_pc"] - queued[i] - own * per_aadt * factor
                assert arriving <= capacity[i - 1] * (1 + 1e-12)
            assert 0.0 < row["density"] <= 190.0
            # The queue holds the 15-minute period's excess vehicles at the jam density.
            lanes = doc["sections"][i]["lanes"]
            assert row["queue_length_mi"] * lanes * 190.0 == pytest.approx(excess * 0.25, abs=1e-9)
            queued[i] = excess
        total = json.loads(f.to_json())["facility_results"][period]
        assert total["avg_density"] <= 190.0
        assert total["los"] == "F"
    # The third section, as wide as the bottleneck, never queues.
    assert all(row["queue_length_mi"] == 0.0 for row in rows[2])


@pytest.mark.parametrize("city, density, los", [
    ("Urban", 11.0, "A"), ("Urban", 45.0, "E"), ("Urban", 45.25, "F"),
    ("Rural", 39.0, "E"), ("Rural", 6.0, "A"), ("Rural", 39.5, "F"),
])
def test_los_thresholds(city, density, los):
    # ffs 60 without delay: speed 60, so density = demand / 60 on one lane.
    f = facility({"lanes": 1, "inflow_aadt": density * 60, "caf_override": 2.0},
                 k_factor=1.0, city_type=city)
    f.run_analysis()
    assert f.facility_density(0) == density
    assert f.facility_los(0) == los


def test_ratio_of_exactly_one_is_not_oversaturated():
    f = facility({"lanes": 1, "inflow_aadt": 2300}, k_factor=1.0, phf=1.0)
    f.run_analysis()
    assert f.dc_ratio(0, 0) == 1.0
    assert json.loads(f.to_json())["facility_results"][0]["oversaturated"] is False


@pytest.mark.parametrize("section, caf", [
    ({"sec_type": "Weave", "length_mi": 5.0}, 1.0),                 # formula above 1
    ({"sec_type": "Ramp", "caf_override": 1.2}, 1.2),
    ({"sec_type": "Ramp"}, 0.9),
    ({"sec_type": "Weave", "length_mi": 1.0, "weave_vr": 0.2}, 5280 * 2.43e-5 + (0.884 - 0.0752 * 0.2)),
])
def test_capacity_adjustment(section, caf):
    f = facility({"lanes": 2, "inflow_aadt": 1000, **section}, k_factor=1.0)
    f.run_analysis()
    assert f.dc_ratio(0, 0) == pytest.approx(1000 / (2 * 2300 * caf), rel=1e-15)


def test_zero_length_sections_and_flat_phf():
    f = facility({"length_mi": 0.0, "inflow_aadt": 1000}, {"length_mi": 0.0}, phf=1.0)
    f.run_analysis()
    for period in range(4):
        assert f.facility_density(period) == 0.0
        assert f.facility_speed(period) == 60.0
        assert f.dc_ratio(0, period) == f.dc_ratio(0, 0)


# Below PHF 0.5 the fourth period's factor 2 - 1/PHF is negative (at 0 every demand was infinite);
# the other inputs no facility can have are refused likewise, before any work.
@pytest.mark.parametrize("section, params, message", [
    ({}, {"phf": 0.0}, "phf must be in [0.5, 1] (the fourth period carries 2 - 1/PHF of the hourly demand), got 0"),
    ({}, {"phf": 0.49}, "phf must be in [0.5, 1] (the fourth period carries 2 - 1/PHF of the hourly demand), got 0.49"),
    ({}, {"phf": 1.01}, "phf must be in [0.5, 1] (the fourth period carries 2 - 1/PHF of the hourly demand), got 1.01"),
    ({}, {"ffs": -60.0}, "ffs must be in (0, inf), got -60"),
    ({}, {"k_factor": 0.0}, "k_factor must be in (0, 1], got 0"),
    ({}, {"growth_factor": -1.0}, "growth_factor must be in [0, inf), got -1"),
    ({"lanes": 0}, {}, "section 0: lanes must be in [1, inf), got 0"),
    ({"inflow_aadt": -100.0}, {}, "section 0: inflow_aadt must be in [0, inf), got -100"),
    ({"sec_type": "Weave", "weave_vr": 1.5}, {}, "section 0: weave_vr must be in [0, 1] (a volume ratio), got 1.5"),
    ({"caf_override": 0.0}, {}, "section 0: caf_override must be in (0, inf), got 0"),
])
def test_impossible_inputs_are_refused_before_any_work(section, params, message):
    f = facility({"inflow_aadt": 60000, **section}, facility_results=[facility_result("C")], **params)
    before = f.to_json()
    with pytest.raises(ValueError, match=re.escape(message) + "$"):
        f.run_analysis()
    assert f.to_json() == before


def test_a_phf_of_one_half_gives_a_fourth_period_without_demand():
    f = facility({"inflow_aadt": 60000}, phf=0.5, k_factor=0.05)
    f.run_analysis()
    doc = json.loads(f.to_json())
    assert [doc["section_results"][0][j]["demand_pc"] for j in range(4)] == [3000.0, 6000.0, 3000.0, 0.0]


# ---- queries and indices ----------------------------------------------------------------

def test_queries_after_run_aggregate_the_sections():
    f = facility({"inflow_aadt": 60000}, {"inflow_aadt": 1000, "length_mi": 0.5})
    f.run_analysis()
    for period in range(4):
        for section in range(2):
            assert 0 < f.dc_ratio(section, period) < 1
        s0, s1 = f.section_speed(0, period), f.section_speed(1, period)
        d0, d1 = f.section_density(0, period), f.section_density(1, period)
        # Space mean speed over travel times; density weighted by length.
        assert f.facility_speed(period) == pytest.approx(1.5 / (1.0 / s0 + 0.5 / s1), rel=1e-14)
        assert f.facility_density(period) == pytest.approx((d0 * 1.0 + d1 * 0.5) / 1.5, rel=1e-14)
        los = f.facility_los(period)
        assert isinstance(los, str) and len(los) == 1 and los in "ABCDEF"
    assert f.num_sections == 2
    assert f.total_length_mi == 1.5
    assert repr(f) == "PlanningFacility(sections=2, length=1.50 mi)"


@pytest.mark.parametrize("call, exc, message", [
    (lambda f: f.facility_speed(4), IndexError, r"^period 4 out of range \(4 stored\)$"),
    (lambda f: f.facility_los(10**18), IndexError, r"^period 1000000000000000000 out of range \(4 stored\)$"),
    (lambda f: f.dc_ratio(2, 0), IndexError, r"^section 2 out of range \(2 stored\)$"),
    (lambda f: f.section_speed(0, 4), IndexError, r"^period 4 out of range \(4 stored\)$"),
    (lambda f: f.section_density(5, 7), IndexError, r"^section 5 out of range \(2 stored\)$"),  # section first
    (lambda f: f.facility_density(-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda f: f.dc_ratio(0, -1), OverflowError, "out of range integral type conversion attempted"),
    (lambda f: f.facility_los(2**64), OverflowError, "out of range integral type conversion attempted"),
    (lambda f: f.facility_speed(1.0), TypeError, "period"),
    (lambda f: f.dc_ratio("0", 0), TypeError, "section"),
    (lambda f: f.section_speed(0, period=None), TypeError, "period"),
    (lambda f: f.facility_speed(), TypeError, "period"),
])
def test_query_argument_errors(call, exc, message):
    f = facility({}, {})
    f.run_analysis()
    with pytest.raises(exc, match=message):
        call(f)


def test_results_from_document_answer_before_a_run_and_run_replaces_them():
    # Shapes need not match the sections: one section, two stored result rows.
    doc = {
        "sections": [{"inflow_aadt": 60000}],
        "section_results": [[section_result(0.5)], [section_result(2.0, speed=33.0), section_result(3.0)]],
        "facility_results": [facility_result("E", space_mean_speed=41.5)],
    }
    f = PlanningFacility(json.dumps(doc))
    assert PlanningFacility(f.to_json()).to_json() == f.to_json()
    assert json.loads(f.to_json())["section_results"] == doc["section_results"]
    assert f.dc_ratio(0, 0) == 0.5
    assert f.section_speed(1, 0) == 33.0
    assert f.section_density(1, 1) == 3.0
    assert f.facility_speed(0) == 41.5
    assert f.facility_los(0) == "E"
    with pytest.raises(IndexError, match=r"^period 1 out of range \(1 stored\)$"):
        f.dc_ratio(0, 1)  # the bound is the section's own list
    with pytest.raises(IndexError, match=r"^period 1 out of range \(1 stored\)$"):
        f.facility_los(1)
    f.run_analysis()
    with pytest.raises(IndexError, match=r"^section 1 out of range \(1 stored\)$"):
        f.section_speed(1, 0)
    assert f.facility_los(3) == "D"


def test_borrow_is_released_after_errors():
    f = PlanningFacility()
    for _ in range(3):
        with pytest.raises(ValueError):
            f.run_analysis()
        with pytest.raises(IndexError):
            f.facility_los(0)
    assert f.num_sections == 0


# ---- the JSON document --------------------------------------------------------------------

@pytest.mark.parametrize("text, section", [
    ('{"sections":[{}]}', SECTION_DEFAULTS),
    ('{"sections":[["Weave",0.5]]}', {**SECTION_DEFAULTS, "sec_type": "Weave", "length_mi": 0.5}),
    ('{"sections":[[]]}', SECTION_DEFAULTS),
    ('{"sections":[{"sec_type":{"Ramp":null},"lanes":2,"caf_override":null}]}',
     {**SECTION_DEFAULTS, "sec_type": "Ramp", "lanes": 2}),
    ('{"sections":[{"caf_override":0.8,"lanes":4294967295,"comment":[1,{"x":null}]}]}',
     {**SECTION_DEFAULTS, "caf_override": 0.8, "lanes": 4294967295}),
    ('[[{"length_mi":2}]]', {**SECTION_DEFAULTS, "length_mi": 2.0}),
    ('{"sections":[["Ramp",1.5,2,100,50,0.1,1.1]]}',
     {"sec_type": "Ramp", "length_mi": 1.5, "lanes": 2, "inflow_aadt": 100.0, "outflow_aadt": 50.0,
      "weave_vr": 0.1, "caf_override": 1.1}),
])
def test_section_forms(text, section):
    f = PlanningFacility(text)
    doc = json.loads(f.to_json())
    assert doc["sections"] == [section]
    assert list(doc["sections"][0]) == list(SECTION_DEFAULTS)  # key order


def test_facility_array_form_and_enumerations():
    f = PlanningFacility('[[{}],65,0.1,1.5,0.95,0.02,0.03,{"Rolling":null},"Rural",[],[]]')
    doc = json.loads(f.to_json())
    assert doc["ffs"] == 65.0 and doc["k_factor"] == 0.1 and doc["growth_factor"] == 1.5
    assert doc["phf"] == 0.95 and doc["pct_sut"] == 0.02 and doc["pct_tt"] == 0.03
    assert doc["terrain"] == "Rolling" and doc["city_type"] == "Rural"
    assert list(doc) == ["sections", "ffs", "k_factor", "growth_factor", "phf", "pct_sut", "pct_tt",
                         "terrain", "city_type", "section_results", "facility_results"]
    # A one-element array takes every other field from the defaults.
    assert PlanningFacility("[[]]").to_json() == DEFAULT_DOCUMENT


def test_result_records_forms():
    text = json.dumps({
        "section_results": [[list(range(8)), section_result(1.5)]],
        "facility_results": [[True, 1, 2, 3, 4, {"B": None}], facility_result("A")],
    })
    f = PlanningFacility(text)
    assert f.dc_ratio(0, 0) == 1.0 and f.section_speed(0, 0) == 5.0 and f.section_density(0, 0) == 6.0
    assert f.dc_ratio(0, 1) == 1.5
    assert f.facility_los(0) == "B" and f.facility_los(1) == "A"
    doc = json.loads(f.to_json())
    assert list(doc["section_results"][0][0]) == SECTION_RESULT_KEYS
    assert list(doc["facility_results"][0]) == FACILITY_RESULT_KEYS
    assert doc["facility_results"][0]["oversaturated"] is True


@pytest.mark.parametrize("text, message", [
    ('{"section_results":[[' + json.dumps({k: 1 for k in SECTION_RESULT_KEYS if k != "density"}) + ']]}',
     "missing field `density`"),
    ('{"section_results":[[{}]]}', "missing field `demand_pc`"),
    ('{"section_results":[[[1,2,3,4,5,6,7]]]}',
     "invalid length 7, expected struct PlanningSectionResult with 8 elements"),
    ('{"facility_results":[[false,1,2,3,4]]}',
     "invalid length 5, expected struct PlanningFacilityResult with 6 elements"),
    ('{"facility_results":[' + json.dumps(facility_result(None)) + "]}", "expected value"),
    ('{"facility_results":[' + json.dumps(facility_result("G")) + ']}',
     "unknown variant `G`, expected one of `A`, `B`, `C`, `D`, `E`, `F`"),
    ('{"sections":[{"lanes":2.0}]}', "invalid type: floating point `2.0`, expected u32"),
    ('{"sections":[{"lanes":-1}]}', "invalid value: integer `-1`, expected u32"),
    ('{"sections":[{"lanes":4294967296}]}', "invalid value: integer `4294967296`, expected u32"),
    ('{"sections":[{"lanes":1e2}]}', "invalid type: floating point `100.0`, expected u32"),
    ('{"sections":[{"caf_override":"x"}]}', 'invalid type: string "x", expected f64'),
    ('{"sections":[{"sec_type":"weave"}]}', "unknown variant `weave`, expected one of `Basic`, `Weave`, `Ramp`"),
    ('{"sections":[{"sec_type":null}]}', "expected value"),
    ('{"terrain":"rolling"}', "unknown variant `rolling`, expected one of `Level`, `Rolling`, `Mountainous`"),
    ('{"city_type":"urban"}', "unknown variant `urban`, expected `Urban` or `Rural`"),
    ('{"ffs":null}', "invalid type: null, expected f64"),
    ('{"sections":null}', "invalid type: null, expected a sequence"),
    ('{"section_results":[null]}', "invalid type: null, expected a sequence"),
    ('{"facility_results":[{"oversaturated":null}]}', "invalid type: null, expected a boolean"),
    ('{"sections":[{"length_mi":null}]}', "invalid type: null, expected f64"),
    ('{"sections":[],"sections":[]}', "duplicate field `sections`"),
    # Arrays longer than their record.
    ('{"sections":[["Basic",1,3,0,0,0,null,1]]}', "trailing characters"),
    ('[[],60,0.09,1,0.9,0,0,"Level","Urban",[],[],1]', "trailing characters"),
    ('{"section_results":[[[1,2,3,4,5,6,7,8,9]]]}', "trailing characters"),
    ("5", "invalid type: integer `5`, expected struct PlanningFacility"),
    ('{"sections":[5]}', "invalid type: integer `5`, expected struct PlanningSection"),
    ('{"section_results":[["x"]]}', 'invalid type: string "x", expected struct PlanningSectionResult'),
    ('{"facility_results":[true]}', "invalid type: boolean `true`, expected struct PlanningFacilityResult"),
    ("", "EOF while parsing a value"),
    ("{} x", "trailing characters"),
    ('{"ffs":60,}', "trailing comma"),
    ('{"comment":' + "[" * 200, "recursion limit exceeded"),
])
def test_reader_errors(text, message):
    assert message in read_error(text)


def test_reader_error_position():
    assert read_error('{\n  "sections": [{"sec_type": "weave"}]\n}').endswith(" at line 2 column 35")  # after the closing quote


# ---- to_json round trips ------------------------------------------------------------------

@pytest.mark.parametrize("build", [
    lambda: PlanningFacility(),
    lambda: worked_example(3),
    lambda: facility({"sec_type": "Weave", "weave_vr": 0.25, "caf_override": 0.93, "length_mi": 1e-7,
                      "inflow_aadt": 1e20}, {"sec_type": "Ramp", "outflow_aadt": 1e20, "lanes": 1}, terrain="Mountainous",
                     city_type="Rural", ffs=57.4),
])
@pytest.mark.parametrize("analysed", [False, True])
def test_to_json_round_trip(build, analysed):
    f = build()
    if analysed and f.num_sections:
        f.run_analysis()
    text = f.to_json()
    again = PlanningFacility(text)
    assert again.to_json() == text
    assert repr(again) == repr(f)
    assert " " not in text  # compact


def test_number_forms_in_document():
    f = facility({"length_mi": 1e-7, "inflow_aadt": 1e16, "outflow_aadt": 12345678.5})
    text = f.to_json()
    assert '"length_mi":1e-7' in text
    assert '"inflow_aadt":1e16' in text
    assert '"outflow_aadt":12345678.5' in text
    assert '"lanes":3,' in text
    assert '"caf_override":null' in text


def test_registered_in_module():
    assert "PlanningFacility" in wendacor.__all__


# ---- a saved study read back answers as the analysed facility ---------------------------------

HUGE = st.sampled_from([1e200, 1e308, 1.7e308])
# An input that drives some result past the largest double (written null): an AADT, the growth
# factor, a capacity factor, a length, the free-flow speed (large, or the smallest double: an
# infinite travel rate); a section without lanes, which the method refuses.
EDGES = [None] * 8 + ["inflow_aadt", "growth_factor", "caf_override", "length_mi", "ffs", "tiny_ffs", "lanes"]


@st.composite
def planning_facilities_at_their_edges(draw):
    """1 to 6 sections of every type, a third over capacity, a third light, a third without demand;
    outflows at most the AADT reaching them; some with one input at an edge of EDGES."""
    n = draw(st.integers(1, 6))
    per_lane = {"light": st.floats(4000, 14000), "over": st.floats(18000, 40000),
                "zero": st.just(0.0)}[draw(st.sampled_from(["light", "over", "zero"]))]
    sections, reaching = [], 0.0
    for i in range(n):
        lanes = draw(st.integers(1, 4))
        s = {"sec_type": draw(st.sampled_from(["Basic", "Weave", "Ramp"])), "lanes": lanes,
             "length_mi": draw(st.sampled_from([0.0, 0.25, 1.0, 2.0])),
             "inflow_aadt": draw(per_lane) * (lanes if i == 0 else draw(st.sampled_from([0.0, 0.3])))}
        reaching += s["inflow_aadt"]
        if i and draw(st.booleans()):
            s["outflow_aadt"] = draw(st.floats(0.0, 0.3)) * reaching
            reaching -= s["outflow_aadt"]
        if s["sec_type"] == "Weave":
            s["weave_vr"] = draw(st.floats(0.0, 1.0))
        sections.append(s)
    doc = {"sections": sections, "ffs": draw(st.sampled_from([55.0, 60.0, 62.5, 70.0, 75.0, 80.0])),
           "phf": draw(st.sampled_from([0.5, 0.85, 1.0])), "pct_tt": draw(st.sampled_from([0.0, 0.1])),
           "terrain": draw(st.sampled_from(["Level", "Rolling"])), "city_type": draw(st.sampled_from(["Urban", "Rural"]))}
    edge = draw(st.sampled_from(EDGES))
    at = draw(st.integers(0, n - 1))
    if edge == "inflow_aadt":
        sections[0]["inflow_aadt"] = draw(HUGE)
    elif edge in ("growth_factor", "ffs"):
        doc[edge] = draw(HUGE)
    elif edge == "tiny_ffs":
        doc["ffs"] = 5e-324
    elif edge in ("caf_override", "length_mi"):
        sections[at][edge] = draw(HUGE)
    elif edge == "lanes":
        sections[at]["lanes"] = 0
    return doc


def every_read(f):
    """Every result method at every stored section and period, and one past each."""
    return {**method_calls(["to_json"]),
            **method_calls(("facility_speed", "facility_density", "facility_los"), [(period,) for period in range(5)]),
            **method_calls(("dc_ratio", "section_speed", "section_density"),
                           [(section, period) for period in range(5) for section in range(f.num_sections + 1)])}


# A section without lanes: refused.
REFUSAL = r"section \d+: lanes must be in"


# Law: an object built from an analysed facility's to_json() answers every property, str(), repr()
# and result method as the analysed object did (an inf as inf, a NaN as NaN) before any run, and
# running it again writes the same document.
@settings(max_examples=300, derandomize=True, deadline=None)
@given(planning_facilities_at_their_edges())
def test_law_a_document_read_back_answers_as_the_analysed_facility(doc):
    analysed = PlanningFacility(json.dumps(doc))
    try:
        analysed.run_analysis()
    except ValueError as e:
        assert re.match(REFUSAL, str(e)), str(e)
    assert_reads_back(analysed, every_read(analysed), analyse="run_analysis", refusal=REFUSAL)
