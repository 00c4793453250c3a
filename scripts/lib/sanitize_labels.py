"""Per-label figures of one ctest run, for scripts/sanitize.

Reads ctest's --show-only=json-v1 listing on stdin (which test carries which labels) and
the run's output, named as the one argument (each test's result line and the label time
summary). Prints one line per label, then the failing tests with their labels.
"""

import json
import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(.*?)\s+[0-9.]+ sec\s*$")
LABEL_TIME = re.compile(r"^(\S+)\s+=\s+([0-9.]+) sec\*proc")


def main() -> int:
    labels = {}
    for test in json.load(sys.stdin).get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels[test["name"]] = list(prop.get("value", []))
    results, times = {}, {}
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        for line in log:
            if m := RESULT.match(line):
                results[m.group(1)] = m.group(2)
            elif m := LABEL_TIME.match(line):
                times[m.group(1)] = float(m.group(2))
    per_label = {}
    for name, outcome in results.items():
        for label in labels.get(name) or ["(none)"]:
            counts = per_label.setdefault(label, [0, 0])
            counts[0 if outcome == "Passed" else 1] += 1
    for label in sorted(per_label):
        passed, failed = per_label[label]
        time = f", {times[label]:.0f} s of test time" if label in times else ""
        print(f"{label}: {passed} of {passed + failed} passed, {failed} failed{time}")
    for name in sorted(n for n, o in results.items() if o != "Passed"):
        print(f"failed: {name} ({results[name]}; {', '.join(labels.get(name, []))})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
