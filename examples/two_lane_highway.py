"""HCM Chapter 15 two-lane highway facility with a passing lane.

A 9-mile rural two-lane highway, analysed in the eastbound direction: a
passing-constrained climb, a passing zone, a 1.5-mile passing lane, and two
segments downstream where the platoons broken up by the passing lane form
again. The class takes keyword arguments, not a JSON document: each segment's
inputs are collected in a dict and passed by keyword.
"""
from wendacor import Segment, SubSegment, TwoLaneHighways

PASSING_TYPE = {0: "constrained", 1: "zone", 2: "passing lane"}
SPEED_LIMIT_MPH = 55.0

# Directional demand 720 veh/h, opposing 560 veh/h, PHF 0.92, 8% heavy vehicles.
COMMON = {"volume": 720.0, "volume_op": 560.0, "phf": 0.92, "phv": 8.0}

segments = [
    # passing_type, length (mi), grade (%), posted speed limit (mi/h)
    dict(passing_type=0, length=1.8, grade=2.5, spl=SPEED_LIMIT_MPH, **COMMON),
    dict(passing_type=1, length=2.0, grade=0.5, spl=SPEED_LIMIT_MPH, **COMMON),
    # The passing lane: no opposing traffic within the direction of analysis.
    dict(passing_type=2, length=1.5, grade=1.0, spl=SPEED_LIMIT_MPH, **COMMON),
    # A horizontal curve: 600-ft tangent, 1,000-ft curve of 1,200-ft radius
    # and 6% superelevation, 1,040-ft tangent.
    dict(passing_type=0, length=0.5, grade=0.0, spl=SPEED_LIMIT_MPH, is_hc=True,
         subsegments=[SubSegment(length=600.0),
                      SubSegment(length=1000.0, design_rad=1200.0, central_angle=48.0, sup_ele=6.0),
                      SubSegment(length=1040.0)],
         **COMMON),
    dict(passing_type=1, length=3.2, grade=-1.0, spl=SPEED_LIMIT_MPH, **COMMON),
]

highway = TwoLaneHighways([Segment(**s) for s in segments],
                          lane_width=12.0,      # ft
                          shoulder_width=6.0,   # ft
                          apd=4.0)              # access points per mile

# The Chapter 15 steps, segment by segment, in the order the method gives.
for k, seg in enumerate(segments):
    highway.determine_vertical_alignment(k)
    highway.determine_demand_flow(k)
    highway.determine_free_flow_speed(k)
    highway.estimate_average_speed(k)
    highway.estimate_percent_followers(k)
    if seg["passing_type"] == 2:
        highway.determine_follower_density_pl(k)
    else:
        highway.determine_follower_density_pc_pz(k)

facility_fd = highway.determine_facility_follower_density()  # applies the passing-lane effect
# The passing lane lowers the follower density over a distance downstream of it.
last_passing_lane = max(k for k, s in enumerate(segments) if s["passing_type"] == 2)
adjusted = {k: highway.determine_adjustment_to_follower_density(k)
            for k in range(last_passing_lane + 1, len(segments))}

print(highway)
print()
print(f"  {'seg':>3} {'type':<13} {'mi':>4} {'vd veh/h':>8} {'cap':>5} {'FFS':>5} {'speed':>6} "
      f"{'PF %':>5} {'FD':>5} {'FD adj':>6} {'LOS':>4}")
for k, s in enumerate(highway.segments):
    fd = s.followers_density_mid if s.passing_type == 2 else s.followers_density
    adj = f"{adjusted[k]:6.2f}" if adjusted.get(k, 0.0) > 0 else f"{'-':>6}"
    los = highway.determine_segment_los(k, SPEED_LIMIT_MPH, s.capacity)
    print(f"  {k:>3} {PASSING_TYPE[s.passing_type]:<13} {s.length:>4.1f} {s.flow_rate:>8.0f} "
          f"{s.capacity:>5} {s.ffs:>5.1f} {s.avg_speed:>6.1f} {s.percent_followers:>5.1f} "
          f"{fd:>5.2f} {adj} {los:>4}")
# The segment letter reads the segment's own FD; FD adj enters the facility density alone.
shown = min(k for k, fd in adjusted.items() if fd > 0)
own = highway.segments[shown]
print("  (FD: follower density, followers/mi; a passing lane reports its midpoint value;")
print("   FD adj: reduced density downstream of the passing lane, which enters the facility")
print("   density alone; LOS grades the segment's own FD: segment "
      f"{shown} reads {highway.determine_segment_los(shown, SPEED_LIMIT_MPH, own.capacity)} "
      f"at {own.followers_density:.2f},")
print(f"   where its FD adj {adjusted[shown]:.2f} would read "
      f"{highway.determine_facility_los(adjusted[shown], SPEED_LIMIT_MPH)} under {SPEED_LIMIT_MPH:.0f} mi/h)")
print()
print(f"Facility follower density {facility_fd:.2f} followers/mi, "
      f"LOS {highway.determine_facility_los(facility_fd, SPEED_LIMIT_MPH)}")
