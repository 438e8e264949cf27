"""FreewayFacility in oversaturated periods (the HCM Chapter 25 procedure): physical soundness.

Invariants over seeded random congested facilities (every bottleneck kind: lane drops, merges,
diverges, weaves, overlapping ramps, work zones, capacity adjustments, metered ramps; several time
steps), and the congested facilities under tests/data/congested_freeway/ where the procedure once
degenerated: queues that stalled after an incident, vehicles created at a period start, starved
weaves, queued speeds above free flow and results that hung on the time step.
"""
import json
import math
import pathlib
import random

import pytest

from wendacor import FreewayFacility

DATA = pathlib.Path(__file__).parent / "data" / "congested_freeway"
TYPES = ["Basic", "Merge", "Diverge", "Weaving", "OverlappingRamp"]


def document(name):
    return json.loads((DATA / f"{name}.json").read_text())


def run(doc):
    f = FreewayFacility(json.dumps(doc))
    f.run_analysis()
    return json.loads(f.to_json())


def exits_within_the_flow(segments, demand):
    """Holds each off-ramp to the flow on the segment it leaves (the method refuses more), in place."""
    for t, x in enumerate(demand):
        for i, s in enumerate(segments):
            upstream = segments[i - 1] if i else {}
            if upstream.get("seg_type") in ("Diverge", "Weaving"):
                upstream["off_ramp_demand"][t] = min(upstream["off_ramp_demand"][t], x)
                x -= upstream["off_ramp_demand"][t]
            x += s.get("on_ramp_demand", [0] * len(demand))[t] if s["seg_type"] in ("Merge", "Weaving") else 0


def congested_facility(seed):
    """A random facility whose demand rises past its capacities and falls back."""
    rnd = random.Random(seed)
    n, periods = rnd.randint(4, 9), rnd.randint(4, 8)
    base_lanes = rnd.choice([2, 3, 4])
    segments = []
    for i in range(n):
        kind = "Basic" if i in (0, n - 1) else rnd.choice(TYPES)
        lanes = max(2, base_lanes + rnd.choice([0, 0, 0, 1, -1]))
        s = {"seg_type": kind, "length_ft": rnd.choice([800, 1500, 2500, 4000, 7000]), "lanes": lanes}
        if kind in ("Merge", "Weaving"):
            s["on_ramp_demand"] = [rnd.uniform(200, 1200) for _ in range(periods)]
            if rnd.random() < 0.2:
                s["ramp_metering"] = [rnd.uniform(300, 900) for _ in range(periods)]
        if kind in ("Diverge", "Weaving"):
            s["off_ramp_demand"] = [rnd.uniform(200, 1100) for _ in range(periods)]
        if kind == "Weaving":
            s["ramp_to_ramp_demand"] = [rnd.uniform(0, 150) for _ in range(periods)]
            s["num_weaving_lanes"] = rnd.choice([2, 3])
            s["lanes"] = lanes = max(lanes, s["num_weaving_lanes"])  # N_WL at most the lanes
        if rnd.random() < 0.15:  # an incident
            start = rnd.randint(0, periods - 2)
            caf = [1.0] * periods
            for t in range(start, min(periods, start + rnd.randint(1, 3))):
                caf[t] = rnd.uniform(0.3, 0.8)
            s["caf_schedule"] = caf
        if rnd.random() < 0.05:
            s["work_zone"] = {"total_lanes": lanes + 1, "open_lanes": lanes}
        segments.append(s)
    capacity, peak = 2000 * base_lanes, rnd.uniform(0.85, 1.25)
    demand = [capacity * (0.6 + (peak - 0.6) * math.sin(math.pi * min(1, t / (periods - 1) * 1.3)) ** 2)
              for t in range(periods)]
    demand[-1] = capacity * 0.5
    exits_within_the_flow(segments, demand)
    return {"segments": segments, "mainline_demand": demand, "ffs": rnd.choice([55.0, 60.0, 65.0, 70.0, 75.0]),
            "heavy_vehicle_pct": rnd.choice([0.0, 0.05, 0.1]), "terrain": rnd.choice(["Level", "Rolling"]),
            "queue_discharge_drop": rnd.choice([0.0, 0.07, 0.07, 0.1]),
            "time_step_s": rnd.choice([15.0, 15.0, 15.0, 5.0, 10.0, 1.0])}


def free_flow_speeds(doc):
    """FFS x SAF of each segment and period: the segment alone, as a basic segment, at 1 veh/h."""
    speeds = []
    for s in doc["segments"]:
        alone = {k: v for k, v in s.items()
                 if k not in ("on_ramp_demand", "off_ramp_demand", "ramp_to_ramp_demand", "caf_schedule")}
        alone.update(seg_type="Basic", caf=1.0)
        speeds.append(run(dict(doc, segments=[alone], mainline_demand=[1.0] * len(doc["mainline_demand"])))
                      ["speed"][0])
    return speeds


def travel_time_min(doc, r):
    return sum(s["length_ft"] / 5280 / r["speed"][i][t] * 60
               for i, s in enumerate(doc["segments"]) for t in range(len(doc["mainline_demand"])))


def period_alone(doc, t):
    """Period t of `doc` as a facility of its own."""
    alone = dict(doc, mainline_demand=[doc["mainline_demand"][t]], segments=[])
    for s in doc["segments"]:
        s = dict(s)
        for key in ("on_ramp_demand", "off_ramp_demand", "ramp_to_ramp_demand", "caf_schedule"):
            if key in s:
                s[key] = [s[key][t]]
        alone["segments"].append(s)
    return run(alone)


SEEDS = range(0, 240)
# Steps of a minute and more (the reliability runs use 1800 s), each with a jam density of its own.
COARSE_SEEDS = range(240, 400)


def coarse_facility(seed):
    doc = congested_facility(seed)
    rnd = random.Random(-seed)
    doc.update(time_step_s=rnd.choice([60.0, 300.0, 900.0, 1800.0]), jam_density_pc=rnd.choice([170.0, 210.0, 250.0]))
    return doc


def congested_cases(seeds, make):
    cases = []
    for seed in seeds:
        doc = make(seed)
        r = run(doc)
        if r["oversaturated"]:
            cases.append((seed, doc, r))
    assert len(cases) > 0.8 * len(seeds)
    return cases


@pytest.fixture(scope="module")
def congested():
    return congested_cases(SEEDS, congested_facility)


@pytest.fixture(scope="module")
def coarse():
    return congested_cases(COARSE_SEEDS, coarse_facility)


def oversaturated_cells(doc, r):
    for t in range(r["first_oversat_period"], len(doc["mainline_demand"])):
        for i in range(len(doc["segments"])):
            yield i, t


@pytest.mark.parametrize("cases", ["congested", "coarse"])
def test_speed_density_and_served_flow_stay_physical(cases, request):
    for seed, doc, r in request.getfixturevalue(cases):
        ffs = free_flow_speeds(doc)
        jam = doc.get("jam_density_pc", 190.0)
        for i, t in oversaturated_cells(doc, r):
            cell = (seed, i, t)
            assert 0 < r["speed"][i][t] <= ffs[i][t] * (1 + 1e-12), cell
            assert r["volume_served"][i][t] <= r["capacity"][i][t] * (1 + 1e-9), cell
            assert r["density_pc"][i][t] <= jam * (1 + 1e-12), cell


@pytest.mark.parametrize("cases, share", [("congested", 0.985), ("coarse", 0.96)])
def test_a_queued_bottleneck_discharges_at_capacity(cases, share, request):
    # Behind the last queue of the facility (standing through two periods) either the queued
    # segment or the one after it is the bottleneck: it passes between (1 - drop) c and c, less
    # the ramp-up of a queue that starts within the period (up to 1.5 % at steps up to 15 s,
    # 2.5 % at 60 s), or where the bottleneck moves within the period: a queued diverge behind a
    # weave (coarse seed 395, the same at 15 s steps) is held by the weave's merge until the
    # vehicles owed from the last period have left, then by its own capacity once its off-ramp
    # takes this period's larger split, and passes 0.965 (1 - drop) c.
    checked = 0
    for seed, doc, r in request.getfixturevalue(cases):
        n, drop = len(doc["segments"]), doc["queue_discharge_drop"]
        if any(s.get("ramp_metering") for s in doc["segments"]):
            continue
        for i, t in oversaturated_cells(doc, r):
            if t == r["first_oversat_period"] or i == n - 1:
                continue
            if r["queue_length_ft"][i][t] > 0 and r["queue_length_ft"][i][t - 1] > 0 \
                    and not any(r["had_queue"][j][t] for j in range(i + 1, n)):
                ratio = max(r["volume_served"][j][t] / min(r["capacity"][j][t], r["capacity"][j][t - 1])
                            for j in (i, i + 1))
                assert ratio >= (1 - drop) * share, (seed, i, t, ratio)
                checked += 1
    assert checked > 50


def test_a_period_with_nothing_carried_equals_the_period_alone(congested):
    checked = 0
    for seed, doc, r in congested:
        n = len(doc["segments"])
        if any(s.get("ramp_metering") for s in doc["segments"]):
            continue
        for t in range(r["first_oversat_period"] + 1, len(doc["mainline_demand"])):
            if any(r["dc_ratio"][i][t] >= 1 or r["had_queue"][i][t - 1] or r["on_ramp_queue"][i][t - 1] > 0
                   for i in range(n)) or r["unserved_entry_veh"][t - 1] > 0:
                continue
            alone = period_alone(doc, t)
            for i in range(n):
                assert r["volume_served"][i][t] == pytest.approx(alone["volume_served"][i][0], rel=0.01), (seed, t)
                if doc["segments"][i].get("on_ramp_demand"):
                    assert r["on_ramp_queue"][i][t] == 0.0, (seed, i, t)
            checked += 1
    assert checked > 10


def test_travel_time_does_not_hang_on_the_time_step(congested):
    for seed, doc, _ in congested[::6]:
        times = [travel_time_min(doc, run(dict(doc, time_step_s=step))) for step in (15.0, 5.0, 1.0)]
        assert max(times) <= 1.05 * min(times), (seed, times)


# ---- the facilities where the procedure degenerated ------------------------------------------

def test_a_queue_that_clears_from_its_front_keeps_moving():
    # Seven 2 mi segments; an incident (CAF 0.17) on the last one in periods 0-2. The queue
    # moves at the incident's discharge q / KQ(q) = 2.27 mi/h at the least, and once the
    # incident has cleared it discharges from its front instead of stalling.
    doc = document("incident_clears")
    r = run(doc)
    assert min(min(row) for row in r["speed"]) >= 2.26
    assert max(max(row) for row in r["density_pc"]) <= doc.get("jam_density_pc", 190.0)
    assert r["volume_served"][0][4] > 2000.0
    assert r["volume_served"][5][4] >= 0.93 * r["capacity"][5][4] - 1e-9


def test_a_period_start_creates_no_vehicles():
    # 42 segments, 24 periods: an incident's queue, then rain (CAF 0.84, SAF 0.92) and a demand
    # rise raise the background density while the queue stands. Each queued segment once
    # restarted above jam density and stopped: speeds of 1e-11 mi/h, a travel time index of 5e10.
    doc = document("rain_after_incident")
    r = run(doc)
    jam = doc.get("jam_density_pc", 190.0)
    assert all(0 < s for row in r["speed"] for s in row)
    assert all(k <= jam for row in r["density_pc"] for k in row)
    miles = [s["length_ft"] / 5280 for s in doc["segments"]]
    travel = sum(m / row[22] for m, row in zip(miles, r["speed"]))
    assert travel / sum(m / 70.0 for m in miles) < 200


@pytest.mark.parametrize("name, segment, periods, share", [
    # A weave at d/c 1.06: queued, it discharges at (1 - drop) of its capacity.
    ("weave_bottleneck", 1, [1, 2], 0.93),
    # A lane-add weave with no mainline queue upstream: its full capacity.
    ("weave_lane_add", 1, [1, 2, 3, 4, 5], 1.0),
    # A lane-add weave behind a queued, narrower segment: the ramp fills what the mainline can't.
    ("weave_ramp_share", 1, [1], 0.93),
])
def test_a_weave_bottleneck_serves_its_capacity(name, segment, periods, share):
    r = run(document(name))
    for t in periods:
        assert r["volume_served"][segment][t] >= share * r["capacity"][segment][t] * (1 - 1e-9), t
        assert r["volume_served"][segment][t] <= r["capacity"][segment][t] * (1 + 1e-9), t


def test_a_weave_leaves_room_for_its_on_ramp():
    # A weave whose off-ramp flow exceeds its on-ramp flow, at d/c 0.83, upstream of a lane
    # drop that queues in periods 1-2: its ramp never queues once the lane drop has cleared,
    # and the last period equals that period analysed alone.
    doc = document("weave_exits")
    r = run(doc)
    assert r["oversaturated"]
    for t in (4, 5):
        assert r["on_ramp_queue"][1][t] == 0.0
    alone = period_alone(doc, 5)
    assert [round(v, 6) for v in (row[5] for row in r["volume_served"])] == \
        [round(row[0], 6) for row in alone["volume_served"]]


def test_a_queued_cell_is_never_faster_than_free_flow():
    # A small queue left after an incident: served flow over average density once gave 68.8 mi/h
    # on a 67 mi/h segment.
    doc = document("queue_after_incident")
    r = run(doc)
    assert any(r["had_queue"][2][t] or r["had_queue"][1][t] for t in range(len(doc["mainline_demand"])))
    assert max(max(row) for row in r["speed"]) <= doc["ffs"]
    for i, t in oversaturated_cells(doc, r):
        if r["had_queue"][i][t]:
            lanes = doc["segments"][i]["lanes"]
            assert r["volume_served"][i][t] == pytest.approx(r["speed"][i][t] * r["density_veh"][i][t] * lanes)


def test_the_time_step_only_refines_the_result():
    # Travel time once read 37.15 / 29.53 / 28.81 min at 15 / 5 / 1 s steps.
    doc = document("time_step")
    times = [travel_time_min(doc, run(dict(doc, time_step_s=step))) for step in (15.0, 5.0, 1.0)]
    assert max(times) <= 1.05 * min(times), times


@pytest.mark.parametrize("step", [36.0, 15.0, 1.0])
def test_a_recovering_bottleneck_behind_an_off_ramp_discharges_its_capacity(step):
    # Basic - Merge - Diverge - Basic(2): the last segment, the bottleneck of period 0, recovers
    # capacity (3830 -> 4344 veh/h) in period 1 with a queue upstream of it. The backward wave
    # once took the Diverge's off-ramp flow, which never enters it, off its lagged capacity:
    # 0.83 c for the whole period at every step.
    r = run(dict(document("recovery_behind_off_ramp"), time_step_s=step))
    share = r["volume_served"][3][1] / r["capacity"][3][1]
    assert 0.925 <= share <= 1.0, share


@pytest.mark.parametrize("step", [15.0, 60.0, 120.0, 300.0, 900.0, 1800.0])
def test_coarse_time_steps_stay_physical(step):
    # Two diverges and a merge, an incident on the first diverge: 145 pc/mi/ln at most at 15 s;
    # steps of minutes once stored 229 (300 s) and 1087 pc/mi/ln (900 s) on one segment.
    doc = dict(document("coarse_steps"), time_step_s=step)
    r = run(doc)
    assert r["oversaturated"]
    jam = doc["jam_density_pc"]
    for i, t in oversaturated_cells(doc, r):
        assert 0 < r["speed"][i][t], (i, t)
        assert r["density_pc"][i][t] <= jam * (1 + 1e-12), (i, t)
        assert r["volume_served"][i][t] <= r["capacity"][i][t] * (1 + 1e-9), (i, t)
    fine = run(dict(doc, time_step_s=15.0))
    assert travel_time_min(doc, r) == pytest.approx(travel_time_min(doc, fine), rel=0.1)


def test_chapter10_oversaturated_example_space_mean_speeds():
    # HCM Chapter 10 oversaturated example problem (interchange density 0.5): the reference
    # facility speeds of its five periods.
    r = run(document("chapter10_example"))
    speeds = [p["space_mean_speed"] for p in r["facility_performance"]]
    assert speeds == pytest.approx([56.77, 54.39, 42.48, 42.53, 56.42], abs=0.3)


@pytest.mark.parametrize("name", ["recovering_weave_exit", "recovering_diverge_exit"])
def test_a_recovering_segment_counts_its_own_exit_as_room(name):
    # Basic(2) - Weave or Diverge(3) - Merge(2) - Basic(2): the weave (diverge) recovers capacity
    # in period 2 with a queue at the entry. Its backward-wave limit once left out the flow that
    # leaves by its own off-ramp, so the merge after it passed 4161 (4059) veh/h while the entry
    # queue grew. While the queue grows the merge passes what the entry can deliver.
    doc = document(name)
    r = run(doc)
    drop = 1.0 - doc["queue_discharge_drop"]
    queue = r["unserved_entry_veh"]
    exit_ramp, merge = doc["segments"][1], doc["segments"][2]
    grows = 0
    for t in range(1, len(queue)):
        deliverable = min(drop * r["capacity"][2][t], drop * r["capacity"][0][t] - exit_ramp["off_ramp_demand"][t]
                          + exit_ramp.get("on_ramp_demand", [0.0] * len(queue))[t] + merge["on_ramp_demand"][t])
        if r["dc_ratio"][1][t] <= 1.0 and queue[t] > queue[t - 1] + 1:
            assert r["volume_served"][2][t] >= 0.98 * deliverable, t
            grows += 1
    assert grows >= 1


def test_a_merge_shares_its_room_with_the_mainline():
    # Basic(3) - Merge(3) - Basic(4) - Basic(2) under incidents that cut capacities to 0.5-3 %
    # (a reliability scenario): the merge discharges 0.93 c from above its queue density while
    # the segment upstream (capacity 161, then 33 veh/h; 60-100 pc/mi/ln, far from jam) once
    # passed 0.3 and then exactly 0 veh/h, at speed 0, its ramp taking the whole room. A cell
    # transmission model with the same diagram and merge rule passes 57, 33 and 33 veh/h. In
    # period 3 the merge drains from near jam density and has little room: its ramp keeps the
    # HCM's share V / 2N of it, the mainline gets the rest (28 veh/h); then the mainline passes
    # its dropped capacity.
    doc = document("merge_behind_incidents")
    r = run(doc)
    for t, share in ((3, 0.15), (4, 0.9), (5, 0.9)):
        assert r["density_pc"][0][t] < 120, t
        assert r["volume_served"][0][t] >= share * min(r["capacity"][0][t], r["capacity"][0][t - 1]), t
        assert r["speed"][0][t] > 0.1, t
        assert r["volume_served"][1][t] >= 0.9 * r["capacity"][1][t], t  # the merge still discharges
    assert max(p["vht"] for p in r["facility_performance"][3:]) < 100  # the period TTI once read 11,563


@pytest.mark.parametrize("cases", ["congested", "coarse"])
def test_a_merge_never_stops_the_mainline_that_can_move(cases, request):
    # Into a merge or weave whose on-ramp flows, the segment upstream passes some of what it holds
    # in every period while it has vehicles, capacity and room below jam density.
    checked = 0
    for seed, doc, r in request.getfixturevalue(cases):
        jam = doc.get("jam_density_pc", 190.0)
        for i, t in oversaturated_cells(doc, r):
            if i == 0 or not doc["segments"][i].get("on_ramp_demand"):
                continue
            up = i - 1
            if r["capacity"][up][t] > 0 and 1.0 < r["density_pc"][up][t] < 0.95 * jam:
                assert r["volume_served"][up][t] > 0.0, (seed, i, t)
                assert r["speed"][up][t] > 0.0, (seed, i, t)
                checked += 1
    assert checked > 100


# ---- every period is 15 minutes, whatever the time step ---------------------------------------

LANE_DROP = {"segments": [{"seg_type": "Basic", "length_ft": 1000.0, "lanes": 3},
                          {"seg_type": "Basic", "length_ft": 2640.0, "lanes": 2},
                          {"seg_type": "Basic", "length_ft": 2640.0, "lanes": 2}],
             "mainline_demand": [5500.0, 1000.0], "ffs": 65.0, "heavy_vehicle_pct": 0.0}


@pytest.mark.parametrize("step", [7.0, 60.0, 112.5, 300.0, 400.0, 600.0, 700.0, 900.0, 1800.0])
def test_a_period_lasts_15_minutes_at_every_step(step):
    # 5500 veh/h for one period into a lane drop of 4700 veh/h. A step that does not divide the
    # period once made it last round(900 / step) x step seconds: 1800 s at 1800 s steps, with an
    # entry queue of 364 vehicles against 237 at 15 s.
    fine = run(dict(LANE_DROP, time_step_s=15.0))
    r = run(dict(LANE_DROP, time_step_s=step))
    assert r["unserved_entry_veh"][0] == pytest.approx(fine["unserved_entry_veh"][0], rel=0.03)
    # What the entry served and what waits there make up the period's demand, less what the
    # facility still holds.
    entered = r["volume_served"][0][0] * 0.25 + r["unserved_entry_veh"][0]
    assert entered == pytest.approx(5500.0 * 0.25, rel=0.05)
    assert sum(p["vhd"] for p in r["facility_performance"]) == \
        pytest.approx(sum(p["vhd"] for p in fine["facility_performance"]), rel=0.05)


@pytest.mark.parametrize("step", [60.0, 300.0, 900.0, 1800.0])
def test_a_coarse_step_keeps_the_queue_and_its_drop(step):
    # A weave bottleneck (jam 222.5): at 15 s its mainline queue forms and the capacity drop holds
    # it at 0.93 c for six periods. One step per period once read the last period's queues: the
    # on-ramp took the excess, no mainline queue formed, the weave served 1.00 c and VHD fell
    # from 213 to 57 veh-h.
    doc = document("weave_queue_drop")
    fine, r = run(dict(doc, time_step_s=15.0)), run(dict(doc, time_step_s=step))
    for t in range(4, 9):
        assert r["volume_served"][4][t] / r["capacity"][4][t] == pytest.approx(0.93, abs=0.005), t
    assert sum(any(row[t] > 0 for row in r["queue_length_ft"][:4]) for t in range(13)) >= 6
    vhd = [sum(p["vhd"] for p in x["facility_performance"]) for x in (fine, r)]
    assert vhd[1] == pytest.approx(vhd[0], rel=0.1)


def test_an_off_ramp_in_a_held_queue_serves_its_demand():
    # Basic(3) - Diverge(3, off-ramp 600 veh/h) - Basic(3) - Basic(2): 6000 veh/h for four periods
    # into the lane drop. Inside the held queue the off-ramp once served 624 veh/h in every
    # congested period at 300 and 900 s steps, 1386 vehicles against a demand of 1200, and as
    # many fewer reached the end.
    doc = {"segments": [{"seg_type": "Basic", "length_ft": 3000.0, "lanes": 3},
                        {"seg_type": "Diverge", "length_ft": 1500.0, "lanes": 3, "off_ramp_demand": [600.0] * 8},
                        {"seg_type": "Basic", "length_ft": 1500.0, "lanes": 3},
                        {"seg_type": "Basic", "length_ft": 3000.0, "lanes": 2}],
           "mainline_demand": [6000.0] * 4 + [2500.0] * 4, "ffs": 65.0, "jam_density_pc": 190.0}
    for step in (15.0, 60.0, 300.0, 900.0):
        r = run(dict(doc, time_step_s=step))
        off = sum(r["volume_served"][1][t] - r["volume_served"][2][t] for t in range(8)) * 0.25
        assert off <= 1200.0 * (1 + 1e-9), step
        through = sum(r["volume_served"][3]) * 0.25
        assert through >= (6000.0 * 4 + 2500.0 * 4) * 0.25 - 1200.0 - r["unserved_entry_veh"][-1] - 1.0, step


def facility_vhd(r):
    return sum(p["vhd"] for p in r["facility_performance"])


def metered_merge(step):
    """A metered merge at 0.97 of capacity, the mainline rising from 2900 to 3450 veh/h."""
    meter = {"seg_type": "Merge", "length_ft": 1600.0, "lanes": 2, "ramp_ffs": 42.0, "on_ramp_demand": [800.0] * 5,
             "ramp_metering": [300.0] * 5}
    merge = {"seg_type": "Merge", "length_ft": 1400.0, "lanes": 2, "ramp_ffs": 42.0, "on_ramp_demand": [600.0] * 5}
    return {"ffs": 68.0, "mainline_demand": [2900.0] + [3450.0] * 4, "time_step_s": step,
            "segments": [{"length_ft": 5000.0, "lanes": 2}, meter, merge, {"length_ft": 1000.0, "lanes": 2},
                         {"length_ft": 4700.0, "lanes": 2}]}


@pytest.mark.parametrize("step", [30.0, 50.0, 60.0, 90.0, 300.0, 900.0, 1800.0])
def test_a_merge_below_capacity_queues_at_no_step(step):
    # Steps of 60 s (and longer ones run in 60 s sub-steps) once let the short merge gain vehicles
    # as fast per step as 15 s steps did: the demand rise left a fraction of a vehicle above its
    # background, read as a queue whose capacity drop fed it (12 queued cells, VHD 116.8 veh-h
    # against 30.9).
    fine, r = run(metered_merge(15.0)), run(metered_merge(step))
    assert not any(any(row) for row in r["had_queue"])
    assert facility_vhd(r) == pytest.approx(facility_vhd(fine), rel=0.05)


@pytest.mark.parametrize("step", [30.0, 60.0, 300.0, 900.0, 1800.0])
def test_a_step_of_whole_15_s_gives_the_15_s_result(step, congested):
    # A step longer than 15 s runs as equal sub-steps of at most 15 s: a whole number of 15 s runs
    # as the 15 s steps themselves.
    for seed, doc, _ in congested[::3]:
        fine, r = run(dict(doc, time_step_s=15.0)), run(dict(doc, time_step_s=step))
        assert dict(r, time_step_s=15.0) == fine, seed


def test_a_coarse_step_gives_nearly_what_a_fine_step_gives(congested):
    # A step that is no whole number of 15 s runs in sub-steps of 10 s (20 s), 12.5 s (50 s) or
    # 14.0625 s (112.5 s): facility VHD within 10 % of the 15 s result on at least 99 % of the
    # random congested facilities (of 937 from seeds 0-999, two are further: seeds 466 and 657,
    # where 15 s itself stands apart from 1, 5, 10 and 12.5 s, which agree with the sub-steps).
    for step in (20.0, 50.0, 112.5):
        close = 0
        for seed, doc, _ in congested:
            fine = facility_vhd(run(dict(doc, time_step_s=15.0)))
            close += abs(facility_vhd(run(dict(doc, time_step_s=step))) - fine) <= 0.1 * fine
        assert close >= 0.99 * len(congested), step


def test_a_peak_hour_factor_of_one_half_gives_the_doubled_demands(congested):
    # PHF 0.5 runs every period at twice its demands (an exact division): the same results to the
    # bit as the doubled demands at PHF 1, queues, ramp meters and weaves included.
    for seed, doc, _ in congested[::4]:
        doubled = json.loads(json.dumps(doc))
        doubled["mainline_demand"] = [2 * x for x in doc["mainline_demand"]]
        for s in doubled["segments"]:
            for key in ("on_ramp_demand", "off_ramp_demand", "ramp_to_ramp_demand"):
                if key in s:
                    s[key] = [2 * x for x in s[key]]
        r, q = run(dict(doc, phf=0.5)), run(dict(doubled, phf=1.0))
        for key in ("segments", "mainline_demand", "phf"):
            del r[key], q[key]
        assert r == q, seed
