"""The long computations run with the interpreter lock released.

`FreewayFacility.run_analysis`, `ManagedLaneFacility.run_analysis`,
`FreewayReliability.run`, `UrbanReliability.run` and `UrbanFacility.analyze`
let other threads run meanwhile; the object stays borrowed exclusively until
its run is over, so another thread touching it gets RuntimeError "Already
mutably borrowed". A daemon thread inside such a call when the main thread
exits ends quietly. The binding toolkit's own cases (argument and result
conversion, error paths) are in test_binding.py.
"""
import json
import os
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import wendacor
from wendacor import FreewayFacility, FreewayReliability, ManagedLaneFacility, UrbanFacility, UrbanReliability

BORROWED = "Already mutably borrowed"


def freeway(segments, periods, peak=5200.0, bottleneck_lanes=2):
    """A facility with a lane drop near its end that queues during the middle periods."""
    return {
        "segments": [{"length_ft": 1500.0, "lanes": bottleneck_lanes if i == segments - 3 else 3}
                     for i in range(segments)],
        "mainline_demand": [peak if periods // 4 <= p < periods // 2 else 3000.0 for p in range(periods)],
        "ffs": 60.0,
    }


URBAN_SEGMENT = {"segment_length_ft": 1320, "n_through_lanes": 2, "speed_limit_mph": 35,
                 "through_demand_veh_h": 800, "control": "Signalized", "cycle_length_s": 100,
                 "effective_green_s": 45}
URBAN_ANALYSED = dict(URBAN_SEGMENT, through_control_delay_s=25, through_capacity_veh_h=1500,
                      stopped_vehicles_veh_ln=4, sat_flow_veh_h_ln=1800)


def freeway_facility(k):
    return FreewayFacility(json.dumps(freeway(12 + k, 8 + k, peak=4600.0 + 100 * k)))


def managed_lane_facility(k):
    gp = freeway(6 + k, 6, peak=4800.0 + 100 * k)
    return ManagedLaneFacility(json.dumps({
        "gp": gp, "ml": [{"lane_type": "Barrier1", "ffs": 65}] * len(gp["segments"]),
        "ml_entry_demand": [1000.0 + 50 * k] * 6}))


def freeway_reliability(k):
    return FreewayReliability(json.dumps({
        "facility": freeway(6, 4, peak=4700.0 + 100 * k),
        "scenario_generation": {
            "months": [1, 4, 7], "rng_seed": 10 + k, "incidents": {"monthly_frequencies": [0.5] * 12},
            "weather": {"probabilities_by_month": [[0.05] * 10] * 12, "durations_min": [45.0] * 10}}}))


def urban_reliability(k):
    return UrbanReliability(json.dumps({
        "facility": {"segments": [URBAN_SEGMENT, dict(URBAN_SEGMENT, segment_length_ft=2640 + 100 * k)]},
        "config": {"weather": [[3.5, 10, 10, 25 + 4 * m, 0.1] for m in range(12)],
                   "boundary_signals": [{}, [90]],
                   "incidents": {"segment_crash_frequencies": [20, 30],
                                 "intersection_crash_frequencies": [10, 15, 20]}}}))


def urban_facility(k):
    return UrbanFacility(json.dumps({
        "segments": [dict(URBAN_ANALYSED, through_demand_veh_h=600 + 20 * i + 50 * k) for i in range(4)],
        "prop_left_turn_lanes": 1.0}))


def large_freeway_facility():
    return FreewayFacility(json.dumps(freeway(150, 48)))


def large_managed_lane_facility():
    return ManagedLaneFacility(json.dumps({"gp": freeway(150, 48), "ml": [{}] * 150,
                                           "ml_entry_demand": [1000.0] * 48}))


def large_freeway_reliability():  # the full year: 240 scenarios
    return FreewayReliability(json.dumps({"facility": freeway(12, 8), "scenario_generation": {
        "incidents": {"monthly_frequencies": [0.5] * 12}}}))


def large_urban_facility():
    return UrbanFacility(json.dumps({"segments": [URBAN_ANALYSED] * 5000, "prop_left_turn_lanes": 1.0}))


# Each class: how to build its k-th object and a large one, its long computation, the texts that hold its
# results, and a getter.
CLASSES = {
    "FreewayFacility": (freeway_facility, large_freeway_facility, lambda o: o.run_analysis(),
                        lambda o: o.to_json(), "num_segments"),
    "ManagedLaneFacility": (managed_lane_facility, large_managed_lane_facility, lambda o: o.run_analysis(),
                            lambda o: o.to_json(), "num_periods"),
    "FreewayReliability": (freeway_reliability, large_freeway_reliability, lambda o: o.run(),
                           lambda o: (o.metrics(), o.scenario_set_json(), repr(o.scenario_tti())),
                           "num_scenarios"),
    "UrbanReliability": (urban_reliability, lambda: urban_reliability(0), lambda o: o.run(),
                         lambda o: (o.results(), repr(o.scenario_travel_times())), "num_scenarios"),
    "UrbanFacility": (urban_facility, large_urban_facility, lambda o: o.analyze(), lambda o: o.to_json(),
                      "num_segments"),
}


@pytest.mark.parametrize("name", CLASSES)
def test_runs_on_several_threads_equal_sequential_runs(name):
    make, _, run, texts, _ = CLASSES[name]

    def analysed(k):
        obj = make(k)
        run(obj)
        return texts(obj)

    sequential = [analysed(k) for k in range(8)]
    assert len(set(map(repr, sequential))) == 8  # eight different objects
    with ThreadPoolExecutor(max_workers=4) as pool:
        for _ in range(3):
            assert list(pool.map(analysed, range(8))) == sequential
    # The same object run again on other threads, one run at a time.
    obj = make(3)
    with ThreadPoolExecutor(max_workers=4) as pool:
        for _ in range(4):
            pool.submit(run, obj).result()
            assert texts(obj) == sequential[3]


def poll_while_running(obj, run, touches):
    """Runs `run(obj)` on another thread and calls the touches on `obj` in turn from this thread until the
    run is over. Returns the touches that were refused (every refusal must be the borrow error).

    A touch named "run" is left out until a refusal shows the other thread inside its run, so it never
    takes the object first and makes the other thread's run the refused one."""
    refused = set()
    started = threading.Event()
    done = threading.Event()

    def work():
        started.set()
        try:
            run(obj)
        finally:
            done.set()

    with ThreadPoolExecutor(max_workers=1) as pool:
        future = pool.submit(work)
        started.wait()
        i = 0
        while not done.is_set():
            name, touch = touches[i % len(touches)]
            i += 1
            if name == "run" and not refused:
                continue
            try:
                touch(obj)
            except RuntimeError as error:
                assert str(error) == BORROWED, name
                refused.add(name)
        future.result()
    return refused


@pytest.mark.parametrize("name", CLASSES)
def test_the_object_stays_borrowed_while_the_lock_is_released(name):
    _, make_large, run, texts, getter = CLASSES[name]
    obj = make_large()
    run(obj)
    expected = texts(obj)
    touches = [("getter", lambda o: getattr(o, getter)), ("repr", repr), ("results", texts), ("run", run)]
    # With the lock held for the whole computation this thread could never observe the object borrowed:
    # the borrow is taken and given back inside the one call. Each refusal is an iteration of this thread
    # while the run is in progress. Runs repeat until every kind of touch has been refused once; a handful
    # of runs is enough, the bound only keeps a broken build from looping for ever.
    refused = set()
    for _ in range(500):
        refused |= poll_while_running(obj, run, touches)
        if len(refused) == len(touches):
            break
    assert refused == {name for name, _ in touches}
    assert texts(obj) == expected  # the refused touches changed nothing


EXIT_WHILE_RUNNING = """
import json, threading, time, wendacor
obj = wendacor.FreewayFacility(json.dumps(DOC))
running = threading.Event()

def spin():
    while True:
        obj.run_analysis()
        running.set()

threading.Thread(target=spin, daemon=True).start()
assert running.wait(60)
time.sleep(0.05)
"""


def test_the_interpreter_exits_normally_while_a_daemon_thread_runs():
    # The main thread exits while a daemon thread loops over a computation that releases the lock. When
    # such a call takes the lock back after finalisation has begun, the interpreter ends the thread with
    # pthread_exit, whose unwind must pass through the call: the process then exits normally, as with a
    # daemon thread running Python code. Whether a run meets that moment is timing; a process that
    # swallowed the unwind aborted in about a third of runs, hence 20 runs.
    path = [os.path.dirname(wendacor.__file__), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in path if p))
    code = EXIT_WHILE_RUNNING.replace("DOC", repr(freeway(12, 8, peak=5200.0)))
    runs = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env) for _ in range(20)]
    outcomes = [(p.communicate(timeout=120), p.returncode) for p in runs]
    assert outcomes == [(("", ""), 0)] * 20
