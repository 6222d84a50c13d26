"""Times Portavo and the usual tools on the same trees, in turn, and prints the medians.

Every copy goes onto a fresh ext4 image, includes the final sync, and is then compared with its
source. The source is read from a warm cache. A migration's peak memory is that of its daemon.
The network suite migrates from an old computer in a network namespace of its own, and lets rsync
reach it over ssh. Run this through scripts/bench.
"""

import argparse
import contextlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

SMALL_FILES = 100_000
OWNER = "501:20"
# The old computer's account that OWNER is; its home keeps its name on the new computer.
OWNER_HOME = "Users/anna"
# What the old computer calls itself, and where it is on the network that the bench makes.
OLD_COMPUTER = "Old Computer"
HERE, THERE = "10.80.0.1", "10.80.0.2"
SSH_PORT = 2222
# How long a new server's announcements on the network last: about two seconds of probing, then
# three announcements a second and two seconds apart. A responder multicasts a record at most once
# in half a second, so a query that comes sooner after the last announcement goes unanswered, and
# the new computer finds the old one only when it asks again, a second later.
SETTLING_SECONDS = 8


def run(*command):
    return subprocess.run([str(word) for word in command], check=True, stdout=subprocess.PIPE, text=True).stdout


def count_entries(tree):
    return sum(len(folders) + len(files) for _, folders, files in os.walk(tree))


def fill_with_small_files(tree):
    """Real files of this machine, as often over as it takes."""
    tree.mkdir()
    sources = [*Path("/usr/include").iterdir(), *Path("/usr/share").iterdir()]
    sizes = {source: 1 + (0 if source.is_symlink() else count_entries(source)) for source in sources}
    count = 0
    while count < SMALL_FILES * 0.99:
        folder = Path(tempfile.mkdtemp(dir=tree))
        for source in sources:
            if count + sizes[source] <= SMALL_FILES and not os.path.lexists(folder / source.name):
                run("cp", "-a", source, folder)
                count += sizes[source]


def fill_with_large_files(tree):
    tree.mkdir()
    for number in range(8):
        (tree / f"film-{number}").write_bytes(os.urandom(256 << 20))


TREES = {"small files": fill_with_small_files, "large files": fill_with_large_files}


def daemon_peak_kib(output):
    """What portavo-drive says its daemons held, which time mixes with the drive's other children."""
    said = re.search(r"^The daemon held at most (\d+) KiB$", output, re.MULTILINE)
    return said and int(said[1])


@dataclass
class Timing:
    seconds: list = field(default_factory=list)
    peak_kib: int = 0

    def measure(self, command, then_sync=None):
        """Answers what the command printed."""
        start = time.monotonic()
        with tempfile.NamedTemporaryFile("r") as usage:
            output = run("time", "--format=%M", f"--output={usage.name}", *command)
            if then_sync:
                run("sync", "--file-system", then_sync)
            self.seconds.append(time.monotonic() - start)
            self.peak_kib = max(self.peak_kib, daemon_peak_kib(output) or int(usage.read()))
        return output

    @property
    def median(self):
        return statistics.median(self.seconds)


class Bench:
    def __init__(self, programs, work, rounds):
        self.programs, self.work, self.rounds = programs, work, rounds
        self.old = work / "old"
        self.trees = {}
        run(programs / "portavo-sample", "old", self.old)

    @contextlib.contextmanager
    def tree_at(self, name, place):
        """Puts a tree on the old computer for a while, and answers where it is."""
        if name not in self.trees:
            self.trees[name] = self.work / name
            TREES[name](self.trees[name])
            run("chown", "-hR", OWNER, self.trees[name])
        tree = self.trees[name].rename(self.old / place)
        run("sync", "--file-system", tree)
        yield tree
        tree.rename(self.trees[name])

    @contextlib.contextmanager
    def new_computer(self):
        image, disk = self.work / "new.img", self.work / "disk"
        disk.mkdir(exist_ok=True)
        run("mkfs.ext4", "-q", "-N", 1_500_000, "-E", "lazy_itable_init=1,lazy_journal_init=1", image, "24G")
        run("mount", "-o", "loop,noinit_itable", image, disk)
        try:
            run(self.programs / "portavo-sample", "new", disk / "root")
            run("sync", "--file-system", disk)
            yield disk / "root"
        finally:
            run("umount", disk)
            image.unlink()

    def race(self, tree, contestants):
        """Each contestant takes a new computer, and gives its command and where the copy will be."""
        timings = {name: Timing() for name in contestants}
        for _ in range(self.rounds):
            for name, contestant in contestants.items():
                with self.new_computer() as root:
                    command, copy = contestant(root)
                    timings[name].measure(command, then_sync=root)
                    verify(name, tree, copy)
        return timings

    def copy(self):
        for name in TREES:
            with self.tree_at(name, "Tree") as tree:
                portavo = [self.programs / "portavo-bench", "copy"]
                timings = self.race(tree, {
                    "Portavo": lambda root: ([*portavo, root, self.old, "/Tree"], root / "Tree"),
                    "cp -a": lambda root: (["cp", "-a", tree, root], root / "Tree"),
                    "rsync -aHAXS": lambda root: (["rsync", "-aHAXS", tree, root], root / "Tree"),
                })
            report(f"Copy, {name}", timings, "cp -a", 0.5 if name == "small files" else 1.0)

    def classify(self):
        timings = {"Portavo": Timing(), "du -s": Timing()}
        with self.tree_at("small files", "Tree") as tree, self.new_computer() as root:
            # Links count as files; a walk that lost the tree must not pass for a quick one.
            files = sum(len(names) for _, _, names in os.walk(tree))
            for _ in range(self.rounds):
                # Without its cache on the source, each round reads the receipts again.
                shutil.rmtree(self.old / "System/Library/Caches", ignore_errors=True)
                output = timings["Portavo"].measure([self.programs / "portavo-bench", "classify", root, self.old])
                timings["du -s"].measure(["du", "-s", self.old])
                if int(output.split()[-2]) < files:
                    sys.exit(f"The classification missed files of the tree ({files} there): {output}")
        report("Classify and size, small files", timings, "du -s", 3.0)

    def migrate(self):
        """The whole migration, from the start of the program that drives it to its exit."""
        for name in TREES:
            with self.tree_at(name, f"{OWNER_HOME}/Tree") as tree:
                def portavo(root):
                    # Each migration finds the source as a person's first one does.
                    shutil.rmtree(self.old / "System/Library/Caches", ignore_errors=True)
                    command = [self.programs / "portavo-drive", "--root", root, "--volume", self.old,
                               "--peak-memory"]
                    return command, root / OWNER_HOME / "Tree"
                timings = self.race(tree, {
                    "Portavo": portavo,
                    "rsync -aHAXS": lambda root: (["rsync", "-aHAXS", tree, root], root / "Tree"),
                })
            size = f"{SMALL_FILES:,} " if name == "small files" else ""
            report(f"Migrate, {size}{name}", timings, "rsync -aHAXS", 0.6)

    def network(self):
        """The whole migration from the old computer in a network namespace of its own."""
        for name in TREES:
            with (self.tree_at(name, f"{OWNER_HOME}/Tree") as tree,
                  OldComputerOnTheNetwork(self.programs, self.old) as old):
                def portavo(root):
                    shutil.rmtree(self.old / "System/Library/Caches", ignore_errors=True)
                    old.serve()
                    command = [self.programs / "portavo-drive", "--root", root, "--from", OLD_COMPUTER,
                               "--peak-memory"]
                    return command, root / OWNER_HOME / "Tree"
                timings = self.race(tree, {
                    "Portavo": portavo,
                    "rsync -aHAXS over ssh": lambda root: (["rsync", "-aHAXS", "-e", old.ssh_command(),
                                                            f"root@{THERE}:{tree}", root], root / "Tree"),
                })
            size = f"{SMALL_FILES:,} " if name == "small files" else ""
            report(f"Migrate over the network, {size}{name}", timings, "rsync -aHAXS over ssh", 0.7)


class OldComputerOnTheNetwork:
    """The old computer's network namespace, joined to this one by a veth pair: portavo-drive
    serves its system there, and an ssh server whose configuration and keys lie in a temporary
    folder lets rsync reach the same files."""

    def __init__(self, programs, old):
        self.programs, self.old = programs, old
        self.server = None

    def __enter__(self):
        self.keys = Path(tempfile.mkdtemp(prefix="portavo-bench-ssh-"))
        run("ip", "link", "set", "lo", "up")
        # A process that stays in the namespace while servers come and go.
        self.holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "infinity"])
        pid = str(self.holder.pid)
        self.wait_for(lambda: os.readlink(f"/proc/{pid}/ns/net") != os.readlink("/proc/self/ns/net"))
        run("nsenter", "-t", pid, "-n", "ip", "link", "set", "lo", "up")
        run("ip", "link", "add", "pvb0a", "type", "veth", "peer", "name", "pvb0b", "netns", pid)
        run("ip", "addr", "add", f"{HERE}/24", "dev", "pvb0a")
        run("ip", "link", "set", "pvb0a", "up")
        run("nsenter", "-t", pid, "-n", "ip", "addr", "add", f"{THERE}/24", "dev", "pvb0b")
        run("nsenter", "-t", pid, "-n", "ip", "link", "set", "pvb0b", "up")
        self.start_ssh_server(pid)
        return self

    def __exit__(self, *exception):
        self.stop_serving()
        self.sshd.terminate()
        self.sshd.wait()
        # Deleting one end takes the other with it. Once the holder is gone its namespace is torn
        # down in the background, and the pair may or may not still be there.
        run("ip", "link", "del", "pvb0a")
        self.holder.terminate()
        self.holder.wait()
        shutil.rmtree(self.keys)

    @staticmethod
    def wait_for(condition, seconds=60):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                sys.exit("The old computer's network did not come up")
            time.sleep(0.05)

    def start_ssh_server(self, pid):
        for key in ("host", "client"):
            run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.keys / key)
        shutil.copy(self.keys / "client.pub", self.keys / "authorized_keys")
        config = self.keys / "sshd_config"
        config.write_text("\n".join([
            f"ListenAddress {THERE}:{SSH_PORT}", f"HostKey {self.keys / 'host'}",
            f"AuthorizedKeysFile {self.keys / 'authorized_keys'}", f"PidFile {self.keys / 'sshd.pid'}",
            "PermitRootLogin prohibit-password", "PasswordAuthentication no",
            "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no", ""]))
        # The server needs a folder of its own in /run, which it gets in a mount namespace of its own.
        self.sshd = subprocess.Popen(
            ["nsenter", "-t", pid, "-n", "unshare", "--mount", "--", "sh", "-c",
             "mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd && "
             'exec /usr/sbin/sshd -D -e -f "$0"', config], stderr=subprocess.DEVNULL)
        self.wait_for(lambda: subprocess.run(["ssh", *self.ssh_options(), f"root@{THERE}", "true"],
                                             stderr=subprocess.DEVNULL).returncode == 0)

    def ssh_options(self):
        return ["-i", str(self.keys / "client"), "-p", str(SSH_PORT), "-o", "BatchMode=yes",
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", "LogLevel=ERROR"]

    def ssh_command(self):
        return " ".join(["ssh", *self.ssh_options()])

    def serve(self):
        """Serves the old computer's system, from a daemon of its own, until stop_serving()."""
        if self.server and self.server.poll() is None:
            return
        self.output = tempfile.TemporaryFile("w+")
        self.server = subprocess.Popen(
            ["nsenter", "-t", str(self.holder.pid), "-n", self.programs / "portavo-drive",
             "--root", self.old, "--serve"], stdout=self.output, stderr=subprocess.STDOUT)
        def serving():
            if self.server.poll() is not None:
                self.output.seek(0)
                sys.exit(f"The old computer does not serve its system:\n{self.output.read()}")
            self.output.seek(0)
            return "Serving" in self.output.read()
        self.wait_for(serving)
        # As the old computer of a person who then turns to the new one, it has announced itself
        # on the network and fallen quiet, as the ssh server has long been listening.
        time.sleep(SETTLING_SECONDS)

    def stop_serving(self):
        if self.server:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait()
            self.server = None


def verify(name, tree, copy):
    """Owners aside, which Portavo translates."""
    differences = run("rsync", "-aHAX", "--no-owner", "--checksum", "--delete", "--dry-run",
                      "--itemize-changes", f"{tree}/", f"{copy}/")
    if differences:
        sys.exit(f"The copy made by {name} differs from its source:\n{differences[:2000]}")


def report(task, timings, yardstick, goal):
    for name, timing in timings.items():
        ratio = timing.median / timings[yardstick].median
        verdict = f"{goal} ({'met' if ratio <= goal else 'MISSED'})" if name == "Portavo" else ""
        print(f"| {task} | {name} | {timing.median:.2f} s | {ratio:.2f} | {verdict} "
              f"| {timing.peak_kib / 1024:.0f} MiB |", flush=True)
        task = ""


SUITES = {"copy": Bench.copy, "classify": Bench.classify, "migrate": Bench.migrate,
          "network": Bench.network}


def main():
    global SMALL_FILES
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    parser.add_argument("--programs", type=Path, required=True, help=argparse.SUPPRESS)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=SMALL_FILES, help="in the tree of small files, to try the suites quickly")
    parser.add_argument("suites", nargs="*", metavar="SUITE", help=f"of {', '.join(SUITES)}; all by default")
    options = parser.parse_args()
    if unknown := set(options.suites) - set(SUITES):
        parser.error(f"no such suite: {', '.join(unknown)}")
    SMALL_FILES = options.files

    print("| task | tool | median | ratio | goal | peak memory |\n|---|---|--:|--:|---|--:|")
    with tempfile.TemporaryDirectory(prefix="portavo-bench-", dir="/var/tmp") as work:
        bench = Bench(options.programs.resolve(), Path(work), options.rounds)
        for suite in options.suites or SUITES:
            SUITES[suite](bench)


main()
