// corvane campaign: many scenarios from one file, run whole, as one shard
// of N, or job by job, so that GNU parallel, a Slurm array or Dask can
// spread them; a manifest records each finished job.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "campaign/campaign_file.h"
#include "campaign/campaign_run.h"
#include "campaign/job_seed.h"
#include "campaign/job_selection.h"
#include "commands/commands.h"
#include "errors.h"
#include "job_runner.h"
#include "progress.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The command line as parsed. CLI11 writes into these fields through references, so the object has
// to live until the callback has run. An empty outDir, shard, jobs or manifest means that the
// option was not given.
struct CampaignArgs {
    std::string file;
    std::string outDir;
    std::string shard;
    std::string jobs;
    std::string manifest;
    std::string check = "sha256";
    bool claim = false;
    int parallelJobs = 0;
    bool list = false;
    bool count = false;
    bool show = false;
    bool json = false;
    CommonOptions common;
};

// Writes by length, so the text is never read as a printf format and a zero byte would not cut it
// short.
void writeLine(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
}

// One line per job, from the sweeps alone.
void listJobs(const Campaign& c, const JobSelection& sel, bool asJson) {
    sel.forEach([&](uint64_t j) {
        // Tested for each job, because a campaign can hold a very large number of them and the
        // listing should stop soon after an interrupt. The exception leaves forEach at once.
        if (interruptRequested()) throw Interrupted();
        const std::vector<json> values = c.values(j);
        if (asJson) {
            // The seed comes from the campaign's seed and the job number alone, so a job shows the
            // same seed whichever shard or list it is chosen through.
            json line = {{"job", j}, {"seed", jobSeed(c.seed(), j)}, {"folder", c.jobFolder(j)}};
            json p = json::object();
            // values[k] belongs to sweeps()[k]: the two lists share one order, and the pairing
            // rests on it.
            for (size_t k = 0; k < values.size(); ++k) p[c.sweeps()[k].key()] = values[k];
            line["parameters"] = std::move(p);
            writeLine(line.dump());
            return true;
        }
        std::string line = std::to_string(j) + " seed=" + std::to_string(jobSeed(c.seed(), j)) + " folder=" +
                           c.jobFolder(j);
        // Strings are printed bare and all else as JSON, so a value such as 20ms appears without
        // quotes.
        for (size_t k = 0; k < values.size(); ++k)
            line += " " + c.sweeps()[k].key() + "=" + (values[k].is_string() ? values[k].get<std::string>()
                                                                             : values[k].dump());
        writeLine(line);
        return true;
    });
}

// Only the file's name counts, not its folder: runs/sweep.json gives sweep.out, relative to the
// current directory.
std::string defaultOutDir(const std::string& file) { return fs::path(file).stem().string() + ".out"; }

// Checks the arguments, reads the campaign and picks its jobs, then does one thing: count, list,
// show or run. The first of these flags that is set wins, in that order, so --count with --list
// prints only the number. Just the last branch calls runCampaign.
void campaignCommand(const CampaignArgs& a) {
    if (a.check != "sha256" && a.check != "size")
        throw UsageError("--check", "expected sha256 or size, got '" + a.check + "'");
    // Reading and choosing come before the branches, so --count, --list and --show act on the same
    // selection that a run with the same arguments and environment would get.
    const Campaign c = Campaign::read(a.file);
    const JobSelection sel =
        JobSelection::choose(a.shard, a.jobs, a.claim, c.jobCount(), [](const char* n) { return std::getenv(n); });
    if (a.count) {
        std::printf("%llu\n", static_cast<unsigned long long>(sel.size()));
        return;
    }
    if (a.list) {
        listJobs(c, sel, a.json);
        return;
    }
    if (a.show) {
        sel.forEach([&](uint64_t j) {
            if (interruptRequested()) throw Interrupted();
            // An indent of -1 makes dump write one line per scenario, which JSON lines need; 2
            // spreads it out for reading.
            writeLine(c.job(j).scenario.dump(a.json ? -1 : 2));
            return true;
        });
        return;
    }

    CampaignRunOptions run;
    run.file = a.file;
    // The default folder depends on FILE and so cannot be a fixed default of the option.
    run.outDir = a.outDir.empty() ? defaultOutDir(a.file) : a.outDir;
    run.manifest = a.manifest;
    // The test at the top left only two spellings, so anything but size means sha256 here.
    run.sizesOnly = a.check == "size";
    run.json = a.json;
    run.parallelJobs = a.parallelJobs;
    run.common = a.common;
    runCampaign(c, sel, run);
}

}  // namespace

void addCampaignCommand(CLI::App& app) {
    // Shared, because this function returns before parsing starts: the options refer to the
    // object's fields, and the callback's copy of the pointer keeps it alive.
    auto args = std::make_shared<CampaignArgs>();
    CLI::App* cmd = app.add_subcommand("campaign", "Run many scenarios from one file, whole or as shards");
    cmd->add_option("FILE", args->file, "Campaign file (JSON): base scenario, sweeps, seed")->required()->type_name("");
    cmd->add_flag("--list", args->list, "Print the jobs (number, seed, folder, swept values) and make nothing");
    cmd->add_flag("--count", args->count, "Print how many jobs the selection holds");
    cmd->add_flag("--show", args->show, "Print each chosen job's whole scenario and make nothing");
    cmd->add_flag("--json", args->json, "JSON lines: with --list the jobs, when running each job's manifest line");
    cmd->add_option("--shard", args->shard, "Run shard I of N (0-based): jobs I, I+N, I+2N, ...")->type_name("I/N");
    cmd->add_option("--jobs", args->jobs, "Run these jobs: 17,42,100-199")->type_name("LIST");
    cmd->add_flag("--claim", args->claim,
                  "Be one of any number of workers: take the largest job neither complete nor being made, "
                  "make it, repeat until none is left");
    cmd->add_option("--parallel-jobs", args->parallelJobs,
                    "Jobs made at once in this process, each with a share of --threads, at least one thread "
                    "(default 0: as many as pay for the jobs' size and the cores)")
        ->check(CLI::Range(0, 1024))
        ->type_name("N");
    cmd->add_option("-o,--out-dir", args->outDir, "Folder of the job folders and manifests (default: FILE's name + .out)")
        ->type_name("DIR");
    cmd->add_option("--manifest", args->manifest,
                    "Manifest to append to (default: DIR/manifest.jsonl, manifest-shard-I-of-N.jsonl or "
                    "manifest-jobs.jsonl)")
        ->type_name("PATH");
    // capture_default_str takes the default for the help from the field's present value, so the
    // field has to be set before this line.
    cmd->add_option("--check", args->check,
                    "How a finished job is recognised before it is skipped: sha256 (read every file) or size")
        ->capture_default_str()
        ->type_name("HOW");
    addCommonOptions(*cmd, args->common);
    cmd->footer(
        "A campaign file: {\"seed\": N, \"base\": a scenario (as 'corvane scenario' reads it), its file's name or\n"
        "\"default\", \"sweeps\": [{\"key\": \"emitter.longitude\", \"range\": {\"from\": 0, \"to\": 5, \"step\": 0.5}},\n"
        "{\"key\": \"snr\", \"values\": [0, 10, 20]}, ...]}. Values take the units of the scenario's keys.\n"
        "Jobs are numbered from 0; the last sweep varies fastest. Each job gets its own seed from the\n"
        "campaign's seed and its number, so any job is made again alone, byte for byte, with --jobs N.\n"
        "Without --shard or --jobs, a Slurm array task (SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_COUNT or\n"
        "SLURM_ARRAY_TASK_MIN/MAX/STEP) runs its own shard; when those variables describe no contiguous\n"
        "array (--array=0,3,7) it claims jobs instead. Jobs are locked in DIR/.corvane-locks while made.\n"
        "Small jobs are made several at once (--parallel-jobs), with the same files and manifest lines\n"
        "as one at a time; the lines may come in another order.\n"
        "Run again after a crash or an edit: a job whose manifest line has its fingerprint (scenario, seed,\n"
        "output version) and exactly its files, intact, is kept; the rest are made again. A job that\n"
        "fails is recorded and the rest go on; the exit code is then 1.\n"
        "Examples:\n"
        "  corvane campaign sweep.json --list\n"
        "  corvane campaign sweep.json --out-dir runs\n"
        "  parallel corvane campaign sweep.json --out-dir runs --threads 1 --shard {}/8 ::: 0 1 2 3 4 5 6 7\n"
        "  sbatch --array=0-99 --wrap 'corvane campaign sweep.json --out-dir runs --threads 1'\n"
        "  parallel -j8 -N0 corvane campaign sweep.json --out-dir runs --threads 1 --claim ::: $(seq 8)\n");
    // Runs once parsing has filled args, so the required FILE and the range of --parallel-jobs
    // have been tested by then.
    cmd->callback([args] { campaignCommand(*args); });
}

}  // namespace corvane::cli
