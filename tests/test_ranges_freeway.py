"""The freeway classes, documents and functions refuse every value outside the range the
reference states for it, and run every value at its bounds.

For each class (and function) one small ordinary document or argument list, and a table of how
each field is set in it. Every stated range of the freeway sections of docs/reference.md (and of
the FreewayReliability part of docs/reliability.md) is read with `reference_ranges`; each value
just outside it (and NaN) must be refused with a ValueError naming the key, each value at a bound
must run. A numeric input the module shows (the numbers of an ordinary document's `to_json()`, the
numeric arguments of a signature, the numeric keys of the reliability document) without a stated
range fails.

Where a value cannot even be written (NaN in a JSON document, a fraction or a negative number for
an integer field), the reader or the argument conversion refuses it: the test then asks for the
refusal alone. A bound met only together with another key (the one lane of a work zone) is set
with that key.
"""
import copy
import json
import math
import re

import pytest

import wendacor
from reference_ranges import ROOT, input_ranges, result_fields, section_in
from test_docs import headings, tables, ticked

REFERENCE = (ROOT / "docs" / "reference.md").read_text()
RELIABILITY = (ROOT / "docs" / "reliability.md").read_text()


FREEWAY = (section_in(REFERENCE, "Freeway facilities (Chapters 10, 11, 25)")
           + section_in(REFERENCE, "Freeway segments (Chapters 12, 13, 14)"))
RELIABILITY_DOC = section_in(RELIABILITY, "`FreewayReliability` (HCM Chapter 11)")


def ranges(text, caption):
    """{field: Range or None} of the range tables of `text` whose caption starts with `caption`."""
    found = {field: r for (cap, field), r in input_ranges(text).items() if cap.startswith(caption)}
    assert found, caption
    return found


# ---- ordinary documents and argument lists --------------------------------------------------

def segment(kind, **keys):
    return {"seg_type": kind, "length_ft": 1500.0, "lanes": 3, **keys}


FACILITY = {
    "segments": [segment("Basic"), segment("Merge", on_ramp_demand=[500.0, 500.0]),
                 segment("Diverge", off_ramp_demand=[400.0, 400.0]),
                 segment("Weaving", lanes=4, length_ft=2000.0, on_ramp_demand=[300.0, 300.0],
                         off_ramp_demand=[300.0, 300.0], ramp_to_ramp_demand=[50.0, 50.0]),
                 segment("Basic")],
    "mainline_demand": [3000.0, 3200.0], "heavy_vehicle_pct": 0.05, "phf": 0.95,
}
MERGE, DIVERGE, WEAVE = 1, 2, 3


def run_facility(doc):
    wendacor.FreewayFacility(json.dumps(doc)).run_analysis()


def facility_key(key):
    def put(doc, v):
        doc[key] = v
    return put


def list_key(key):
    def put(doc, v):
        doc[key] = [v, v]
    return put


def segment_key(i, key, as_list=False):
    def put(doc, v):
        doc["segments"][i][key] = [v, v] if as_list else v
    return put


def work_zone_key(key):
    # A work zone on the first segment: its open lanes are the segment's lanes.
    def put(doc, v):
        zone = {"total_lanes": 4, "open_lanes": 3}
        if key == "total_lanes":
            zone["open_lanes"] = min(v, 3) if isinstance(v, int) else 3
        if key == "open_lanes":
            zone["total_lanes"] = max(v, 4) if isinstance(v, int) else 4
        zone[key] = v
        doc["segments"][0]["work_zone"] = zone
        if isinstance(zone["open_lanes"], int) and zone["open_lanes"] >= 0:
            doc["segments"][0]["lanes"] = zone["open_lanes"]
    return put


def segment_lanes(doc, v):
    # One lane only through a work zone that leaves one lane open.
    doc["segments"][0]["lanes"] = v
    if v == 1:
        doc["segments"][0]["work_zone"] = {"total_lanes": 2, "open_lanes": 1}


FACILITY_FIELDS = {
    "The document (record `FreewayFacility`)": {
        "mainline_demand": list_key("mainline_demand"), **{k: facility_key(k) for k in (
            "ffs", "heavy_vehicle_pct", "phf", "jam_density_pc", "queue_discharge_drop", "total_ramp_density",
            "interchange_density", "c_ifl_override", "time_step_s")}},
    "A segment, `segments[k]`": {
        "length_ft": segment_key(0, "length_ft"), "lanes": segment_lanes, "ffs": segment_key(0, "ffs"),
        "caf": segment_key(0, "caf"), "saf": segment_key(0, "saf"), "daf": segment_key(MERGE, "daf"),
        "caf_schedule": segment_key(0, "caf_schedule", True), "saf_schedule": segment_key(0, "saf_schedule", True),
        "on_ramp_demand": segment_key(MERGE, "on_ramp_demand", True),
        "off_ramp_demand": segment_key(DIVERGE, "off_ramp_demand", True),
        "ramp_to_ramp_demand": segment_key(WEAVE, "ramp_to_ramp_demand", True),
        "ramp_ffs": segment_key(MERGE, "ramp_ffs"), "accel_lane_ft": segment_key(MERGE, "accel_lane_ft"),
        "decel_lane_ft": segment_key(DIVERGE, "decel_lane_ft"),
        "ramp_metering": segment_key(MERGE, "ramp_metering", True),
        "short_length_ft": segment_key(WEAVE, "short_length_ft"),
        "num_weaving_lanes": segment_key(WEAVE, "num_weaving_lanes"), "lc_rf": segment_key(WEAVE, "lc_rf"),
        "lc_fr": segment_key(WEAVE, "lc_fr"), "ramp_lanes": segment_key(MERGE, "ramp_lanes")},
    "A work zone, `segments[k].work_zone`": {k: work_zone_key(k) for k in (
        "total_lanes", "open_lanes", "lateral_distance_ft", "speed_ratio", "speed_limit_mi_h", "total_ramp_density",
        "queue_discharge_drop")},
}

MANAGED = {"gp": {"segments": [segment("Basic")] * 3, "mainline_demand": [3000.0]},
           "ml": [{"lane_type": "Buffer1"}] * 3, "ml_entry_demand": [600.0],
           "cross_weave": [None, {"cw_demand_pc": [300.0], "l_cw_min_ft": 1500.0}, None]}


def run_managed(doc):
    wendacor.ManagedLaneFacility(json.dumps(doc)).run_analysis()


def ml_key(key, as_list=False):
    def put(doc, v):
        doc["ml"] = [dict(m) for m in doc["ml"]]
        doc["ml"][1][key] = [v] if as_list else v
    return put


def cross_weave_key(key, as_list=False):
    def put(doc, v):
        doc["cross_weave"][1][key] = [v] if as_list else v
    return put


MANAGED_FIELDS = {
    "The document (record `ManagedLaneFacility`)": {"ml_entry_demand": lambda d, v: d.update(ml_entry_demand=[v]),
                                                   "ml_ffs": lambda d, v: d.update(ml_ffs=v)},
    "A managed-lane segment, `ml[k]`": {"lanes": ml_key("lanes"), "ffs": ml_key("ffs"), "caf": ml_key("caf"),
                                       "saf": ml_key("saf"), "on_ramp_demand": ml_key("on_ramp_demand", True),
                                       "off_ramp_demand": ml_key("off_ramp_demand", True)},
    "A cross weave, `cross_weave[k]`": {"cw_demand_pc": cross_weave_key("cw_demand_pc", True),
                                       "l_cw_min_ft": cross_weave_key("l_cw_min_ft")},
}

PLANNING = {"sections": [{"sec_type": "Basic", "length_mi": 1.0, "lanes": 3, "inflow_aadt": 50000.0},
                         {"sec_type": "Weave", "length_mi": 0.5, "lanes": 3, "inflow_aadt": 5000.0,
                          "outflow_aadt": 4000.0, "weave_vr": 0.2}]}


def run_planning(doc):
    wendacor.PlanningFacility(json.dumps(doc)).run_analysis()


def section_key(key):
    def put(doc, v):
        doc["sections"][1][key] = v
    return put


PLANNING_FIELDS = {
    "The document (record `PlanningFacility`)": {k: facility_key(k) for k in (
        "ffs", "k_factor", "growth_factor", "phf", "pct_sut", "pct_tt")},
    "A section, `sections[k]`": {k: section_key(k) for k in (
        "length_mi", "lanes", "inflow_aadt", "outflow_aadt", "weave_vr", "caf_override")},
}

WEATHER = {"probabilities_by_month": [[0.1] + [0.0] * 9] * 12, "durations_min": [60.0] + [0.0] * 9}
RELIABILITY_DOCUMENT = {
    "facility": {"segments": [segment("Basic")] * 3, "mainline_demand": [4000.0, 4000.0]},
    "scenario_generation": {
        "months": [1], "weekdays": ["Monday"], "replications": 1, "weather": WEATHER,
        "incidents": {"monthly_frequencies": [0.5] * 12},
        "work_zones": [{"months": [1], "segments": [1], "periods": [0]}],
        "special_events": [{"month": 1, "weekday": "Monday", "segments": [0], "periods": [1]}]},
}


def run_reliability(doc):
    wendacor.FreewayReliability(json.dumps(doc)).run()


def generation_key(key, wrap=lambda v: v):
    def put(doc, v):
        doc["scenario_generation"][key] = wrap(v)
    return put


def record_key(record, key, wrap=lambda v: v, index=None):
    def put(doc, v):
        gen = doc["scenario_generation"]
        target = gen[record] if index is None else gen[record][index]
        target[key] = wrap(v)
    return put


def multipliers(doc, v):
    table = [[1.0] * 7 for _ in range(12)]
    table[0][1] = v  # a cell the run reads as a number but no scenario uses: the seed cell stays 1
    doc["scenario_generation"]["demand_multipliers"] = table


def day_counts(doc, v):
    # Two days, the second counted once: a count of 0 leaves the other day the whole period.
    doc["scenario_generation"].update(weekdays=["Monday", "Tuesday"], day_counts=[v, 1.0])


def probabilities(doc, v):
    doc["scenario_generation"]["weather"]["probabilities_by_month"] = [[v] + [0.0] * 9] + [[0.0] * 10] * 11


def crash_rate(key):
    def put(doc, v):
        incidents = {"crash_rate_per_100mvmt": 50.0, key: v}
        doc["scenario_generation"]["incidents"] = incidents
    return put


def duration(key):
    def put(doc, v):
        row = {"mean": 34.0, "std_dev": 15.1, "min": 8.7, "max": 58.0, key: v}
        doc["scenario_generation"]["incidents"]["duration_params"] = [row]
    return put


RELIABILITY_FIELDS = {
    "`scenario_generation`": {
        "months": generation_key("months", lambda v: [v]), "replications": generation_key("replications"),
        "day_counts": day_counts, "seed_month": generation_key("seed_month"),
        "demand_multipliers": multipliers, "rng_seed": generation_key("rng_seed")},
    "`weather`": {
        "probabilities_by_month": probabilities,
        "durations_min": record_key("weather", "durations_min", lambda v: [v] + [0.0] * 9),
        "caf_override": record_key("weather", "caf_override", lambda v: [v]),
        "saf_override": record_key("weather", "saf_override", lambda v: [v]),
        "daf": record_key("weather", "daf")},
    "`incidents`": {
        "monthly_frequencies": record_key("incidents", "monthly_frequencies", lambda v: [v]),
        "crash_rate_per_100mvmt": crash_rate("crash_rate_per_100mvmt"),
        "incident_to_crash_ratio": crash_rate("incident_to_crash_ratio"),
        "severity_distribution": record_key("incidents", "severity_distribution",
                                            lambda v: [v, 1.0 - v if 0 <= v <= 1 else 0.5, 0.0, 0.0, 0.0]),
        "daf": record_key("incidents", "daf")},
    "`work_zones[k]`": {
        "months": record_key("work_zones", "months", lambda v: [v], 0),
        "active_day_ratio": record_key("work_zones", "active_day_ratio", index=0),
        "segments": record_key("work_zones", "segments", lambda v: [v], 0),
        "periods": record_key("work_zones", "periods", lambda v: [v], 0),
        **{k: record_key("work_zones", k, index=0) for k in ("caf", "saf", "daf", "lanes_closed")}},
    "`special_events[k]`": {
        "month": record_key("special_events", "month", index=0),
        "replication": record_key("special_events", "replication", index=0),
        "segments": record_key("special_events", "segments", lambda v: [v], 0),
        "periods": record_key("special_events", "periods", lambda v: [v], 0),
        **{k: record_key("special_events", k, index=0) for k in ("daf", "caf", "saf")}},
}
DURATION_FIELDS = {"The duration of one severity, `incidents.duration_params[s]`": {k: duration(k) for k in ("mean", "std_dev", "min", "max")}}


def tti_percentile(args):
    r = wendacor.FreewayReliability(json.dumps(RELIABILITY_DOCUMENT))
    r.run()
    return r.tti_percentile(**args)


# Keyword classes and functions: the ordinary arguments, and what runs them.
WEAVE_SEGMENT = wendacor.WeavingSegment()
RAMP_SEGMENT = wendacor.RampSegment()
CALLS = {
    "BasicFreeways": ({"demand_flow_i": 3000.0, "p_t": 0.05, "terrain_type": "level", "phf": 0.95},
                      lambda a: wendacor.BasicFreeways(**a).run_operational_analysis()),
    "ManagedLanes": ({"demand": 900.0, "gp_density": 20.0}, lambda a: wendacor.ManagedLanes(**a).run_analysis()),
    "WeavingSegment": ({}, lambda a: wendacor.WeavingSegment(**a).run_analysis()),
    "RampSegment": ({}, lambda a: wendacor.RampSegment(**a).run_analysis()),
    "cross_weave_gp_capacity": ({"cw": 300.0, "l_cw_min": 1500.0, "n_gp": 3, "c_gp": 6900.0},
                                lambda a: wendacor.cross_weave_gp_capacity(**a)),
    "service_flow_rate_ideal": ({"segment": WEAVE_SEGMENT, "split": (0.7, 0.1, 0.1, 0.1), "target_density": 28.0},
                                lambda a: wendacor.service_flow_rate_ideal(**a)),
    "service_volumes": ({"sfi": 4000.0, "f_hv": 0.95, "phf": 0.9, "k": 0.09, "d": 0.55},
                        lambda a: wendacor.service_volumes(**a)),
    "ramp_service_flow_rate_ideal": ({"segment": RAMP_SEGMENT, "target_density": 28.0, "ramp_fraction": 0.1},
                                     lambda a: wendacor.ramp_service_flow_rate_ideal(**a)),
    "ramp_service_volumes": ({"sfi": 4000.0, "f_hv": 0.95, "f_p": 1.0, "phf": 0.9},
                             lambda a: wendacor.ramp_service_volumes(**a)),
    "planning_reliability": ({"ffs": 70.0, "peak_speed": 55.0, "lanes": 3, "vc_ratio": 0.9},
                             lambda a: wendacor.planning_reliability(**a)),
    "shoulder_lane_caf": ({"shoulder_capacity_veh_h_ln": 1200.0, "mixed_flow_capacity_veh_h_ln": 2300.0,
                           "mixed_flow_lanes": 3}, lambda a: wendacor.shoulder_lane_caf(**a)),
    "shoulder_lane_default_capacity_veh_h_ln": ({"mixed_flow_capacity_veh_h_ln": 2300.0},
                                                lambda a: wendacor.shoulder_lane_default_capacity_veh_h_ln(**a)),
    "alinea_metering_rate": ({"downstream_capacity_veh_h": 4000.0, "upstream_volume_veh_h": 3500.0,
                              "ramp_volume_veh_h": 600.0, "ramp_queue_prev_veh": 20.0, "ramp_queue_storage_veh": 50.0,
                              "metered_lanes": 1}, lambda a: wendacor.alinea_metering_rate(**a)),
    "tti_percentile": ({"p": 95.0}, tti_percentile),
}
# Arguments read only together with others: the arguments that make them read.
WITH = {
    ("BasicFreeways", "grade"): {"sut_percentage": 30, "length": 1.0},
    ("BasicFreeways", "length"): {"sut_percentage": 30, "grade": 3.0},
    ("BasicFreeways", "sut_percentage"): {"grade": 3.0, "length": 1.0},
    ("WeavingSegment", "num_lanes"): {"weaving_type": "two_sided"},  # reads no N_WL
    ("WeavingSegment", "num_weaving_lanes"): {"num_lanes": 4},
    ("alinea_metering_rate", "max_rate_veh_h_ln"): {"min_rate_veh_h_ln": 0.0},
    ("ramp_service_flow_rate_ideal", "fixed_freeway_vf"): {"ramp_fraction": None},
}
# Bounds that run only together with another key's value, by (class, field, value).
# A key whose refusal names it another way.
NAMED = {}


# ---- the cases ------------------------------------------------------------------------------------

def heading_ranges(title, caption):
    return ranges(section_in(FREEWAY, title), caption)


DOCUMENTS = [
    ("FreewayFacility", FACILITY, run_facility, "`FreewayFacility`", FACILITY_FIELDS),
    ("ManagedLaneFacility", MANAGED, run_managed, "`ManagedLaneFacility`", MANAGED_FIELDS),
    ("PlanningFacility", PLANNING, run_planning, "`PlanningFacility`", PLANNING_FIELDS),
    ("FreewayReliability", RELIABILITY_DOCUMENT, run_reliability, "`FreewayReliability`", DURATION_FIELDS),
]


def document_cases():
    for label, doc, run, title, captions in DOCUMENTS:
        for caption, fields in captions.items():
            stated = heading_ranges(title, caption)
            for field, put in fields.items():
                yield f"{label}.{record(caption)}", doc, run, field, stated.get(field), put
    for caption, fields in RELIABILITY_FIELDS.items():
        stated = ranges(RELIABILITY_DOC, caption)
        for field, put in fields.items():
            yield f"FreewayReliability.{record(caption)}", RELIABILITY_DOCUMENT, run_reliability, field, \
                stated.get(field), put


def record(caption):
    """The record a caption names (`FacilitySegment`), else its first ticked name."""
    named = re.search(r"record `(\w+)`", caption)
    if named:
        return named[1]
    return ticked(caption)[-1].split(".")[-1].split("[")[0] if ticked(caption) else caption.split()[-1]


def own_text(title):
    """The text under the heading `title` up to the next heading of any level."""
    found = [h for h in headings(FREEWAY) if h[1] == title]
    assert len(found) == 1, title
    end = found[0][3]
    later = [h[2] for h in headings(FREEWAY) if h[2] >= end]
    return FREEWAY[end:later[0]] if later else FREEWAY[end:]


def call_ranges(label):
    if label == "tti_percentile":
        return ranges(section_in(FREEWAY, "`FreewayReliability`"), "`tti_percentile(p)`")
    return ranges(own_text(f"`{label}`"), "")


def call_cases():
    for label, (args, run) in CALLS.items():
        for field, stated in call_ranges(label).items():
            # Text, records and results state none; a numeric argument without one fails below.
            if stated is not None:
                yield label, args, run, field, stated


CASES = []
for label, doc, run, field, stated, put in document_cases():
    CASES.append((label, field, stated, doc, run, put))
for label, args, run, field, stated in call_cases():
    def put(a, v, field=field, label=label):
        a.update(WITH.get((label, field), {}))
        if field == "split":
            a["split"] = (v, 0.1, 0.1, 0.1)
        else:
            a[field] = v
    CASES.append((label, field, stated, args, run, put))


def values(kind):
    for label, field, stated, base, run, put in CASES:
        if stated is None:
            continue
        for v in (stated.outside() if kind == "outside" else stated.inside()):
            yield pytest.param(label, field, v, base, run, put, id=f"{label}-{field}-{v!r}")


def writable(label, field, v, base):
    """Whether the value can be given at all: NaN has no JSON text, and an integer field takes
    whole numbers only."""
    label = label.split(".")[0]
    if label in [d[0] for d in DOCUMENTS] and math.isnan(v):
        return False
    return not (field in INTEGER_FIELDS.get(label, ()) and (math.isnan(v) or v != int(v) or v < 0))


INTEGER_FIELDS = {
    "FreewayFacility": {"lanes", "num_weaving_lanes", "lc_rf", "lc_fr", "ramp_lanes", "total_lanes", "open_lanes"},
    "ManagedLaneFacility": {"lanes"},
    "PlanningFacility": {"lanes"},
    "FreewayReliability": {"months", "replications", "seed_month", "rng_seed", "segments", "periods", "lanes_closed",
                           "month", "replication"},
    "BasicFreeways": {"lane_count", "speed_limit", "sut_percentage"},
    "WeavingSegment": {"num_lanes", "num_weaving_lanes", "lc_rf", "lc_fr", "lc_rr", "nw_rf", "nw_fr", "nw_rr"},
    "RampSegment": {"ramp_lanes", "freeway_lanes"},
    "cross_weave_gp_capacity": {"n_gp"},
    "planning_reliability": {"lanes"},
    "shoulder_lane_caf": {"mixed_flow_lanes"},
    "alinea_metering_rate": {"metered_lanes"},
}


def fresh(base):
    """A document to change (a deep copy: JSON only), or an argument list (a shallow one: the
    segment objects it holds are only read)."""
    return dict(base) if "segments" not in base and "gp" not in base and "sections" not in base \
        and "facility" not in base else copy.deepcopy(base)


def given(label, field, v):
    whole = field in INTEGER_FIELDS.get(label.split(".")[0], ()) and not math.isnan(v) and v == int(v)
    return int(v) if whole else v


@pytest.mark.parametrize("label, field, value, base, run, put", list(values("outside")))
def test_a_value_outside_the_stated_range_is_refused(label, field, value, base, run, put):
    case = fresh(base)
    put(case, given(label, field, value))
    if not writable(label, field, value, base):
        with pytest.raises((ValueError, TypeError, OverflowError)):
            run(case)
        return
    with pytest.raises(ValueError) as info:
        run(case)
    key = NAMED.get((label.split(".")[0], field), field)
    assert re.search(rf"(^|[^a-z_]){re.escape(key)}([^a-z_]|$)", str(info.value)), str(info.value)
    # In the reference's notation: the key (an entry of a list by its index), then its range.
    stated = stated_range(label, field)
    head = stated.text.split(";")[0].strip().removesuffix(" whole")
    wording = "a finite number" if head == "any" else "in " + head
    assert re.search(rf"(^|[^a-z_]){re.escape(key)}(\[\d+\])* must be {re.escape(wording)}[ ,]",
                     str(info.value)), str(info.value)


def stated_range(label, field):
    return next(stated for lab, fld, stated, *_ in CASES if (lab, fld) == (label, field))


@pytest.mark.parametrize("label, field, value, base, run, put", list(values("inside")))
def test_a_value_at_a_bound_of_the_stated_range_runs(label, field, value, base, run, put):
    case = fresh(base)
    put(case, given(label, field, value))
    run(case)


# A whole-number field (its range a set, or marked `whole`) is exactly an integer field; in a
# document, written with a fraction point (even as 2.0), it is refused by the reader in its own
# words, with its line and column, where the integer runs.
def whole_cases():
    for label, field, stated, base, run, put in CASES:
        if stated is not None and stated.whole and label.split(".")[0] in [d[0] for d in DOCUMENTS]:
            yield pytest.param(label, field, (stated.inside() or [2])[0], base, run, put, id=f"{label}-{field}")


def test_whole_numbers_are_the_integer_fields():
    wrong = [(label, field, stated.text) for label, field, stated, *_ in CASES if stated is not None
             and (field in INTEGER_FIELDS.get(label.split(".")[0], ())) != stated.whole]
    assert wrong == []


@pytest.mark.parametrize("label, field, value, base, run, put", list(whole_cases()))
def test_whole_number_field_written_as_a_fraction_is_the_readers_type_error(label, field, value, base, run, put):
    case = fresh(base)
    put(case, int(value))
    run(case)
    case = fresh(base)
    put(case, float(value))
    with pytest.raises(ValueError) as e:
        run(case)
    assert re.search(rf"invalid type: floating point `{float(value)!r}`, expected [ui](8|16|32|64) "
                     r"at line \d+ column \d+$", str(e.value)), str(e.value)


# ---- every numeric input states its range -----------------------------------------------------

def numbers_in(node, key=None, found=None):
    found = set() if found is None else found
    if isinstance(node, dict):
        for k, v in node.items():
            numbers_in(v, k, found)
    elif isinstance(node, list):
        for v in node:
            numbers_in(v, key, found)
    elif isinstance(node, (int, float)) and not isinstance(node, bool) and key is not None:
        found.add(key)
    return found


def stated_fields(title):
    text = section_in(FREEWAY, title)
    return {field: r for (_, field), r in input_ranges(text).items()}


@pytest.mark.parametrize("label, make, title", [
    ("FreewayFacility", lambda: wendacor.FreewayFacility(json.dumps(
        {**FACILITY, "segments": [*FACILITY["segments"][:4], {**FACILITY["segments"][4], "work_zone": {
            "total_lanes": 4, "open_lanes": 3}}]})), "`FreewayFacility`"),
    ("ManagedLaneFacility", lambda: wendacor.ManagedLaneFacility(json.dumps(MANAGED)), "`ManagedLaneFacility`"),
    ("PlanningFacility", lambda: wendacor.PlanningFacility(json.dumps(PLANNING)), "`PlanningFacility`"),
])
def test_every_number_of_a_document_states_its_range(label, make, title):
    doc = make()
    doc.run_analysis()
    own = numbers_in(json.loads(doc.to_json())) - result_fields(section_in(FREEWAY, title))
    stated = stated_fields(title)
    if label == "ManagedLaneFacility":  # its `gp` is a FreewayFacility document, checked above
        own -= set(stated_fields("`FreewayFacility`")) | result_fields(section_in(FREEWAY, "`FreewayFacility`"))
    missing = sorted(f for f in own if stated.get(f) is None)
    assert not missing, f"{label}: no range stated for {missing}"


def test_every_number_of_the_reliability_document_states_its_range():
    numeric = set()
    for _, header, rows in tables(RELIABILITY_DOC):
        if "type" not in header:
            continue
        kind = header.index("type")
        for row in rows:
            if re.search(r"number|integer", row[kind]) and "record" not in row[kind]:
                numeric.update(ticked(row[0]))
    stated = {field: r for (_, field), r in input_ranges(RELIABILITY_DOC).items()}
    missing = sorted(f for f in numeric if stated.get(f) is None)
    assert numeric and not missing, missing


def numeric_arguments(label):
    args, run = CALLS[label]
    found = []
    for name in CALL_SIGNATURES[label]:
        if name in ("self",):
            continue
        for probe in (1.5, 2):
            trial = dict(args, **{name: probe})
            try:
                run(trial)
            except TypeError:
                continue
            except (ValueError, OverflowError, AttributeError):
                pass
            found.append(name)
            break
    return found


CALL_SIGNATURES = {
    label: [p.strip().split("=")[0] for p in re.search(r"\((.*)\)", getattr(
        wendacor, label).__text_signature__ if hasattr(wendacor, label) else "(p)").group(1).split(",")
        if p.strip() and p.strip() not in ("$self", "/", "*")]
    for label in CALLS
}


@pytest.mark.parametrize("label", list(CALLS))
def test_every_numeric_argument_states_its_range(label):
    stated = call_ranges(label)
    missing = sorted(f for f in numeric_arguments(label) if stated.get(f) is None)
    assert not missing, f"{label}: no range stated for {missing}"


def test_the_cases_cover_every_stated_range():
    # A stated range of these sections that no case reaches would go unchecked, and a case
    # whose field states no range checks nothing.
    reached = {field for _, field, *_ in CASES}
    stated = {field for text in (FREEWAY, RELIABILITY_DOC) for (_, field), r in input_ranges(text).items()
              if r is not None}
    assert not stated - reached, sorted(stated - reached)
    for label, field, range_, *_ in CASES:
        assert range_ is not None, (label, field)


# ---- a bound that depends on another key ----------------------------------------------------------

@pytest.mark.parametrize("outflow, refused", [(55000.0, False), (55000.0 * (1 + 1e-6), True)])
def test_a_planning_outflow_takes_at_most_the_aadt_reaching_its_section(outflow, refused):
    # The words after the range of `outflow_aadt`: the 50,000 + 5,000 AADT reaching PLANNING's Weave
    # section may all leave there, a little more is refused naming the section and the key.
    stated = stated_fields("`PlanningFacility`")["outflow_aadt"]
    assert stated.text.endswith("; at most the AADT reaching the section")
    doc = copy.deepcopy(PLANNING)
    doc["sections"][1]["outflow_aadt"] = outflow
    if not refused:
        run_planning(doc)
        return
    with pytest.raises(ValueError, match=r"^section 1: outflow_aadt must be at most the 55000 AADT reaching it "
                                         r"\(.*\), got 55000\.05\d*$"):
        run_planning(doc)


# ---- a refused BasicFreeways call leaves the segment as it was -----------------------------

BASIC_GETTERS = ("ffs", "capacity", "adjusted_capacity", "speed", "density", "vc_ratio", "lane_count", "e_t", "f_hv")


def basic_state(seg):
    return (repr(seg), *(repr(getattr(seg, g)()) for g in BASIC_GETTERS))


def basic_outside():
    for label, field, stated, base, run, put in CASES:
        if label == "BasicFreeways" and stated is not None:
            for v in stated.outside():
                if writable(label, field, v, base):
                    yield pytest.param(field, v, base, put, id=f"{field}-{v!r}")


@pytest.mark.parametrize("target", [None, "C"])
@pytest.mark.parametrize("field, value, base, put", list(basic_outside()))
def test_a_refused_basic_freeway_call_leaves_every_result_as_it_was(field, value, base, put, target):
    args = fresh(base)
    put(args, given("BasicFreeways", field, value))
    try:
        seg = wendacor.BasicFreeways(**args)
    except ValueError as e:  # refused when built (a negative TRD or APD): nothing to keep
        assert re.search(rf"^{field} must be in ", str(e)), str(e)
        return
    # Steps that never refuse move the results off their initial values first.
    for step in ("determine_free_flow_speed", "estimate_capacity", "calculate_speed", "estimate_density"):
        getattr(seg, step)()
    if target:
        seg.set_target_los(target)
    before = basic_state(seg)
    for method in ("run_operational_analysis", "estimate_demand_volume", "estimate_number_of_lanes"):
        with pytest.raises(ValueError, match=rf"^{field} must be "):
            getattr(seg, method)()
        assert basic_state(seg) == before, method


# ---- the law over generated values -------------------------------------------------------------

from hypothesis import given as generated, settings, strategies as st  # noqa: E402

# The keyword classes and functions, for the keys whose stated range is a plain one (no bound set
# by another key): a value is refused exactly when it lies outside, in the reference's words.
PLAIN = [(label, field, stated, base, run, put) for label, field, stated, base, run, put in CASES
         if label in CALLS and stated is not None and ";" not in stated.text
         and field not in INTEGER_FIELDS.get(label, ())]


@settings(max_examples=300, derandomize=True, deadline=None)
@generated(case=st.sampled_from(PLAIN), value=st.one_of(
    st.floats(allow_nan=True, allow_infinity=True), st.floats(-2.0, 2.0), st.sampled_from([0.0, -0.0, 0.25, 1.0]),
    st.integers(-10, 3000).map(float)))
def test_law_refused_exactly_outside_the_stated_range(case, value):
    label, field, stated, base, run, put = case
    args = fresh(base)
    put(args, value)
    if value in stated:
        run(args)
        return
    with pytest.raises(ValueError) as info:
        run(args)
    head = stated.text.split(";")[0].strip()
    wording = "a finite number" if head == "any" else "in " + head
    assert re.search(rf"(^|[^a-z_]){re.escape(field)}(\[\d+\])* must be {re.escape(wording)}[ ,]", str(info.value)), \
        str(info.value)
