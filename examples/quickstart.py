"""A first look at wendacor: what the module offers so far."""
import wendacor

print(f"wendacor {wendacor.__version__}")
print(f"{len(wendacor.__all__) - 2} classes and functions registered")
print()

print("HCM editions:", wendacor.hcm_versions(), "latest:", wendacor.hcm_latest_version())
for chapter in (12, 13, 14):
    changed = wendacor.hcm_version_changes_chapter("7.1", chapter)
    print(f"  Edition 7.1 changes Chapter {chapter}: {changed}")

print()
print("HCM Chapter 12 basic freeway segment, operational analysis:")
segment = wendacor.BasicFreeways(bffs=75.4, lane_width=11.0, lane_count=3, lc_r=4.0, trd=1,
                                 terrain_type="level", p_t=0.10, demand_flow_i=4500.0, phf=0.94)
los = segment.run_operational_analysis()
print(f"  {segment!r}")
print(f"  FFS {segment.ffs():.1f} mi/h, capacity {segment.capacity():.0f} pc/h/ln")
print(f"  speed {segment.speed():.1f} mi/h, density {segment.density():.1f} pc/mi/ln, LOS {los}")

print()
print("HCM Chapter 14 on-ramp merge, 7th Edition and Edition 7.1:")
for version in ("7", "7.1"):
    merge = wendacor.RampSegment(ramp_type="on_ramp", freeway_lanes=3, freeway_demand=3800.0,
                                 ramp_demand=600.0, version=version)
    merge.run_analysis()
    print(f"  HCM {merge.version}: density {merge.density:.1f} pc/mi/ln, LOS {merge.los}")

print()
print("HCM Chapter 25 planning-level facility (one basic section, AADT 60000):")
planning = wendacor.PlanningFacility('{"sections": [{"lanes": 3, "inflow_aadt": 60000}]}')
planning.run_analysis()
print("  facility LOS by period:", [planning.facility_los(p) for p in range(4)])
