"""One campaign, three engines: one process, three shards under GNU
parallel, and a Dask LocalCluster of two worker processes. Every engine
makes the same jobs into the same bytes."""
import shutil
import subprocess

from conftest import CLI, SMALL_CAMPAIGN, by_job, job_seed, manifest_lines


def test_one_process_gnu_parallel_and_dask_make_the_same_campaign(corvane):
    path = corvane.write("c.json", SMALL_CAMPAIGN)
    corvane.ok("campaign", path, "--out-dir", "single", "--threads", "1")
    single = by_job(manifest_lines(corvane.cwd / "single"))

    assert shutil.which("parallel"), "GNU parallel is needed (scripts/setup.sh installs it)"
    subprocess.run(["parallel", "--will-cite", "--halt", "now,fail=1", CLI, "campaign", str(path), "--out-dir",
                    "sharded", "--threads", "1", "--shard", "{}/3", ":::", "0", "1", "2"],
                   cwd=corvane.cwd, check=True, capture_output=True, timeout=240)
    names = sorted(p.name for p in (corvane.cwd / "sharded").glob("manifest*.jsonl"))
    assert names == [f"manifest-shard-{i}-of-3.jsonl" for i in range(3)]
    for i in range(3):
        assert sorted(by_job(manifest_lines(corvane.cwd / "sharded", f"manifest-shard-{i}-of-3.jsonl"))) == \
            list(range(i, 12, 3))
    sharded = by_job(manifest_lines(corvane.cwd / "sharded"))

    import distributed

    from corvane import campaign

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        returned = campaign.run(path, client, out_dir=corvane.cwd / "dask")
        workers = client.run(lambda: __import__("os").getpid())
    assert len(set(workers.values())) == 2
    assert [line["job"] for line in returned] == list(range(12))
    dask = by_job(manifest_lines(corvane.cwd / "dask"))
    assert dask == by_job(returned)

    assert sorted(single) == list(range(12))
    assert single == sharded == dask
    for n, (seed, files, _) in single.items():
        assert seed == job_seed(SMALL_CAMPAIGN["seed"], n)
        assert len(files) == 4
    # Twelve jobs, twelve different signals.
    assert len({f[f"job-{n}/station1.sigmf-data"][1] for n, (_, f, _) in single.items()}) == 12


def test_any_job_made_alone_is_byte_identical(corvane):
    path = corvane.write("c.json", SMALL_CAMPAIGN)
    corvane.ok("campaign", path, "--out-dir", "all", "--threads", "1")
    corvane.ok("campaign", path, "--out-dir", "alone", "--jobs", "7")
    all_jobs = by_job(manifest_lines(corvane.cwd / "all"))
    alone = by_job(manifest_lines(corvane.cwd / "alone"))
    assert alone == {7: all_jobs[7]}
    assert (corvane.cwd / "all/job-7/station2.sigmf-data").read_bytes() == (corvane.cwd / "alone/job-7/station2.sigmf-data").read_bytes()
    # Another campaign seed gives other signals with the same truth.
    corvane.ok("campaign", corvane.write("d.json", {**SMALL_CAMPAIGN, "seed": 1}), "--jobs", "7", "--out-dir", "other")
    other = by_job(manifest_lines(corvane.cwd / "other"))
    assert other[7][2] == all_jobs[7][2]
    assert other[7][1]["job-7/station1.sigmf-data"] != all_jobs[7][1]["job-7/station1.sigmf-data"]


def test_the_python_face_lists_makes_and_refuses_jobs(corvane):
    from corvane import campaign

    path = corvane.write("c.json", SMALL_CAMPAIGN)
    assert campaign.count(path) == 12
    listed = campaign.jobs(path)
    assert [j["job"] for j in listed] == list(range(12))
    assert listed[5]["parameters"] == {"satellites[1].longitude": 10, "snr": 30, "frequency_offset": 500}
    line = campaign.run_job(path, 5, corvane.cwd / "py", sigmf=False)
    assert [o["file"] for o in line["outputs"]] == ["job-5/station1.sigmf-data", "job-5/station2.sigmf-data"]
    assert not list((corvane.cwd / "py").rglob("*.sigmf-meta"))
    assert campaign.run_job(path, 5, corvane.cwd / "py", sigmf=False) == line  # kept, the same line
    bad = corvane.write("bad.json", {**SMALL_CAMPAIGN, "seed": -1})
    try:
        campaign.count(bad)
    except campaign.CampaignError as e:
        assert "seed" in str(e)
    else:
        raise AssertionError("a campaign with a negative seed was accepted")
