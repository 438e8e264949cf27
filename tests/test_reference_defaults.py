"""docs/reference.md against the reader: the `default` cell of every record's table and the values
every enumeration lists.

Each record the reader builds is found in a sample (an analysed object's `to_json()`, or the input
of a JSON function), located by its declared keys. For every key of its table: left out, the
document is refused with "missing field" where the cell says "required"; otherwise a class with
`to_json` writes back the default the cell gives, and a JSON function returns what it returns with
the default given. An enumeration key given an unknown name is refused with the list of the names
the reader accepts: they are the names the meaning cell lists. The `default` column is read by its
header name. Where the `range` column states a range the default lies outside (a key the reader
fills but the analysis cannot run on), leaving the key out is refused naming it.
"""
import copy
import json
import re

import pytest

import wendacor
from test_docs import tables, ticked
from test_reference import REFERENCE, RECORDS, analysed, example, freeway_document
from reference_ranges import Range

REQUIRED, SKIP = object(), object()


# ---- the tables --------------------------------------------------------------------------------

def record_tables():
    """[(record, [(key, default cell, meaning cell)])] of every table of a declared record that has a
    `default` column, one entry per key (a row may name several). RANGES holds each entry's stated
    range cell, keyed by (record, key)."""
    found = []
    for caption, header, rows in tables(REFERENCE):
        m = re.search(r"record `(\w+)`", caption)
        if not m or m[1] not in RECORDS or "default" not in header:
            continue
        d, meaning = header.index("default"), header.index("meaning")
        r = header.index("range") if "range" in header else None
        entries = []
        for row in rows:
            names = ticked(row[0])
            for name, cell in zip(names, per_name(row[d], len(names))):
                entries.append((name, cell, row[meaning]))
                if r is not None and r < len(row) and row[r] not in ("", "-"):
                    RANGES[(m[1], name)] = Range(row[r])
        if any(cell != "-" for _, cell, _ in entries):
            found.append((m[1], entries))
    return found


def per_name(cell, count):
    """The default cell of each name of a row: "1, 1, 0" for three names is one each; any other
    cell stands for every name."""
    parts = [p.strip() for p in cell.split(",")]
    return parts if count > 1 and len(parts) == count else [cell] * count


def default_of(cell):
    """The JSON value a default cell stands for, REQUIRED, or ("entries", n)."""
    text = cell.strip()
    if text == "-":
        return SKIP
    if text.startswith("required"):
        return REQUIRED
    if text.startswith("null"):
        return None
    simple = {"empty": [], "false": False, "true": True, "the empty facility": {}}
    if text in simple:
        return simple[text]
    if m := re.fullmatch(r"`(\w+)`", text):
        return m[1]
    if m := re.fullmatch(r"(\d+) entries", text):
        return ("entries", int(m[1]))
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if re.fullmatch(r"-?\d+\.\d+", text):
        return float(text)
    raise AssertionError(f"no reading for the default {cell!r}")


RANGES = {}
TABLES = record_tables()


# ---- the samples -------------------------------------------------------------------------------

def document(cls, doc, run="analyze", records=None):
    """A class with to_json: its analysed document is the sample, and a text's output is the
    document the class writes back after reading it. Records are found by their keys, or at the
    paths `records` gives."""
    return (lambda text: cls(text).to_json()), json.loads(analysed(cls, doc, run).to_json()), records or {}, True


def function(call, doc, records):
    """A JSON function or a class without to_json: `records` gives the path of each record in the
    input, which may leave keys out."""
    return call, doc, records, False


def urban_segment_doc():
    seg = dict(example("urban_street.py")["SEGMENTS"][0])
    seg["access_point_approaches"] = [{"v_lt": 40, "v_th": 600, "v_rt": 50, "n_sl": 0, "n_t": 2, "n_sr": 0,
                                       "opposing_flow_veh_h": 700, "left_turn_bay": True, "right_turn_bay": True,
                                       "n_lt_lanes": 1, "left_bay_storage_ft": 150, "pct_heavy_veh": 3}]
    seg["upstream_discharge_profiles"] = [{"discharge_volume_veh_h": 800, "saturation_flow_veh_h": 3600,
                                           "green_start_s": 0, "green_duration_s": 45, "queue_service_time_s": 20}]
    return seg


def twsc_doc():
    doc = json.loads(example("intersections.py")["t"].to_json())
    for key in ("movements", "lanes_nb", "lanes_sb", "approach_delays", "intersection_delay", "rank1_major_delay"):
        doc.pop(key)
    doc["geometry"]["major_left_wb"] = {"SharedShortPocket": {"storage_veh": 2}}
    doc["conflicting_flow_overrides"] = [{"movement": "4", "stage": "total", "value": 500.0}]
    doc["platoon_blockage"] = {f"pb{x}": 0.1 for x in (1, 4, 7, 8, 9, 10, 11, 12)}
    discharge = {"discharge_volume_veh_h": 700, "saturation_flow_veh_h": 3400, "green_start_s": 0,
                 "green_duration_s": 50, "queue_service_time_s": 15}
    doc["upstream_signals"] = {"cycle_s": 100, "time_step_s": 1.0, "westbound": None, "eastbound": {
        "distance_ft": 1200, "progression_speed_mph": 35, "discharges": [discharge], "uniform_volume_veh_h": 50}}
    return doc


def samples():
    """[(output, sample)] in the order records are looked for."""
    ex = {name: example(name) for name in ("intersections.py", "interchange.py")}
    urban = example("urban_street.py")
    facility = dict(urban["facility"], spillback_inputs=[
        {"available_storage_ft": 600, "back_of_queue_veh_ln": 8, "avg_vehicle_spacing_ft": 25}] * 3)
    managed = {"gp": freeway_document(), "ml": [{"lanes": 1}] * 4, "ml_entry_demand": [400, 400],
               "cross_weave": [None, {"cw_demand_pc": [200, 200], "l_cw_min_ft": 1000}, None, None]}
    alt_doc = {"form": "RcutFourLeg", "movements": [
        {"label": "EB left", "approach": "Eb", "demand_veh_h": 200, "edtt_s": 5.0, "analysis_period_h": 0.25,
         "junctions": [{"type": "provided", "control_delay_s": 20, "vc_gt_1": False, "rq_gt_1": False},
                       {"type": "stop", "flow_veh_h": 200, "conflicting_flow_veh_h": 600, "critical_headway_s": 6.4,
                        "followup_headway_s": 2.5, "storage_ft": 200, "queue_spacing_ft": 25},
                       {"type": "merge"}]}]}

    def alternative(text):
        a = wendacor.AlternativeIntersection(text)
        return repr([a.intersection_ett] + [a.get_movement_result(m) for m in a.get_movements()])

    def dlt(text):
        return repr(wendacor.DisplacedLeftTurn(text).intersection_ett)

    interchange = json.loads(ex["interchange.py"]["ic"].to_json())
    interchange["lane_groups"][9]["control"] = {"YieldControlled": {
        "critical_headway_s": 6.2, "follow_up_headway_s": 3.3, "conflicting_flow_veh_h": 600,
        "conflicting_flow_per_lane": 300, "conflicting_sat_flow_per_lane": 1800, "conflicting_green_s": 40,
        "clearance_distance_ft": 60, "clearance_speed_mph": 20, "proportion_on_green": 0.4}}
    weather = json.loads(json.dumps(urban["reliability"]))
    weather["config"]["weather"][3] = dict(zip(RECORDS["MonthlyWeather"], weather["config"]["weather"][3]))

    def urban_reliability(text):
        r = wendacor.UrbanReliability(text)
        r.run()
        return r.results()

    def freeway_reliability(text):
        wendacor.FreewayReliability(text)
        return "read"

    durations = {"facility": {}, "scenario_generation": {"incidents": {"duration_params": [
        {"mean": 30.0, "std_dev": 10.0, "min": 10.0, "max": 60.0}] * 5}}}
    segment = 1  # the merge of the freeway sample, its ramp roadway of two lanes
    freeway = freeway_document()
    freeway["segments"][segment]["ramp_lanes"] = 2
    return [
        document(wendacor.FreewayFacility, freeway, "run_analysis", {"FacilitySegment": ("segments", segment)}),
        document(wendacor.ManagedLaneFacility, managed, "run_analysis"),
        document(wendacor.PlanningFacility, {"sections": [{"inflow_aadt": 90000}, {"sec_type": "Weave",
                                                                                  "outflow_aadt": 9000}]},
                 "run_analysis"),
        document(wendacor.UrbanSegment, urban_segment_doc()),
        document(wendacor.UrbanFacility, facility),
        document(wendacor.SignalizedIntersection, json.loads(ex["intersections.py"]["si"].to_json())),
        document(wendacor.Twsc, twsc_doc(), records={"PlatoonBlockage": ("platoon_blockage",)}),
        document(wendacor.Awsc, json.loads(ex["intersections.py"]["a"].to_json())),
        document(wendacor.Roundabouts, json.loads(ex["intersections.py"]["r"].to_json())),
        document(wendacor.Interchange, interchange),
        function(urban_reliability, weather, {"MonthlyWeather": ("config", "weather", 3)}),
        function(freeway_reliability, durations,
                 {"IncidentDurationParams": ("scenario_generation", "incidents", "duration_params", 0)}),
        function(alternative, alt_doc, {"AlternativeIntersection": (), "AltMovement": ("movements", 0),
                                         "Provided": ("movements", 0, "junctions", 0),
                                         "Stop": ("movements", 0, "junctions", 1)}),
        function(dlt, {"form": "DltFull", "cells": [{"flow_veh_h": 500, "control_delay_s": 20}],
                       "total_od_demand_veh_h": 900}, {"DisplacedLeftTurn": (), "DltDelayCell": ("cells", 0)}),
        function(wendacor.analyze_pedestrian_segment, {"midseg_flow_rate": 900, "ped_flow_rate": 200,
                                                        "width_sidewalk_ft": 8}, {"PedestrianSegment": ()}),
        function(wendacor.analyze_bicycle_segment, {"midseg_flow_rate": 900, "width_bike_lane_ft": 5},
                 {"BicycleSegment": ()}),
        function(wendacor.analyze_transit_segment, {"num_transit_stops": 2}, {"TransitSegment": ()}),
        function(wendacor.analyze_signalized_pedestrian, {"cycle_length_s": 90, "walk_setting_s": 10},
                 {"PedestrianIntersection": ()}),
        function(wendacor.analyze_signalized_bicycle, {"effective_green_s": 40, "cycle_length_s": 90,
                                                        "bicycle_flow": 100}, {"BicycleIntersection": ()}),
        function(wendacor.signalized_two_stage_crossing_delay, {"cycle_length_s": 90, "first_stage_distance_ft": 30},
                 {"TwoStageCrossing": ()}),
        function(wendacor.analyze_twsc_pedestrian, {"stages": [{"crossing_length_ft": 40,
                                                                "conflicting_flow_veh_h": 600}],
                                                    "pedestrian_flow_p_h": 50, "crosswalk_width_ft": 10},
                 {"PedestrianCrossing": (), "PedestrianCrossingStage": ("stages", 0)}),
    ]


def instances(value, path=()):
    """(path, object) of every JSON object inside a value, in document order."""
    if isinstance(value, dict):
        yield path, value
        for k, v in value.items():
            yield from instances(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from instances(v, path + (i,))


def at(value, path):
    for step in path:
        value = value[step]
    return value


def locate(record, found):
    """(output, sample, path, writes) of the record: the path a function sample names, else the
    first object of a document whose keys are the record's, a variant's tag ("type") aside."""
    keys = set(RECORDS[record])
    for output, sample, records, writes in found:
        if record in records:
            return output, sample, records[record], writes
        if not writes:
            continue
        for path, obj in instances(sample):
            if set(obj) - {"type"} == keys:
                return output, sample, path, True
    return None


# Records whose tables describe keyword arguments, not a document.
NOT_READ = {"RampSegment"}


@pytest.fixture(scope="module")
def found():
    return samples()


def outcome(output, doc):
    try:
        result = output(json.dumps(doc))
        return result if isinstance(result, str) else repr(result)  # NaN compares by its text
    except ValueError as e:
        return "refused: " + re.sub(r" at line \d+ column \d+$", "", str(e))


def test_the_tables_are_read():
    names = [record for record, _ in TABLES]
    for record in ("FreewayFacility", "FacilitySegment", "AccessPointApproach", "RoundaboutApproach",
                   "PedestrianCrossingStage", "TwscGeometry", "Stop"):
        assert record in names, record
    assert default_of("null (0)") is None and default_of("`Shared`") == "Shared"
    assert default_of("14 entries") == ("entries", 14) and default_of("required; at most 100") is REQUIRED
    assert per_name("1, 1, 0", 3) == ["1", "1", "0"] and per_name("0.0", 2) == ["0.0", "0.0"]


@pytest.mark.parametrize("record, rows", TABLES, ids=[f"{r}-{i}" for i, (r, _) in enumerate(TABLES)])
def test_default_cells_are_what_the_reader_does(found, record, rows):
    if record in NOT_READ:
        pytest.skip("arguments, not a document")
    place = locate(record, found)
    assert place is not None, f"no sample holds a `{record}`"
    output, sample, path, writes = place
    wrong = []
    for key, cell, _ in rows:
        default = default_of(cell)
        if default is SKIP or key not in RECORDS[record]:
            continue  # a result no reader takes, or a function's own argument
        absent = copy.deepcopy(sample)
        at(absent, path).pop(key, None)
        got = outcome(output, absent)
        if default is REQUIRED:
            if not (isinstance(got, str) and got.startswith("refused") and f"missing field `{key}`" in got):
                wrong.append((key, "required", "read without it"))
            continue
        stated = RANGES.get((record, key))
        if stated is not None and isinstance(default, (int, float)) and not isinstance(default, bool) \
                and default not in stated:
            if not (isinstance(got, str) and got.startswith("refused") and f"{key} must be" in got):
                wrong.append((key, cell, f"outside {stated.text}, yet read without a refusal"))
            continue
        if isinstance(got, str) and got.startswith("refused"):
            wrong.append((key, cell, got))
        elif writes and key in at(json.loads(got), path) and not isinstance(default, dict):
            value = at(json.loads(got), path)[key]
            if isinstance(default, tuple):
                ok = isinstance(value, list) and len(value) == default[1]
            else:
                ok = isinstance(value, bool) == isinstance(default, bool) and value == default
            if not ok:
                wrong.append((key, cell, value))
        elif not isinstance(default, tuple):
            given = copy.deepcopy(sample)
            at(given, path)[key] = default
            if outcome(output, given) != got:
                wrong.append((key, cell, "reads otherwise"))
    assert not wrong, f"record `{record}`: {wrong}"


def listed_names(meaning):
    """The names a meaning cell quotes: `Merge`, `"FreeFlow"`, `{"YieldControlled": {...}}`."""
    return {m[1] for t in ticked(meaning) if (m := re.match(r'\W*([A-Za-z]\w*)', t))}


LETTERS = {"A", "B", "C", "D", "E", "F"}


@pytest.mark.parametrize("record, rows", TABLES, ids=[f"{r}-{i}" for i, (r, _) in enumerate(TABLES)])
def test_enumerations_list_what_the_reader_accepts(found, record, rows):
    place = locate(record, found) if record not in NOT_READ else None
    if place is None:
        pytest.skip("no sample")
    output, sample, path, _ = place
    accepted = {}
    for key, _, _ in rows:
        doc = copy.deepcopy(sample)
        at(doc, path)[key] = "Zz9"
        got = outcome(output, doc)
        if m := re.search(r"unknown variant `Zz9`, expected one of (.*)$", got):
            names = set(re.findall(r"`(\w+)`", m[1]))
            if names != LETTERS:  # a level-of-service letter, the same everywhere
                accepted[key] = names
    wrong = []
    for meaning in {meaning for _, _, meaning in rows}:
        # A row may name several enumerations: the names it lists are those of all of them.
        keys = [key for key, _, m in rows if m == meaning and key in accepted]
        if not keys:
            continue
        listed = listed_names(meaning)
        every = set().union(*(accepted[k] for k in keys))
        stray = {n for n in listed - every if n[0].isupper() and n not in RECORDS and n not in PUBLIC_CLASSES}
        missing = {k: sorted(accepted[k] - listed) for k in keys if not accepted[k] <= listed}
        if missing or stray:
            wrong.append((keys, missing, sorted(stray)))
    assert not wrong, f"record `{record}`: {wrong}"


PUBLIC_CLASSES = set(wendacor.__all__)
