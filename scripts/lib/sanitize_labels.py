"""Per-label figures of one ctest run, for scripts/sanitize.

Reads ctest's --show-only=json-v1 listing of every test on stdin (which labels each
carries, in the order of the tests' numbers) and the run's output, named as the one
argument (each test's result line and the label time summary). Prints one line per
label, then the failing tests with their labels.
"""

import json
import re
import sys

# The outcome is the first "Passed" or "***..." after the name: a parameterised test's
# name is followed by its parameter's description, which has dots of its own.
RESULT = re.compile(
    r"^\s*\d+/\d+ Test\s+#(\d+): (\S+) .*?(Passed|\*\*\*.*?)\s+[0-9.]+ sec\s*$")
LABEL_TIME = re.compile(r"^(\S+)\s+=\s+([0-9.]+) sec\*proc")


def ok(outcome: str) -> bool:
    # As ctest's own summary counts them: a skipped test has not failed.
    return outcome == "Passed" or outcome.startswith("***Skipped")


def main() -> int:
    # By number: two suites may hold tests of the same name.
    labels = {}
    for number, test in enumerate(json.load(sys.stdin).get("tests", []), start=1):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels[number] = list(prop.get("value", []))
    results, times = {}, {}
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        for line in log:
            if m := RESULT.match(line):
                results[int(m.group(1))] = (m.group(2), m.group(3))
            elif m := LABEL_TIME.match(line):
                times[m.group(1)] = float(m.group(2))
    per_label = {}
    for number, (_, outcome) in results.items():
        for label in labels.get(number) or ["(none)"]:
            counts = per_label.setdefault(label, [0, 0])
            counts[0 if ok(outcome) else 1] += 1
    for label in sorted(per_label):
        passed, failed = per_label[label]
        time = f", {times[label]:.0f} s of test time" if label in times else ""
        print(f"{label}: {passed} of {passed + failed} passed, {failed} failed{time}")
    for number, (name, outcome) in sorted(results.items(), key=lambda r: r[1][0]):
        if not ok(outcome):
            print(f"failed: {name} ({outcome}; {', '.join(labels.get(number, []))})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
