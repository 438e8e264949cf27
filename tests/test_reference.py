"""docs/reference.md against the module: every field a document or result carries and every argument
a constructor or function takes has its line in the reference.

The field lists come from the module itself, never from a list kept here: the record declarations
of the sources (each record's `HCM_FIELDS` line, the list the JSON reader and writer are built
from), the keys `to_json()` and every JSON result write on analysed objects, and the parameters
`inspect.signature` reports. The check runs one way: a field or argument the module has and the
reference lacks fails; a line for a field the module does not (yet) have is allowed.
"""
import contextlib
import inspect
import io
import json
import pathlib
import re
import runpy

import pytest

import wendacor
from test_docs import headings, tables, ticked

ROOT = pathlib.Path(__file__).resolve().parent.parent
REFERENCE = (ROOT / "docs" / "reference.md").read_text()
RELIABILITY = (ROOT / "docs" / "reliability.md").read_text()


# ---- reading the reference ---------------------------------------------------------------

def section_of(name, text=REFERENCE):
    """The text under the one heading that quotes `name`, up to the next heading of its level."""
    found = [h for h in headings(text) if name in re.findall(r"`([^`(]+)", h[1])]
    assert len(found) == 1, (name, [h[1] for h in found])
    level, _, _, end = found[0]
    later = [h[2] for h in headings(text) if h[2] >= end and h[0] <= level]
    return text[end:later[0]] if later else text[end:]


def field_tables(text):
    """[(caption, names of the first cells)] of every field table of `text`; a first cell may
    quote several names (results grouped in one line)."""
    return [(caption, {name for row in rows for name in ticked(row[0])}) for caption, _, rows in tables(text)]


def names_in(text):
    return set().union(*(names for _, names in field_tables(text)))


# ---- the module's own declarations ---------------------------------------------------------

def declared_records():
    """{record: [keys in document order]} from every HCM_FIELDS line of the sources."""
    records = {}
    for path in sorted([*(ROOT / "src" / "hcm").rglob("*.hpp"), *(ROOT / "src" / "hcm").rglob("*.cpp")]):
        text = re.sub(r"//[^\n]*", "", path.read_text())
        for m in re.finditer(r"^HCM_FIELDS\((\w+),(.*?)\)\s*$", text, re.S | re.M):
            parts, depth, current = [], 0, ""
            for ch in m[2]:
                depth += (ch == "(") - (ch == ")")
                if ch == "," and depth == 0:
                    parts.append(current.strip())
                    current = ""
                else:
                    current += ch
            parts.append(current.strip())
            keys = []
            for part in filter(None, parts):
                renamed = re.search(r'HCM_RENAMED\(\s*\w+\s*,\s*"(\w+)"\s*\)|key\("(\w+)"\)', part)
                member = re.match(r"HCM_\w+\(\s*(\w+)", part)
                keys.append(renamed[1] or renamed[2] if renamed else member[1] if member else part)
            records[m[1]] = keys
    return records


RECORDS = declared_records()

# The FreewayReliability and UrbanReliability input records are listed key by key in
# docs/reliability.md (the record path of each table).
RELIABILITY_TABLES = {
    "ReliabilityAnalysis": "The whole document", "ScenarioGenerationConfig": "`scenario_generation`",
    "WeatherInputs": "`weather`", "IncidentInputs": "`incidents`", "WorkZoneEvent": "`work_zones[k]`",
    "SpecialEvent": "`special_events[k]`", "UrbanReliability": "The whole document", "UrbanReliabilityConfig": "`config`",
    "IncidentConfig": "`config.incidents`", "BoundarySignal": "`config.boundary_signals[i]`",
    "AtdmStrategy": "`atdm_strategies[k]`",
}


def test_the_declarations_are_read():
    # A sample of what the sources declare, so that a change of the declaration form shows here.
    assert RECORDS["WorkZone"][:3] == ["total_lanes", "open_lanes", "soft_barrier"]
    assert RECORDS["WeavingAnalysisV7_1"][0] == "class"                   # renamed
    assert RECORDS["Stop"][:2] == ["flow_veh_h", "conflicting_flow_veh_h"]  # required
    assert "od_adjusted" in RECORDS["Interchange"]                        # with a codec of its own
    assert len(RECORDS) > 90


@pytest.mark.parametrize("record", sorted(RECORDS))
def test_every_declared_field_has_its_line(record):
    keys = RECORDS[record]
    if record in RELIABILITY_TABLES:
        caption_start = RELIABILITY_TABLES[record]
        tables = [names for caption, names in field_tables(RELIABILITY) if caption.startswith(caption_start)]
        assert any(set(keys) <= names for names in tables), (record, caption_start)
        return
    # A record's inputs and results may stand in two tables, each naming it.
    tables = [names for caption, names in field_tables(REFERENCE) if f"record `{record}`" in caption]
    assert tables, f"docs/reference.md has no table for record `{record}`"
    missing = [k for k in keys if k not in set().union(*tables)]
    assert missing == [], f"record `{record}`: no line for {missing}"


# ---- whole numbers ---------------------------------------------------------------------------

_INTEGER = r"(?:std::)?(?:u?int(?:8|16|32|64)_t|size_t|int|unsigned)"
_INTEGER_MEMBER = re.compile(
    rf"^(?:std::optional<\s*std::vector<\s*{_INTEGER}\s*>\s*>|std::optional<\s*{_INTEGER}\s*>"
    rf"|std::vector<\s*{_INTEGER}\s*>|{_INTEGER})\s+(\w+)\s*(?:=.*|\{{.*\}})?$", re.S)


def integer_members():
    """{record: {member}} of the members each struct of the sources declares with an integer type
    (or an optional or a list of one): the fields the JSON reader reads as whole numbers."""
    found = {}
    for path in sorted([*(ROOT / "src" / "hcm").rglob("*.hpp"), *(ROOT / "src" / "hcm").rglob("*.cpp")]):
        text = re.sub(r"//[^\n]*", "", path.read_text())
        for m in re.finditer(r"\bstruct\s+(\w+)\s*\{", text):
            depth, i = 1, m.end()
            while depth and i < len(text):
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            for statement in text[m.end():i - 1].split(";"):
                if member := _INTEGER_MEMBER.match(statement.strip()):
                    found.setdefault(m[1], set()).add(member[1])
    return found


INTEGER_MEMBERS = integer_members()


def record_ranges():
    """(record, field, range cell) of every row with a range of a table that names its record."""
    from reference_ranges import Range
    for text, record_of in ((REFERENCE, lambda c: re.findall(r"record `(\w+)`", c)),
                            (RELIABILITY, lambda c: [r for r, start in RELIABILITY_TABLES.items()
                                                     if c.startswith(start)])):
        for caption, header, rows in tables(text):
            if "range" not in header:
                continue
            col = header.index("range")
            for record in record_of(caption):
                for row in rows:
                    cell = row[col] if col < len(row) else ""
                    if cell and cell != "-" and not row[header.index("meaning")].startswith("result"):
                        for name in ticked(row[0]):
                            if name in RECORDS.get(record, ()):
                                yield record, name, Range(cell)


def test_whole_number_fields_are_marked_whole():
    # A field the reader takes as an integer states a range of whole numbers (a set, or an interval
    # marked `whole`), and only such a field does.
    assert {"lanes", "ramp_lanes"} <= INTEGER_MEMBERS["FacilitySegment"]   # the declarations are read
    assert "grade_pct" not in INTEGER_MEMBERS["SignalApproach"]
    found = list(record_ranges())
    assert len(found) > 100
    wrong = [(record, name, r.text) for record, name, r in found
             if (name in INTEGER_MEMBERS.get(record, ())) != r.whole]
    assert wrong == []


# ---- constructors and functions ---------------------------------------------------------------

PUBLIC = [name for name in wendacor.__all__ if name not in ("__version__", "__doc__")]


@pytest.mark.parametrize("name", PUBLIC)
def test_every_argument_has_its_line(name):
    parameters = [p for p in inspect.signature(getattr(wendacor, name)).parameters if p != "self"]
    missing = [p for p in parameters if p not in names_in(section_of(name))]
    assert missing == [], f"{name}: no line for {missing}"


# ---- what the documents and results write ------------------------------------------------------

def keys(value):
    """Every key of every object inside a JSON value."""
    if isinstance(value, dict):
        return set(value).union(*map(keys, value.values())) if value else set()
    if isinstance(value, list):
        return set().union(*map(keys, value)) if value else set()
    return set()


def example(name):
    with contextlib.redirect_stdout(io.StringIO()):
        return runpy.run_path(str(ROOT / "examples" / name))


def freeway_document():
    def seg(seg_type, **extra):
        return {"seg_type": seg_type, "length_ft": 1500, "lanes": 3, **extra}

    zone = {"total_lanes": 3, "open_lanes": 2}
    return {"segments": [seg("Basic", work_zone=zone, caf_schedule=[0.9, 1.0], lanes=2),
                         seg("Merge", on_ramp_demand=[1200, 1200], ramp_metering=[600, 600]),
                         seg("Weaving", on_ramp_demand=[400, 400], off_ramp_demand=[300, 300], short_length_ft=1200),
                         seg("Basic")],
            "mainline_demand": [4500, 3000], "interchange_density": 1.2, "c_ifl_override": 2300}


def analysed(cls, doc, run="analyze"):
    obj = cls(json.dumps(doc))
    getattr(obj, run)()
    return obj


def outputs():
    """(section name, JSON text) of every document and JSON result, on analysed objects."""
    urban, inter, ic = example("urban_street.py"), example("intersections.py"), example("interchange.py")
    freeway = analysed(wendacor.FreewayFacility, freeway_document(), "run_analysis")
    managed = analysed(wendacor.ManagedLaneFacility, {
        "gp": freeway_document(), "ml": [{"lanes": 1}] * 4, "ml_entry_demand": [400, 400],
        "cross_weave": [None, {"cw_demand_pc": [200, 200], "l_cw_min_ft": 1000}, None, None]}, "run_analysis")
    planning = analysed(wendacor.PlanningFacility, {"sections": [{"inflow_aadt": 90000}, {"sec_type": "Ramp"}]},
                        "run_analysis")
    reliability = wendacor.FreewayReliability(json.dumps({"facility": freeway_document(), "scenario_generation": {
        "months": [1], "weekdays": ["Monday"], "replications": 3,
        "weather": {"probabilities_by_month": [[0.3] * 10] * 12, "durations_min": [60.0] * 10},
        "incidents": {"monthly_frequencies": [3.0] * 12}, "special_events": [{"month": 1}],
        "work_zones": [{"months": [1], "segments": [1], "caf": 0.9}]}}))
    reliability.run()
    signal = inter["si"]
    weave = wendacor.WeavingSegment(weaving_type="one_sided", facility_type="freeway", length_short=1700.0,
                                    num_lanes=3, num_weaving_lanes=2, ffs=65.0, v_ff=4000.0, v_fr=240.0,
                                    v_rf=250.0, v_rr=20.0, version="7.1")
    weave.run_analysis()
    merge = wendacor.RampSegment(ramp_type="on_ramp", freeway_lanes=3, freeway_demand=3800.0, ramp_demand=600.0,
                                 version="7.1")
    merge.run_analysis()
    return [
        ("FreewayFacility", freeway.to_json()),
        ("ManagedLaneFacility", managed.to_json()),
        ("PlanningFacility", planning.to_json()),
        ("FreewayReliability", reliability.scenario_set_json()),
        ("WeavingSegment", weave.analysis_v7_1()),
        ("RampSegment", merge.analysis_v7_1()),
        ("UrbanSegment", urban["seg"].to_json()),
        ("UrbanFacility", urban["uf"].to_json()),
        ("SignalizedIntersection", signal.to_json()),
        ("SignalizedIntersection", signal.lane_groups_json()),
        ("SignalizedIntersection", signal.actuated_timings_json(True)),
        ("Twsc", inter["t"].to_json()),
        ("Awsc", inter["a"].to_json()),
        ("Roundabouts", inter["r"].to_json()),
        ("Interchange", ic["ic"].to_json()),
        ("analyze_signalized_pedestrian", wendacor.analyze_signalized_pedestrian("{}")),
        ("analyze_signalized_bicycle", wendacor.analyze_signalized_bicycle("{}")),
        ("analyze_twsc_pedestrian", wendacor.analyze_twsc_pedestrian(json.dumps(
            {"stages": [{"crossing_length_ft": 40, "conflicting_flow_veh_h": 600}]}))),
        ("analyze_pedestrian_segment", wendacor.analyze_pedestrian_segment("{}")),
        ("analyze_bicycle_segment", wendacor.analyze_bicycle_segment("{}")),
        ("analyze_transit_segment", wendacor.analyze_transit_segment("{}")),
        ("get_constraints", wendacor.get_constraints()),
    ]


# Records another class reads as a whole: their keys are checked in that class's section.
OTHER_DOCUMENTS = {"ManagedLaneFacility": {"gp": "FreewayFacility"}, "UrbanFacility": {"segments": "UrbanSegment"}}


@pytest.fixture(scope="module")
def written():
    return outputs()


def test_every_written_field_has_its_line(written):
    missing = {}
    for name, text in written:
        value = json.loads(text)
        for key, other in OTHER_DOCUMENTS.get(name, {}).items():
            inner = value.pop(key)
            assert keys(inner) <= names_in(section_of(other)), (name, key)
        lacking = sorted(keys(value) - names_in(section_of(name)))
        if lacking:
            missing[name] = lacking
    assert missing == {}


def test_every_document_class_is_written(written):
    # Every class with to_json() is among the outputs above.
    with_to_json = {name for name in PUBLIC if hasattr(getattr(wendacor, name), "to_json")}
    assert with_to_json <= {name for name, _ in written}


# ---- methods and properties ----------------------------------------------------------------------

CLASSES = [name for name in PUBLIC if isinstance(getattr(wendacor, name), type)]


def method_names(text):
    """Names the first cells of the method tables of `text` quote, call parentheses dropped."""
    return {re.match(r"\w+", name)[0] for _, header, rows in tables(text) if header[0] == "method"
            for row in rows for name in ticked(row[0])}


def public_members(cls):
    """(methods, properties) of a class: its public names from `dir()`, split by `inspect`."""
    names = [n for n in dir(cls) if not n.startswith("_")]
    properties = {n for n in names if inspect.isdatadescriptor(inspect.getattr_static(cls, n))}
    return set(names) - properties, properties


@pytest.mark.parametrize("name", CLASSES)
def test_every_public_method_and_property_has_its_line(name):
    methods, properties = public_members(getattr(wendacor, name))
    section = section_of(name)
    # A method has its line in a method table (what it returns, its unit, when it is valid); a
    # property may stand there or as the field of the same name in a field table.
    assert sorted(methods - method_names(section)) == [], name
    assert sorted(properties - method_names(section) - names_in(section)) == [], name


def test_the_method_tables_are_read():
    methods, properties = public_members(wendacor.FreewayReliability)
    assert {"tti_percentile", "metrics", "run"} <= methods and {"num_scenarios", "expected_vhd"} <= properties
    assert {"tti_percentile", "num_scenarios"} <= method_names(section_of("FreewayReliability"))
