#!/usr/bin/python3
"""The road check over its fixture (tests/fixtures/roadcheck): it lists
exactly the public functions that are not const and take a link target or
a link to one, in the libraries the host's library links, passes when each
is fuzzed or reviewed, and fails on a road without a line, on a line that
names no road and on an operation the target lacks."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
FIXTURE = os.path.join(TOP, "tests", "fixtures", "roadcheck")
CHECK = os.path.join(TOP, "tools", "roadcheck.py")
LISTED = re.compile(r"^  \S+:\d+: (.+\)) -> ")

ROADS = {
    "CLibrary::CLibrary(CTarget *)",
    "CLibrary::Add(CTarget *)",
    "CLibrary::Add(CTarget *, int)",
    "CLibrary::Keep(CDerived &)",
    "CLibrary::KeepAll(const CTargetList &)",
    "CLibrary::Hand(std::span<CTarget *>)",
    "CLibrary::Read(const CTarget *)",
    "HandOver(CTarget &)",
    "CBase::Inherited(CTarget *)",
    "TBox::PutTarget(CTarget *)",
    "CLibrary::Each(CTarget *, F)",
    "CLibrary::Follow(TNodeLink<CTarget> &)",
    "CLibrary::FollowAny(const CNodeLink &)",
    "CGuardedBase::Open(CTarget *)",
    "CReexported::SetRoot(CTarget *)",
    "CLinked::Take(CTarget *)",
}


def check(listed):
    """Runs the check over the fixture with the list's text; answers its exit
    status, the roads it names as unlisted and its whole output."""
    with tempfile.NamedTemporaryFile("w", suffix=".reviewed", delete=False) as handle:
        handle.write(listed)
        path = handle.name
    try:
        result = subprocess.run(
            [sys.executable, CHECK, "--under", FIXTURE, "--layers", os.path.join(FIXTURE, "layers.txt"),
             "--reviewed", path, "--operations", os.path.join(FIXTURE, "operations.cpp"),
             os.path.join(FIXTURE, "roads.cpp"), "--", "-I", FIXTURE, "-I", os.path.join(TOP, "plugin", "model")],
            capture_output=True, text=True, timeout=120,
        )
    finally:
        os.unlink(path)
    names = set()
    for line in result.stdout.splitlines():
        match = LISTED.match(line)
        if match:
            names.add(match.group(1))
    return result.returncode, names, result.stdout + result.stderr


def every_road(kind_of=lambda index: "reviewed: the fixture's" if index % 2 else "fuzzed: Add, Move"):
    return ["%s %s" % (road, kind_of(index)) for index, road in enumerate(sorted(ROADS))]


class RoadCheckTest(unittest.TestCase):
    def test_lists_exactly_the_roads(self):
        status, names, output = check("")
        self.assertEqual(status, 1, output)
        self.assertEqual(names, ROADS, output)
        self.assertIn("16 roads: 0 fuzzed (by 0 of the target's 2 operations), 0 reviewed, 16 neither", output)

    def test_passes_when_every_road_is_fuzzed_or_reviewed(self):
        status, names, output = check("\n".join(every_road()) + "\n")
        self.assertEqual(status, 0, output)
        self.assertEqual(names, set(), output)
        self.assertIn("16 roads: 8 fuzzed (by 2 of the target's 2 operations), 8 reviewed, 0 neither", output)

    def test_fails_on_a_road_without_a_line(self):
        # One overload listed does not account for the other.
        lines = [line for line in every_road() if not line.startswith("CLibrary::Add(CTarget *, int)")]
        status, names, output = check("\n".join(lines) + "\n")
        self.assertEqual(status, 1, output)
        self.assertEqual(names, {"CLibrary::Add(CTarget *, int)"}, output)

    def test_fails_on_a_line_that_names_no_road(self):
        # Const, deleted, protected, private, inherited and template-typed
        # functions, those taking no link target, those a using-declaration
        # keeps protected or finds public, those of libraries the host's
        # does not link and those gone are no roads.
        stale = ["CLibrary::Look(CTarget *)", "CLibrary::Forbidden(CTarget *)",
                 "CLibrary::Guarded(CTarget *)", "CLibrary::Hidden(CTarget *)",
                 "CLibrary::CInner::Inner(CTarget *)", "CLibrary::Plain(CPlain *)",
                 "CLibrary::Value(int)", "CChild::Inherited(CTarget *)", "TBox::Put(T *)",
                 "Local(CTarget *)", "CLibrary::Add(CDerived *)", "CLibrary::Gone(CTarget *)",
                 "CLibrary::Visit(CTarget *, F)", "CLibrary::Any(T *)", "TBox::PutLink(TNodeLink<T> &)",
                 "CGuardedBase::SetRoot(CTarget *)", "CGuardedBase::Keep(CTarget *)",
                 "CReexported::Keep(CTarget *)", "CReexported::Open(CTarget *)",
                 "CBelow::Take(CTarget *)", "CUnlinked::Take(CTarget *)"]
        status, names, output = check("\n".join(every_road() + ["%s reviewed: no longer" % s for s in stale]) + "\n")
        self.assertEqual(status, 1, output)
        self.assertEqual(names, set(), output)
        named = set(re.findall(r"^  \S+:\d+: (.+\)) is no road any longer: remove the line$", output, re.M))
        self.assertEqual(named, set(stale), output)

    def test_fails_on_an_operation_the_target_does_not_have(self):
        lines = every_road(lambda index: "fuzzed: Add, Teleport" if index == 3 else "fuzzed: Move")
        status, names, output = check("\n".join(lines) + "\n")
        self.assertEqual(status, 1, output)
        self.assertEqual(names, set(), output)
        unknown = re.findall(r"^  \S+:\d+: (.+\)): the host fuzz target has no operation (\S+) ", output, re.M)
        self.assertEqual(unknown, [(sorted(ROADS)[3], "Teleport")], output)

    def test_refuses_a_line_without_a_kind_or_a_reason(self):
        for line in ("CLibrary::Add(CTarget *)", "CLibrary::Add(CTarget *) fuzzed:",
                     "CLibrary::Add(CTarget *) because it is fine", "CLibrary::Add(CTarget *) safe: it is",
                     "CLibrary::Add reviewed: no parameter list"):
            status, _, output = check(line + "\n")
            self.assertEqual(status, 2, output)
            self.assertIn("not '<road>(<parameter types>) <fuzzed|reviewed>: <operations or reason>'", output)
        status, _, output = check("CLibrary::Add(CTarget *) fuzzed: Add\nCLibrary::Add(CTarget *) reviewed: twice\n")
        self.assertEqual(status, 2, output)
        self.assertIn("CLibrary::Add(CTarget *) is listed twice", output)


if __name__ == "__main__":
    unittest.main()
