#!/usr/bin/env python3
"""Prints each skipped test of a ctest run and the reason it gave.

Reads the JUnit file that `ctest --output-junit` writes, where a skipped
test's whole output is kept, and takes the reason from it: GoogleTest's
message after its "Skipped" mark, a script's "SKIP:" line, or else the
test's last line of output. A test ctest could not run (its program
missing) is a failure, not a skip, and is left to ctest's own summary.
Usage: skipped-tests.py JUNIT_FILE
"""
import sys
import xml.etree.ElementTree as ElementTree


def googletest_reason(lines):
    # GoogleTest prints "file:line: Skipped", then the message, then any
    # scoped trace and the "[  SKIPPED ]" line of the test.
    for index, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for following in lines[index + 1:]:
                if following.startswith(("[  SKIPPED ]", "Google Test trace:")):
                    break
                message.append(following)
            return " ".join(part.strip() for part in message if part.strip())
    return ""


def script_reason(lines):
    for line in lines:
        if line.startswith("SKIP:"):
            return line[len("SKIP:"):].strip()
    return ""


def reason(test_case):
    output = test_case.findtext("system-out") or ""
    lines = output.splitlines()
    found = googletest_reason(lines) or script_reason(lines)
    if found:
        return found
    said = [line.strip() for line in lines if line.strip()]
    if said:
        return said[-1]
    return "it gave no reason"


def main():
    # ctest marks the tests that skipped themselves, by exit code or output,
    # with a message naming the SKIP_ property that matched.
    skipped = [case for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
               if case.find("skipped") is not None
               and case.find("skipped").get("message", "").startswith("SKIP_")]
    if not skipped:
        return
    print(f"\nSkipped tests ({len(skipped)}), and why:")
    for case in skipped:
        print(f"  {case.get('name')}: {reason(case)}")


if __name__ == "__main__":
    main()
