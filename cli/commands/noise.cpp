// corvane noise: a recording of complex white Gaussian noise.
#include <memory>

#include "commands/commands.h"
#include "dsp/random.h"
#include "errors.h"
#include "generators/noise.h"
#include "job_runner.h"
#include "sigmf.h"
#include "stored_format.h"
#include "units.h"

namespace corvane::cli {

namespace {

// Registers the noise subcommand and runs it. CLI11 fills NoiseArgs while parsing, and the
// callback hands it to runNoise, which parses rate, duration and seed before an OutputPlan exists.
// The plan knows the output by its final name, while the generator writes to the path the
// FormatStage gives. The metadata record has to be set on the plan before finishOutputs is called
// with plan and stage.
struct NoiseArgs {
    std::string file;
    std::string rate;
    std::string duration;
    int sigma = 1000;
    std::string seed;
    CommonOptions common;
};

void runNoise(const NoiseArgs& a) {
    const int64_t rate = parseRate("--rate", a.rate);
    const int32_t ms = parseDurationMs("--duration", a.duration);
    // A positive rate and duration can still multiply to less than one sample, so the count is
    // tested, not the two values.
    if (noiseSampleCount(rate, ms) == 0)
        throw UsageError("--duration", formatDuration(ms) + " at " + formatRate(rate) + " is not one sample");
    // Resolved once, so that the generator, the record and the printed line share one value and
    // the run can be repeated with --seed.
    const uint32_t seed = resolveSeed(a.seed);

    OutputPlan plan(!a.common.noSigmf);
    const size_t out = plan.add(a.file, "FILE");
    plan.check();
    plan.begin();
    FormatStage stored(plan, storedFormat(a.common.format));

    SeededSource seeds(seed);
    runJob("noise", a.common, &seeds,
           [&](const JobOptions& o) { return generateNoise(stored.path(out), rate, ms, a.sigma, o); });

    nlohmann::json record = sigmfRecord(static_cast<double>(rate), plan.path(out),
                                        "complex white Gaussian noise, sigma " + std::to_string(a.sigma) +
                                            " per component");
    setTruth(record, "job", "noise");
    setTruth(record, "sigma", a.sigma);
    setTruth(record, "duration_ms", ms);
    setTruth(record, "seed", seed);
    plan.setRecord(out, std::move(record));
    finishOutputs(plan, stored);
    std::printf("seed %u\n", seed);
}

}  // namespace

void addNoiseCommand(CLI::App& app) {
    auto args = std::make_shared<NoiseArgs>();
    CLI::App* cmd = app.add_subcommand("noise", "Write a recording of complex white Gaussian noise");
    cmd->add_option("FILE", args->file, "IQ file to write (complex int16, little-endian, unless --format)")
        ->required()
        ->type_name("");
    cmd->add_option("-r,--rate", args->rate, "Sample rate in samples/s: 10M, 2.5e6, 48k")
        ->required()
        ->type_name("RATE");
    cmd->add_option("-d,--duration", args->duration, "Length: 1500ms, 2s")->required()->type_name("TIME");
    cmd->add_option("--sigma", args->sigma, "Standard deviation of each component, in int16 units")
        ->check(CLI::Range(0, 32767))
        ->capture_default_str()
        ->type_name("N");
    addSeedOption(*cmd, args->seed);
    addFormatOption(*cmd, args->common.format);
    addCommonOptions(*cmd, args->common);
    cmd->footer("Example:\n  corvane noise out/noise.iq --rate 10M --duration 500ms --sigma 1000 --seed 7\n");
    // The lambda holds its own shared_ptr: CLI11 writes into these fields during parsing, after
    // this function has returned.
    cmd->callback([args] { runNoise(*args); });
}

}  // namespace corvane::cli
