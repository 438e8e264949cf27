"""Every script under examples/ runs to completion against the built module."""
import os
import pathlib
import runpy
import subprocess
import sys

import pytest

import wendacor

EXAMPLES = sorted((pathlib.Path(__file__).resolve().parent.parent / "examples").glob("*.py"))


def test_every_chapter_family_has_its_example():
    # Guards the glob: an empty or misplaced examples/ would make the test below vacuous.
    assert {"quickstart.py", "freeway_facility.py", "two_lane_highway.py", "urban_street.py",
            "intersections.py", "interchange.py", "offstreet.py"} <= {p.name for p in EXAMPLES}


@pytest.mark.parametrize("script", EXAMPLES, ids=[p.name for p in EXAMPLES])
def test_example_runs(script):
    # The script runs under this interpreter and imports the module under test.
    path = [os.path.dirname(wendacor.__file__), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in path if p))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env,
                          cwd=script.parent, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip(), "the example printed nothing"


def test_freeway_example_reports_f_wherever_demand_exceeds_capacity(capsys):
    # The segment table prints the letter a report quotes: F in every cell whose
    # d/c exceeds 1 (where the density letter may still read E or better), the
    # density letter elsewhere. The printed table is checked against the object
    # the script built, so the test holds whatever numbers the engine gives.
    script = next(p for p in EXAMPLES if p.name == "freeway_facility.py")
    ff = runpy.run_path(str(script))["ff"]
    lines = capsys.readouterr().out.splitlines()
    dc, density_los = ff.dc_ratio(), ff.los()
    periods = len(dc[0])

    start = next(i for i, line in enumerate(lines) if line.startswith("Segment d/c ratio and LOS"))
    rows = []
    for line in lines[start + 2:]:  # past the heading and the period labels
        fields = line.split()
        if not fields or not fields[0].isdigit():
            break
        assert int(fields[0]) == len(rows), line
        cells = fields[-2 * periods:]
        rows.append(list(zip(cells[0::2], cells[1::2])))
    assert len(rows) == len(dc)

    oversaturated = 0
    for i, row in enumerate(rows):
        for t, (printed_dc, letter) in enumerate(row):
            assert float(printed_dc) == pytest.approx(dc[i][t], abs=0.005), (i, t)
            if dc[i][t] > 1.0:
                oversaturated += 1
                assert letter == "F", f"segment {i} period {t}: d/c {dc[i][t]}"
            else:
                assert letter == density_los[i][t], f"segment {i} period {t}"
    # The example is built with an oversaturated weave; without one the check is vacuous.
    assert oversaturated > 0


def test_urban_example_passes_each_segments_running_speed_to_the_modes(monkeypatch, capsys):
    # The pedestrian, bicycle and transit methods read the motorized running speed S_R. The
    # travel speed includes the delay at the downstream signal, which the transit method adds
    # to the bus's running time itself: passed as S_R it counted that delay twice.
    import json
    calls = []
    for name in ("analyze_pedestrian_segment", "analyze_bicycle_segment", "analyze_transit_segment"):
        def recorded(text, _f=getattr(wendacor, name)):
            calls.append((json.loads(text)["length_ft"], json.loads(text)["motor_running_speed"]))
            return _f(text)
        monkeypatch.setattr(wendacor, name, recorded)
    script = next(p for p in EXAMPLES if p.name == "urban_street.py")
    segments = runpy.run_path(str(script))["SEGMENTS"]
    capsys.readouterr()
    running = {}
    for doc in segments:
        seg = wendacor.UrbanSegment(json.dumps(doc))
        seg.analyze()
        assert seg.running_speed_mph > seg.travel_speed_mph
        running[doc["segment_length_ft"]] = seg.running_speed_mph
    assert len(calls) == 3 * len(segments)
    for length, speed in calls:
        assert speed == pytest.approx(running[length], rel=1e-12), length
