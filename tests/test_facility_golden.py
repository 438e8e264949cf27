"""Facility, managed-lane and reliability runs reproduce their stored texts
byte for byte (tests/data/make_facility_golden.py writes them and describes
the cases): the oversaturated procedure and the reliability run may be
reorganised for speed, never by a bit of their results."""
import importlib.util
import json
import pathlib

import pytest

DATA = pathlib.Path(__file__).parent / "data"
_spec = importlib.util.spec_from_file_location("make_facility_golden", DATA / "make_facility_golden.py")
golden = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(golden)


def first_difference(a, b):
    i = next((k for k, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"first difference at character {i}: {a[max(i - 60, 0):i + 60]!r} vs {b[max(i - 60, 0):i + 60]!r}"


@pytest.mark.parametrize("name", golden.case_names())
def test_texts_are_byte_identical(name):
    texts = golden.run_case(name)
    assert list(texts) == golden.file_names(name)
    for file_name, text in texts.items():
        stored = (golden.GOLDEN_DIR / file_name).read_text()
        assert text + "\n" == stored, f"{file_name}: " + first_difference(text + "\n", stored)


def test_every_stored_text_belongs_to_a_case():
    expected = {file_name for name in golden.case_names() for file_name in golden.file_names(name)}
    assert expected == {p.name for p in golden.GOLDEN_DIR.iterdir()}


@pytest.mark.parametrize("name, ramp_queue", [
    ("chapter10_15s", False), ("chapter10_5s", False), ("recovery_15s", False), ("recovery_5s", False),
    ("ramp_meters", True), ("work_zone", False), ("odd_geometry", True), ("short_storage", False),
])
def test_cases_reach_the_congested_paths(name, ramp_queue):
    # The stored texts guard the oversaturated procedure only where their
    # queues spill back: mainline queues over several segments, on-ramp
    # queues behind meters, and demand left waiting at the entry.
    doc = json.loads((golden.GOLDEN_DIR / f"{name}.json").read_text())
    assert doc["oversaturated"]
    assert max(sum(column) for column in zip(*doc["had_queue"])) >= 4
    assert (max(max(row) for row in doc["on_ramp_queue"]) > 1.0) == ramp_queue
    assert max(doc["unserved_entry_veh"]) > 1.0


def test_reliability_cases_place_weather_and_incidents():
    for name in golden.reliability_cases():
        scenario_set = json.loads((golden.GOLDEN_DIR / f"{name}.scenario_set.json").read_text())
        assert scenario_set["total_weather_events"] > 0 and scenario_set["total_incidents"] > 0
        assert any(s["weather_events"] and s["incidents"] for s in scenario_set["scenarios"])
