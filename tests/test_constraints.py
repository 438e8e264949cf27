"""Parameter constraints: the published two-lane highway table and its checks."""
import json

import pytest

import wendacor

MEMBERS = ["lane_width", "shoulder_width", "passing_type", "horizontal_class", "vertical_class", "grade",
           "phf", "phv", "speed_limit", "speed_radius", "access_point_density", "segment_length"]


def test_get_constraints_document():
    text = wendacor.get_constraints()
    assert text == wendacor.get_constraints()
    assert text.startswith('{\n  "version": "0.3.2",\n  "two_lane_highways": {\n    "lane_width": {\n'
                           '      "name": "lane_width",\n      "min": 9.0,\n      "max": 12.0,\n')
    assert not text.endswith("\n")
    doc = json.loads(text)
    # Every line: two-space steps, "key": value, commas at line ends, floats
    # with ".0" (the table has no number that needs an exponent).
    assert json.dumps(doc, indent=2) == text
    tlh = doc["two_lane_highways"]
    assert list(tlh) == MEMBERS
    assert tlh["phf"]["unit"] == ""
    assert [tlh[m]["name"] for m in ("horizontal_class", "speed_limit", "speed_radius",
                                      "access_point_density", "segment_length")] == \
        ["hor_class", "spl", "design_rad", "apd", "length"]
    table = tlh["speed_radius"]["table"]
    assert len(table) == 14 and all(len(row) == 2 for row in table)
    assert table[0] == [15, 50.0] and table[-1] == [80, 1810.0]
    assert tlh["speed_radius"]["depends_on"] == "spl"
    assert tlh["vertical_class"]["values"] == [1, 2, 3, 4, 5]
    assert tlh["passing_type"]["labels"] == ["Passing Constrained (PC)", "Passing Zone (PZ)", "Passing Lane (PL)"]
    # Table rows span four lines; integers stay integers, floats keep ".0".
    assert '        [\n          15,\n          50.0\n        ],\n' in text
    assert '"min": -10.0' in text and '"min": 0.25' in text


@pytest.mark.parametrize("kwargs, expected", [
    ({}, []),
    ({"lane_width": None}, []),
    ({"lane_width": 9.0, "shoulder_width": 8.0, "passing_type": 2, "hor_class": 0, "grade": -10,
      "phf": 1.0, "phv": 0, "spl": 80}, []),
    ({"lane_width": 12.0}, []),
    ({"lane_width": 8.0}, ["lane_width = 8 ft is outside valid range [9, 12]. Source: HCM 7th Edition, Exhibit 15-8"]),
    ({"hor_class": 6, "spl": 85, "lane_width": 13}, [
        "lane_width = 13 ft is outside valid range [9, 12]. Source: HCM 7th Edition, Exhibit 15-8",
        "hor_class = 6 is not a valid value. Must be one of [0, 1, 2, 3, 4, 5]. Source: HCM 7th Edition, Exhibit 15-22",
        "spl = 85 mph is outside valid range [15, 80]. Source: AASHTO Green Book, Chapter 2",
    ]),
    ({"phf": 0.45}, ["phf = 0.45  is outside valid range [0.5, 1]. Source: HCM 7th Edition, Chapter 15"]),
    ({"grade": -10.5}, ["grade = -10.5 % is outside valid range [-10, 10]. Source: AASHTO Green Book, Chapter 3"]),
    ({"phv": float("nan")}, ["phv = NaN % is outside valid range [0, 100]. Source: HCM 7th Edition, Chapter 15"]),
    ({"shoulder_width": float("inf")},
     ["shoulder_width = inf ft is outside valid range [0, 8]. Source: HCM 7th Edition, Exhibit 15-8"]),
    ({"passing_type": -1},
     ["passing_type = -1 is not a valid value. Must be one of [0, 1, 2]. Source: HCM 7th Edition, Chapter 15.3"]),
])
def test_validate_input(kwargs, expected):
    assert wendacor.validate_input(**kwargs) == expected


def test_validate_input_positional_order_and_types():
    assert wendacor.validate_input(8, None, 3) == [
        "lane_width = 8 ft is outside valid range [9, 12]. Source: HCM 7th Edition, Exhibit 15-8",
        "passing_type = 3 is not a valid value. Must be one of [0, 1, 2]. Source: HCM 7th Edition, Chapter 15.3",
    ]
    with pytest.raises(TypeError, match="^argument 'passing_type': "):
        wendacor.validate_input(passing_type=1.0)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        wendacor.validate_input(passing_type=2**40)
    with pytest.raises(TypeError, match="^argument 'grade': "):
        wendacor.validate_input(grade="steep")
    with pytest.raises(TypeError):
        wendacor.get_constraints(1)
