"""Every script under examples/ runs to completion against the built module."""
import os
import pathlib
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
