"""Expansion: job numbers to parameters and seeds by arithmetic alone, the
shard and job selections, and campaigns refused before anything is made."""
import copy
import json
import random

import pytest

from conftest import PAIR_BASE, SMALL_CAMPAIGN, THREE_BASE, job_seed

# 100 longitudes x 100 latitudes x 10 SNRs.
LARGE = {
    "seed": 99, "base": PAIR_BASE,
    "sweeps": [
        {"key": "emitter.longitude", "range": {"from": 0, "to": 9.9, "step": 0.1}},
        {"key": "emitter.latitude", "range": {"from": 40, "to": 49.9, "count": 100}},
        {"key": "snr", "range": {"from": 0, "to": 45, "step": 5, "unit": "dB"}},
    ],
}


def list_jobs(corvane, path, *options, env=None):
    r = corvane.ok("campaign", path, "--list", "--json", *options, env=env)
    return [json.loads(t) for t in r.stdout.splitlines()]


def test_list_of_a_large_campaign_decodes_every_job_and_makes_nothing(corvane):
    path = corvane.write("large.json", LARGE)
    jobs = list_jobs(corvane, path)
    assert [j["job"] for j in jobs] == list(range(100000))
    assert corvane.files() == ["large.json"]  # no output folder, no manifest

    picks = [0, 1, 9, 10, 999, 1000, 12345, 99999] + random.Random(3).sample(range(100000), 40)
    for n in picks:
        lon, lat, snr = n // 1000, (n // 10) % 100, n % 10  # the last sweep varies fastest
        j = jobs[n]
        assert j["seed"] == job_seed(99, n)
        assert j["folder"] == f"job-{n}"  # unpadded, whatever the count
        p = j["parameters"]
        assert p["emitter.longitude"] == pytest.approx(0.1 * lon, abs=1e-12)
        assert p["emitter.latitude"] == pytest.approx(40 + 0.1 * lat, abs=1e-12)
        assert p["snr"] == f"{5 * snr}dB"
    # Decimal steps come out as the decimals a person wrote.
    assert jobs[3000]["parameters"]["emitter.longitude"] == 0.3
    assert jobs[70]["parameters"]["emitter.latitude"] == 40.7

    r = corvane.ok("campaign", path, "--list", "--jobs", "12345")
    assert r.stdout == (f"12345 seed={job_seed(99, 12345)} folder=job-12345 emitter.longitude=1.2 "
                        "emitter.latitude=43.4 snr=25dB\n")
    assert corvane.ok("campaign", path, "--count").stdout == "100000\n"


def test_shards_partition_the_jobs(corvane):
    path = corvane.write("c.json", SMALL_CAMPAIGN)
    for n in (1, 3, 5, 12, 13):
        seen = []
        for i in range(n):
            jobs = [j["job"] for j in list_jobs(corvane, path, "--shard", f"{i}/{n}")]
            assert jobs == list(range(i, 12, n))
            assert corvane.ok("campaign", path, "--count", "--shard", f"{i}/{n}").stdout == f"{len(jobs)}\n"
            seen += jobs
        assert sorted(seen) == list(range(12))
    assert [j["job"] for j in list_jobs(corvane, path, "--jobs", "7,2,3-5,3")] == [2, 3, 4, 5, 7]


@pytest.mark.parametrize("env, shard", [
    ({"SLURM_ARRAY_TASK_ID": "2", "SLURM_ARRAY_TASK_COUNT": "5"}, "2/5"),
    ({"SLURM_ARRAY_TASK_ID": "3", "SLURM_ARRAY_TASK_MIN": "1", "SLURM_ARRAY_TASK_MAX": "5"}, "2/5"),
    ({"SLURM_ARRAY_TASK_ID": "5", "SLURM_ARRAY_TASK_MIN": "1", "SLURM_ARRAY_TASK_MAX": "5",
      "SLURM_ARRAY_TASK_COUNT": "5"}, "4/5"),
    ({"SLURM_ARRAY_TASK_ID": "8", "SLURM_ARRAY_TASK_MIN": "0", "SLURM_ARRAY_TASK_MAX": "12",
      "SLURM_ARRAY_TASK_STEP": "4", "SLURM_ARRAY_TASK_COUNT": "4"}, "2/4"),
])
def test_a_slurm_array_task_runs_its_own_shard(corvane, env, shard):
    path = corvane.write("c.json", SMALL_CAMPAIGN)
    assert list_jobs(corvane, path, env=env) == list_jobs(corvane, path, "--shard", shard)
    # An explicit selection wins over the environment.
    assert [j["job"] for j in list_jobs(corvane, path, "--jobs", "11", env=env)] == [11]


def test_a_slurm_task_id_that_is_not_a_number_is_refused(corvane):
    path = corvane.write("c.json", SMALL_CAMPAIGN)
    r = corvane("campaign", path, env={"SLURM_ARRAY_TASK_ID": "x", "SLURM_ARRAY_TASK_COUNT": "4"})
    assert r.returncode == 2 and "SLURM_ARRAY_TASK_ID" in r.stderr
    assert corvane.files() == ["c.json"]


# Variables that describe no contiguous array, or a task outside the one they describe: a share
# computed from them would leave jobs unmade, so the task claims jobs instead.
INCONSISTENT = [
    ("id alone", {"SLURM_ARRAY_TASK_ID": "2"}),
    ("task off the step", {"SLURM_ARRAY_TASK_ID": "3", "SLURM_ARRAY_TASK_MIN": "0", "SLURM_ARRAY_TASK_MAX": "8",
                           "SLURM_ARRAY_TASK_STEP": "2"}),
    ("list --array=0,3,7", {"SLURM_ARRAY_TASK_ID": "3", "SLURM_ARRAY_TASK_COUNT": "3", "SLURM_ARRAY_TASK_MIN": "0",
                            "SLURM_ARRAY_TASK_MAX": "7", "SLURM_ARRAY_TASK_STEP": "1"}),
    ("task beyond the count", {"SLURM_ARRAY_TASK_ID": "5", "SLURM_ARRAY_TASK_COUNT": "5"}),
]


@pytest.mark.parametrize("env", [c[1] for c in INCONSISTENT], ids=[c[0] for c in INCONSISTENT])
def test_a_slurm_environment_that_names_no_shard_claims_every_job(corvane, env):
    path = corvane.write("c.json", SMALL_CAMPAIGN)
    assert len(list_jobs(corvane, path, env=env)) == 12
    r = corvane.ok("campaign", path, "--threads", "1", env=env)
    assert "claims jobs instead of taking a fixed share" in r.stderr and "SLURM_ARRAY_TASK_ID=" in r.stderr
    assert "12 made, 0 already complete, 0 failed, 0 taken by other workers" in r.stdout
    assert [p.name for p in (corvane.cwd / "c.out").glob("manifest*.jsonl")] == ["manifest-claim.jsonl"]


def changed(**edits):
    c = copy.deepcopy(SMALL_CAMPAIGN)
    for key, value in edits.items():
        if key == "base":
            c["base"] = {**c["base"], **value}
        elif value is None:
            del c[key]
        else:
            c[key] = value
    return c


THREE = THREE_BASE

REFUSED = [
    ("no seed", changed(seed=None), [], "'seed' is needed"),
    ("unknown key", changed(sweep=[]), [], "unknown key 'sweep'"),
    ("unsweepable key", changed(sweeps=[{"key": "outputs", "values": [["a.iq", "b.iq"]]}]), [],
     "'outputs' cannot be swept"),
    ("value out of range", changed(sweeps=[{"key": "emitter.latitude", "values": [45, 95]}]), [],
     "sweeps[0] (emitter.latitude) value 95: emitter: latitude 95 is outside"),
    ("range end out of range", changed(sweeps=[{"key": "satellites[0].longitude",
                                                "range": {"from": 0, "to": 400, "step": 100}}]), [],
     "longitude 400 is outside"),
    ("wrong way", changed(sweeps=[{"key": "snr", "range": {"from": 0, "to": 10, "step": -1}}]), [],
     "never goes from 0 to 10"),
    ("no such element", changed(sweeps=[{"key": "stations[2].latitude", "values": [40]}]), [],
     "no stations[2]"),
    ("bad unit", changed(sweeps=[{"key": "duration", "values": ["10 parsecs"]}]), [], "unknown unit"),
    ("snr with three stations", changed(base=THREE, sweeps=[{"key": "snr", "values": [3]}]), [],
     "two-station"),
    ("output outside the job", changed(base={"outputs": ["/tmp/a.iq", "b.iq"]}), [], "inside each job's folder"),
    ("output '.'", changed(base={"outputs": [".", "b.iq"]}), [], "is no file name"),
    ("output 'sub/'", changed(base={"outputs": ["sub/", "b.iq"]}), [], "is no file name"),
    ("output '..'", changed(base={"outputs": ["a/..", "b.iq"]}), [], "is no file name"),
    ("output with a newline", changed(base={"outputs": ["a\n.iq", "b.iq"]}), [], "control character"),
    ("output of 300 characters", changed(base={"outputs": ["x" * 300 + ".iq", "b.iq"]}), [], "longer than 200"),
    ("output beyond PATH_MAX", changed(base={"outputs": ["/".join(["d" * 150] * 30) + "/a.iq", "b.iq"]}), [],
     "longer than 1024"),
    ("base seed", changed(base={"seed": 4}), [], "remove the base's"),
    ("job beyond the end", SMALL_CAMPAIGN, ["--jobs", "3,12"], "job 12 does not exist"),
    ("shard beyond N", SMALL_CAMPAIGN, ["--shard", "3/3"], "numbered 0 to N-1"),
    ("shard and jobs", SMALL_CAMPAIGN, ["--shard", "0/2", "--jobs", "1"], "not both"),
    ("bad check", SMALL_CAMPAIGN, ["--check", "md5"], "sha256 or size"),
]


@pytest.mark.parametrize("campaign, options, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_bad_campaigns_are_refused_before_anything_is_written(corvane, campaign, options, message):
    path = corvane.write("c.json", campaign)
    r = corvane("campaign", path, *options)
    assert r.returncode == 2, r.stderr
    assert message in r.stderr
    assert r.stderr.count("\n") == 1 and r.stdout == ""
    assert corvane.files() == ["c.json"]


def test_a_combination_that_makes_no_scenario_stops_the_run_before_any_job(corvane):
    # Each value alone is fine; together they are 4 samples, too short for a signal.
    c = changed(sweeps=[{"key": "duration", "values": ["1ms", "10ms"]},
                        {"key": "sample_rate", "values": ["1M", "4k"]}])
    path = corvane.write("c.json", c)
    r = corvane("campaign", path)
    assert r.returncode == 2 and "job 1" in r.stderr
    assert corvane.files() == ["c.json"]
