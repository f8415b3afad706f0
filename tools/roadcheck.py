#!/usr/bin/python3
"""Lists the roads by which a host of the run-time world hands its libraries
an object they may later delete, move or keep, and fails on each road that
the host fuzz target does not take and no one has reviewed.

A road is a public function, function template or constructor, not const,
of the libraries a host of the run-time world links that takes a pointer or
reference to a link target (a class deriving from CLinkTarget, which a host
may delete apart from whoever else holds it) or a link to one (CNodeLink,
TNodeLink<T>). The libraries are plugin/runtime and every library it links,
as the build's layering rules say (smlayers.txt, which CMake writes from
each library's dependencies): plugin/model, geometry, image, sound, world,
render, animation and export (not its session and windows folders, which
plugin/runtime does not link) and the platform layer. Public: the public
members of the classes declared in those folders' headers, each counted
once at the class that declares it, a member that a derived class makes
public with a using-declaration, counted at that class, and the free
functions declared there. A parameter counts wherever in its type the
pointer or link lies: alone, in a container, a pair, a span, through
typedefs and aliases (the walk of tools/pointercheck.py). Functions
declared deleted are no roads. What is a link target is decided over the
whole program, as the pointer check does.

It reads clang's parse of the code, not its text: every translation unit of
those folders in the build's compile_commands.json is parsed by libclang
(function bodies skipped).

Every road is a line of the reviewed list (tools/roadcheck.reviewed), by its
qualified name and its parameter types as clang spells them, so that
overloads are told apart:
    CEvent::MoveAction(CAction *, CAction *) fuzzed: MoveAction
    CFoo::Paint(CNode *) reviewed: reads the node within the call only
fuzzed names one or more operations of the host fuzz target's
EHostOperation enum (tests/fuzz/worldhost_fuzz.cpp), comma-separated;
reviewed says why no holder can change through the road. The check fails on
a road that has no line, on a line that names no road any longer and on an
operation the target does not have.

Usage: tools/roadcheck.py [--build DIR] [--jobs N] [--reviewed FILE] [--operations FILE]
       tools/roadcheck.py --under DIR [--layers FILE] [--reviewed FILE] [--operations FILE]
                          SOURCE... [-- CLANG ARGS]
The first form checks the host's libraries over DIR/compile_commands.json
and DIR/smlayers.txt (default build/sanitize; SM_JOBS or the core count
sets the jobs). The second parses the given sources alone with -std=c++20
and the extra arguments and lists the roads declared in DIR, or with
--layers in the folders below DIR that the file's rule for runtime/* names
(the self-test's fixture).
Exit status: 0 clean, 1 roads to account for, 2 the code did not parse or
the list is malformed.
"""

import argparse
import os
import re
import sys

import clang.cindex as ci

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import pointercheck  # noqa: E402  (its parse, its type walk and its link targets)

TOP = pointercheck.TOP
# The library a host of the run-time world links: its rule in the layering
# rules names it and the libraries it links.
HOST_LIBRARY = "plugin/runtime"
OPERATIONS_SOURCE = os.path.join(TOP, "tests", "fuzz", "worldhost_fuzz.cpp")
OPERATIONS_ENUM = "EHostOperation"
KINDS = ("fuzzed", "reviewed")
# A road's name ends with its parameter list.
ROAD_LINE = re.compile(r"^(\S.*\))\s+(" + "|".join(KINDS) + r"):\s*(\S.*)$")

FUNCTION_CURSORS = {
    ci.CursorKind.CXX_METHOD,
    ci.CursorKind.CONSTRUCTOR,
    ci.CursorKind.FUNCTION_DECL,
    ci.CursorKind.FUNCTION_TEMPLATE,
    ci.CursorKind.CONVERSION_FUNCTION,
}


def is_deleted(cursor):
    """Whether the declaration ends in "= delete"."""
    tokens = [t.spelling for t in cursor.get_tokens()]
    return len(tokens) >= 2 and tokens[-1] == "delete" and tokens[-2] == "="


def parameters(cursor):
    """A function's parameters; a function template's too, which libclang
    does not count as arguments."""
    if cursor.kind == ci.CursorKind.FUNCTION_TEMPLATE:
        return [child for child in cursor.get_children() if child.kind == ci.CursorKind.PARM_DECL]
    return list(cursor.get_arguments())


def road_name(cursor, scope=None):
    """The qualified name with the parameter types: Class::Name(T *, U &);
    scope, when given, is the class the road is counted at."""
    if scope is None:
        scope = pointercheck.qualified_name(cursor)
        scope = scope[: -len(cursor.spelling)] if scope.endswith(cursor.spelling) else scope + "::"
    else:
        scope += "::"
    types = [argument.type.spelling for argument in parameters(cursor)]
    name = cursor.spelling
    # A template's own name carries no arguments; its parameters do.
    return "%s%s(%s)" % (scope, name, ", ".join(types))


def link_targets_taken(cursor):
    """What the function's parameters hand over: the link targets they point
    to or link to, as this unit tells them, and every class they point to
    (spelling and USR), which the whole program judges. A pointer counts
    alone, by reference, or held in what a parameter is or names (a
    container handed by reference); a link counts wherever it lies."""
    targets = set()
    unwatched = set()
    for argument in parameters(cursor):
        held = pointercheck.Held()
        t = argument.type.get_canonical()
        pointercheck.walk_type(t, held)
        if t.kind in pointercheck.POINTER_TYPES:
            pointee = t.get_pointee().get_canonical()
            if pointee.kind == ci.TypeKind.RECORD:
                pointercheck.walk_type(pointee, held)
        targets.update(held.bare_targets)
        targets.update(held.linked)
        unwatched.update(held.unwatched)
    return targets, unwatched


def public_in(cursor, folders):
    """Whether a scope is reachable by a host: a namespace other than an
    anonymous one, or a class declared in a header of the folders that is
    public in its own scope."""
    while cursor is not None and cursor.kind != ci.CursorKind.TRANSLATION_UNIT:
        if cursor.kind == ci.CursorKind.NAMESPACE and not cursor.spelling:
            return False
        if cursor.kind in pointercheck.RECORD_CURSORS:
            parent = cursor.semantic_parent
            if parent is not None and parent.kind in pointercheck.RECORD_CURSORS:
                if cursor.access_specifier != ci.AccessSpecifier.PUBLIC:
                    return False
        cursor = cursor.semantic_parent
    return True


def in_folders(path, folders):
    """Whether a file lies in one of the folders itself (a library's
    folder, not those below it, which are other libraries)."""
    return os.path.join(os.path.dirname(os.path.realpath(path)), "") in folders


def in_headers(cursor, folders):
    location = cursor.location
    if location.file is None:
        return False
    return location.file.name.endswith(".h") and in_folders(location.file.name, folders)


def road(cursor, found, scope=None, where=None):
    """Adds the function as a road when it takes a link target; scope and
    where name the class and the declaration it is counted at when that is
    not its own (a using-declaration)."""
    if cursor.kind != ci.CursorKind.FUNCTION_DECL and cursor.semantic_parent.kind in pointercheck.RECORD_CURSORS:
        if cursor.is_const_method():
            return
    targets, unwatched = link_targets_taken(cursor)
    if not (targets or unwatched) or is_deleted(cursor):
        return
    location = (where or cursor).location
    found.append(
        {
            "name": road_name(cursor, scope),
            "file": os.path.relpath(os.path.realpath(location.file.name), TOP),
            "line": location.line,
            "targets": sorted(targets),
            "unwatched": sorted(unwatched),
        }
    )


def used_functions(using):
    """The functions a using-declaration names."""
    for child in using.get_children():
        if child.kind == ci.CursorKind.OVERLOADED_DECL_REF:
            for i in range(ci.conf.lib.clang_getNumOverloadedDecls(child)):
                yield ci.conf.lib.clang_getOverloadedDecl(child, i)
        elif child.referenced is not None and child.referenced.kind in FUNCTION_CURSORS:
            yield child.referenced


def roads_of(cursor, folders, found, targets):
    """Walks the scopes of the folders' headers below cursor; adds to
    targets the USR of each class defined there that is a link target."""
    for child in cursor.get_children():
        kind = child.kind
        if kind in pointercheck.SCOPE_CURSORS:
            if not in_headers(child, folders):
                continue
            if kind in pointercheck.RECORD_CURSORS:
                if not child.is_definition():
                    continue
                if child.get_usr() and pointercheck.is_link_target(child):
                    targets.add(child.get_usr())
            roads_of(child, folders, found, targets)
        elif kind == ci.CursorKind.USING_DECLARATION:
            # A member of a base that the class makes public: a road of the
            # class, unless it was public already (a road of the base).
            if child.access_specifier != ci.AccessSpecifier.PUBLIC or not in_headers(child, folders):
                continue
            if cursor.kind not in pointercheck.RECORD_CURSORS or not public_in(cursor, folders):
                continue
            for function in used_functions(child):
                if function.kind in (ci.CursorKind.CXX_METHOD, ci.CursorKind.FUNCTION_TEMPLATE) and \
                        function.access_specifier != ci.AccessSpecifier.PUBLIC:
                    road(function, found, pointercheck.qualified_name(cursor), child)
        elif kind in FUNCTION_CURSORS:
            if not in_headers(child, folders):
                continue
            parent = child.semantic_parent
            member = parent is not None and parent.kind in pointercheck.RECORD_CURSORS
            if member and child.access_specifier != ci.AccessSpecifier.PUBLIC:
                continue
            if not public_in(parent, folders):
                continue
            # A definition out of its class, or a second declaration, is the
            # same road.
            if child.semantic_parent != child.lexical_parent and member:
                continue
            road(child, found)


def parse_unit(job):
    """Parses one translation unit; answers its roads and its errors."""
    source, arguments, directory, folders = job
    unit, errors = pointercheck.parse_source(source, arguments, directory)
    found = []
    targets = set()
    if unit is not None and not errors:
        roads_of(unit.cursor, folders, found, targets)
    return source, found, errors, targets


def run(jobs, count):
    """Parses the units; answers the roads and the parse errors. A function
    is a road when what it takes is a link target in any unit: one that
    sees a parameter's class only declared cannot tell."""
    roads = {}
    errors = []
    targets = set()
    if count > 1 and len(jobs) > 1:
        import multiprocessing

        with multiprocessing.Pool(count) as pool:
            results = list(pool.imap_unordered(parse_unit, jobs))
    else:
        results = [parse_unit(job) for job in jobs]
    for _, found, problems, defined in results:
        errors.extend(problems)
        targets |= defined
        for road in found:
            kept = roads.setdefault(road["name"], road)
            if kept is not road:
                kept["targets"] = sorted(set(kept["targets"]) | set(road["targets"]))
                kept["unwatched"] = sorted(set(kept["unwatched"]) | set(road["unwatched"]))
    for road in roads.values():
        road["targets"] = sorted(set(road["targets"]) | pointercheck.judge_targets(road["unwatched"], targets))
    return {name: road for name, road in roads.items() if road["targets"]}, errors


def host_folders(layers, top, library):
    """The folders (under top) of the host's library and of every library it
    links, by the library's rule in the layering rules; None when there is
    none."""
    try:
        with open(layers) as handle:
            lines = handle.read().splitlines()
    except OSError:
        return None
    for line in lines:
        rule, _, folders = line.partition("=")
        if rule == library + "/*":
            return [os.path.join(os.path.realpath(os.path.join(top, folder)), "") for folder in folders.split(",")]
    return None


def read_operations(path):
    """The names of the fuzz target's operations; None when it has no such
    enum."""
    try:
        with open(path) as handle:
            text = handle.read()
    except OSError:
        return None
    match = re.search(r"enum\s+class\s+" + OPERATIONS_ENUM + r"\b[^{]*\{([^}]*)\}", text)
    if not match:
        return None
    body = re.sub(r"//[^\n]*", "", match.group(1))
    names = [word.split("=")[0].strip() for word in body.split(",")]
    return {name for name in names if name and name != "Count"}


def read_reviewed(path):
    """The list: road -> (kind, text, where); and the malformed lines."""
    listed = {}
    problems = []
    with open(path) as handle:
        for number, line in enumerate(handle, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            where = "%s:%d" % (pointercheck.shown_path(path), number)
            match = ROAD_LINE.match(text)
            if not match:
                problems.append("%s: not '<road>(<parameter types>) <fuzzed|reviewed>: <operations or reason>': %s"
                                % (where, text))
                continue
            road = match.group(1)
            if road in listed:
                problems.append("%s: %s is listed twice" % (where, road))
                continue
            listed[road] = (match.group(2), match.group(3), where)
    return listed, problems


def report(roads, errors, listed, problems, operations, operations_path, units, reviewed_path):
    for error in errors:
        print("roadcheck: %s" % error)
    for problem in problems:
        print("roadcheck: %s" % problem)
    if operations is None:
        print("roadcheck: %s declares no enum class %s" % (operations_path, OPERATIONS_ENUM))
        return 2
    if errors or problems:
        return 2
    ordered = sorted(roads.values(), key=lambda r: (r["file"], r["line"], r["name"]))
    unlisted = [r for r in ordered if r["name"] not in listed]
    stale = sorted((entry[2], name) for name, entry in listed.items() if name not in roads)
    unknown = []
    for name, (kind, text, where) in sorted(listed.items(), key=lambda item: item[1][2]):
        if kind != "fuzzed":
            continue
        for operation in (word.strip() for word in text.split(",")):
            if operation not in operations:
                unknown.append((where, name, operation))
    if unlisted:
        print("Roads of the host's libraries that take a link target and are neither fuzzed nor"
              " reviewed in %s:" % reviewed_path)
        for r in unlisted:
            print("  %s:%d: %s -> %s" % (r["file"], r["line"], r["name"], ", ".join(r["targets"])))
    for where, name in stale:
        print("  %s: %s is no road any longer: remove the line" % (where, name))
    for where, name, operation in unknown:
        print("  %s: %s: the host fuzz target has no operation %s (%s)"
              % (where, name, operation, pointercheck.shown_path(operations_path)))
    fuzzed = sum(1 for name in roads if name in listed and listed[name][0] == "fuzzed")
    reviewed = sum(1 for name in roads if name in listed and listed[name][0] == "reviewed")
    taken = {op.strip() for name in roads if name in listed and listed[name][0] == "fuzzed"
             for op in listed[name][1].split(",")}
    print("roadcheck: %d units, %d roads: %d fuzzed (by %d of the target's %d operations), %d reviewed, %d neither"
          % (units, len(roads), fuzzed, len(taken & operations), len(operations), reviewed, len(unlisted)))
    return 1 if unlisted or stale or unknown else 0


def main():
    arguments = sys.argv[1:]
    extra = []
    if "--" in arguments:
        split = arguments.index("--")
        arguments, extra = arguments[:split], arguments[split + 1:]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build", "sanitize"))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("SM_JOBS") or os.cpu_count() or 1))
    parser.add_argument("--reviewed", default=os.path.join(TOP, "tools", "roadcheck.reviewed"))
    parser.add_argument("--operations", default=OPERATIONS_SOURCE)
    parser.add_argument("--under", default=None)
    parser.add_argument("--layers", default=None)
    parser.add_argument("sources", nargs="*")
    options = parser.parse_args(arguments)

    if options.sources:
        if options.under is None:
            parser.error("sources need --under")
        under = os.path.realpath(options.under)
        folders = [os.path.join(under, "")]
        if options.layers:
            folders = host_folders(options.layers, under, os.path.basename(HOST_LIBRARY))
            if folders is None:
                sys.exit("roadcheck: %s has no rule for runtime/*" % options.layers)
        args = ["-x", "c++", "-std=c++20"] + extra
        jobs = [(os.path.realpath(s), args, None, folders) for s in options.sources]
    else:
        layers = options.layers or os.path.join(options.build, "smlayers.txt")
        folders = host_folders(layers, TOP, HOST_LIBRARY)
        if folders is None:
            sys.exit("roadcheck: %s has no rule for %s/*: configure the build first" % (layers, HOST_LIBRARY))
        jobs = []
        for folder in folders:
            for source, args, directory, _ in pointercheck.units_of_build(options.build, folder):
                if in_folders(source, folders):
                    jobs.append((source, args, directory, folders))
    listed, problems = read_reviewed(options.reviewed)
    operations = read_operations(options.operations)
    roads, errors = run(jobs, max(1, options.jobs))
    return report(roads, errors, listed, problems, operations, options.operations, len(jobs),
                  pointercheck.shown_path(options.reviewed))


if __name__ == "__main__":
    sys.exit(main())
