// corvane shift: a delay and a frequency offset applied to a recording.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/commands.h"
#include "errors.h"
#include "generators/generators.h"
#include "job_runner.h"
#include "samples/iq_file.h"
#include "sigmf.h"
#include "units.h"

namespace corvane::cli {

namespace {

struct ShiftArgs {
    std::string in, out;
    std::string rate;
    std::string dt = "0", df = "0";
    CommonOptions common;
};

void runShift(const ShiftArgs& a) {
    std::error_code ec;
    if (!std::filesystem::exists(a.in, ec)) throw UsageError(a.in, "no such file");
    if (!isRegularFile(a.in.c_str())) throw UsageError(a.in, "not a regular file");
    if (sampleCountOfPath(a.in.c_str()).value_or(0) < 1) throw UsageError(a.in, "holds no sample");
    const std::optional<nlohmann::json> inMeta = readSigmfFor(a.in);
    int64_t rate = 0;
    if (!a.rate.empty())
        rate = parseRate("--rate", a.rate);
    else if (auto r = inMeta ? sigmfSampleRate(*inMeta) : std::nullopt)
        rate = *r;
    else
        throw UsageError("--rate", "is needed: " + a.in + " has no SigMF metadata giving its rate");
    const double dt = parseDelay("--dt", a.dt);
    const double df = parseFrequency("--df", a.df);
    if (std::trunc(df) != df)
        throw UsageError("--df", formatExact(df) + " Hz: frequency offsets are applied in whole hertz");

    OutputPlan plan(!a.common.noSigmf);
    const size_t out = plan.add(a.out, "OUT");
    std::vector<std::string> inputs{a.in};
    if (inMeta) inputs.push_back(metaPathFor(a.in));
    plan.check(inputs);
    plan.begin();
    runJob("shift", a.common, nullptr,
           [&](const JobOptions& o) { return shiftRecording(a.in.c_str(), plan.cpath(out), rate, dt, df, o); });

    nlohmann::json r = sigmfRecord(static_cast<double>(rate), plan.path(out),
                                   "'" + std::filesystem::path(a.in).filename().string() + "' delayed and shifted");
    if (inMeta && inMeta->at("global").contains("core:geolocation"))
        r["global"]["core:geolocation"] = inMeta->at("global")["core:geolocation"];
    setTruth(r, "job", "shift");
    setTruth(r, "source", std::filesystem::path(a.in).filename().string());
    setTruth(r, "delay_s", dt);
    setTruth(r, "delay_samples", dt * static_cast<double>(rate));
    setTruth(r, "frequency_offset_hz", jsonNumber(df));
    plan.setRecord(out, std::move(r));
    finishOutputs(plan);
    std::printf("ground truth: %s is %s delayed by %s s = %.6f samples and shifted by %+.0f Hz\n",
                plan.path(out).c_str(), a.in.c_str(), formatExact(dt).c_str(), dt * static_cast<double>(rate), df);
}

}  // namespace

void addShiftCommand(CLI::App& app) {
    auto args = std::make_shared<ShiftArgs>();
    CLI::App* cmd = app.add_subcommand("shift", "Apply a delay and a frequency offset to an existing recording");
    cmd->add_option("IN", args->in, "IQ file to read")->required()->type_name("");
    cmd->add_option("OUT", args->out, "IQ file to write, as long as IN")->required()->type_name("");
    cmd->add_option("-r,--rate", args->rate, "Sample rate of IN: 10M, 48k (default: from IN's SigMF metadata)")
        ->type_name("RATE");
    cmd->add_option("--dt", args->dt, "Delay, positive is later: 123.4us, -2ms")->capture_default_str()->type_name("TIME");
    cmd->add_option("--df", args->df, "Frequency offset in whole hertz: 250, -1.5k")
        ->capture_default_str()
        ->type_name("HZ");
    addCommonOptions(*cmd, args->common);
    cmd->footer(
        "Delays are applied block by block (blocks of 4194304 samples), circularly within each block.\n"
        "Example:\n  corvane shift out/a.iq out/a_shifted.iq --dt 2.5us --df -300\n");
    cmd->callback([args] { runShift(*args); });
}

}  // namespace corvane::cli
