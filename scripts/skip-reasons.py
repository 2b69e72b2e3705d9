#!/usr/bin/env python3
"""Prints why each skipped test was skipped, from a JUnit report of ctest
(`ctest --output-junit FILE`): ctest itself shows a skipped test's output
only with -V. One line a test: its name and the lines of its output that
give the reason (a unittest "skipped '...'", a script's "SKIP: ...",
GoogleTest's message after "Skipped"), or
its last line when none does.

Usage: skip-reasons.py JUNIT_XML"""

import re
import sys
import xml.etree.ElementTree as ET

REASON = re.compile(r"skipped '|^SKIP: |^skipped: ", re.IGNORECASE)


def reasons(path):
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        out = (case.findtext("system-out") or "").splitlines()
        found = []
        for i, line in enumerate(out):
            # GoogleTest: "file:line: Skipped", the message, "[  SKIPPED ] name".
            if line.endswith(": Skipped"):
                message = []
                for following in out[i + 1:]:
                    if following.startswith("[  SKIPPED ]"):
                        break
                    message.append(following.strip())
                found.append(" ".join(message) or line)
            elif REASON.search(line):
                line = re.sub(r"^.*? \.\.\. skipped ", "", line.strip())
                if line not in found:
                    found.append(line)
        if not found:
            found = [out[-1].strip() if out else case.find("skipped").get("message", "")]
        yield case.get("name"), found


def main():
    skipped = list(reasons(sys.argv[1]))
    if skipped:
        print("%d tests skipped:" % len(skipped))
    for name, why in skipped:
        print("  %s: %s" % (name, "; ".join(why)))


if __name__ == "__main__":
    main()
