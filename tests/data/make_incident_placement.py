"""Stored results of the incident-placement reliability run, for
tests/test_freeway_reliability_class.py.

The document places many incidents in few scenarios, so that placement falls
back to its remaining entries; the stored scenario set pins every draw and
choice, the metrics and results pin what the facility engine makes of them.
Regenerate only when a result is meant to change, and say why in the commit:

    PYTHONPATH=build .venv/bin/python tests/data/make_incident_placement.py
"""
import json
import pathlib

import wendacor

HERE = pathlib.Path(__file__).resolve().parent / "incident_placement"


def main():
    r = wendacor.FreewayReliability((HERE / "document.json").read_text())
    r.run()
    (HERE / "scenario_set.json").write_text(r.scenario_set_json() + "\n")
    (HERE / "metrics.json").write_text(r.metrics() + "\n")
    results = {"scenario_tti": r.scenario_tti(), "expected_vhd": r.expected_vhd,
               "free_flow_travel_time_min": r.free_flow_travel_time_min}
    (HERE / "results.json").write_text(json.dumps(results))


if __name__ == "__main__":
    main()
