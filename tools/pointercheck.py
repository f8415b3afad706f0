#!/usr/bin/python3
"""Lists every data member declared under plugin/ that holds a plain pointer
or reference to an object of a class type, and fails on each one that is
neither a link nor an owning smart pointer nor reviewed.

It reads clang's parse of the code, not its text: every translation unit of
plugin/ in the build's compile_commands.json is parsed by libclang (function
bodies skipped) and each member's type is taken apart in its canonical form,
so typedefs, using-aliases, C arrays, standard containers, pairs, tuples and
optionals (to any depth) and other templates' arguments are seen through.
A standard iterator counts as a pointer into its container. A member of a
class template that holds a template parameter by pointer is listed as the
template's member. Static data members count as members. Not counted:
pointers to functions and to members, and pointers to objects that are not
of a class type (void *, char *, int *); how many members hold a void * is
said at the end.

A member passes when every pointer it holds lies in
  - a link: CNodeLink, TNodeLink<T> (alone or in a container), which its
    target clears when it goes;
  - an owning smart pointer (std::unique_ptr, std::shared_ptr) or a
    std::weak_ptr;
  - or when it is named in the reviewed list (tools/pointercheck.reviewed),
    one line each: the member, the kind of reason and the reason:
        CFoo::FBar owned: the destructor deletes it
    Kinds: owned (the holder deletes what it points to), owner (it points
    to the holder's owner, which outlives the holder; the line says why),
    cleared (it is cleared when its target goes; the line says by what),
    call (set and used within one call).
A reviewed line that names no such member any longer fails too, so that the
list stays the list of today's members.

Whatever its kind, a reason is checked by the sanitizer build where the
member points to a link target (a class deriving from CLinkTarget): there a
reviewed member holds a checked pointer (TCheckedPtr), which stops the run
when its target goes while it still points there, or, where it is only
compared, a TIdentity, which holds no pointer. A reviewed member that holds
a plain pointer to a link target fails. What is a link target is decided
over the whole program: a class that one unit sees only declared is judged
by its definition in another.

Usage: tools/pointercheck.py [--build DIR] [--jobs N] [--reviewed FILE] [--all]
       tools/pointercheck.py --under DIR [--reviewed FILE] SOURCE... [-- CLANG ARGS]
The first form checks plugin/ over DIR/compile_commands.json (default
build/sanitize; SM_JOBS or the core count sets the jobs). The second parses
the given sources alone with -std=c++20 and the extra arguments, and lists
the members declared under DIR (the self-test's fixture). --all lists the
reviewed members too. Exit status: 0 clean, 1 members to account for,
2 the code did not parse or the list is malformed.
"""

import argparse
import json
import multiprocessing
import os
import re
import shlex
import sys

import clang.cindex as ci

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))

# Types by qualified name (namespaces that start with "__", libstdc++'s
# inline ones, left out).
LINKS = {"CNodeLink", "TNodeLink"}
# A plain pointer that a sanitizer build watches: the run fails when its
# target is destroyed while it still points there (checkedpointer.h).
CHECKED = {"TCheckedPtr"}
# What a link can name; a class deriving from it is a link target.
LINK_TARGET = "CLinkTarget"
# The classes whose own members are how links and checked pointers work.
MECHANISM = {"CNodeLink", "CCheckedPointer", "CLinkTarget"}
OWNING = {"std::unique_ptr", "std::shared_ptr"}
# Safe by themselves: a weak pointer knows when its object has gone; a
# deleter says how an owner deletes.
SAFE = {"std::weak_ptr", "std::default_delete"}
# Views that point at objects of their argument's type as a pointer does.
VIEWS = {"std::span", "std::reference_wrapper"}
# Callables: what they capture is not a member's type.
CALLABLES = {"std::function", "std::move_only_function"}

RECORD_CURSORS = {
    ci.CursorKind.STRUCT_DECL,
    ci.CursorKind.CLASS_DECL,
    ci.CursorKind.UNION_DECL,
    ci.CursorKind.CLASS_TEMPLATE,
    ci.CursorKind.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION,
}
SCOPE_CURSORS = RECORD_CURSORS | {ci.CursorKind.NAMESPACE, ci.CursorKind.LINKAGE_SPEC}
FUNCTION_TYPES = {ci.TypeKind.FUNCTIONPROTO, ci.TypeKind.FUNCTIONNOPROTO}
POINTER_TYPES = {ci.TypeKind.POINTER, ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE}
ARRAY_TYPES = {
    ci.TypeKind.CONSTANTARRAY,
    ci.TypeKind.INCOMPLETEARRAY,
    ci.TypeKind.VARIABLEARRAY,
    ci.TypeKind.DEPENDENTSIZEDARRAY,
}
REVIEW_KINDS = ("owned", "owner", "cleared", "call")
# A member's name may hold spaces: "(anonymous namespace)::CFoo::FBar".
REVIEW_LINE = re.compile(r"^(\S.*?)\s+(" + "|".join(REVIEW_KINDS) + r"):\s*(\S.*)$")


def scope_name(cursor):
    """The name a scope adds to a qualified name."""
    if cursor.kind == ci.CursorKind.NAMESPACE:
        return cursor.spelling or "(anonymous namespace)"
    if not cursor.spelling:
        return "(anonymous)"
    if cursor.kind == ci.CursorKind.CLASS_TEMPLATE:
        return cursor.spelling
    # A specialisation is told apart by its arguments.
    return cursor.displayname or cursor.spelling


def qualified_name(cursor):
    parts = [cursor.spelling]
    parent = cursor.semantic_parent
    while parent is not None and parent.kind != ci.CursorKind.TRANSLATION_UNIT:
        if parent.kind != ci.CursorKind.LINKAGE_SPEC:
            parts.append(scope_name(parent))
        parent = parent.semantic_parent
    return "::".join(reversed(parts))


def outer_namespace(decl):
    """The outermost namespace a declaration lies in, or ""."""
    name = ""
    parent = decl.semantic_parent
    while parent is not None and parent.kind != ci.CursorKind.TRANSLATION_UNIT:
        if parent.kind == ci.CursorKind.NAMESPACE:
            name = parent.spelling
        parent = parent.semantic_parent
    return name


def template_name(decl):
    """A class or class template's name with its namespaces, without the
    template arguments and without implementation namespaces."""
    parts = [decl.spelling]
    parent = decl.semantic_parent
    while parent is not None and parent.kind != ci.CursorKind.TRANSLATION_UNIT:
        if parent.kind == ci.CursorKind.NAMESPACE:
            if not parent.spelling.startswith("__"):
                parts.append(parent.spelling)
        elif parent.kind in RECORD_CURSORS:
            parts.append(parent.spelling)
        parent = parent.semantic_parent
    return "::".join(reversed(parts))


class Held:
    """What one member's type holds."""

    def __init__(self):
        self.raw = []  # spellings of the class types held by plain pointer
        # Spellings of the link targets held by a plain pointer that no
        # sanitizer build watches, as far as this unit can tell.
        self.bare_targets = []
        # Every class held by a plain pointer that no sanitizer build
        # watches, as (spelling, USR): a class this unit sees only declared
        # is judged by its definition in another unit (judge_targets).
        self.unwatched = []
        # The classes the links it holds name: a typed link's class (when
        # it is one, not a template's parameter), the link target for an
        # untyped one.
        self.linked = []
        self.checked = False
        self.link = False
        self.owning = False
        self.void = False


def type_arguments(t):
    count = t.get_num_template_arguments()
    for i in range(max(count, 0)):
        argument = t.get_template_argument_type(i)
        if argument.kind != ci.TypeKind.INVALID:
            yield argument


def is_class(t):
    """Whether a canonical type is (or, in a template, may be) a class."""
    if t.kind == ci.TypeKind.RECORD:
        return True
    # A template parameter or a type that depends on one.
    return t.kind == ci.TypeKind.UNEXPOSED


# Whether a class derives from the link target, by its definition's USR.
# Only a definition tells: a class seen only declared is no answer, and is
# not kept, so that a unit that sees its definition later answers anew.
_TARGETS = {}


def is_link_target(decl, depth=0):
    """Whether a class declaration is or derives from the link target, as far
    as this unit can tell: False for a class it sees only declared."""
    if decl is None or decl.kind == ci.CursorKind.NO_DECL_FOUND or depth > 40:
        return False
    definition = decl.get_definition()
    if definition is None:
        return template_name(decl) == LINK_TARGET
    key = definition.get_usr() or definition.spelling
    if key in _TARGETS:
        return _TARGETS[key]
    _TARGETS[key] = False
    found = template_name(definition) == LINK_TARGET
    if not found:
        for child in definition.get_children():
            if child.kind != ci.CursorKind.CXX_BASE_SPECIFIER:
                continue
            base = child.type.get_canonical().get_declaration()
            if is_link_target(base, depth + 1):
                found = True
                break
    _TARGETS[key] = found
    return found


def pointee_of(t, held, depth, checked=False):
    t = t.get_canonical()
    if t.kind in FUNCTION_TYPES:
        return
    if t.kind == ci.TypeKind.VOID:
        held.void = True
        return
    if is_class(t):
        held.raw.append(t.spelling)
        if not checked and t.kind == ci.TypeKind.RECORD:
            decl = t.get_declaration()
            if is_link_target(decl):
                held.bare_targets.append(t.spelling)
            usr = decl.get_usr()
            if usr:
                held.unwatched.append((t.spelling, usr))
        return
    # A pointer to pointers or to arrays of them (CFoo **, CFoo *(*)[4]).
    if t.kind in POINTER_TYPES or t.kind in ARRAY_TYPES:
        walk_type(t, held, depth + 1)


def walk_type(t, held, depth=0):
    """Collects into held what a value of type t holds."""
    if depth > 40:
        return
    t = t.get_canonical()
    kind = t.kind
    if kind in POINTER_TYPES:
        pointee_of(t.get_pointee(), held, depth)
    elif kind in ARRAY_TYPES:
        walk_type(t.get_array_element_type(), held, depth + 1)
    elif kind == ci.TypeKind.RECORD or kind == ci.TypeKind.UNEXPOSED:
        decl = t.get_declaration()
        if decl.kind == ci.CursorKind.NO_DECL_FOUND:
            return
        name = template_name(decl)
        if "iterator" in decl.spelling and outer_namespace(decl) in ("std", "__gnu_cxx"):
            # An iterator points into its container's storage or nodes.
            held.raw.append(t.spelling)
        elif name in LINKS:
            held.link = True
            arguments = list(type_arguments(t))[:1]
            if not arguments:
                held.linked.append(LINK_TARGET)
            for argument in arguments:
                argument = argument.get_canonical()
                if argument.kind == ci.TypeKind.RECORD:
                    held.linked.append(argument.spelling)
        elif name in CHECKED:
            # Its first argument is the class it points to.
            held.checked = True
            for argument in list(type_arguments(t))[:1]:
                pointee_of(argument, held, depth, checked=True)
        elif name in SAFE or name in CALLABLES:
            pass
        elif name in OWNING:
            held.owning = True
            for argument in type_arguments(t):
                walk_type(argument, held, depth + 1)
        elif name in VIEWS:
            for argument in type_arguments(t):
                pointee_of(argument, held, depth)
        else:
            # Containers, pairs, tuples, optionals and any other template
            # hold what their arguments name.
            for argument in type_arguments(t):
                walk_type(argument, held, depth + 1)


def in_folder(cursor, folder):
    location = cursor.location
    if location.file is None:
        return False
    return os.path.realpath(location.file.name).startswith(folder)


def members_of(cursor, folder, seen, found, targets):
    """Walks the scopes of the folder's files below cursor; adds to targets
    the USR of each class defined there that is a link target."""
    for child in cursor.get_children():
        kind = child.kind
        if kind in SCOPE_CURSORS:
            if not in_folder(child, folder):
                continue
            if kind in RECORD_CURSORS:
                # A declaration alone has no members; the definition is
                # walked once per process.
                if not child.is_definition():
                    continue
                key = child.get_usr() or "%s:%d" % (child.location.file.name, child.location.offset)
                if key in seen:
                    continue
                seen.add(key)
                if child.get_usr() and is_link_target(child):
                    targets.add(child.get_usr())
            members_of(child, folder, seen, found, targets)
        elif kind == ci.CursorKind.FIELD_DECL or (
            kind == ci.CursorKind.VAR_DECL and child.semantic_parent.kind in RECORD_CURSORS
        ):
            if not in_folder(child, folder):
                continue
            held = Held()
            walk_type(child.type, held)
            if not (held.raw or held.link or held.owning or held.void):
                continue
            location = child.location
            found.append(
                {
                    "usr": child.get_usr(),
                    "name": qualified_name(child),
                    "file": os.path.relpath(os.path.realpath(location.file.name), TOP),
                    "line": location.line,
                    "type": child.type.spelling,
                    "raw": sorted(set(held.raw)),
                    "bare_targets": sorted(set(held.bare_targets)),
                    "unwatched": sorted(set(held.unwatched)),
                    "checked": held.checked,
                    "link": held.link,
                    "owning": held.owning,
                    "void": held.void,
                }
            )


# One index and the records already walked, per worker process.
_INDEX = None
_SEEN = set()


def parse_source(source, arguments, directory):
    """Parses one translation unit without its function bodies, in the
    compile command's folder; answers the unit (None when it cannot be
    parsed) and its errors."""
    global _INDEX
    if _INDEX is None:
        _INDEX = ci.Index.create()
    if directory:
        os.chdir(directory)
    options = ci.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES
    try:
        unit = _INDEX.parse(source, arguments, options=options)
    except ci.TranslationUnitLoadError as error:
        return None, ["%s: cannot parse: %s" % (source, error)]
    return unit, [str(d) for d in unit.diagnostics if d.severity >= ci.Diagnostic.Error]


def parse_unit(job):
    """Parses one translation unit; answers its members, the link targets
    it defines and its errors."""
    source, arguments, directory, folder = job
    unit, errors = parse_source(source, arguments, directory)
    found = []
    targets = set()
    if unit is not None and not errors:
        members_of(unit.cursor, folder, _SEEN, found, targets)
    return source, found, errors, targets


def judge_targets(found, targets):
    """The spellings of the link targets among what a unit found held
    unwatched (pairs of spelling and USR), by the whole program's link
    targets (USRs), beside those the unit told itself."""
    return {spelling for spelling, usr in found if usr in targets}


def clang_arguments(entry):
    """The compile command's arguments that matter to a parse: the
    compiler, the output and the source left out."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # The compiler, after a launcher (ccache) if there is one.
    while words and not words[0].startswith("-") and "ccache" in os.path.basename(words[0]):
        words = words[1:]
    words = words[1:]
    source = entry["file"]
    kept = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD") or word == source or word.startswith("-fsanitize"):
            continue
        if os.path.join(entry["directory"], word) == source:
            continue
        kept.append(word)
    return kept


def units_of_build(build, folder):
    path = os.path.join(build, "compile_commands.json")
    try:
        with open(path) as handle:
            entries = json.load(handle)
    except (OSError, ValueError) as error:
        sys.exit("pointercheck: cannot read %s (%s): configure the build first" % (path, error))
    jobs = []
    seen = set()
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not source.startswith(folder) or source in seen:
            continue
        seen.add(source)
        jobs.append((source, clang_arguments(entry), entry["directory"], folder))
    if not jobs:
        sys.exit("pointercheck: %s names no source under %s" % (path, folder))
    return jobs


def shown_path(path):
    """A path as the report shows it: from the top of the tree when it lies
    in it."""
    path = os.path.realpath(path)
    return os.path.relpath(path, TOP) if path.startswith(os.path.join(TOP, "")) else path


def read_reviewed(path):
    """The reviewed list: member -> (kind, reason, line number); and the
    malformed lines."""
    reviewed = {}
    problems = []
    if path is None or not os.path.exists(path):
        return reviewed, problems
    with open(path) as handle:
        for number, line in enumerate(handle, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            match = REVIEW_LINE.match(text)
            where = "%s:%d" % (shown_path(path), number)
            if not match:
                problems.append(
                    "%s: not '<member> <%s>: <reason>': %s" % (where, "|".join(REVIEW_KINDS), text)
                )
                continue
            member = match.group(1)
            if member in reviewed:
                problems.append("%s: %s is listed twice" % (where, member))
                continue
            reviewed[member] = (match.group(2), match.group(3), where)
    return reviewed, problems


def run(jobs, count):
    """Parses the units, count at a time; answers the members (deduped) and
    the parse errors. What is a link target is decided over the whole
    program: a unit that sees only a declaration of the class a member
    points to cannot tell, so every unit first answers the classes it
    defines, and each member is judged by all of them."""
    members = {}
    errors = []
    targets = set()
    if count > 1 and len(jobs) > 1:
        with multiprocessing.Pool(count) as pool:
            results = list(pool.imap_unordered(parse_unit, jobs))
    else:
        results = [parse_unit(job) for job in jobs]
    for source, found, problems, defined in results:
        errors.extend(problems)
        targets |= defined
        for member in found:
            kept = members.setdefault(member["usr"] or member["name"], member)
            if kept is not member:
                kept["bare_targets"] = sorted(set(kept["bare_targets"]) | set(member["bare_targets"]))
                kept["unwatched"] = sorted(set(kept["unwatched"]) | set(member["unwatched"]))
    for member in members.values():
        judged = judge_targets(member["unwatched"], targets)
        member["bare_targets"] = sorted(set(member["bare_targets"]) | judged)
    return list(members.values()), errors


def report(members, errors, reviewed, problems, units, show_all, reviewed_path):
    for error in errors:
        print("pointercheck: %s" % error)
    for problem in problems:
        print("pointercheck: %s" % problem)
    if errors or problems:
        return 2
    raw = sorted((m for m in members if m["raw"]), key=lambda m: (m["file"], m["line"], m["name"]))
    names = {m["name"] for m in raw}
    open_members = [m for m in raw if m["name"] not in reviewed]
    stale = sorted((entry[2], name) for name, entry in reviewed.items() if name not in names)
    listed = raw if show_all else open_members
    if listed:
        if show_all:
            print("Members holding a plain pointer or reference to a class object:")
        else:
            print(
                "Members holding a plain pointer or reference to a class object that are"
                " neither links nor owning pointers nor reviewed in %s:" % reviewed_path
            )
        for m in listed:
            mark = ""
            if show_all and m["name"] in reviewed:
                mark = "  [%s]" % reviewed[m["name"]][0]
            print("  %s:%d: %s (%s)%s" % (m["file"], m["line"], m["name"], m["type"], mark))
    for where, name in stale:
        print("  %s: %s holds no plain pointer to a class object any longer: remove the line" % (where, name))
    # Every reason, of whatever kind, is checked by the sanitizer build where
    # the target is a link target: such a member is a link, a checked pointer
    # or, where it is only compared, an identity.
    unchecked = [
        m for m in raw
        if m["bare_targets"] and m["name"] in reviewed and m["name"].split("::")[0] not in MECHANISM
    ]
    if unchecked:
        print(
            "Reviewed members that point to a link target by a plain pointer, whatever their kind:"
            " make each a link (TNodeLink), where it cannot be one a TCheckedPtr, or where it is"
            " only compared a TIdentity:"
        )
        for m in unchecked:
            print("  %s:%d: %s (%s) -> %s  [%s]" % (m["file"], m["line"], m["name"], m["type"],
                                                   ", ".join(m["bare_targets"]), reviewed[m["name"]][0]))
    kinds = {kind: 0 for kind in REVIEW_KINDS}
    for name in names:
        if name in reviewed:
            kinds[reviewed[name][0]] += 1
    links = sum(1 for m in members if m["link"] and not m["raw"])
    owning = sum(1 for m in members if m["owning"] and not m["raw"] and not m["link"])
    void = sum(1 for m in members if m["void"])
    print(
        "pointercheck: %d units, %d members hold plain pointers to class objects: %d reviewed"
        " (%s), %d not; %d links, %d owning pointers; %d members hold void * (not counted)"
        % (
            units,
            len(raw),
            len(raw) - len(open_members),
            ", ".join("%s %d" % (kind, kinds[kind]) for kind in REVIEW_KINDS),
            len(open_members),
            links,
            owning,
            void,
        )
    )
    checked = sum(1 for m in raw if m["checked"])
    print("pointercheck: %d members hold checked pointers; %d reviewed members point to link targets unchecked"
          % (checked, len(unchecked)))
    return 1 if open_members or stale or unchecked else 0


def main():
    arguments = sys.argv[1:]
    extra = []
    if "--" in arguments:
        split = arguments.index("--")
        arguments, extra = arguments[:split], arguments[split + 1 :]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build", "sanitize"))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("SM_JOBS") or os.cpu_count() or 1))
    parser.add_argument("--reviewed", default=None)
    parser.add_argument("--under", default=None)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("sources", nargs="*")
    options = parser.parse_args(arguments)

    if options.sources:
        if options.under is None:
            parser.error("sources need --under")
        folder = os.path.join(os.path.realpath(options.under), "")
        args = ["-x", "c++", "-std=c++20"] + extra
        jobs = [(os.path.realpath(s), args, None, folder) for s in options.sources]
        reviewed_path = options.reviewed
    else:
        folder = os.path.join(TOP, "plugin", "")
        jobs = units_of_build(options.build, folder)
        reviewed_path = options.reviewed or os.path.join(TOP, "tools", "pointercheck.reviewed")
    reviewed, problems = read_reviewed(reviewed_path)
    members, errors = run(jobs, max(1, options.jobs))
    shown = shown_path(reviewed_path) if reviewed_path else "the reviewed list"
    return report(members, errors, reviewed, problems, len(jobs), options.all, shown)


if __name__ == "__main__":
    sys.exit(main())
