"""Disturbs migrations of sample computers in every way a person's machine can, and checks that each
one still ends with the target of an undisturbed run, or with a clear message and nothing lost.

Each round makes a fresh target, starts a migration from the sample source, disturbs it at a moment
drawn from the seed within the migration's own run, and then takes the migration to its end the way
a person would: by running it again until its request is archived. A round whose migration ended
before its disturbance disturbed nothing: it is drawn again, a few times at most, and a run that
leaves one undisturbed fails. The target is then compared with the target of an undisturbed
run, and the source with what it was before the first round. The kill rounds wait for what they
killed to end before the next run; the kill-at-once rounds kill the whole run and start the next
at once, as a person would after a crash. The unplug rounds take the source
volume's path away and bring it back, which the daemon watches; the link rounds migrate from the
source as an old computer that serves its system from a network namespace of its own, and cut
the cable between the two. The kill-at-once rounds migrate from a volume, from that old computer
or from a PC whose agent serves it there. A PC's run that such a kill leaves unfinished is
discarded by the next one, which takes back the accounts that it made and moves the home that each
got at its place into "Relocated Items" under /Users/Shared, rather than deleting it; a later start
renames that folder "Previously Relocated Items". In those rounds a home of one of the PC's own
people there, under its name or a numbered one, is what the design leaves, and is not compared
with the undisturbed run; nothing else below those folders is excused. Run it through
scripts/torture, which gives it mount and network namespaces of its own.
"""

import argparse
import atexit
import contextlib
import errno
import hashlib
import os
import plistlib
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

KINDS = ["kill", "kill-at-once", "power", "cancel", "full", "unplug", "link"]
# A round that takes longer than this hangs.
ROUND_LIMIT = 60
# How often a migration is started again to take it to its end.
FINISHING_RUNS = 6
# The longest that a source stays unplugged, or a link cut; a cut longer than the network
# session's silence limit ends its links, which come again once the cable is back.
LONGEST_ABSENCE = 20
# How often a round that its disturbance missed, since the migration had ended first, is drawn
# again before the run counts it as not disturbed.
DRAWS = 3
# Where the sources of the kill-at-once rounds are: a volume of the new computer, an old computer
# on the network that serves its system, or a PC whose agent serves it.
SOURCES = ["local", "network", "pc"]
# Where the old computer that serves its system, or the PC, lies on the network that the rounds
# over the network make.
OLD_COMPUTER = "Old Computer"
PC = "Anna's PC"
PC_SECRET = "the-agents-secret"
HERE, THERE = "10.81.0.1", "10.81.0.2"
LINK = "pvt0"
# The lines of the daemon's log that a failed round shows.
LOG_LINES = 40

# What changes with every run and every start, whatever happened: logs, the history of requests,
# the state of the platform's services and the daemons' caches.
CHANGING = [
    "private/var/log",
    "private/var/db/platform",
    "Library/Portavo",
    "Library/Caches",
    "System/Library/Caches",
    "private/var/folders",
    # The sockets of a daemon that serves the system.
    "private/var/run",
]


UUID = re.compile(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")


def is_changing(relative):
    return any(relative == top or relative.startswith(top + "/") for top in CHANGING)


def record_digest(path):
    """A directory record's contents, but for the salts of its password hashes: an account made
    from a PC's user gets a password hashed anew on each run."""
    with open(path, "rb") as contents:
        record = plistlib.load(contents)
    for key in ("dsAttrTypeNative:PasswordHash",):
        if key in record:
            record[key] = [value.rsplit("$", 2)[0] if isinstance(value, str) else value
                           for value in record[key]]
    return hashlib.sha256(plistlib.dumps(record, sort_keys=True)).hexdigest()


def describe_tree(top, salted_records=False):
    """Each item below top by its path: what must be the same in two runs that end alike. With
    salted_records, the records' password hashes are compared by their kind alone."""
    items = {}
    links = {}
    for folder, folders, files in os.walk(top):
        for name in sorted(folders + files):
            path = os.path.join(folder, name)
            # The preboot folder is named by a fresh identifier of the volume.
            relative = UUID.sub("UUID", os.path.relpath(path, top))
            if is_changing(relative):
                if name in folders:
                    folders.remove(name)
                continue
            status = os.lstat(path)
            item = {
                "type": stat.S_IFMT(status.st_mode),
                "mode": stat.S_IMODE(status.st_mode),
                "owner": (status.st_uid, status.st_gid),
            }
            if stat.S_ISREG(status.st_mode):
                # By a digest, as the unplug and link rounds' sources hold large files.
                if salted_records and relative.startswith(RECORDS) and name.endswith(".plist"):
                    item["contents"] = record_digest(path)
                else:
                    with open(path, "rb") as contents:
                        item["contents"] = hashlib.file_digest(contents, "sha256").hexdigest()
                # A copy keeps a file's time of change; a folder's changes with what lands in it.
                item["mtime"] = status.st_mtime_ns
                if status.st_nlink > 1:
                    links.setdefault((status.st_dev, status.st_ino), []).append(relative)
            elif stat.S_ISLNK(status.st_mode):
                item["contents"] = os.readlink(path)
            try:
                names = os.listxattr(path, follow_symlinks=False)
                item["xattrs"] = {name: os.getxattr(path, name, follow_symlinks=False) for name in sorted(names)}
            except OSError:
                item["xattrs"] = "unreadable"
            items[relative] = item
    for group in links.values():
        for relative in group:
            items[relative]["links"] = sorted(group)
    return items


def differences(actual, expected, written_since=None):
    """What differs between two described trees, one line per path and property. A file's time of
    change must hold unless the expected tree's file was written at or after written_since (in
    nanoseconds), by the migration itself."""
    found = []
    for relative in sorted(set(actual) | set(expected)):
        if relative not in actual:
            found.append(f"{relative}: missing")
        elif relative not in expected:
            found.append(f"{relative}: unexpected")
        else:
            for key in sorted(set(actual[relative]) | set(expected[relative])):
                was, is_now = expected[relative].get(key), actual[relative].get(key)
                if key == "mtime" and written_since is not None and was is not None and was >= written_since:
                    continue
                if was != is_now:
                    found.append(f"{relative}: {key} is {str(is_now)[:60]}, expected {str(was)[:60]}")
    return found


HOME = re.compile(r"^Users/[^/]+/")
RECORDS = "private/var/db/dslocal/"


RELOCATED = re.compile(r"^Users/Shared/(?:Relocated Items|Previously Relocated Items(?: [0-9]+)?)"
                       r"(?:/(?P<home>[^/]+)(?:/.*)?)?$")


def without_moved_homes(actual, expected, people):
    """The described target without the homes of people that a discarded PC run moved into the
    relocated items, under the person's name or a numbered one, nor a relocated items folder that
    the undisturbed run lacks and that holds nothing else."""
    def is_moved_home(relative):
        found = RELOCATED.match(relative)
        home = found and found["home"]
        return bool(home) and relative not in expected and any(
            home == person or re.fullmatch(re.escape(person) + r" [0-9]+", home) for person in people)
    kept = {relative: item for relative, item in actual.items() if not is_moved_home(relative)}
    for relative in list(kept):
        found = RELOCATED.match(relative)
        if (found and not found["home"] and relative not in expected
                and not any(other.startswith(relative + "/") for other in kept)):
            del kept[relative]
    return kept


def losses(actual, expected, fresh):
    """What a run that had to begin again lost, one line per path: each file that the undisturbed
    run brought must be there with its contents (in a home that may have been renamed, where the
    first run left an account of its name), and each item of the target's own that the
    undisturbed run left as it was must be as it was."""
    found = []
    brought_homes = {}
    for relative, item in actual.items():
        if "contents" in item and HOME.match(relative):
            brought_homes.setdefault(HOME.sub("", relative), []).append(item["contents"])
    for relative, item in sorted(expected.items()):
        # The records name the accounts that the new run had to rename.
        if relative.startswith(RECORDS):
            continue
        if relative in fresh:
            if fresh[relative] == item and actual.get(relative) != item:
                found.append(f"{relative}: the target's own item changed")
            continue
        if "contents" not in item:
            continue
        if actual.get(relative, {}).get("contents") == item["contents"]:
            continue
        if HOME.match(relative) and item["contents"] in brought_homes.get(HOME.sub("", relative), []):
            continue
        found.append(f"{relative}: not brought")
    return found


class Running:
    """A portavo-drive at work, whose output is read as it comes, so that a round can wait for a
    moment of the run: the request's submission, say."""

    def __init__(self, command, new_session=False):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, start_new_session=new_session)
        self.pid = self.process.pid
        self.started = time.monotonic()
        # Each line with the moment it came, in seconds from the start.
        self.lines = []
        self.moments = []
        self.said = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            with self.said:
                self.lines.append(line)
                self.moments.append(time.monotonic() - self.started)
                self.said.notify_all()
        with self.said:
            self.said.notify_all()

    def output(self):
        with self.said:
            return "".join(self.lines)

    def wait_to_say(self, text, seconds):
        """Whether the run said text within seconds; False once it ended without."""
        deadline = time.monotonic() + seconds
        with self.said:
            while not any(text in line for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0 or (not self.reader.is_alive()):
                    return False
                self.said.wait(left)
            return True

    def when(self, text):
        """How long after its start the run first said text, or None."""
        with self.said:
            return next((moment for line, moment in zip(self.lines, self.moments) if text in line), None)

    def wait_to_end(self, seconds):
        """Whether the run ended within seconds."""
        try:
            self.process.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def end(self, message):
        """What the run said once it ended; a run that takes longer than a round hangs."""
        try:
            self.process.wait(timeout=ROUND_LIMIT)
        except subprocess.TimeoutExpired:
            hung(self, message)
        self.reader.join()
        return self.output()

    @property
    def returncode(self):
        return self.process.returncode

    def communicate(self):
        self.process.wait()
        self.reader.join()
        return self.output(), None


class Torture:
    def __init__(self, programs, folder, seed):
        self.programs = Path(programs).resolve()
        self.folder = Path(folder)
        self.random = random.Random(seed)
        self.source = self.folder / "source"
        self.fresh = self.folder / "fresh"
        self.run_program("portavo-sample", "old", self.source)
        self.run_program("portavo-sample", "new", self.fresh)
        self.source_before = describe_tree(self.source)
        self.fresh_described = describe_tree(self.fresh)
        self.target_base = self.fresh
        # The link rounds migrate from the source as an old computer on the network, and the
        # kill-at-once rounds from it or from a PC: the computer that serves it, which a round
        # sets up when it needs another than the one there, and the name the drive is given.
        self.over_network = False
        self.from_computer = None
        self.peer = None
        self.network = None
        # Some rounds migrate the source a second time, onto the target of the first migration,
        # where each of its accounts replaces the one of its name and keeps that one's home.
        self.replacing = False
        self.migrated = self.folder / "migrated"
        self.expected, self.written_since = self.undisturbed_run(self.fresh, self.migrated)
        self.replacing = True
        self.expected_replacing, self.written_since_replacing = self.undisturbed_run(
            self.migrated, self.folder / "replaced")
        self.replacing = False
        self.small_source = (self.source, self.source_before, self.copy_seconds, self.run_seconds,
                             self.submitted_seconds)
        # The unplug and link rounds' sources, each with what an undisturbed migration from it
        # gives, made on their first round. The link rounds' is served; the unplug rounds' is
        # taken away.
        self.large_sources = {}
        # The kill-at-once rounds' sources over the network, made on their first round in the
        # same way.
        self.served_sources = {}
        # How long a run and a copy of each source were seen to take at the shortest, once a
        # round's disturbance came after their end.
        self.learned = {}
        self.learned_copy = {}
        # What the last round that missed its moment measured of its run and copy, where it knows.
        self.missed_run = None
        self.missed_copy = None

    def take_large_source(self):
        """The sample source with large files in its homes, so that an unplug or a cut of the
        link can fall in the middle of one, which is then brought whole."""
        medium = "network" if self.over_network else self.medium
        if medium not in self.large_sources:
            source = self.folder / medium / "source"
            source.parent.mkdir()
            self.copy_tree(self.small_source[0], source)
            for home, name, size in (("anna", "Movies/Holiday.mov", 192 << 20),
                                     ("ben", "Documents/Archive.bin", 64 << 20)):
                path = source / "Users" / home / name
                with open(path, "wb") as made:
                    for _ in range(size >> 20):
                        made.write(self.random.randbytes(1 << 20))
                owner = os.stat(path.parent)
                os.chown(path, owner.st_uid, owner.st_gid)
            if medium == "image":
                source = self.make_image(source)
            self.source = source
            self.source_before = self.describe_source()
            if self.over_network:
                self.serve(self.old_computer(source))
            expected, written_since = self.undisturbed_run(self.fresh, source.with_name("migrated"))
            self.large_sources[medium] = (source, self.source_before, self.copy_seconds,
                                          self.run_seconds, self.submitted_seconds, expected,
                                          written_since)
        (self.source, self.source_before, self.copy_seconds, self.run_seconds,
         self.submitted_seconds, expected, written_since) = self.large_sources[medium]
        if self.over_network:
            self.serve(self.old_computer(self.source))
        return expected, written_since

    def old_computer(self, root):
        return ("old computer", root), lambda: Peer(self.programs, "portavo-drive",
                                                    ["--root", str(root), "--serve"], "Serving")

    def serve(self, peer):
        """Puts the computer that serves a source on the network, in place of another one."""
        key, make = peer
        if self.peer and self.peer.key != key:
            self.peer.close()
            self.peer = None
        if not self.peer:
            self.peer = make()
            self.peer.key = key
        self.network = self.peer

    def take_served_source(self, source):
        """The small sample source served over the network, by the old computer or by a PC's
        agent, and what an undisturbed migration from it gives."""
        self.from_computer = PC if source == "pc" else OLD_COMPUTER
        if source not in self.served_sources:
            if source == "pc":
                pc = self.folder / "pc"
                self.run_program("portavo-sample", "pc", pc)
                fresh = self.folder / "fresh-pc"
                self.copy_tree(self.fresh, fresh)
                # The secret that this computer shares with the agents.
                preferences = fresh / "Library/Preferences/com.quinvo.portavo.plist"
                preferences.write_bytes(plistlib.dumps({"WindowsAgentSessionSecret": PC_SECRET}))
                os.chmod(preferences, 0o644)
                peer = (("pc", pc), lambda: Peer(
                    self.programs, "portavo-pcagent",
                    ["--pc", str(pc), "--name", PC, "--secret", PC_SECRET], "serving"))
                served = pc
            else:
                fresh = self.fresh
                served = self.folder / "served"
                self.copy_tree(self.small_source[0], served)
                peer = self.old_computer(served)
            self.source = served
            self.source_before = self.describe_source()
            self.serve(peer)
            expected, written_since = self.undisturbed_run(fresh, self.folder / f"migrated-{source}")
            self.served_sources[source] = (served, self.source_before, self.copy_seconds,
                                           self.run_seconds, self.submitted_seconds, expected,
                                           written_since, fresh, peer)
        (self.source, self.source_before, self.copy_seconds, self.run_seconds,
         self.submitted_seconds, expected, written_since, self.target_base,
         peer) = self.served_sources[source]
        self.serve(peer)
        return expected, written_since

    @staticmethod
    def make_image(folder):
        """An ext4 image beside folder that holds what folder holds, and that the daemon mounts
        through a loop device of its own; folder goes."""
        image = folder.with_suffix(".img")
        with open(image, "wb") as made:
            made.truncate(1 << 30)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-L", folder.name, str(image)], check=True)
        with mounted_image(image) as top:
            os.rmdir(top / "lost+found")
            subprocess.run(["cp", "-a", "--", f"{folder}/.", str(top)], check=True)
        shutil.rmtree(folder)
        return image

    def describe_source(self):
        if self.source.suffix != ".img":
            return describe_tree(self.source)
        with mounted_image(self.source, "ro,noload") as top:
            return describe_tree(top)

    def undisturbed_run(self, target, copy):
        """What a migration onto a copy of target gives when nothing disturbs it, and when it
        began. Sets how long its copy took, from the request's submission to the staged items."""
        self.copy_tree(target, copy)
        began = time.time_ns()
        started = time.monotonic()
        drive = Running(self.drive_command(copy, with_source=True))
        drive.wait_to_say("Request submitted", ROUND_LIMIT)
        submitted = time.monotonic()
        self.submitted_seconds = submitted - started
        drive.wait_to_say("Staged", ROUND_LIMIT)
        self.copy_seconds = time.monotonic() - submitted
        # Until the request is archived; the drive ends its daemon after that.
        drive.wait_to_say("The migration is done", ROUND_LIMIT)
        self.run_seconds = time.monotonic() - started
        output = drive.end(f"portavo-drive --root {copy} hangs")
        if drive.returncode != 0:
            sys.exit(f"torture: the undisturbed migration onto {target.name} failed:\n{output}")
        return describe_tree(copy, self.from_computer == PC), began

    def run_program(self, name, *arguments):
        return subprocess.run([str(self.programs / name), *map(str, arguments)], check=True,
                              stdout=subprocess.PIPE, text=True).stdout

    @staticmethod
    def copy_tree(tree, copy):
        subprocess.run(["cp", "-a", "--", str(tree), str(copy)], check=True)

    def drive_command(self, root, with_source):
        command = [str(self.programs / "portavo-drive"), "--root", str(root)]
        if with_source and self.from_computer:
            command += ["--from", self.from_computer]
        elif with_source:
            command += ["--volume", str(self.source)]
        if self.replacing:
            command.append("--replace")
        return command

    def drive(self, root, with_source):
        drive = subprocess.Popen(self.drive_command(root, with_source), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        try:
            drive.output = drive.communicate(timeout=ROUND_LIMIT)[0]
        except subprocess.TimeoutExpired:
            hung(drive, f"portavo-drive --root {root} hangs")
        return drive

    @staticmethod
    def archived_requests(root):
        history = root / "Library/Portavo/History"
        return len(list(history.iterdir())) if history.is_dir() else 0

    def is_archived(self, root):
        return self.archived_requests(root) > self.archived_before

    def finish(self, root, said):
        """Runs the migration again until its request is archived; answers whether it was. Keeps
        whether the first of those runs failed."""
        self.first_run_failed = False
        for run in range(FINISHING_RUNS):
            if self.is_archived(root):
                return True
            # The source stays attached: a request in flight before the restart still reads it.
            ended = self.drive(root, with_source=True)
            said.append(ended.output)
            # A run that ends well has archived the request: one that says it is done and keeps
            # no record of it has lost it.
            if ended.returncode == 0:
                return self.is_archived(root)
            self.first_run_failed |= run == 0
        return self.is_archived(root)

    def ended_before(self, drive, root):
        """Whether the round's own run ended before its disturbance: the drive has ended, or the
        request is archived, after which the drive only ends its daemon."""
        running = drive.poll() is None if hasattr(drive, "poll") else drive.process.poll() is None
        return not running or self.is_archived(root)

    def round_kill(self, number, root):
        """A SIGKILL of the daemon, at a random moment of the run, or of the restart's
        portavo-startup, at a random moment of its own short run."""
        victim = self.random.choice(["portavod", "portavo-startup"])
        delay = self.random.uniform(0, self.run_seconds if victim == "portavod" else 0.02)
        said = []
        drive = subprocess.Popen(self.drive_command(root, True), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        started = time.monotonic()
        killed = None
        seen = None
        while drive.poll() is None and time.monotonic() - started < ROUND_LIMIT:
            found = find_descendant(drive.pid, victim)
            if found and seen is None:
                seen = time.monotonic()
            # The daemon's moment counts from the run's start: the one that runs then, or the
            # next one once the restart has started it.
            since = started if victim == "portavod" else seen
            if found and time.monotonic() - since >= delay:
                if self.ended_before(drive, root):
                    break
                try:
                    os.kill(found, signal.SIGKILL)
                    killed = found
                except ProcessLookupError:
                    pass
                break
            time.sleep(0.002)
        moment = f"{delay:.3f} s into the {'run' if victim == 'portavod' else 'restart'}"
        what = f"{victim} killed {moment}" if killed else f"the migration ended before the kill of {victim} {moment}"
        try:
            output, _ = drive.communicate(timeout=ROUND_LIMIT)
        except subprocess.TimeoutExpired:
            hung(drive, f"round {number}: portavo-drive hangs after the kill of {victim}")
        said.append(output)
        return what, said, killed is not None

    def round_kill_at_once(self, number, root):
        """A SIGKILL of the whole run at a random moment, as a crash of what ran it: the launcher,
        its client, its daemon and portavo-startup at once. The next client starts at once, while
        a killed one may still be ending: a daemon whose last threads still finish their work on
        the disk holds the root, and its sockets take connections, until they have."""
        delay = self.random.uniform(0, self.run_seconds)
        drive = Running(self.drive_command(root, True), new_session=True)
        if drive.wait_to_end(delay) or self.is_archived(root):
            drive.end(f"round {number}: portavo-drive hangs")
            return f"the migration ended before the kill at {delay:.3f} s", [drive.output()], False
        kill_at_once(drive.pid)
        # Only the launcher is waited for; the others are this round's point. What it said last
        # may still be on its way.
        drive.process.wait()
        drive.reader.join(timeout=1)
        return f"the whole run killed after {delay:.3f} s", [drive.output()], True

    def round_cancel(self, number, root):
        """A cancel in mid-run, as a person would give it in the window, then a new run."""
        # While a request is in flight: from its submission to its end.
        delay = self.random.uniform(0, self.run_seconds - self.submitted_seconds)
        drive = Running(self.drive_command(root, True))
        if not drive.wait_to_say("Request submitted", ROUND_LIMIT):
            return "the migration ended before its request was submitted", [drive.end(f"round {number}: portavo-drive hangs")], False
        time.sleep(delay)
        cancel = subprocess.run([str(self.programs / "portavo-drive"), "--root", str(root), "--cancel"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=ROUND_LIMIT, check=False)
        output = drive.end(f"round {number}: portavo-drive hangs after the cancel")
        # The cancelled request is archived too; the new run's must follow it.
        if cancel.returncode == 0:
            self.archived_before = self.archived_requests(root)
            self.begins_again = True
        moment = f"{delay:.3f} s after the submission"
        # Why not, by the drive's own word rather than its daemon's last one.
        said = cancel.stdout.strip().splitlines()
        why = [line for line in said if line.startswith("portavo-drive:")][-1:] or said[-1:]
        what = f"cancelled {moment}" if cancel.returncode == 0 else f"not cancelled {moment} ({why})"
        return what, [output, cancel.stdout], cancel.returncode == 0

    def round_full(self, number, root):
        """A target that fills up in mid-run, after the check of its space: a filler takes what
        is free. Then room is made, and a new run brings the rest."""
        # After the check of its space, which the submission makes.
        delay = self.random.uniform(0, self.run_seconds - self.submitted_seconds)
        drive = subprocess.Popen(self.drive_command(root, True), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        filler = root / "filler"
        disturbed = False
        try:
            output = drive.communicate(timeout=self.submitted_seconds + delay)[0]
            what = f"the migration ended before the target filled up at {delay:.3f} s"
        except subprocess.TimeoutExpired:
            if self.is_archived(root):
                output = drive.communicate(timeout=ROUND_LIMIT)[0]
                return f"the migration ended before the target filled up at {delay:.3f} s", [output], False
            with open(filler, "wb") as made:
                disturbed = fill(made, root)
            what = (f"the target filled up {delay:.3f} s after the submission" if disturbed
                    else f"the target could not be filled {delay:.3f} s after the submission")
            try:
                output = drive.communicate(timeout=ROUND_LIMIT)[0]
            except subprocess.TimeoutExpired:
                hung(drive, f"round {number}: portavo-drive hangs on a full target")
            filler.unlink()
            if drive.returncode != 0:
                self.archived_before = self.archived_requests(root)
                self.begins_again = True
                what += ", and the run failed"
        return what, [output], disturbed

    def round_power(self, number, root):
        """A power cut of the target's disk at a random moment: what was not synced is lost, and
        every process ends on the spot. The disk is then mounted again."""
        delay = self.random.uniform(0, self.run_seconds)
        drive = subprocess.Popen(self.drive_command(root, True), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        disturbed = False
        try:
            output = drive.communicate(timeout=delay)[0]
            what = f"the migration ended before the cut at {delay:.3f} s"
        except subprocess.TimeoutExpired:
            disturbed = not self.is_archived(root)
            subprocess.run(["xfs_io", "-x", "-c", "shutdown", str(root)], check=True)
            kill_all(drive.pid)
            output = drive.communicate()[0]
            what = (f"power cut after {delay:.3f} s" if disturbed
                    else f"the migration ended before the cut at {delay:.3f} s")
        unmount(root)
        self.mount_image(root)
        return what, [output], disturbed

    def round_unplug(self, number, root):
        """The source volume taken away at a random moment, of the copy or of the whole run, and
        brought back after a random pause: its path goes and comes again, which is what the
        platform watches."""
        away = self.source.with_name(self.source.name + ".away")
        return self.interrupt(number, root, "unplug", lambda: os.rename(self.source, away),
                              lambda: os.rename(away, self.source),
                              lambda moment, absence: (f"{self.medium} unplugged {moment} for {absence:.1f} s", []),
                              "the source came back")

    def round_link(self, number, root):
        """The link to the old computer cut at a random moment, of the copy or of the whole run,
        as a cable pulled out, and put back after a random pause."""
        return self.interrupt(number, root, "cut", self.network.cut, self.network.restore,
                              lambda moment, absence: (f"link cut {moment} for {absence:.1f} s", [self.network.said()]),
                              "the link came back")

    def interrupt(self, number, root, name, take_away, bring_back, describe, back):
        """Runs a migration, takes something away at a random moment of the copy or of the whole
        run, brings it back after a random pause, and waits for the run's end."""
        in_copy = self.random.random() < 0.5
        delay = self.random.uniform(0, 0.9 * self.copy_seconds if in_copy else self.run_seconds)
        absence = self.random.uniform(0.2, LONGEST_ABSENCE)
        moment = f"{delay:.3f} s into the {'copy' if in_copy else 'run'}"
        drive = Running(self.drive_command(root, True))
        if not self.wait_for_moment(drive, in_copy, delay) or self.is_archived(root):
            output = drive.end(f"round {number}: portavo-drive hangs")
            self.learn_from(drive)
            return f"the {'copy' if in_copy else 'migration'} ended before the {name} {moment}", [output], False
        take_away()
        try:
            time.sleep(absence)
        finally:
            bring_back()
        self.absence = absence
        output = drive.end(f"round {number}: portavo-drive hangs after {back}")
        what, more = describe(moment, absence)
        return what, [output, *more], True

    def learn_from(self, drive):
        """Notes how long the run and its copy took, by the moments at which the drive said so:
        a round's own length also holds its target's making and its daemon's ending."""
        submitted, staged, done = (drive.when(text) for text in
                                   ("Request submitted", "Staged", "The migration is done"))
        self.missed_run = done
        if submitted is not None and staged is not None:
            self.missed_copy = staged - submitted

    @staticmethod
    def wait_for_moment(drive, in_copy, delay):
        """Waits until delay into the copy, or into the run; answers whether the run is still at
        work then."""
        if in_copy:
            return drive.wait_to_say("Request submitted", ROUND_LIMIT) and not drive.wait_to_say("Staged", delay)
        return not drive.wait_to_say("The migration is done", delay)

    def image_of(self, root):
        return root.with_name(root.name + ".img")

    def mount_image(self, root):
        subprocess.run(["mount", "-o", "loop", str(self.image_of(root)), str(root)], check=True)

    def make_target(self, kind, root):
        """A fresh new computer, on a disk of its own where the round cuts its power."""
        if kind not in ("power", "full"):
            self.copy_tree(self.migrated if self.replacing else self.target_base, root)
            return
        image = self.image_of(root)
        with open(image, "wb") as made:
            made.truncate(4 << 30)
        subprocess.run(["mkfs.ext4", "-q", "-F", str(image)], check=True)
        root.mkdir()
        self.mount_image(root)
        os.rmdir(root / "lost+found")
        subprocess.run(["cp", "-a", "--", f"{self.fresh}/.", str(root)], check=True)
        subprocess.run(["sync", "-f", str(root)], check=True)

    def remove_target(self, kind, root):
        if kind in ("power", "full"):
            unmount(root)
            self.image_of(root).unlink()
        shutil.rmtree(root)

    def round(self, number, kind, source="local"):
        """Runs a round until its disturbance falls within its migration's run, drawing it
        again up to DRAWS times; answers whether it was disturbed, and whether it ended whole."""
        for draw in range(1, DRAWS + 1):
            disturbed, whole = self.attempt(number, kind, source, draw)
            if disturbed or not whole:
                return disturbed, whole
        return False, True

    def source_key(self, kind, source):
        return self.medium if kind == "unplug" else "link" if kind == "link" else source

    def attempt(self, number, kind, source, draw):
        root = self.folder / f"round-{number}-{draw}"
        # A round draws whether it replaces accounts before its target is made.
        self.replacing = (kind in ("kill", "kill-at-once") and source == "local"
                          and self.random.random() < 0.3)
        self.over_network = kind == "link"
        self.from_computer = OLD_COMPUTER if self.over_network else None
        self.target_base = self.fresh
        # An unplugged source is a folder, or an image that the daemon mounts.
        self.medium = self.random.choice(["folder", "image"]) if kind == "unplug" else "folder"
        if kind in ("unplug", "link"):
            expected, written_since = self.take_large_source()
        elif source != "local":
            expected, written_since = self.take_served_source(source)
        else:
            (self.source, self.source_before, self.copy_seconds, self.run_seconds,
             self.submitted_seconds) = self.small_source
            expected, written_since = ((self.expected_replacing, self.written_since_replacing)
                                       if self.replacing else (self.expected, self.written_since))
        key = self.source_key(kind, source)
        self.run_seconds = min(self.run_seconds, self.learned.get(key, self.run_seconds))
        self.copy_seconds = min(self.copy_seconds, self.learned_copy.get(key, self.copy_seconds))
        self.missed_run = self.missed_copy = None
        self.make_target(kind, root)
        self.archived_before = self.archived_requests(root)
        # A run that was cancelled, or that the target could not hold, is begun again by a new
        # one, which finds what the first left.
        self.begins_again = False
        # How long the round left the source away or the link cut, which it may take longer for.
        self.absence = 0
        started = time.monotonic()
        what, said, disturbed = getattr(self, "round_" + kind.replace("-", "_"))(number, root)
        # A run that ended before its disturbance was waited for: the next draw of this source
        # falls within as long a run. A first run over the network pairs, which later ones skip.
        if not disturbed:
            self.run_seconds = min(self.run_seconds, self.missed_run or time.monotonic() - started)
            self.learned[key] = self.run_seconds
            if self.missed_copy is not None:
                self.learned_copy[key] = min(self.copy_seconds, self.missed_copy)
        if source != "local":
            what += f", from the {'PC' if source == 'pc' else 'old computer'} on the network"
        if self.replacing:
            what += ", replacing the accounts"
        archived = self.finish(root, said)
        problems = []
        if not archived:
            problems.append("the request was never archived")
        # Nothing was cancelled or filled up: the client that came at once must take it up.
        if kind == "kill-at-once" and self.first_run_failed:
            problems.append("the client started at once after the kill failed")
        described = describe_tree(root, self.from_computer == PC)
        if kind == "kill-at-once" and self.from_computer == PC:
            # The PC's people: the homes that the undisturbed run brought.
            people = {relative.split("/")[1] for relative in expected
                      if relative.count("/") == 1 and relative.startswith("Users/")
                      and relative not in self.fresh_described}
            described = without_moved_homes(described, expected, people)
        if self.begins_again:
            problems += losses(described, expected, self.fresh_described)
        else:
            problems += differences(described, expected, written_since)
        problems += [f"source: {line}" for line in differences(self.describe_source(), self.source_before)]
        seconds = time.monotonic() - started
        if seconds > ROUND_LIMIT + self.absence:
            problems.append(f"the round took {seconds:.0f} s")
        status = "FAILED" if problems else "ok" if disturbed else "ok, but not disturbed"
        print(f"{kind} round {number}{f' (draw {draw})' if draw > 1 else ''}: {what}: {status} in {seconds:.1f} s",
              flush=True)
        if problems:
            for line in problems[:int(os.environ.get("TORTURE_LINES", "40"))]:
                print(f"  {line}")
            print("  What the runs said:")
            for output in said:
                for line in output.splitlines()[-20:]:
                    print(f"    {line}")
            log = root / "private/var/log/portavo.log"
            if log.is_file():
                print("  The end of the daemon's log:")
                for line in log.read_text(errors="replace").splitlines()[-LOG_LINES:]:
                    print(f"    {line}")
        if problems and os.environ.get("TORTURE_KEEP"):
            self.copy_tree(root, Path(os.environ["TORTURE_KEEP"]) / root.name)
        self.remove_target(kind, root)
        return disturbed, not problems


class Peer:
    """A computer that serves a source from a network namespace of its own, joined to this one
    by a veth pair whose end here can be set down, as a cable pulled out: the old computer, whose
    portavo-drive serves its system, or a PC, whose agent serves it. It runs the program with the
    arguments there, and is ready once the program has said the word."""

    def __init__(self, programs, program, arguments, ready):
        run_tool("ip", "link", "set", "lo", "up")
        # A process that stays in the namespace while the server runs.
        self.holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "infinity"])
        self.closed = False
        atexit.register(self.close)
        pid = str(self.holder.pid)
        deadline = time.monotonic() + ROUND_LIMIT
        while os.readlink(f"/proc/{pid}/ns/net") == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline:
                sys.exit(f"torture: the network of {program} did not come up")
            time.sleep(0.01)
        there = ["nsenter", "-t", pid, "-n"]
        run_tool(*there, "ip", "link", "set", "lo", "up")
        run_tool("ip", "link", "add", LINK + "a", "type", "veth", "peer", "name", LINK + "b", "netns", pid)
        run_tool("ip", "addr", "add", f"{HERE}/24", "dev", LINK + "a")
        run_tool("ip", "link", "set", LINK + "a", "up")
        run_tool(*there, "ip", "addr", "add", f"{THERE}/24", "dev", LINK + "b")
        run_tool(*there, "ip", "link", "set", LINK + "b", "up")
        self.output = tempfile.TemporaryFile("w+")
        self.server = subprocess.Popen([*there, str(programs / program), *arguments],
                                       stdout=self.output, stderr=subprocess.STDOUT)
        while ready not in self.said():
            if self.server.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"torture: {program} does not serve its system:\n{self.said()}")
            time.sleep(0.05)

    def said(self):
        self.output.seek(0)
        return self.output.read()

    def cut(self):
        run_tool("ip", "link", "set", LINK + "a", "down")

    def restore(self):
        run_tool("ip", "link", "set", LINK + "a", "up")

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(timeout=ROUND_LIMIT)
            except subprocess.TimeoutExpired:
                kill_all(self.server.pid)
        self.holder.kill()
        self.holder.wait()
        subprocess.run(["ip", "link", "del", LINK + "a"], stderr=subprocess.DEVNULL, check=False)


@contextlib.contextmanager
def mounted_image(image, options="rw"):
    """The top of the ext4 image, mounted through a loop device until the block ends."""
    top = Path(tempfile.mkdtemp(prefix="portavo-torture-image-"))
    subprocess.run(["mount", "-o", f"loop,{options}", str(image), str(top)], check=True)
    try:
        yield top
    finally:
        unmount(top)
        top.rmdir()


def run_tool(*command):
    subprocess.run(command, check=True)


def fill(made, root):
    """Takes what is free on root's disk into the file, and answers whether the disk is full: in
    pieces, as one allocation of all of it fails where the file system keeps some aside, and then
    takes nothing. Root may write into the reserved blocks too."""
    def free():
        status = os.statvfs(root)
        return status.f_bfree * status.f_frsize
    offset, piece = 0, free()
    while piece >= 4096:
        try:
            os.posix_fallocate(made.fileno(), offset, piece)
            offset += piece
            piece = free()
        except OSError as error:
            if error.errno != errno.ENOSPC:
                return False
            piece //= 2
    # Not a page more fits.
    return True


def find_descendant(pid, name):
    """The first process below pid of that name, by its id."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
            command = Path(f"/proc/{entry}/comm").read_text().strip()
        except OSError:
            continue
        # One that has ended, and waits for its parent to see it, is no longer there to kill.
        if fields[0] == "Z":
            continue
        children.setdefault(int(fields[1]), []).append((int(entry), command))
    waiting = [pid]
    while waiting:
        for child, command in children.get(waiting.pop(), []):
            if command == name[:15]:
                return child
            waiting.append(child)
    return None


def descendants(pid):
    """Every process below pid, by its id, parents before children."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parent = int(Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
    found = []
    waiting = [pid]
    while waiting:
        for child in children.get(waiting.pop(0), []):
            found.append(child)
            waiting.append(child)
    return found


def kill_all(pid):
    """SIGKILL for a process and everything below it, as a power cut would end them. Answers once
    they have ended: one that is killed in the middle of a write goes on holding its disk for a
    moment."""
    killed = [pid, *descendants(pid)]
    for process in killed:
        with contextlib.suppress(ProcessLookupError):
            os.kill(process, signal.SIGKILL)
    deadline = time.monotonic() + ROUND_LIMIT
    while any(is_running(process) for process in killed) and time.monotonic() < deadline:
        time.sleep(0.01)


def kill_at_once(pid):
    """SIGKILL for a process and everything below it at one moment, without waiting for them to
    end. Each is stopped first, so that none starts another meanwhile; the launcher's processes
    lead process groups of their own."""
    stopped = []
    while True:
        found = [process for process in [pid, *descendants(pid)] if process not in stopped]
        if not found:
            break
        for process in found:
            with contextlib.suppress(ProcessLookupError):
                os.kill(process, signal.SIGSTOP)
        stopped += found
    for process in stopped:
        with contextlib.suppress(ProcessLookupError):
            os.kill(process, signal.SIGKILL)


def is_running(pid):
    """A zombie has let go of everything but its entry."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def unmount(top):
    """Unmounts, waiting for a moment while a killed process's last hold on the disk goes."""
    deadline = time.monotonic() + 10
    while subprocess.run(["umount", str(top)], stderr=subprocess.PIPE, check=False).returncode != 0:
        if time.monotonic() > deadline:
            subprocess.run(["umount", str(top)], check=True)
            return
        time.sleep(0.05)


def hung(drive, message):
    """Prints the stacks of the processes of a hung round and what it said, ends them and fails."""
    pid = drive.pid
    print(message, flush=True)
    for process in [pid, *descendants(pid)]:
        subprocess.run(["gdb", "-p", str(process), "-batch", "-ex", "thread apply all bt"],
                       stdout=sys.stdout, stderr=subprocess.DEVNULL, check=False)
    kill_all(pid)
    print("What it said:\n" + drive.communicate()[0])
    command = [str(word) for word in (drive.args if hasattr(drive, "args") else drive.process.args)]
    log = Path(command[command.index("--root") + 1]) / "private/var/log/portavo.log"
    if log.is_file():
        print("The end of the daemon's log:")
        print("\n".join(log.read_text(errors="replace").splitlines()[-LOG_LINES:]))
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", default="build/bin", help="where the built programs are")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=2, help="rounds of each kind")
    parser.add_argument("--kind", choices=KINDS, action="append", help="only these kinds")
    parser.add_argument("--source", choices=SOURCES, action="append",
                        help="the kill-at-once rounds' sources, each with its own rounds (all without)")
    options = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("torture: needs root, in mount and network namespaces of its own")

    # Rounds asked, disturbed and whole, by kind and source.
    figures = {}
    with tempfile.TemporaryDirectory(prefix="portavo-torture-") as folder:
        # The roots lie below it, and the per-user helper that a PC's migration runs as the user
        # reaches its sockets in the target through it.
        os.chmod(folder, 0o755)
        torture = Torture(options.programs, folder, options.seed)
        number = 0
        for kind in options.kind or KINDS:
            for source in (options.source or SOURCES) if kind == "kill-at-once" else ["local"]:
                counted = figures.setdefault(kind if source == "local" else f"{kind} from {source}",
                                             [0, 0, 0])
                for _ in range(options.rounds):
                    number += 1
                    disturbed, whole = torture.round(number, kind, source)
                    counted[0] += 1
                    counted[1] += disturbed
                    counted[2] += whole
        if torture.peer:
            torture.peer.close()
    for name, (asked, disturbed, whole) in figures.items():
        print(f"{name}: {asked} rounds, {disturbed} disturbed, {whole} whole")
    asked, disturbed, whole = (sum(counted[index] for counted in figures.values()) for index in range(3))
    print(f"{whole} of {asked} rounds ended whole, {disturbed} of them disturbed (seed {options.seed})")
    # A round whose disturbance every draw missed tried nothing.
    sys.exit(0 if whole == asked and disturbed == asked else 1)


if __name__ == "__main__":
    main()
