#!/usr/bin/python3
"""The pointer member check over its fixture (tests/fixtures/pointercheck):
it names exactly the members that hold plain pointers or references to
class objects, leaves out the reviewed ones, names a reviewed one that points
to a link target by a plain pointer whatever its kind, and holds its
reviewed list to the members of today."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
FIXTURE = os.path.join(TOP, "tests", "fixtures", "pointercheck")
CHECK = os.path.join(TOP, "tools", "pointercheck.py")
LISTED = re.compile(r"^  \S+:\d+: (.+?) \(.*\)$")
# A reviewed member that points to a link target unchecked, with its kind.
UNCHECKED = re.compile(r"^  \S+:\d+: (.+?) \(.*\) -> .*  \[(\w+)\]$", re.M)

NAMED = {
    "CHolder::FPlain",
    "CHolder::FOther",
    "CHolder::FTypedef",
    "CHolder::FAliased",
    "CHolder::FAliasTemplate",
    "CHolder::FNested",
    "CHolder::FReference",
    "CHolder::FArray",
    "CHolder::FStdArray",
    "CHolder::FTable",
    "CHolder::FPair",
    "CHolder::FTuple",
    "CHolder::FOptional",
    "CHolder::FOwnedPointers",
    "CHolder::FPosition",
    "CHolder::FListPosition",
    "CHolder::FView",
    "CHolder::FAtomic",
    "CHolder::FShared",
    "CHolder::FChecked",
    "CHolder::FCheckedList",
    "CHolder::(anonymous)::FInner",
    "TBox::FItem",
    "TBox::FItems",
    "(anonymous namespace)::CLocal::FPointer",
}
# The members the fixture's list reviews.
REVIEWED = {"CHolder::FReviewed", "CHolder::FReviewedCall"}
REVIEW_KINDS = ("owned", "owner", "cleared", "call")


def check(reviewed, source="members.cpp", jobs=1):
    """Runs the check over sources of the fixture (one name, or a list of
    units in the order the check reads them) with the reviewed list text;
    answers its exit status, the members it names and its whole output."""
    sources = [source] if isinstance(source, str) else source
    with tempfile.NamedTemporaryFile("w", suffix=".reviewed", delete=False) as handle:
        handle.write(reviewed)
        path = handle.name
    try:
        result = subprocess.run(
            [sys.executable, CHECK, "--under", FIXTURE, "--reviewed", path, "--jobs", str(jobs)]
            + [os.path.join(FIXTURE, name) for name in sources]
            + ["--", "-I", os.path.join(TOP, "plugin", "model")],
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


class PointerCheckTest(unittest.TestCase):
    def test_names_exactly_the_plain_pointer_members(self):
        # The reviewed ones, an owned and a call's pointer to a link target,
        # are named as such.
        with open(os.path.join(FIXTURE, "reviewed.txt")) as handle:
            status, names, output = check(handle.read())
        self.assertEqual(status, 1, output)
        self.assertEqual(names, NAMED, output)
        self.assertEqual(dict(UNCHECKED.findall(output)),
                         {"CHolder::FReviewed": "owned", "CHolder::FReviewedCall": "call"}, output)

    def test_passes_when_every_member_is_reviewed_and_none_points_to_a_link_target_bare(self):
        named = {"CReviewedHolder::FPlain", "CReviewedHolder::FPlains", "CReviewedHolder::FChecked",
                 "CReviewedHolder::FCheckedMap"}
        status, names, output = check("", "checked.cpp")
        self.assertEqual(status, 1, output)
        self.assertEqual(names, named, output)
        for kind in REVIEW_KINDS:
            lines = ["%s %s: the fixture's" % (name, kind) for name in sorted(named)]
            status, names, output = check("\n".join(lines) + "\n", "checked.cpp")
            self.assertEqual(status, 0, output)
            self.assertEqual(names, set(), output)
            self.assertIn("4 reviewed (%s), 0 not" % ", ".join(
                "%s %d" % (k, 4 if k == kind else 0) for k in REVIEW_KINDS), output)
            self.assertIn("2 members hold checked pointers; 0 reviewed members point to link targets", output)

    def test_a_reason_of_any_kind_needs_a_checked_pointer_to_a_link_target(self):
        # Reviewed as owned, outliving, cleared or a call's, a plain pointer
        # to a link target fails; a checked one, or one to another class,
        # passes.
        unchecked = {
            "CHolder::FPlain", "CHolder::FTypedef", "CHolder::FAliased", "CHolder::FNested",
            "CHolder::FReference", "CHolder::FArray", "CHolder::FTable", "CHolder::FPair",
            "CHolder::FTuple", "CHolder::FOptional", "CHolder::FOwnedPointers", "CHolder::FAtomic",
            "CHolder::FShared", "CHolder::(anonymous)::FInner", "CHolder::FReviewed", "CHolder::FReviewedCall",
        }
        for kind in REVIEW_KINDS:
            lines = ["%s %s: the fixture's" % (name, kind) for name in sorted(NAMED | REVIEWED)]
            status, names, output = check("\n".join(lines) + "\n")
            self.assertEqual(status, 1, output)
            self.assertEqual(names, set(), output)
            self.assertIn("27 reviewed (%s), 0 not" % ", ".join(
                "%s %d" % (k, 27 if k == kind else 0) for k in REVIEW_KINDS), output)
            self.assertEqual(dict(UNCHECKED.findall(output)), {name: kind for name in unchecked}, output)
            self.assertIn("2 members hold checked pointers; 16 reviewed members point to link targets", output)

    def test_judges_a_class_by_its_definition_in_any_unit(self):
        # The first unit read sees the class pointed to only declared; the
        # second defines it as a link target. In whatever order and however
        # many processes read them, the member is a link target's plain
        # pointer.
        units = ["fardeclared.cpp", "fardefined.cpp"]
        for order, jobs in ((units, 1), (units, 2), (units[::-1], 1)):
            status, names, output = check("CFarHolder::FFar owner: the fixture's\n", order, jobs)
            self.assertEqual(status, 1, output)
            self.assertEqual(names, set(), output)
            self.assertEqual(dict(UNCHECKED.findall(output)), {"CFarHolder::FFar": "owner"}, output)
            self.assertIn("2 units, 1 members hold plain pointers", output)
        # Either unit alone: one that defines no link target has none.
        status, _, output = check("CFarHolder::FFar owner: the fixture's\n", units[:1])
        self.assertEqual(status, 0, output)

    def test_fails_on_a_reviewed_line_that_names_no_such_member(self):
        # Links, owned objects and values are no reviewed members.
        lines = ["%s call: the fixture's" % name for name in sorted(NAMED | REVIEWED)]
        for stale in ("CHolder::FLink", "CHolder::FOwned", "CHolder::FValue", "CHolder::FGone"):
            status, names, output = check("\n".join(lines + ["%s owned: no longer" % stale]) + "\n")
            self.assertEqual(status, 1, output)
            self.assertIn("%s holds no plain pointer to a class object any longer" % stale, output)

    def test_refuses_a_line_without_a_kind_or_a_reason(self):
        for line in ("CHolder::FPlain", "CHolder::FPlain owned:", "CHolder::FPlain because it is fine",
                     "CHolder::FPlain kept: by the holder"):
            status, _, output = check(line + "\n")
            self.assertEqual(status, 2, output)
            self.assertIn("not '<member> <owned|owner|cleared|call>: <reason>'", output)
        status, _, output = check("CHolder::FPlain owned: once\nCHolder::FPlain owned: twice\n")
        self.assertEqual(status, 2, output)
        self.assertIn("CHolder::FPlain is listed twice", output)


if __name__ == "__main__":
    unittest.main()
