#!/usr/bin/env python3
"""The attribute word as a Windows client sees it, through a real Samba server.

Starts a private smbd on 127.0.0.1 on a free port (its configuration, share, private,
lock, state, cache and pid folders all in one temporary folder; Samba's default attribute
settings: store dos attributes = yes, map readonly/archive/hidden/system = no) and checks
one direction with smbclient as the client:

  client-to-run  what the client sets (setmode, and a creation time with utimes), the run
                 reads, changes and keeps: only the attribute field of Samba's stored word
                 changes, the creation time the client sees stays, and --undo puts the
                 stored bytes back exactly.
  run-to-client  what the run sets on files made on Linux, the client sees.

Usage: samba_test.py QUENDAL_BATCH client-to-run|run-to-client
Exits 77 (skipped) with the reason where smbd or smbclient is missing or smbd cannot start.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
WORD = "user.DOSATTRIB"

# Windows' bits and the letters of Samba's allinfo.
R, H, S, A, NORMAL = 0x01, 0x02, 0x04, 0x20, 0x80

# client-to-run: (what the client sets, the run's options, the word the run reads, the
# word the client sees after the run).
CLIENT_TO_RUN = [
    ("+hsr", ["--clear", "h"], R | H | S, R | S),
    ("+hsr", ["--set", "a"], R | H | S, R | H | S | A),
    ("+ra", ["--clear", "ra"], R | A, NORMAL),
    ("+s", ["--set", "h"], S, H | S),
    ("+a", ["--clear", "a", "--set", "r"], A, R),
]

# run-to-client: (how the file starts on Linux: mode and stored word or None, the run's
# options, the word the client sees).
RUN_TO_CLIENT = [
    ((0o644, None), ["--set", "r"], R | A),
    ((0o644, None), ["--set", "a"], A),
    ((0o644, None), ["--clear", "a"], NORMAL),
    ((0o644, None), ["--set", "hs", "--clear", "a"], H | S),
    ((0o444, None), ["--set", "h"], R | H | A),  # read-only by its mode alone: stored too
    ((0o644, b"0x2"), ["--set", "s"], H | S),  # Wine's hidden
    ((0o444, b"0x21"), ["--clear", "r"], A),
]


class Skip(Exception):
    pass


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Samba:
    """A private smbd and the smbclient that talks to it."""

    def __init__(self, root):
        for tool in ("smbd", "smbclient"):
            if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
                raise Skip(f"{tool} is not installed (scripts/deps.sh test installs it)")
        self.root = root
        self.share = os.path.join(root, "share")
        self.port = free_port()
        for folder in ("share", "private", "lock", "state", "cache", "pid", "ncalrpc"):
            os.mkdir(os.path.join(root, folder))
        self.conf = os.path.join(root, "smb.conf")
        with open(self.conf, "w") as conf:
            conf.write(self.config())
        self.process = None

    def config(self):
        r = self.root
        return f"""[global]
  server role = standalone server
  smb ports = {self.port}
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  private dir = {r}/private
  lock directory = {r}/lock
  state directory = {r}/state
  cache directory = {r}/cache
  pid directory = {r}/pid
  ncalrpc dir = {r}/ncalrpc
  log file = {r}/log.%m
  passdb backend = tdbsam:{r}/private/passdb.tdb
  map to guest = Bad User
  guest account = {os.environ.get("USER") or "root"}
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = {self.share}
  read only = no
  guest ok = yes
"""

    def start(self):
        smbd = shutil.which("smbd") or "/usr/sbin/smbd"
        log = open(os.path.join(self.root, "smbd.out"), "w")
        self.process = subprocess.Popen(
            [smbd, "--foreground", "--no-process-group", "--debug-stdout", "-d1", "-s", self.conf],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
        # Far more than smbd needs to listen, also on a busy machine: too short a wait would
        # skip the test where it could run.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Skip("smbd could not start: " + self.log_tail())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        raise Skip("smbd did not listen within 120 s: " + self.log_tail())

    def log_tail(self):
        with open(os.path.join(self.root, "smbd.out")) as log:
            return " ".join(log.read().split()[-40:])

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        os.killpg(self.process.pid, signal.SIGTERM)  # smbd and the children it forked
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def client(self, command):
        result = subprocess.run(
            ["smbclient", "//127.0.0.1/share", "-p", str(self.port), "-N", "-s", self.conf,
             "-c", command],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if result.returncode != 0 or "NT_STATUS" in result.stdout:
            raise AssertionError(f"smbclient -c {command!r}: {result.stdout}{result.stderr}")
        return result.stdout

    def info(self, name):
        """The attribute word and creation time the client sees."""
        text = self.client(f'allinfo "{name}"')
        word = re.search(r"^attributes:.*\((\w+)\)", text, re.M)
        created = re.search(r"^create_time:\s*(.*)$", text, re.M)
        if not word or not created:
            raise AssertionError("allinfo says: " + text)
        return int(word.group(1), 16), created.group(1).strip()


class Checker:
    def __init__(self, program, root):
        self.program = program
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(root, "state-home"))
        self.failures = 0  # checks
        self.passed = 0  # cases
        self.failed = 0

    def run(self, folder, options):
        """Runs the program on `folder` and returns the words it reports: (old, new) or None."""
        result = subprocess.run([self.program, "--json", "-l", folder] + options,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=self.env, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"quendal-batch {options}: {result.stdout}{result.stderr}")
        found = re.search(r'"kind":"attributes".*?"old":(\d+),"new":(\d+)', result.stdout)
        return (int(found.group(1)), int(found.group(2))) if found else None

    def undo(self):
        result = subprocess.run([self.program, "--undo", "-q"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, env=self.env, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"quendal-batch --undo: {result.stdout}{result.stderr}")

    def expect(self, what, got, wanted):
        if got == wanted:
            return True
        print(f"FAIL {what}: got {got!r}, wanted {wanted!r}")
        self.failures += 1
        return False

    def case(self, name, checks):
        before = self.failures
        checks()
        if self.failures == before:
            self.passed += 1
            print(f"ok   {name}")
        else:
            self.failed += 1
            print(f"FAILED {name}")


def client_to_run(samba, checker):
    for index, (mode, options, read, seen) in enumerate(CLIENT_TO_RUN):
        name = f"c{index}.txt"
        folder = os.path.join(samba.share, f"c{index}")
        os.mkdir(folder)
        path = os.path.join(folder, name)
        with open(path, "w") as file:
            file.write("x")

        def checks():
            samba.client(f'cd c{index}; utimes {name} "2001:02:03-04:05:06" -1 -1 -1; '
                         f"setmode {name} {mode}")
            stored = os.getxattr(path, WORD)
            _, created = samba.info(f"c{index}/{name}")
            changed = checker.run(folder, options)
            checker.expect(f"{mode} {options}: word the run reads", changed and changed[0], read)
            word, created_after = samba.info(f"c{index}/{name}")
            checker.expect(f"{mode} {options}: word the client sees", word, seen)
            checker.expect(f"{mode} {options}: creation time", created_after, created)
            after = os.getxattr(path, WORD)
            # Samba's own form kept: only the attribute field (bytes 12 to 15) differs.
            checker.expect(f"{mode} {options}: stored bytes beside the attribute field",
                           (after[:12], after[16:]), (stored[:12], stored[16:]))
            if "--set" in options and "r" in options[options.index("--set") + 1]:
                checker.expect(f"{mode} {options}: read-only in the mode too",
                               os.stat(path).st_mode & 0o222, 0)
            checker.undo()
            checker.expect(f"{mode} {options}: stored bytes after --undo",
                           os.getxattr(path, WORD), stored)
            checker.expect(f"{mode} {options}: word the client sees after --undo",
                           samba.info(f"c{index}/{name}")[0], read)

        checker.case(f"client sets {mode}, run {' '.join(options)}", checks)


def run_to_client(samba, checker):
    for index, ((mode, stored), options, seen) in enumerate(RUN_TO_CLIENT):
        name = f"r{index}.txt"
        folder = os.path.join(samba.share, f"r{index}")
        os.mkdir(folder)
        path = os.path.join(folder, name)
        with open(path, "w") as file:
            file.write("x")
        if stored is not None:
            os.setxattr(path, WORD, stored)
        os.chmod(path, mode)

        def checks():
            checker.run(folder, options)
            checker.expect(f"{oct(mode)} {stored} {options}: word the client sees",
                           samba.info(f"r{index}/{name}")[0], seen)
            checker.expect(f"{oct(mode)} {stored} {options}: read-only in the mode",
                           os.stat(path).st_mode & 0o222 == 0, bool(seen & R))

        checker.case(f"file {oct(mode)} {stored}, run {' '.join(options)}", checks)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("client-to-run", "run-to-client"):
        print(__doc__)
        return 2
    program, direction = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="quendal-samba-")
    samba = None
    try:
        samba = Samba(root)
        samba.start()
        checker = Checker(program, root)
        (client_to_run if direction == "client-to-run" else run_to_client)(samba, checker)
        print(f"{checker.passed} passed, {checker.failed} failed")
        return 1 if checker.failed else 0
    except Skip as reason:
        print(f"SKIPPED: {reason}")
        return SKIP
    finally:
        if samba is not None:
            samba.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
