"""TWSC: reading an analysed document against analysing it, and the pedestrian crossing at its limits.

Usage: bench/twsc_bench.py [BUILD_DIR]   (the module comes from PYTHONPATH)

A document written after an analysis with upstream signals carries the blockage the analysis
derived; reading it back costs what reading the text costs, whatever platoon-dispersion work its
signals ask for (that work waits for the next analysis). The crossing figures are those of the
costliest stages the limits admit: each lists some 36,800 yield probabilities.
Prints figures only; asserts nothing.
"""
import json
import timeit

import wendacor


def best(fn, runs=5):
    return min(timeit.repeat(fn, number=1, repeat=runs))


def twsc_read_back():
    print("== Twsc with upstream signals: analyse, then read the written document back (s, best of 5) ==")
    signal = {"distance_ft": 1320, "progression_speed_mph": 45, "discharges": [[900, 1800, 0, 40, 20]] * 40}
    for time_step_s in (1.0, 0.01, 0.001):
        doc = {"demand": {"v1": 100, "v2": 800, "v4": 100, "v5": 800, "v7": 50, "v9": 50},
               "geometry": {"major_lanes_per_direction": 2},
               "upstream_signals": {"cycle_s": 100, "time_step_s": time_step_s, "eastbound": signal,
                                    "westbound": signal}}
        text = json.dumps(doc)

        def analysed():
            t = wendacor.Twsc(text)
            t.analyze()
            return t

        written = analysed().to_json()
        print(f"  {round(100 / time_step_s):6d} steps per cycle: analyse {best(analysed):8.4f}   "
              f"read back {best(lambda: wendacor.Twsc(written)):8.5f}   "
              f"read back and analyse {best(lambda: wendacor.Twsc(written).analyze()):8.4f}")


def pedestrian_crossing():
    print("== analyze_twsc_pedestrian (s, best of 5) ==")
    dear = {"crossing_length_ft": 86.2, "conflicting_flow_veh_h": 1800, "through_lanes": 1}
    arterial = {"crossing_length_ft": 48, "conflicting_flow_veh_h": 1500, "through_lanes": 4}
    for name, stages, yield_rate in (("one arterial stage, 81 million yield events", [arterial], 0.5),
                                     ("one stage listing 36,789 P(Y_i)", [dear], 2.7e-5),
                                     ("100 such stages (the limit)", [dear] * 100, 2.7e-5)):
        text = json.dumps({"stages": stages, "motorist_yield_rate": yield_rate, "pedestrian_platooning": True,
                           "crosswalk_width_ft": 10, "pedestrian_flow_p_h": 40})
        print(f"  {name:46s} {best(lambda: wendacor.analyze_twsc_pedestrian(text)):8.4f}")


if __name__ == "__main__":
    twsc_read_back()
    pedestrian_crossing()
