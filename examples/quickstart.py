"""A first look at wendacor: what the module offers so far."""
import wendacor

print(f"wendacor {wendacor.__version__}")
print(f"{len(wendacor.__all__) - 2} classes and functions registered")
print()

print("HCM editions:", wendacor.hcm_versions(), "latest:", wendacor.hcm_latest_version())
for chapter in (12, 13, 14):
    changed = wendacor.hcm_version_changes_chapter("7.1", chapter)
    print(f"  Edition 7.1 changes Chapter {chapter}: {changed}")
