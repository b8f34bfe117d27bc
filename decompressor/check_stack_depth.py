#!/usr/bin/env python3
"""The deepest stack that the plain road's C and C++ can need, from GCC's -fcallgraph-info=su output.

    check_stack_depth.py --limit BYTES --root NAME... [--edge CALLER=CALLEE...] [--cut CALLER=CALLEE...] DIR...

Reads every .ci file below the DIRs (one per compiled object), builds the call graph with each
function's own frame, and walks it from each root. A call through a pointer is invisible to GCC: give
it with --edge. A call that the image's inputs can never reach (the reason belongs beside the option)
is left out with --cut. Fails, naming the chain, when a chain exceeds the limit, when a function has a frame of
unbounded size, or when the graph has a cycle (recursion has no bound here). A callee without a node
(assembly, e.g. the halt loop) counts 0 bytes and is listed."""
import argparse
import os
import re
import sys

node_re = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
edge_re = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')

ap = argparse.ArgumentParser()
ap.add_argument("--limit", type=int, required=True)
ap.add_argument("--root", action="append", required=True)
ap.add_argument("--edge", action="append", default=[])
ap.add_argument("--cut", action="append", default=[])
ap.add_argument("dirs", nargs="+")
args = ap.parse_args()

frames = {}      # (file, name) -> bytes, or None when unbounded
defined_in = {}  # name -> files that define it
calls = {}       # (file, name) -> callee names
for top in args.dirs:
    for dirpath, _, files in os.walk(top):
        for f in files:
            if not f.endswith(".ci"):
                continue
            path = os.path.join(dirpath, f)
            text = open(path).read()
            for name, label in node_re.findall(text):
                m = re.search(r"\\n(\d+) bytes \(([a-z,]+)\)", label)
                if m is None:
                    continue  # only declared here
                frames[(path, name)] = int(m.group(1)) if m.group(2) in ("static", "dynamic,bounded") else None
                defined_in.setdefault(name, []).append(path)
            for caller, callee in edge_re.findall(text):
                calls.setdefault((path, caller), []).append(callee)

for e in args.edge:
    caller, callee = e.split("=", 1)
    for path in defined_in.get(caller, []):
        calls.setdefault((path, caller), []).append(callee)


for c in args.cut:
    caller, callee = c.split("=", 1)
    for key in list(calls):
        if key[1] == caller:
            calls[key] = [x for x in calls[key] if x != callee]


def short(node):
    return node[1].split(":")[-1]


def resolve(name, from_file):
    # A static function of the same object first, then the one global definition.
    if (from_file, name) in frames:
        return (from_file, name)
    places = defined_in.get(name, [])
    return (places[0], name) if places else None


unknown = set()
problems = []
memo = {}


def deepest(node, path):
    if node in path:
        problems.append("recursion: " + " -> ".join(short(n) for n in path + [node]))
        return 0, [node]
    if node in memo:
        return memo[node]
    frame = frames[node]
    if frame is None:
        problems.append(f"{node[1]} has a frame of unbounded size")
        frame = 0
    best, chain = 0, []
    for callee in calls.get(node, []):
        target = resolve(callee, node[0])
        if target is None:
            unknown.add(callee)
            continue
        depth, sub = deepest(target, path + [node])
        if depth > best:
            best, chain = depth, sub
    memo[node] = (frame + best, [node] + chain)
    return memo[node]


worst = 0
for root in args.root:
    node = resolve(root, None)
    if node is None:
        problems.append(f"no call-graph information for {root}")
        continue
    depth, chain = deepest(node, [])
    print(f"{root}: {depth} bytes deepest: " + " -> ".join(f"{short(n)} ({frames[n]})" for n in chain))
    worst = max(worst, depth)
if unknown:
    print("without call-graph information (counted as 0 bytes): " + ", ".join(sorted(unknown)))
if worst > args.limit:
    problems.append(f"the deepest chain needs {worst} bytes, more than the limit of {args.limit}")
for p in problems:
    print("check_stack_depth: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
