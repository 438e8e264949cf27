"""The statements of the README and of docs/ about reading documents, the reliability documents,
the work limits and the method notes, checked against the module.

The pages are read here: their examples run as they stand, the key tables are compared with the
keys, order and defaults the readers take, every limit of the work-limits table is checked at its
value and just above it, and every link of the README reaches its page and heading. A page that
says something the module does not do fails here.
"""
import contextlib
import datetime
import io
import json
import math
import pathlib
import re
import runpy

import pytest

import wendacor

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
PAGES = {path.relative_to(ROOT).as_posix(): path.read_text()
         for path in [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]}


# ---- reading the pages -----------------------------------------------------------------------

def headings(text):
    """(level, title, start of the heading line, end of it) of every heading outside code blocks."""
    found, fenced, offset = [], False, 0
    for line in text.splitlines(keepends=True):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and (m := re.match(r"(#{1,6}) (.*)\n?$", line)):
            found.append((len(m[1]), m[2], offset, offset + len(line)))
        offset += len(line)
    return found


def section(title):
    """The text under a heading, up to the next heading of the same or a higher level, on whichever
    page holds it; the heading stands on exactly one page."""
    found = [(text, h) for text in PAGES.values() for h in headings(text) if h[1] == title]
    assert len(found) == 1, (title, len(found))
    text, (level, _, _, end) = found[0]
    later = [h[2] for h in headings(text) if h[2] >= end and h[0] <= level]
    return text[end:later[0]] if later else text[end:]


def python_blocks(text):
    return re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)


def tables(text):
    """Every table of `text` as (caption, header cells, rows of cells); the caption is the
    paragraph just before the table."""
    found = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and lines[i + 1].startswith("|---"):
            j = i - 1
            while j >= 0 and not lines[j].strip():
                j -= 1
            k = j
            while k >= 0 and lines[k].strip():
                k -= 1
            caption = " ".join(lines[k + 1:j + 1])
            header = cells(lines[i])
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            found.append((caption, header, rows))
        else:
            i += 1
    return found


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def ticked(text):
    return re.findall(r"`([^`]+)`", text)


def run_example(name):
    with contextlib.redirect_stdout(io.StringIO()):
        return runpy.run_path(str(ROOT / "examples" / name))


@pytest.fixture(scope="module")
def urban_example():
    return run_example("urban_street.py")


@pytest.fixture(scope="module")
def intersections_example():
    return run_example("intersections.py")


@pytest.fixture(scope="module")
def interchange_example():
    return run_example("interchange.py")


def value_error(call, *args):
    with pytest.raises(ValueError) as e:
        call(*args)
    return str(e.value)


# ---- The README and its pages ---------------------------------------------------------------

def slug(title):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, spaces as
    hyphens."""
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


def test_readme_links_reach_every_page_and_heading():
    links = re.findall(r"\]\((docs/[^)#]+)(?:#([^)]+))?\)", README)
    assert {page for page, _ in links} == {p for p in PAGES if p.startswith("docs/")}, "a page without a link"
    for page, anchor in links:
        if anchor:
            assert anchor in {slug(title) for _, title, _, _ in headings(PAGES[page])}, (page, anchor)
    # The pages' links to one another reach a page and a heading too.
    for name, text in PAGES.items():
        for page, anchor in re.findall(r"\]\(([\w-]+\.md)(?:#([^)]+))?\)", text):
            target = "docs/" + page
            assert target in PAGES, (name, page)
            assert not anchor or anchor in {slug(t) for _, t, _, _ in headings(PAGES[target])}, (name, anchor)


def test_readme_keeps_to_what_the_module_is():
    # The reference stands in docs/: the README holds its own sections and the links alone.
    assert [title for level, title, _, _ in headings(README) if level == 2] == [
        "What the module offers", "Units and conventions", "Before trusting a number", "Reference"]


def test_readme_example_runs_above_the_chapter_table():
    offers = section("What the module offers")
    (block,) = python_blocks(offers)
    assert offers.index(block) < offers.index("| HCM chapter |")
    assert len(block.splitlines()) <= 12 and "assert " in block
    exec(compile(block, "README.md", "exec"), {})


NOTES = PAGES["docs/method-notes.md"]
NOTE_TITLES = [title for level, title, _, _ in headings(NOTES) if level == 2]


def test_every_method_note_is_listed_in_the_readme_with_an_example():
    listed = re.findall(r"\(docs/method-notes\.md#([^)]+)\)", section("Before trusting a number"))
    assert listed == [slug(title) for title in NOTE_TITLES]
    for title in NOTE_TITLES:
        assert len(python_blocks(section(title))) == 1, title


@pytest.mark.parametrize("title", NOTE_TITLES)
def test_method_note_example_runs(title, monkeypatch):
    # Each example asserts the figures its note states. It runs from the repository's root, as a
    # user runs the examples, so that it can read one of them.
    (block,) = python_blocks(section(title))
    assert "assert " in block, title
    monkeypatch.chdir(ROOT)
    exec(compile(block, "docs/method-notes.md", "exec"), {})


@pytest.mark.parametrize("block", python_blocks(PAGES["docs/reference.md"]), ids=lambda b: b.splitlines()[-1][:40])
def test_reference_example_runs(block):
    # Each example of the field reference asserts the figures its text states.
    assert "assert " in block
    exec(compile(block, "docs/reference.md", "exec"), {})


def test_every_field_example_runs():
    (block,) = python_blocks(section("Every field of a document, with its default"))
    with contextlib.redirect_stdout(io.StringIO()) as out:
        exec(compile(block, "docs/documents.md", "exec"), {})
    shown = out.getvalue()
    assert '"mainline_demand": []' in shown and '"nb": {' in shown


# ---- How documents are read ------------------------------------------------------------------

READING = section("How documents are read")


def test_reading_section_has_an_example_for_each_convention():
    for heading in ("Whole numbers are JSON integers; a type error is the reader's",
                    "Keys: an unknown key is skipped, a known key given twice fails", "An absent key takes its default",
                    "Per-period lists shorter than the periods", "Reliability calendars", "Ramps by position",
                    "Two-lane highways: the steps in order"):
        assert "### " + heading + "\n" in READING, heading
    assert len(python_blocks(READING)) >= 5


@pytest.mark.parametrize("block", python_blocks(READING), ids=lambda b: b.splitlines()[2][:40])
def test_reading_examples_run(block):
    # Each example asserts what the text around it says.
    exec(compile(block, "docs/documents.md", "exec"), {})


FREEWAY = {"segments": [{"seg_type": "Basic", "length_ft": 2000, "lanes": 3},
                        {"seg_type": "Merge", "length_ft": 1500, "lanes": 3, "on_ramp_demand": [700, 900]},
                        {"seg_type": "Basic", "length_ft": 2500, "lanes": 3}],
           "mainline_demand": [4200, 4800]}
GENERATION = {"months": [1, 7], "weekdays": ["Monday", "Friday"], "replications": 2,
              "weather": {"probabilities_by_month": [[0.05, 0.02]] * 12, "durations_min": [30.0] * 10},
              "incidents": {"monthly_frequencies": [1.5] * 12}}


def freeway_reliability_output(doc):
    r = wendacor.FreewayReliability(doc if isinstance(doc, str) else json.dumps(doc))
    r.run()
    return r.scenario_set_json(), r.metrics(), r.expected_vhd


def urban_reliability_output(doc):
    r = wendacor.UrbanReliability(doc if isinstance(doc, str) else json.dumps(doc))
    r.run()
    return r.results(), r.scenario_tti()


def to_json(cls):
    return lambda text: cls(text).to_json()


def documents(urban, intersections, interchange):
    """(name, document, path of a nested record, output of a document text) for each reader."""
    planning = json.loads(wendacor.PlanningFacility().to_json())
    return [
        ("FreewayFacility", FREEWAY, ["segments", 1], to_json(wendacor.FreewayFacility)),
        ("ManagedLaneFacility", {"gp": FREEWAY, "ml": [{"lanes": 1, "on_ramp_demand": [300]}, None, {"lanes": 1}],
                                 "ml_entry_demand": [400]}, ["ml", 0], to_json(wendacor.ManagedLaneFacility)),
        ("PlanningFacility", planning, [], to_json(wendacor.PlanningFacility)),
        ("UrbanSegment", urban["SEGMENTS"][0], [], to_json(wendacor.UrbanSegment)),
        ("UrbanFacility", urban["facility"], ["segments", 2], to_json(wendacor.UrbanFacility)),
        ("SignalizedIntersection", intersections["signal"], ["approaches", 1],
         to_json(wendacor.SignalizedIntersection)),
        ("Twsc", intersections["twsc"], ["demand"], to_json(wendacor.Twsc)),
        ("Awsc", intersections["awsc"], ["eb"], to_json(wendacor.Awsc)),
        ("Roundabouts", intersections["roundabout"], ["nb"], to_json(wendacor.Roundabouts)),
        ("Interchange", interchange["diamond"], ["lane_groups", 0], to_json(wendacor.Interchange)),
        ("FreewayReliability", {"facility": FREEWAY, "scenario_generation": GENERATION},
         ["scenario_generation", "weather"], freeway_reliability_output),
        ("UrbanReliability", urban["reliability"], ["config", "incidents"], urban_reliability_output),
        ("analyze_twsc_pedestrian", {"stages": [{"crossing_length_ft": 40, "conflicting_flow_veh_h": 600}]},
         ["stages", 0], wendacor.analyze_twsc_pedestrian),
    ]


def at(doc, path):
    for step in path:
        doc = doc[step]
    return doc


def test_unknown_keys_are_skipped_at_every_level_and_repeated_keys_fail(urban_example, intersections_example,
                                                                       interchange_example):
    noise = {"any": [1, None, {"lanes": 9, "segments": "x"}], "deeper": {"months": [13]}}
    for name, doc, path, output in documents(urban_example, intersections_example, interchange_example):
        plain = output(json.dumps(doc))
        for where in ([], path):
            noisy = json.loads(json.dumps(doc))
            record = at(noisy, where)
            # A misspelling, a case variant and a comment: none names a field.
            first = next(iter(record)) if record else "x"
            record.update({"comment": noise, first + "s_": 1, first.upper(): [2]})
            assert output(json.dumps(noisy)) == plain, (name, where)
        # Any key of the record, given twice, fails with its name.
        record = at(doc, path) if path else doc
        if not record:
            continue
        key = next(iter(record))
        text = json.dumps(doc)
        inner = json.dumps(record)
        twice = "{" + json.dumps(key) + ":" + json.dumps(record[key]) + "," + inner[1:]
        assert inner in text, name
        message = value_error(output, text.replace(inner, twice, 1))
        assert f"duplicate field `{key}` at line 1 column " in message, (name, message)
        # A key that names no field, given twice (and with values of two kinds), is skipped both times.
        unknown_twice = '{"' + key + 's_": 1, "' + key + 's_": {"x": [2]},' + inner[1:]
        assert output(text.replace(inner, unknown_twice, 1)) == plain, name


def test_shorter_per_period_lists():
    def seg(seg_type, **extra):
        return {"seg_type": seg_type, "length_ft": 1500, "lanes": 2, **extra}

    def results(**merge):
        doc = {"segments": [seg("Basic", caf=0.9, **merge.pop("first", {})), seg("Merge", **merge), seg("Basic")],
               "mainline_demand": [3600, 3000]}
        ff = wendacor.FreewayFacility(json.dumps(doc))
        ff.run_analysis()
        out = json.loads(ff.to_json())
        return {k: out[k] for k in ("demand", "capacity", "volume_served", "speed", "on_ramp_queue")}

    # A short ramp list: no ramp flow in the later period; entries beyond the periods are never read.
    assert results(on_ramp_demand=[900]) == results(on_ramp_demand=[900, 0])
    assert results(on_ramp_demand=[900, 900, 5000]) == results(on_ramp_demand=[900, 900])
    assert results(on_ramp_demand=[]) == results(on_ramp_demand=[0, 0])
    # A short schedule: the segment's caf in the later period.
    assert results(first={"caf_schedule": [0.8]}) == results(first={"caf_schedule": [0.8, 0.9]})
    assert results(first={"caf_schedule": [0.8]}) != results(first={"caf_schedule": [0.8, 0.8]})
    # A short metering list: the ramp is unmetered in the later period.
    metered = results(on_ramp_demand=[900, 900], ramp_metering=[300])
    assert metered == results(on_ramp_demand=[900, 900], ramp_metering=[300, 1e12])
    assert metered != results(on_ramp_demand=[900, 900], ramp_metering=[300, 300])
    # The managed lanes' lists likewise.
    def managed(ml, entry=(500, 600), cross_weave=()):
        mlf = wendacor.ManagedLaneFacility(json.dumps({"gp": FREEWAY, "ml": ml, "ml_entry_demand": list(entry),
                                                       "cross_weave": list(cross_weave)}))
        mlf.run_analysis()
        out = json.loads(mlf.to_json())
        return {k: out[k] for k in ("ml_demand", "ml_speed", "ml_capacity", "facility_performance")}

    lanes = [{"lanes": 1}] * 3
    assert managed(lanes, entry=[500])["ml_demand"] == [[500.0, 0.0]] * 3
    short = [{"lanes": 1, "on_ramp_demand": [300]}, {"lanes": 1, "off_ramp_demand": [200]}, {"lanes": 1}]
    padded = [{"lanes": 1, "on_ramp_demand": [300, 0]}, {"lanes": 1, "off_ramp_demand": [200, 0]}, {"lanes": 1}]
    assert managed(short) == managed(padded)
    assert managed(short)["ml_demand"] == [[800.0, 600.0], [600.0, 600.0], [600.0, 600.0]]
    def weaves(demand):
        return [{"cw_demand_pc": demand, "l_cw_min_ft": 1000}] + [{"cw_demand_pc": [], "l_cw_min_ft": 1000}] * 2

    assert managed(lanes, cross_weave=weaves([500])) == managed(lanes, cross_weave=weaves([500, 0]))
    assert managed(lanes, cross_weave=weaves([500])) != managed(lanes, cross_weave=weaves([500, 500]))


def test_reliability_calendars(urban_example):
    def freeway(generation):
        return wendacor.FreewayReliability(json.dumps({"facility": FREEWAY, "scenario_generation": generation}))

    assert value_error(freeway({"months": [3, 13]}).run) == "months[1] must be in [1, 12], got 13"
    assert "unknown variant `monday`" in value_error(freeway, {"weekdays": ["monday"]})

    def urban(**config):
        doc = json.loads(json.dumps(urban_example["reliability"]))
        doc["config"].update(config)
        return wendacor.UrbanReliability(json.dumps(doc))

    def ran(**config):
        r = urban(**config)
        r.run()
        return r

    # Numbers outside 1..12 and 0..6 match no day: refused, naming the key.
    assert value_error(urban(months=[4, 13]).run) == "months must be in [1, 12], got 13"
    assert value_error(urban(days_of_week=[2, 3, 4, 7]).run) == "days_of_week must be in [0, 6], got 7"
    # Day 0 is Sunday: with 1 January a Thursday (the example's), April has four Sundays.
    assert ran(months=[4], days_of_week=[0]).num_scenarios == 4 * 8
    assert ran(months=[4], days_of_week=[6], jan1_day_of_week=4).num_scenarios == 4 * 8
    # An empty list is refused too.
    for config in ({"months": []}, {"days_of_week": []}):
        assert value_error(urban(**config).run) == "reliability reporting period is empty"


def test_two_lane_skipped_steps_keep_their_starting_values():
    def highway():
        return wendacor.TwoLaneHighways([wendacor.Segment(passing_type=0, length=2.0, grade=3.0, spl=55.0,
                                                          volume=800.0, volume_op=600.0)])

    fresh = highway().segments[0]
    assert (fresh.vertical_class, fresh.flow_rate, fresh.ffs, fresh.avg_speed, fresh.percent_followers,
            fresh.followers_density, fresh.capacity) == (1, 0.0, 0.0, 0.0, 0.0, 0.0, 1700)
    steps = ("determine_vertical_alignment", "determine_demand_flow", "determine_free_flow_speed",
             "estimate_average_speed", "estimate_percent_followers", "determine_follower_density_pc_pz")

    def without(skipped):
        h = highway()
        for step in steps:
            if step != skipped:
                getattr(h, step)(0)
        return h

    full = without(None)
    assert full.segments[0].vertical_class == 2  # a 3 % grade over 2 mi is not level
    assert without("estimate_average_speed").determine_facility_follower_density() == math.inf
    no_alignment = without("determine_vertical_alignment")
    assert no_alignment.segments[0].vertical_class == 1
    assert no_alignment.determine_facility_follower_density() != full.determine_facility_follower_density()
    assert highway().determine_facility_los(0.0, 55.0) == "A"


# ---- The reliability documents ---------------------------------------------------------------

def record_tables(part):
    """{record path: [(key, default cell, meaning cell)]} of the key tables of one subsection; the
    record path is the first name the caption quotes ("" for the whole document)."""
    out = {}
    for caption, header, rows in tables(section(part)):
        if header[:4] != ["key", "type", "default", "meaning"]:  # a fifth column: the range
            continue
        name = "" if caption.startswith("The whole document") else ticked(caption)[0]
        out[name] = [(ticked(r[0])[0], r[2], r[3]) for r in rows]
    return out


RELIABILITY_ROWS = section("The reliability documents").splitlines()
FREEWAY_TABLES = record_tables("`FreewayReliability` (HCM Chapter 11)")
URBAN_TABLES = record_tables("`UrbanReliability` (HCM Chapter 17)")

WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


def readme_demand_table():
    caption, header, rows = next(t for t in tables(section("`FreewayReliability` (HCM Chapter 11)"))
                                 if t[1][0] == "month")
    assert header[1:] == WEEKDAYS
    assert [int(r[0]) for r in rows] == list(range(1, 13))
    return [[float(x) for x in r[1:]] for r in rows]


def readme_durations():
    caption, header, rows = next(t for t in tables(section("`FreewayReliability` (HCM Chapter 11)"))
                                 if t[1][0] == "severity")
    assert [ticked(h)[0] for h in header[1:]] == ["mean", "std_dev", "min", "max"]
    return [dict(zip(("mean", "std_dev", "min", "max"), map(float, r[1:]))) for r in rows]


def default_value(cell):
    """The JSON value a default cell of a table stands for; None for a required key."""
    text = cell.split(":")[0].strip()
    numbers = re.fullmatch(r"(-?[\d.]+)(, -?[\d.]+)+", text)
    simple = {"null": None, "empty": [], "empty text": "", "true": True, "false": False, "the empty facility": {},
              "every key at its default": {}, "the table below": readme_demand_table(),
              "the durations below": readme_durations(), "12 rows of 10 zeros": [[0.0] * 10] * 12,
              "10 zeros": [0.0] * 10, "12 entries of zeros": [[0.0] * 5] * 12}
    if text in simple:
        return simple[text]
    if text.startswith("required"):
        return "required"
    if m := re.fullmatch(r"(\d+) to (\d+)( \(.*\))?", text):
        return list(range(int(m[1]), int(m[2]) + 1))
    if m := re.fullmatch(r"`(\w+)` to `(\w+)`", text):
        return WEEKDAYS[WEEKDAYS.index(m[1]):WEEKDAYS.index(m[2]) + 1]
    if m := re.fullmatch(r"`(\w+)`", text):
        return m[1]
    if numbers:
        return [float(x) for x in text.split(",")]
    if m := re.fullmatch(r"(-?[\d.]+)( \(.*\))?", text):
        return float(m[1]) if "." in m[1] else int(m[1])
    raise AssertionError(f"no reading for the default {cell!r}")


def freeway_sample():
    facility = {"segments": [{"seg_type": "Basic", "length_ft": 2000, "lanes": 5},
                             {"seg_type": "Merge", "length_ft": 1500, "lanes": 5, "on_ramp_demand": [900, 1200, 1000]},
                             {"seg_type": "Basic", "length_ft": 2500, "lanes": 5}],
                "mainline_demand": [7600, 9000, 8400]}
    multipliers = [[1.0 + 0.03 * m + 0.01 * d for d in range(7)] for m in range(12)]
    return {
        "": {"facility": facility, "vmt_weighted": False},
        "scenario_generation": {"months": [1, 7], "weekdays": ["Monday", "Friday"], "replications": 2,
                                "day_counts": [1, 2, 3, 4], "seed_month": 7, "seed_weekday": "Friday",
                                "demand_multipliers": multipliers, "rng_seed": 7},
        "weather": {"probabilities_by_month": [[0.06, 0.02, 0.03, 0.01, 0.0, 0.0, 0.02, 0.01, 0.0, 0.01]] * 12,
                    "durations_min": [30.0, 45.0, 60.0, 15.0, 30.0, 45.0, 75.0, 30.0, 15.0, 30.0],
                    "caf_override": [0.9, 0.8, 0.85], "saf_override": [0.95, 0.9], "daf": 0.9},
        "incidents": {"monthly_frequencies": [4.0] * 12, "crash_rate_per_100mvmt": 40.0,
                      "incident_to_crash_ratio": 3.0, "severity_distribution": [0.4, 0.2, 0.2, 0.1, 0.1],
                      "duration_params": [{"mean": 40.0, "std_dev": 10.0, "min": 15.0, "max": 90.0}], "daf": 0.95},
        "work_zones[k]": {"months": [7], "weekdays": ["Friday", "Monday"], "active_day_ratio": 0.5,
                          "segments": [1], "periods": [0, 2], "caf": 0.8, "saf": 0.9, "daf": 1.1, "lanes_closed": 1},
        "special_events[k]": {"month": 7, "weekday": "Friday", "replication": 1, "segments": [1, 2], "periods": [1],
                              "daf": 1.2, "caf": 0.85, "saf": 0.95},
    }


def as_text(value):
    return value if isinstance(value, str) else json.dumps(value)


def inject(record_text, key, value_text):
    """`"key": value` put into an object text; an array text is left as it is (its own test)."""
    if not record_text.startswith("{"):
        return record_text
    body = record_text[1:-1].strip()
    return "{" + json.dumps(key) + ":" + value_text + ("," + body if body else "") + "}"


def freeway_document(records):
    """The whole document from its records, each given as a value or as text."""
    generation = as_text(records["scenario_generation"])
    for key in ("weather", "incidents"):
        generation = inject(generation, key, as_text(records[key]))
    generation = inject(generation, "work_zones", "[" + as_text(records["work_zones[k]"]) + "]")
    generation = inject(generation, "special_events", "[" + as_text(records["special_events[k]"]) + "]")
    return inject(as_text(records[""]), "scenario_generation", generation)


def urban_sample(urban):
    reliability = urban["reliability"]
    config = dict(reliability["config"])
    # Crash frequencies high enough that incidents reach every segment and signal.
    incidents = dict(config.pop("incidents"), segment_crash_frequencies=[40.0, 30.0, 50.0],
                     intersection_crash_frequencies=[60.0, 50.0, 70.0, 60.0],
                     shoulder_present=False, cfaf_override=[2.5, 3.5, 1.8, 3.0],
                     minor_leg_volume_veh_h=300.0, opposing_demand_veh_h=[800.0, 900.0])
    signals = config.pop("boundary_signals")
    config.update(functional_class="UrbanMinorArterial", snow_runoff_h=0.7, demand_change_rain=0.95,
                  demand_change_snow=0.85, demand_seed=3, vmt_weighted=False, months=[1, 4, 10])
    # Three lanes, so that a signal approach of 0 lanes (the segment's) differs from one of 2.
    facility = dict(reliability["facility"], segments=[dict(seg, n_through_lanes=3)
                                                       for seg in reliability["facility"]["segments"]])
    return {
        "": {"facility": facility},
        "config": config,
        "config.incidents": incidents,
        "config.boundary_signals[i]": {"cycle_length_s": 110.0, "effective_green_s": 50.0,
                                       "sat_flow_veh_h_ln": 1800.0, "platoon_ratio": 1.33, "k_factor": 0.4,
                                       "i_factor": 0.9, "approach_lanes": 3},
        "atdm_strategies[k]": {"name": "peak", "months": [4], "days_of_week": [3], "periods": [1, 2],
                               "demand_adjustment": 0.9, "sat_flow_adjustment": 1.1,
                               "effective_green_adjustment_s": 3.0, "ffs_adjustment": 1.05,
                               "crash_frequency_adjustment": 0.8},
        "signals": signals,
    }


def urban_document(records):
    signal = as_text(records["config.boundary_signals[i]"])
    signals = "[" + ",".join([signal] + [json.dumps(s) for s in records["signals"][1:]]) + "]"
    config = inject(as_text(records["config"]), "incidents", as_text(records["config.incidents"]))
    config = inject(config, "boundary_signals", signals)
    top = inject(as_text(records[""]), "config", config)
    return inject(top, "atdm_strategies", "[" + as_text(records["atdm_strategies[k]"]) + "]")


def with_key_twice(record, key):
    body = json.dumps(record)
    return "{" + json.dumps(key) + ":" + json.dumps(record[key]) + "," + body[1:]


def outcome(output, text):
    """The output of a document, or its refusal: two documents that read the same inputs give the same."""
    try:
        return output(text)
    except ValueError as e:
        return "refused: " + re.sub(r" at line \d+ column \d+$", "", str(e))


PATHS = {"": [], "scenario_generation": ["scenario_generation"], "weather": ["scenario_generation", "weather"],
         "incidents": ["scenario_generation", "incidents"], "work_zones[k]": ["scenario_generation", "work_zones", 0],
         "special_events[k]": ["scenario_generation", "special_events", 0], "config": ["config"],
         "config.incidents": ["config", "incidents"], "config.boundary_signals[i]": ["config", "boundary_signals", 0],
         "atdm_strategies[k]": ["atdm_strategies", 0]}


def replaced(doc, path, value):
    doc = json.loads(json.dumps(doc))
    if not path:
        return value
    at(doc, path[:-1])[path[-1]] = value
    return doc


def check_tables(readme_tables, sample, build, output):
    assert set(readme_tables) == set(sample) - {"signals"}, "a record without a table, or a table without a sample"
    base = output(build(sample))
    whole = json.loads(build(sample))
    for name, rows in readme_tables.items():
        keys = [k for k, _, _ in rows]
        assert len(set(keys)) == len(keys), name
        # The array form in the table's order reads the same record: the sample gives every key a
        # value other than its default, so a key missing from the table, or out of its place, shows.
        record = at(whole, PATHS[name])
        assert set(keys) == set(record), (name, set(keys) ^ set(record))
        values = [record[k] for k in keys]
        assert output(json.dumps(replaced(whole, PATHS[name], values))) == base, name
        message = value_error(output, json.dumps(replaced(whole, PATHS[name], values + values[-1:])))
        assert "trailing characters" in message, (name, message)
        for k in keys:
            # Each key is a member of this record: given twice, it fails with its name.
            twice = json.dumps(replaced(whole, PATHS[name], "@twice@")).replace('"@twice@"', with_key_twice(record, k))
            message = value_error(output, twice)
            assert f"duplicate field `{k}`" in message, (name, k, message)
        for k, default_cell, _ in rows:
            default = default_value(default_cell)
            if default == "required":
                continue
            # Left out, the key takes the default the table gives.
            absent = {kk: v for kk, v in record.items() if kk != k}
            given = dict(record, **{k: default})
            assert outcome(output, json.dumps(replaced(whole, PATHS[name], absent))) == \
                outcome(output, json.dumps(replaced(whole, PATHS[name], given))), (name, k, default)


def test_freeway_reliability_tables_match_the_reader():
    assert list(FREEWAY_TABLES) == ["", "scenario_generation", "weather", "incidents", "work_zones[k]",
                                    "special_events[k]"]
    check_tables(FREEWAY_TABLES, freeway_sample(), freeway_document, freeway_reliability_output)
    # The top level: three members, in this order.
    assert [k for k, _, _ in FREEWAY_TABLES[""]] == ["facility", "scenario_generation", "vmt_weighted"]
    sample = freeway_sample()
    whole = json.loads(freeway_document(sample))
    as_array = json.dumps([whole["facility"], whole["scenario_generation"], whole["vmt_weighted"]])
    assert freeway_reliability_output(as_array) == freeway_reliability_output(json.dumps(whole))
    # The default reporting period: 12 months x 5 days x 4 replications.
    r = wendacor.FreewayReliability(json.dumps({"facility": whole["facility"]}))
    r.run()
    assert r.num_scenarios == 240
    # A short array leaves the trailing keys at their defaults.
    short = dict(whole, scenario_generation=[[3, 4]])
    assert freeway_reliability_output(json.dumps(short)) == \
        freeway_reliability_output(json.dumps(dict(whole, scenario_generation={"months": [3, 4]})))
    assert freeway_reliability_output(json.dumps({"facility": whole["facility"]})) == \
        freeway_reliability_output(json.dumps({"facility": whole["facility"], "vmt_weighted": True}))


def test_urban_reliability_tables_match_the_reader(urban_example):
    assert list(URBAN_TABLES) == ["", "config", "config.incidents", "config.boundary_signals[i]",
                                  "atdm_strategies[k]"]
    sample = urban_sample(urban_example)
    check_tables(URBAN_TABLES, sample, urban_document, urban_reliability_output)
    whole = json.loads(urban_document(sample))
    assert [k for k, _, _ in URBAN_TABLES[""]] == ["facility", "config", "atdm_strategies"]
    as_array = json.dumps([whole["facility"], whole["config"], whole["atdm_strategies"]])
    assert urban_reliability_output(as_array) == urban_reliability_output(json.dumps(whole))
    # The factors an absent `cfaf_override` stands for.
    stated = re.search(r"null: ([\d., ]+) \|", next(r for r in RELIABILITY_ROWS if "`cfaf_override`" in r))[1]
    factors = [float(x) for x in stated.split(",")]
    explicit = json.loads(json.dumps(whole))
    explicit["config"]["incidents"]["cfaf_override"] = factors
    absent = json.loads(json.dumps(whole))
    del absent["config"]["incidents"]["cfaf_override"]
    assert urban_reliability_output(json.dumps(explicit)) == urban_reliability_output(json.dumps(absent))
    for missing in ("facility", "config"):
        doc = {k: v for k, v in whole.items() if k != missing}
        assert f"missing field `{missing}`" in value_error(wendacor.UrbanReliability, json.dumps(doc))
    # A MonthlyWeather entry: five numbers in the order the `weather` row names them.
    order = ticked(next(m for k, _, m in URBAN_TABLES["config"] if k == "weather"))[:5]
    as_objects = json.loads(json.dumps(whole))
    as_objects["config"]["weather"] = [dict(zip(order, entry)) for entry in whole["config"]["weather"]]
    assert urban_reliability_output(json.dumps(as_objects)) == urban_reliability_output(json.dumps(whole))
    shifted = json.loads(json.dumps(whole))
    shifted["config"]["weather"] = [entry[1:] + entry[:1] for entry in whole["config"]["weather"]]
    assert urban_reliability_output(json.dumps(shifted)) != urban_reliability_output(json.dumps(whole))


def scenario_set(generation, facility=None):
    r = wendacor.FreewayReliability(json.dumps({"facility": facility or FREEWAY, "scenario_generation": generation}))
    r.run()
    return json.loads(r.scenario_set_json())


def test_demand_multiplier_columns_are_the_days():
    table = readme_demand_table()
    # Every cell of the default table, Monday first, whatever the order of `weekdays`.
    scenarios = scenario_set({"weekdays": WEEKDAYS[::-1], "replications": 1, "months": list(range(1, 13))})
    cells = {(s["month"], s["weekday"]): s["demand_multiplier"] for s in scenarios["scenarios"]}
    assert len(cells) == 84
    for m in range(12):
        for d, day in enumerate(WEEKDAYS):
            assert cells[(m + 1, day)] == table[m][d], (m + 1, day)
    # A 12 x 5 table: Monday to Friday as given, Saturday and Sunday 1.0.
    five = [[1.0 + 0.1 * m + 0.01 * d for d in range(5)] for m in range(12)]
    scenarios = scenario_set({"months": [3], "weekdays": ["Friday", "Saturday", "Sunday"], "replications": 1,
                              "demand_multipliers": five})
    assert [s["demand_multiplier"] for s in scenarios["scenarios"]] == [five[2][4], 1.0, 1.0]


def test_weather_columns_and_severities_in_the_tables_order():
    weather_row = next(m for k, _, m in FREEWAY_TABLES["weather"] if k == "probabilities_by_month")
    types = ticked(weather_row)
    assert len(types) == 10
    facility = {"segments": [{"length_ft": 2000}] * 3, "mainline_demand": [3000] * 8}
    for column, name in enumerate(types):
        probabilities = [0.0] * 10
        probabilities[column] = 0.2
        s = scenario_set({"months": [1], "weekdays": ["Monday"], "replications": 10, "weather": {
            "probabilities_by_month": [probabilities] * 12, "durations_min": [30.0] * 10}}, facility)
        assert [i for i, n in enumerate(s["expected_weather_events"][0]) if n] == [column]
        assert {e["weather"] for sc in s["scenarios"] for e in sc["weather_events"]} == {name}
    severity_row = next(m for k, _, m in FREEWAY_TABLES["incidents"] if k == "severity_distribution")
    severities = ticked(severity_row)
    assert len(severities) == 5
    facility = {"segments": [{"length_ft": 2000, "lanes": 5}] * 3, "mainline_demand": [3000] * 8}
    durations = readme_durations()
    for position, name in enumerate(severities):
        shares = [0.0] * 5
        shares[position] = 1.0
        generation = {"months": [1], "weekdays": ["Monday"], "replications": 10, "incidents": {
            "monthly_frequencies": [3.0], "severity_distribution": shares}}
        s = scenario_set(generation, facility)
        assert {i["severity"] for sc in s["scenarios"] for i in sc["incidents"]} == {name}
        # The default durations of this severity are the table's row.
        given = json.loads(json.dumps(generation))
        given["incidents"]["duration_params"] = durations
        assert scenario_set(given, facility) == s, name
        given["incidents"]["duration_params"][position]["mean"] += 15.0
        assert scenario_set(given, facility) != s, name


# ---- Work limits -----------------------------------------------------------------------------

LIMITS_TEXT = section("Work limits")
LIMIT_ROWS = next(rows for _, header, rows in tables(LIMITS_TEXT) if header[0] == "Limit")
LIMITS = {row[0]: int(row[3].replace(",", "")) for row in LIMIT_ROWS}

LATER = "incident severity distribution must sum to 1.0"  # a generation check after every limit


def limited_freeway_run(facility, generation):
    """The run's failure: LATER when the document passes every limit on the work."""
    text = json.dumps({"facility": facility, "scenario_generation": dict(
        {"months": [1], "weekdays": ["Monday"]}, **generation, incidents={"severity_distribution": [0.5]})})
    return value_error(wendacor.FreewayReliability(text).run)


def steps_facility(segments, periods, time_step_s=900):
    return {"segments": [{}] * segments, "mainline_demand": [1000] * periods, "time_step_s": time_step_s}


def admits_facility(facility):
    ff = wendacor.FreewayFacility(json.dumps(facility))
    ff.run_analysis()
    return ff.num_segments, ff.num_periods


def names_limit(message, value):
    """A refusal's message: it carries the limit's value."""
    assert not message.startswith((LATER, URBAN_LATER)), message
    assert re.search(r"(?<![\d.])%d(?![\d])" % value, message), message
    return message


def refuses(call, *args, value):
    return names_limit(value_error(call, *args), value)


def check_facility_segments(v):
    assert admits_facility(steps_facility(v, 1)) == (v, 1)
    refuses(admits_facility, steps_facility(v + 1, 1), value=v)


def check_facility_periods(v):
    assert admits_facility(steps_facility(2, v)) == (2, v)
    refuses(admits_facility, steps_facility(2, v + 1), value=v)


def check_facility_time_step(v):
    for step in (1, v):
        assert admits_facility(steps_facility(2, 1, step)) == (2, 1)
    refuses(admits_facility, steps_facility(2, 1, v + 0.5), value=v)
    refuses(admits_facility, steps_facility(2, 1, 0.99), value=v)


def exact_split(v, per_unit):
    assert v % per_unit == 0, f"the documented value {v} needs another shape here"
    return v // per_unit


def check_facility_segment_steps(v):
    periods, steps = 500, 100  # time_step_s 9
    segments = exact_split(v, periods * steps)
    assert admits_facility(steps_facility(segments, periods, 9)) == (segments, periods)
    refuses(admits_facility, steps_facility(segments + 1, periods, 9), value=v)


def check_reliability_scenarios(v):
    assert limited_freeway_run(steps_facility(2, 1, 1800), {"replications": v}) == LATER
    names_limit(limited_freeway_run(steps_facility(2, 1, 1800), {"replications": v + 1}), v)


def check_reliability_segment_steps(v):
    per_scenario = 100 * 100 * (64 + 32)  # time_step_s 112.5: 8 steps per period, each of 8 sub-steps
    replications = exact_split(v, per_scenario)
    assert limited_freeway_run(steps_facility(100, 100, 112.5), {"replications": replications}) == LATER
    names_limit(limited_freeway_run(steps_facility(100, 100, 112.5), {"replications": replications + 1}), v)


def check_event_entries(v):
    zone = {"months": [1], "weekdays": ["Monday"], "periods": [0]}
    facility = steps_facility(3, 4, 1800)
    assert limited_freeway_run(facility, {"replications": 1, "work_zones": [dict(zone, segments=[0] * v)]}) == LATER
    names_limit(limited_freeway_run(facility, {"replications": 1, "work_zones": [dict(zone, segments=[0] * (v + 1))]}),
                v)
    # A special event without `segments` counts every segment of the facility (3 here).
    event = {"periods": [1] * (v // 3)}
    assert limited_freeway_run(facility, {"replications": 1, "special_events": [event]}) == LATER
    event = {"periods": [1] * (v // 3 + 1)}
    names_limit(limited_freeway_run(facility, {"replications": 1, "special_events": [event]}), v)


def check_event_work(v):
    replications = 1000
    entries = exact_split(v, replications) - 20  # each attachment counts 20
    zone = {"months": [1], "weekdays": ["Monday"], "segments": [0] * entries, "periods": [0]}
    facility = steps_facility(3, 4, 1800)
    assert limited_freeway_run(facility, {"replications": replications, "work_zones": [zone]}) == LATER
    names_limit(limited_freeway_run(facility, {"replications": replications + 1, "work_zones": [zone]}), v)


def weather(replications, probability):
    return {"replications": replications, "weather": {
        "probabilities_by_month": [[probability] + [0.0] * 9] * 12, "durations_min": [15.0] * 10}}


def check_weather_events(v):
    # One scenario of 500 periods expects 500 p events of 15 minutes: placing v of them takes every
    # attempt, so only the refusal is run; its message carries the count and the limit.
    message = names_limit(limited_freeway_run(steps_facility(3, 500, 900), weather(1, (v + 1) / 500)), v)
    assert str(v + 1) in message


def check_weather_placement(v):
    # 220 scenarios of 500 periods: each expected event counts 1000 attempts x (220 + 20).
    events = exact_split(v, 1000 * 240)
    facility = steps_facility(3, 500, 900)
    assert limited_freeway_run(facility, weather(220, events / 110000)) == LATER
    # The weighted count is no input of the user's: the refusal names the keys instead.
    message = limited_freeway_run(facility, weather(220, (events + 1) / 110000))
    assert message.startswith("weather: the expected events (probabilities_by_month, durations_min)"), message
    assert "limit on weather placement" in message


def incidents_run(replications, incidents):
    text = json.dumps({"facility": steps_facility(3, 4, 1800), "scenario_generation": {
        "months": [1], "weekdays": ["Monday"], "replications": replications, "incidents": incidents}})
    r = wendacor.FreewayReliability(text)
    r.run()
    return json.loads(r.scenario_set_json())["total_incidents"]


def check_incident_frequency(v):
    assert incidents_run(1, {"monthly_frequencies": [v]}) > 0
    refuses(incidents_run, 1, {"monthly_frequencies": [v + 0.5]}, value=v)


def check_incidents(v):
    # The count is drawn, so it is met from both sides rather than hit.
    per_scenario = LIMITS["incident frequency"]
    assert 0 < incidents_run(v // per_scenario // 2, {"monthly_frequencies": [per_scenario]}) <= v
    message = refuses(incidents_run, v // per_scenario * 2, {"monthly_frequencies": [per_scenario]}, value=v)
    assert int(re.search(r"(\d+) incidents", message)[1]) > v


def check_incident_duration_span(v):
    def durations(last_period):
        return {"monthly_frequencies": [3.0], "severity_distribution": [1.0],
                "duration_params": [{"mean": 60.0, "std_dev": 30.0, "min": 15.0, "max": 15.0 * last_period}]}

    assert incidents_run(2, durations(v)) > 0  # periods 1 to v
    refuses(incidents_run, 2, durations(v + 1), value=v)


def urban_segment(cycle_s, movements, volume=0.0):
    return {"segment_length_ft": 1320, "n_through_lanes": 2, "speed_limit_mph": 35, "through_demand_veh_h": 900,
            "through_capacity_veh_h": 1600, "control": "Signalized", "through_control_delay_s": 20,
            "cycle_length_s": cycle_s, "effective_green_s": min(30, cycle_s), "flow_profile_time_step_s": 1,
            "upstream_discharge_profiles": [[volume, 1800, 0, min(30, cycle_s), 0]] * movements}


def analysed_segment(doc):
    s = wendacor.UrbanSegment(json.dumps(doc))
    s.analyze()
    return s.through_delay_s


def check_dispersion_steps(v):
    assert analysed_segment(urban_segment(v, 1, 900)) is not None
    refuses(analysed_segment, urban_segment(v + 1, 1, 900), value=v)


def check_dispersion_movement_steps(v):
    steps = LIMITS["dispersion steps"]
    movements = exact_split(v, steps)
    assert analysed_segment(urban_segment(steps, movements)) is not None
    refuses(analysed_segment, urban_segment(steps, movements + 1), value=v)


def green_segment(movements, green_s):
    # Greens of a whole cycle: a green is at most its cycle, so its steps count among the cycle's.
    return dict(urban_segment(green_s, movements), upstream_discharge_profiles=[[0, 1800, 0, green_s, 0]] * movements)


def twsc_green_steps(movements):
    # A 1e-9 s cycle in 1e-14 s steps: one step a cycle (counted at 1e-9 s at least), 10^5 a green.
    doc = {"demand": {"v2": 500, "v5": 450, "v7": 30, "v9": 40}, "geometry": {"major_lanes_per_direction": 1},
           "upstream_signals": {"cycle_s": 1e-9, "time_step_s": 1e-14, "eastbound": {
               "distance_ft": 1000, "progression_speed_mph": 30, "discharges": [[600, 1800, 0, 1e-9, 0]] * movements}}}
    t = wendacor.Twsc(json.dumps(doc))
    t.analyze()
    return t.platoon_blockage


def check_dispersion_green_steps(v):
    per_movement = LIMITS["dispersion steps"]
    movements = exact_split(v, per_movement)
    assert analysed_segment(green_segment(movements, per_movement)) is not None
    message = refuses(analysed_segment, green_segment(movements + 1, per_movement), value=v)
    # Each green within its cycle and counted in its step, the green steps pass their bound only
    # with the movement steps.
    assert "movement steps" in message
    # A TWSC upstream signal's time step below 1e-9 s counts its greens beyond its cycle's steps.
    assert twsc_green_steps(movements) is not None
    message = refuses(twsc_green_steps, movements + 1, value=v)
    assert "green_duration_s of " in message and "movement steps" not in message


def analysed_facility(segments):
    f = wendacor.UrbanFacility(json.dumps({"segments": segments}))
    f.analyze()
    return f.travel_speed_mph


def check_facility_movement_steps(v):
    steps, per_segment = LIMITS["dispersion steps"], LIMITS["dispersion movement steps"]
    full, rest = divmod(v, per_segment)
    segments = [urban_segment(steps, per_segment // steps)] * full + [urban_segment(steps, exact_split(rest, steps))]
    assert analysed_facility(segments) is not None
    refuses(analysed_facility, segments + [urban_segment(1, 1)], value=v)


URBAN_LATER = "spillback_inputs has 0 entries for"  # the base facility's check, after every limit


def urban_run(segments, config, strategies=()):
    """The run's failure: URBAN_LATER when the document passes every limit on the work."""
    n = len(segments)
    doc = {"facility": {"segments": segments, "spillback_inputs": []}, "atdm_strategies": list(strategies),
           "config": dict({"weather": [[0.0] * 5] * 12, "boundary_signals": [{}] * n, "incidents": {
               "segment_crash_frequencies": [1.0] * n, "intersection_crash_frequencies": [1.0] * (n + 1)}},
               **config)}
    return value_error(wendacor.UrbanReliability(json.dumps(doc)).run)


def reporting_days(months, days, jan1=0):
    year = [datetime.date(2023, 1, 1) + datetime.timedelta(d) for d in range(365)]
    return sum(1 for i, d in enumerate(year) if d.month in months and (jan1 + i) % 7 in days)


PLAIN = urban_segment(100, 0)
PLAIN["upstream_discharge_profiles"] = None
ALL_DAYS = list(range(7))


def check_periods_per_day(v):
    config = {"months": [1], "days_of_week": [1]}
    assert urban_run([PLAIN], dict(config, analysis_periods_per_day=v)).startswith(URBAN_LATER)
    names_limit(urban_run([PLAIN], dict(config, analysis_periods_per_day=v + 1)), v)


def check_urban_incident_draws(v):
    # 365 days x 24 hours x (2 n + 1) locations: the largest n within the limit, then one more.
    config = {"months": list(range(1, 13)), "days_of_week": ALL_DAYS, "analysis_periods_per_day": 1}
    n = (v // (365 * 24) - 1) // 2
    assert urban_run([PLAIN] * n, config).startswith(URBAN_LATER)
    message = names_limit(urban_run([PLAIN] * (n + 1), config), v)
    assert str(365 * 24 * (2 * n + 3)) in message


def check_urban_incidents(v):
    # Drawn hour by hour, at most one of each incident category an hour at each location: a crash
    # frequency far above the hours of a year on ten segments gives more than the limit.
    n = 10

    def run(frequency):
        doc = {"facility": {"segments": [PLAIN] * n}, "config": {
            "months": list(range(1, 13)), "days_of_week": ALL_DAYS, "analysis_periods_per_day": 1,
            "weather": [[0.0] * 5] * 12, "boundary_signals": [{}] * n,
            "incidents": {"segment_crash_frequencies": [frequency] * n,
                          "intersection_crash_frequencies": [frequency] * (n + 1)}}}
        r = wendacor.UrbanReliability(json.dumps(doc))
        r.run()
        return r.num_incidents

    assert 0 < run(10.0) <= v
    refuses(run, 1e6, value=v)


def check_urban_segment_periods(v):
    periods = LIMITS["periods per day"]
    days = reporting_days([4], ALL_DAYS)  # April: 30 days
    n = exact_split(v, days * periods)
    config = {"months": [4], "days_of_week": ALL_DAYS, "analysis_periods_per_day": periods}
    assert urban_run([PLAIN] * n, config).startswith(URBAN_LATER)
    names_limit(urban_run([PLAIN] * (n + 1), config), v)


def check_atdm_tests(v):
    periods = LIMITS["periods per day"]
    scenarios = reporting_days([1], [1]) * periods
    entries = exact_split(v, scenarios)
    config = {"months": [1], "days_of_week": [1], "analysis_periods_per_day": periods}
    strategy = {"months": [2] * (entries - 1)}
    assert urban_run([PLAIN], config, [strategy]).startswith(URBAN_LATER)
    names_limit(urban_run([PLAIN], config, [strategy, {}]), v)


def analysed_signal(doc):
    si = wendacor.SignalizedIntersection(json.dumps(doc))
    si.analyze()
    return si.intersection_delay_s


def check_signal_timing(v, intersections):
    signal = intersections["signal"]
    assert analysed_signal(dict(signal, cycle_length_s=v)) is not None
    refuses(analysed_signal, dict(signal, cycle_length_s=v + 0.5), value=v)
    for key in ("duration_s", "yellow_s", "red_clearance_s"):
        approaches = json.loads(json.dumps(signal["approaches"]))
        # Through phases numbered outside the dual ring, whose durations need
        # not fit a ring into the cycle: only this limit bounds them. Every
        # approach takes the value, so that a permitted left turn's period
        # still lies within its own through green.
        for a in approaches:
            a["through_phase"]["phase_no"] = 9
            a["through_phase"][key] = v
        assert analysed_signal(dict(signal, approaches=approaches)) is not None
        approaches[0]["through_phase"][key] = -(v + 1)
        refuses(analysed_signal, dict(signal, approaches=approaches), value=v)


def pedestrian(stage):
    return json.loads(wendacor.analyze_twsc_pedestrian(json.dumps({"stages": [stage]})))["stages"][0]


def check_crossing_lanes(v):
    assert pedestrian({"through_lanes": v})["critical_headway"] > 0
    refuses(pedestrian, {"through_lanes": v + 1}, value=v)


def check_crossing_stages(v):
    # The dearest stage: P(Y_1) near e x 1e-5 over a million yield events lists the most.
    stage = {"crossing_length_ft": 86.2, "conflicting_flow_veh_h": 1800, "through_lanes": 1}

    def analysed(stages):
        return json.loads(wendacor.analyze_twsc_pedestrian(json.dumps({"stages": stages,
                                                                       "motorist_yield_rate": 2.7e-5})))["stages"]

    assert len(analysed([stage] * v)) == v
    refuses(analysed, [stage] * (v + 1), value=v)


def check_awsc_lanes(v, intersections):
    doc = intersections["awsc"]
    lane = doc["eb"]["lanes"][0]

    def analysed(lanes):
        a = wendacor.Awsc(json.dumps(dict(doc, eb={"lanes": [lane] * lanes})))
        a.analyze()
        return a.get_lane_delay("eb", 0)

    assert analysed(v) is not None
    refuses(analysed, v + 1, value=v)


def check_interchange_greens(v, interchange):
    doc = json.loads(json.dumps(interchange["diamond"]))

    def analysed(count):
        group = doc["lane_groups"][0]
        group["greens"] = (group["greens"] * count)[:count]
        ic = wendacor.Interchange(json.dumps(doc))
        ic.analyze()
        return ic.interchange_los

    assert analysed(v) is not None
    refuses(analysed, v + 1, value=v)


def check_path_length(v):
    assert wendacor.OffStreetBicycleFacility(10.0, float(v), two_way_demand=100).calculate_meetings_per_minute() >= 0
    refuses(wendacor.OffStreetBicycleFacility, 10.0, v + 0.5, value=v)


def check_nesting_depth(v):
    def nested(levels):  # an object holding levels - 1 arrays
        return '{"comment":' + "[" * (levels - 1) + "]" * (levels - 1) + "}"

    assert wendacor.FreewayFacility(nested(v)).num_segments == 0
    assert "recursion limit exceeded" in value_error(wendacor.FreewayFacility, nested(v + 1))


CHECKS = {
    "facility segments": check_facility_segments,
    "facility periods": check_facility_periods,
    "facility time step": check_facility_time_step,
    "facility segment-steps": check_facility_segment_steps,
    "reliability scenarios": check_reliability_scenarios,
    "reliability segment-steps": check_reliability_segment_steps,
    "event entries": check_event_entries,
    "event work": check_event_work,
    "weather events": check_weather_events,
    "weather placement": check_weather_placement,
    "incident frequency": check_incident_frequency,
    "incidents": check_incidents,
    "incident duration span": check_incident_duration_span,
    "dispersion steps": check_dispersion_steps,
    "dispersion movement steps": check_dispersion_movement_steps,
    "dispersion green steps": check_dispersion_green_steps,
    "facility movement steps": check_facility_movement_steps,
    "periods per day": check_periods_per_day,
    "urban incident draws": check_urban_incident_draws,
    "urban incidents": check_urban_incidents,
    "urban segment-periods": check_urban_segment_periods,
    "ATDM tests": check_atdm_tests,
    "signal timing": check_signal_timing,
    "crossing lanes": check_crossing_lanes,
    "crossing stages": check_crossing_stages,
    "AWSC lanes": check_awsc_lanes,
    "interchange greens": check_interchange_greens,
    "path length": check_path_length,
    "nesting depth": check_nesting_depth,
}


def test_refusal_example():
    # The example refusal of the work limits is the facility's own message for that document.
    shown = re.search(r"^```text\nValueError: (.*)\n```", LIMITS_TEXT, re.M)[1]
    facility = steps_facility(201, 500, 9)
    assert value_error(admits_facility, facility) == shown


def test_every_limit_of_the_table_is_checked():
    assert list(LIMITS) == list(CHECKS)


@pytest.mark.parametrize("limit", list(CHECKS))
def test_limit_admits_its_value_and_refuses_beyond(limit, intersections_example, interchange_example):
    check = CHECKS[limit]
    extra = {"signal timing": intersections_example, "AWSC lanes": intersections_example,
             "interchange greens": interchange_example}
    if limit in extra:
        check(LIMITS[limit], extra[limit])
    else:
        check(LIMITS[limit])


def interchange_greens_refusal(interchange):
    doc = json.loads(json.dumps(interchange["diamond"]))
    doc["lane_groups"][2]["greens"] = [{"begin_s": 0.0, "duration_s": 1.0}] * 1234
    return value_error(wendacor.Interchange(json.dumps(doc)).analyze)


def urban_draws_refusal(interchange):
    config = {"months": [1, 2, 3, 4, 5, 6], "days_of_week": ALL_DAYS, "analysis_periods_per_day": 1}
    return urban_run([PLAIN] * 2400, config)


def event_work_refusal(interchange):
    zone = {"months": [1], "weekdays": ["Monday"], "segments": [0] * 250_000, "periods": [0]}
    return limited_freeway_run(steps_facility(3, 4, 1800), {"replications": 1001, "work_zones": [zone]})


def path_length_refusal(interchange):
    return value_error(wendacor.OffStreetBicycleFacility, 10.0, 12345.5)


@pytest.mark.parametrize("refusal, named", [
    # The reporting days are made by two keys: both are named.
    (urban_draws_refusal, ["months", "days_of_week", "181 reporting days", "2400 segments"]),
    # The lane group by its place and movement, and the count it gives.
    (interchange_greens_refusal, ["lane_groups[2]", "1234 greens"]),
    # The attachments in the keys that make them; the weight of one is said, not only applied.
    (event_work_refusal, ["work_zones", "months", "weekdays", "replications", "segments x periods",
                          "1001 times", "each attachment counting as 20 entries"]),
    # The value given.
    (path_length_refusal, ["segment_length 12345.5 mi"]),
], ids=["urban incident draws", "interchange greens", "event work", "path length"])
def test_refusal_names_the_keys_and_values_behind_its_count(refusal, named, interchange_example):
    message = refusal(interchange_example)
    assert [n for n in named if n not in message] == [], message
