"""Trials of the command's write policy: a run stopped at a random instant (SIGINT, SIGTERM, SIGKILL) or by a
full file system, over fresh or pre-existing outputs, must leave every output either the old complete file or the
new complete one, and metadata beside it that describes exactly that file and the files its truth refers to, or
none. The complete files of each run are made first, alone, in a folder of their own; a trial compares bytes.

Run as a script (python3 write_trials.py SPEC) it makes full-disk trials on a small tmpfs of its own: the tests
start it under `unshare -m`, so that the mount is seen by nobody else and goes with the process."""
import hashlib
import json
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from harness import CLI  # noqa: E402

SHORT = ["--rate", "1M", "--duration", "40ms"]
THREE = ["--sat", "geo:7", "--sat", "geo:10", "--sat", "geo:13", "--station", "8.65,49.87,150",
         "--station", "-3.7,40.42,650", "--station", "12.5,41.9,20", "--df", "120", "--df=-80"]

# Per subcommand: the inputs a trial folder starts with (made by the command itself), then its signals, each a
# function of the generation g (0, 1, 2: the old and the new run of a trial differ in it) giving the arguments.
SUBCOMMANDS = {
    "noise": ([], [
        lambda g: ["noise", "n.iq", *SHORT, "--seed", 10 + g],
        lambda g: ["noise", "n.iq", *SHORT, "--sigma", 300, "--seed", 20 + g],
    ]),
    "pair": ([], [
        lambda g: ["pair", "a.iq", "b.iq", *SHORT, "--dt", f"{g + 1}us", "--seed", 30 + g],
        lambda g: ["pair", "a.iq", "b.iq", *SHORT, "--df", 100 * g, "--snr2", 3, "--seed", 40 + g],
    ]),
    "scenario": ([], [
        lambda g: ["scenario", "--builtin", "stations", *SHORT, "--seed", 50 + g, "-o", "out"],
        lambda g: ["scenario", *SHORT, *THREE, "--ref-emitter", "5,45,0", "--seed", 60 + g, "-o", "out"],
    ]),
    "physical": ([], [
        lambda g: ["scenario", "--duration", "40ms", "--seed", 70 + g, "-o", "out"],
        lambda g: ["scenario", "--duration", f"{g + 3}0ms", "--format", "cf32_le", "--seed", 80 + g, "-o", "out"],
    ]),
    "shift": ([["noise", "in.iq", *SHORT, "--seed", 1]], [
        lambda g: ["shift", "in.iq", "o.iq", "--dt", f"{g + 1}us"],
        lambda g: ["shift", "in.iq", "o.iq", "--df", 50 * g - 50],
    ]),
    "merge": ([["noise", "a.iq", *SHORT, "--seed", 2], ["noise", "b.iq", *SHORT, "--seed", 3]], [
        lambda g: ["merge", "a.iq@-1M", f"b.iq@{g + 1}00k", "--output-rate", "4M", "-o", "w.iq"],
        lambda g: ["merge", "a.iq@-1.5M", f"b.iq@1.{g + 1}M", "--output-rate", "5M", "-o", "w.iq"],
    ]),
}
GENERATIONS = 3


def run(cwd, args, **kw):
    return subprocess.run([CLI, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120, **kw)


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def snapshot(folder, skip=()):
    """Every file below `folder` but `skip`: relative name -> bytes' SHA-256 (data) or parsed JSON (metadata)."""
    out = {}
    for p in sorted(pathlib.Path(folder).rglob("*")):
        rel = str(p.relative_to(folder))
        if not p.is_file() or rel in skip:
            continue
        out[rel] = json.loads(p.read_text()) if p.suffix == ".sigmf-meta" else digest(p)
    return out


class References:
    """The complete outputs of each (signal, generation) of a subcommand, made alone with one thread."""

    def __init__(self, sub, root):
        self.sub = sub
        self.inputs_made, self.signals = SUBCOMMANDS[sub]
        self.root = pathlib.Path(root)
        self.inputs = self.root / "inputs"
        self.inputs.mkdir(parents=True)
        for args in self.inputs_made:
            r = run(self.inputs, args)
            assert r.returncode == 0, r.stderr
        self.input_names = set(snapshot(self.inputs))
        self.outputs = {}  # (signal, generation) -> snapshot
        self.seconds = {}
        for v, make in enumerate(self.signals):
            for g in range(GENERATIONS):
                folder = self.root / f"ref-{v}-{g}"
                self.fill(folder)
                start = time.monotonic()
                r = run(folder, [*make(g), "--threads", 1, "-q"])
                self.seconds[v, g] = time.monotonic() - start
                assert r.returncode == 0, r.stderr
                self.outputs[v, g] = snapshot(folder, self.input_names)

    def fill(self, folder):
        shutil.copytree(self.inputs, folder, dirs_exist_ok=True)

    def to_json(self):
        return {"sub": self.sub, "inputs": str(self.inputs), "input_names": sorted(self.input_names),
                "outputs": [[v, g, snap] for (v, g), snap in self.outputs.items()]}

    @classmethod
    def from_json(cls, j):
        self = cls.__new__(cls)
        self.sub = j["sub"]
        self.inputs_made, self.signals = SUBCOMMANDS[self.sub]
        self.inputs = pathlib.Path(j["inputs"])
        self.input_names = set(j["input_names"])
        self.outputs = {(v, g): snap for v, g, snap in j["outputs"]}
        return self


def data_names(snap):
    return [n for n in snap if not n.endswith(".sigmf-meta")]


def invariant_problems(folder, refs, v, old_g, new_g, preexisting):
    """What breaks the invariant in `folder` after a run of generation new_g over old_g (if preexisting)."""
    now = snapshot(folder, refs.input_names)
    new, old = refs.outputs[v, new_g], refs.outputs[v, old_g] if preexisting else {}
    problems = []
    generation = {}  # data file -> generation its bytes are
    for name in data_names(new):
        if name not in now:
            if preexisting:
                problems.append(f"{name}: the earlier file is gone")
            continue
        if now[name] == new[name]:
            generation[name] = new_g
        elif preexisting and now[name] == old[name]:
            generation[name] = old_g
        else:
            problems.append(f"{name}: neither the old nor the new complete file")
    for name in now:
        if name.endswith(".sigmf-meta"):
            data = [d for d in generation if str(pathlib.Path(d).with_suffix(".sigmf-meta")) == name]
            if not data:
                problems.append(f"{name}: metadata beside no output")
                continue
            g = generation[data[0]]
            expected = (new if g == new_g else old).get(name)
            if now[name] != expected:
                problems.append(f"{name}: does not describe the generation-{g} file beside it")
            # Its truth refers to the job's other files: they must be of the same generation.
            elif any(generation.get(d) != g for d in data_names(new)):
                problems.append(f"{name}: describes generation {g}, the job's other files are not all of it")
        elif name not in new and not pathlib.Path(name).name.endswith(".part"):
            problems.append(f"{name}: an unexpected file")
    return problems, now


def state(now, refs, v, new_g):
    """Where the run was stopped, as the files show it."""
    new = refs.outputs[v, new_g]
    data = [n for n in data_names(new)]
    fresh = sum(now.get(n) == new[n] for n in data)
    metas = sum(now.get(n) == new[n] for n in new if n.endswith(".sigmf-meta"))
    if fresh == 0:
        return "before the commit"
    if fresh < len(data):
        return "amid the data renames"
    if metas < len(new) - len(data):
        return "amid the metadata renames"
    return "after the commit"


def temporaries(folder):
    return [str(p) for p in pathlib.Path(folder).rglob(".*.part")]


def setup_trial(refs, parent, index, preexisting, rng):
    """A trial's signal, old and new generations, and its folder with the inputs (and the old outputs)."""
    v = rng.randrange(len(refs.signals))
    old_g, new_g = rng.sample(range(GENERATIONS), 2)
    folder = pathlib.Path(parent) / f"t{index}"
    refs.fill(folder)
    if preexisting:
        shutil.copytree(refs.root / f"ref-{v}-{old_g}", folder, dirs_exist_ok=True)
    return v, old_g, new_g, folder


def kill_trial(refs, work, index, sig, preexisting, threads, rng):
    """One run stopped by `sig` at a random instant; returns (outcome, problems)."""
    v, old_g, new_g, folder = setup_trial(refs, work, index, preexisting, rng)
    delay = rng.uniform(0, 1.5 * refs.seconds[v, new_g])
    p = subprocess.Popen([CLI, *map(str, refs.signals[v](new_g)), "--threads", str(threads), "-q"], cwd=folder,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(delay)
    sent = p.poll() is None
    if sent:
        p.send_signal(sig)
    start = time.monotonic()
    _, err = p.communicate(timeout=60)
    took = time.monotonic() - start
    problems, now = invariant_problems(folder, refs, v, old_g, new_g, preexisting)
    rc = p.returncode
    if rc == 0:
        outcome = "finished"
        if any(now.get(n) != h for n, h in refs.outputs[v, new_g].items()):
            problems.append("exit 0 without every new file and its metadata")
    elif sig == signal.SIGKILL and rc == -signal.SIGKILL:
        outcome = "killed " + state(now, refs, v, new_g)
    elif sig != signal.SIGKILL and rc in (130, -sig):  # -sig: the signal came before the handler was set
        outcome = "interrupted " + state(now, refs, v, new_g)
        if temporaries(folder):
            problems.append(f"temporaries left after exit {rc}: {temporaries(folder)}")
        if took > 10:
            problems.append(f"exit {rc} took {took:.1f} s")
    else:
        outcome = f"exit {rc}"
        problems.append(f"exit {rc}: {err.strip()}")
    if sig == signal.SIGKILL and temporaries(folder):
        # A later run of the same outputs removes what the killed one left.
        r = run(folder, [*refs.signals[v](new_g), "--threads", 1, "-q"])
        if r.returncode != 0 or temporaries(folder):
            problems.append(f"a run after SIGKILL left temporaries: {temporaries(folder)}")
    shutil.rmtree(folder, ignore_errors=True)
    return outcome, [f"trial {index} (signal {v}, {sig.name}, {'over old' if preexisting else 'fresh'}, "
                     f"{threads} threads, at {delay * 1e3:.0f} ms): {p}" for p in problems]


def kill_trials(refs, work, combos, count, seed, workers=4):
    """`count` trials per combination (signal, preexisting, threads), spread over `workers`."""
    jobs = [(i * len(combos) + k, *combo) for i in range(count) for k, combo in enumerate(combos)]
    with ThreadPoolExecutor(workers) as pool:
        results = list(pool.map(
            lambda j: kill_trial(refs, work, j[0], j[1], j[2], j[3], random.Random(seed * 1_000_003 + j[0])), jobs))
    return tally(results)


def tally(results):
    outcomes, problems = {}, []
    for outcome, p in results:
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        problems += p
    return outcomes, problems


def full_disk_trial(refs, mount, index, preexisting, threads, rng):
    """One run on a file system left with a random few bytes free."""
    v, old_g, new_g, folder = setup_trial(refs, mount, index, preexisting, rng)
    need = sum(len(json.dumps(m)) + 4096 if isinstance(m, dict) else 0 for m in refs.outputs[v, new_g].values())
    need += sum((refs.root / f"ref-{v}-{new_g}" / n).stat().st_size for n in data_names(refs.outputs[v, new_g]))
    leave = rng.randrange(0, int(need * 1.3) + 1)
    st = os.statvfs(mount)
    filler = pathlib.Path(mount) / "filler"
    try:
        with open(filler, "wb") as f:
            f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - leave))
    except OSError:
        pass
    r = subprocess.run([CLI, *map(str, refs.signals[v](new_g)), "--threads", str(threads), "-q"], cwd=folder,
                       capture_output=True, text=True, timeout=120)
    problems, now = invariant_problems(folder, refs, v, old_g, new_g, preexisting)
    if r.returncode == 0:
        outcome = "finished"
        if any(now.get(n) != h for n, h in refs.outputs[v, new_g].items()):
            problems.append("exit 0 without every new file and its metadata")
    elif r.returncode == 1:
        outcome = "disk full"
        if r.stderr.count("\n") != 1 or temporaries(folder):
            problems.append(f"exit 1 with {r.stderr!r}, temporaries {temporaries(folder)}")
    else:
        outcome = f"exit {r.returncode}"
        problems.append(f"exit {r.returncode}: {r.stderr.strip()}")
    filler.unlink(missing_ok=True)
    shutil.rmtree(folder, ignore_errors=True)
    return outcome, [f"full-disk trial {index} (signal {v}, {'over old' if preexisting else 'fresh'}, "
                     f"{threads} threads, {leave} bytes free): {p}" for p in problems]


def full_disk_trials_here(spec):
    """Inside a mount namespace of our own: a small tmpfs, then the trials one after another."""
    refs = References.from_json(spec["refs"])
    refs.root = pathlib.Path(spec["root"])
    mount = tempfile.mkdtemp(prefix="corvane-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={spec['size']}", "tmpfs", mount], check=True)
    results = []
    try:
        for i in range(spec["count"]):
            for k, (preexisting, threads) in enumerate(spec["combos"]):
                index = i * len(spec["combos"]) + k
                results.append(full_disk_trial(refs, mount, index, preexisting, threads,
                                               random.Random(spec["seed"] * 1_000_003 + index)))
    finally:
        subprocess.run(["umount", mount])
        os.rmdir(mount)
    return tally(results)


def full_disk_trials(refs, combos, count, seed, size="6m"):
    """Runs full_disk_trials_here under unshare; None when this machine allows no private mount."""
    spec = {"refs": refs.to_json(), "root": str(refs.root), "combos": combos, "count": count, "seed": seed,
            "size": size}
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    r = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, __file__],
                       input=json.dumps(spec), capture_output=True, text=True, timeout=1800)
    assert r.returncode == 0, r.stderr
    outcomes, problems = json.loads(r.stdout)
    return outcomes, problems


if __name__ == "__main__":
    print(json.dumps(full_disk_trials_here(json.loads(sys.stdin.read()))))
