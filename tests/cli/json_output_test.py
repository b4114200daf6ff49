#!/usr/bin/env python3
"""quendal-batch --json read back: every line is one JSON object, and replaying the changes
it reports on a model of the tree gives the tree on disk. Names are hostile on purpose
(newline, terminal escapes, bytes that are not UTF-8, the " -> " of a change line).

Usage: json_output_test.py PATH_TO_QUENDAL_BATCH
"""
import base64
import json
import os
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]

NAMES = [
    b"plain draft.txt",
    b"new\nline draft.txt",
    b"\x1b[31mred\x1b[0m draft.txt",
    b"\xff\xfe draft.txt",
    b"a -> b draft.txt",
    b"sub/it's draft.txt",
    b"sub/deeper/caf\xc3\xa9 draft.txt",
    b"sub/untouched.bin",
]


def field(obj, key):
    """The exact bytes of a text field: from <key>_b64 when the name is not UTF-8."""
    if key + "_b64" in obj:
        return base64.b64decode(obj[key + "_b64"], validate=True)
    return obj[key].encode("utf-8")


def make_tree(root):
    for name in NAMES:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"first draft, second draft" if name.endswith(b".txt") else b"\x00draft")


def read_tree(root):
    tree = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, root)] = f.read()
    return tree


def run(root, *options, status=0, edits=("--replace", "draft", "--with", "final",
                                         "--replace-in-file", "draft", "--with-in-file",
                                         "final", "--set", "r")):
    args = [PROGRAM, root, "-s", *edits, *options]
    done = subprocess.run([os.fsencode(a) if isinstance(a, str) else a for a in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == status, (done.returncode, done.stderr)
    return done.stdout


def parse(output):
    assert output.endswith(b"\n")
    lines = output.split(b"\n")[:-1]
    objects = [json.loads(line.decode("utf-8")) for line in lines]
    assert all(b"\x1b" not in line and b"\r" not in line for line in lines)
    assert objects and objects[-1]["kind"] == "summary", objects[-1:]
    return objects[:-1], objects[-1]


def replay(root, before, changes):
    """The tree the changes describe, and the paths whose read-only bit they set."""
    model = dict(before)
    read_only = set()
    for change in changes:
        path = os.path.relpath(field(change, "path"), root)
        kind = change["kind"]
        if kind == "contents":
            assert change["replacements"] == model[path].count(b"draft"), change
            model[path] = model[path].replace(b"draft", b"final")
        elif kind == "rename":
            assert os.path.basename(path) == field(change, "old"), change
            new = os.path.join(os.path.dirname(path), field(change, "new"))
            assert new not in model, change
            model[new] = model.pop(path)
        elif kind == "attributes":
            assert change["old"] & 1 == 0 and change["new"] & 1 == 1, change
            read_only.add(path)
        else:
            raise AssertionError("unexpected change %r" % change)
    return model, read_only


def check_summary(summary, changes, dry_run):
    count = lambda kind: sum(1 for c in changes if c["kind"] == kind)
    expected = {"kind": "summary", "outcome": "done", "dry_run": dry_run,
                "files": len(NAMES), "changed_files": len(NAMES),
                "renamed": count("rename"), "contents_changed": count("contents"),
                "attribute_words_changed": count("attributes"), "errors": 0,
                "links_left_alone": 0, "not_undoable": 0}
    assert summary == expected, (summary, expected)


def main():
    with tempfile.TemporaryDirectory() as scratch:
        root = os.fsencode(scratch)
        make_tree(root)
        before = read_tree(root)

        # A dry run reports the same changes and changes nothing.
        planned, summary = parse(run(root, "--dry-run", "--json"))
        check_summary(summary, planned, True)
        assert read_tree(root) == before

        # Human lines: one per change, whatever the names hold.
        human = run(root, "--dry-run", "-v").split(b"\n")[:-1]
        assert len(human) == len(planned), human
        assert not any(b < 0x20 or b == 0x7f for line in human for b in line), human

        changes, summary = parse(run(root, "--json"))
        check_summary(summary, changes, False)
        assert changes == planned, (changes, planned)
        assert summary["renamed"] == 7 and summary["contents_changed"] == 8
        model, read_only = replay(root, before, changes)
        assert read_tree(root) == model, (read_tree(root), model)
        for path in model:
            mode = os.stat(os.path.join(root, path)).st_mode
            assert (mode & 0o222 == 0) == (path in read_only), (path, oct(mode))
        assert len(read_only) == len(NAMES)

    # A failing file under --keep-going: an error object that names it exactly, the rest
    # done, a failed summary and exit status 1.
    with tempfile.TemporaryDirectory() as scratch:
        root = os.fsencode(scratch)
        for name in (b"\xff 1x", b"\xff 1y", b"2x"):
            open(os.path.join(root, name), "wb").close()
        changes, summary = parse(run(root, "--json", "-k", status=1,
                                     edits=("--replace", "x", "--with", "y")))
        errors = [c for c in changes if c["kind"] == "error"]
        assert len(errors) == 1 and field(errors[0], "path") == os.path.join(root, b"\xff 1x")
        assert "another file has this name" in errors[0]["message"], errors
        assert summary["outcome"] == "failed" and summary["errors"] == 1, summary
        assert sorted(os.listdir(root)) == [b"2y", b"\xff 1x", b"\xff 1y"]
    print("json output replays to the tree on disk")


if __name__ == "__main__":
    main()
