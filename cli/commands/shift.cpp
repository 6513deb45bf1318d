// corvane shift: a delay and a frequency offset applied to a recording.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/commands.h"
#include "delay_model.h"
#include "errors.h"
#include "generators/generators.h"
#include "job_runner.h"
#include "samples/iq_file.h"
#include "sigmf.h"
#include "sigmf_truth.h"
#include "stored_format.h"
#include "units.h"

namespace corvane::cli {

namespace {

// Applies a delay and a frequency offset to an existing recording and writes a copy of the same
// length. runShift reads the input's metadata first, since it gives the sample format and may give
// the rate, which resolveShiftRate settles against --rate. Before an output is planned, it works
// out how many samples of the copy would hold nothing of the input, and refuses or warns. After
// the job the applied difference goes into the record, composed with the input's own truth where
// the rates agree, and is printed.
struct ShiftArgs {
    std::string in, out;
    std::string rate;
    std::string dt = "0", df = "0";
    bool force = false;
    CommonOptions common;
    DelayModelOptions delay;
};

constexpr int64_t kShiftBlock = int64_t{1} << 22;  // the shifter's blocks, each delayed circularly

// The continuous line's: the |delay| samples at the copy's start or end.
int64_t continuousEmpty(int64_t samples, double delaySamples) {
    // A fraction counts as a whole sample, so 2.5 samples leave 3 empty. The minimum is taken in
    // floating point, so a delay far beyond the recording is cut to its length before the cast to
    // an integer.
    return static_cast<int64_t>(std::min(double(samples), std::ceil(std::fabs(delaySamples))));
}

// Output samples that hold no input sample: the shifter pads a short last
// block with zeros to a whole block and turns it by the delay, so of its L
// samples only those whose source lands back inside the L are the input's.
int64_t emptySamples(int64_t samples, double delaySamples) {
    // A delay of a block or more is made by the continuous line.
    if (std::fabs(delaySamples) >= double(kShiftBlock)) return continuousEmpty(samples, delaySamples);
    // Whole blocks are only turned in a circle and lose nothing, so the last, short block alone
    // decides.
    const int64_t last = samples % kShiftBlock;
    if (last == 0) return 0;
    // Brings the rounded delay into 0 up to one block. fmod keeps the sign of its first argument,
    // so a negative result gets a block added: -300 becomes 4194004, the same turn in a circle.
    const double wrapped = std::fmod(std::nearbyint(delaySamples), double(kShiftBlock));
    const auto d = static_cast<int64_t>(wrapped < 0 ? wrapped + double(kShiftBlock) : wrapped);
    // The first term counts samples that stay inside the short block, the second those that come
    // round from its other end. With last = 1000, a delay of 300 keeps 700 + 0 and one of -300
    // keeps 0 + 700, so 300 are empty either way.
    const int64_t kept = std::max<int64_t>(0, last - d) + std::max<int64_t>(0, d + last - kShiftBlock);
    return last - std::min(kept, last);
}

// Without --rate the recorded rate is used, and having neither is an error. When both exist they
// must agree: --rate 5M on a recording marked 10M is refused unless --force is given. An equal
// rate passes without it.
int64_t resolveShiftRate(const ShiftArgs& a, const std::optional<nlohmann::json>& inMeta) {
    const int64_t recorded = inMeta ? sigmfSampleRate(*inMeta).value_or(0) : 0;  // 0: none recorded
    if (a.rate.empty()) {
        if (recorded == 0) throw UsageError("--rate", "is needed: " + a.in + " has no SigMF metadata giving its rate");
        return recorded;
    }
    const int64_t rate = parseRate("--rate", a.rate);
    if (recorded != 0 && recorded != rate && !a.force)
        throw UsageError("--rate", formatRate(rate) + " contradicts " + metaPathFor(a.in) + ", which says " +
                                       formatRate(recorded) + " (--force to shift it as " + formatRate(rate) + ")");
    return rate;
}

void runShift(const ShiftArgs& a) {
    std::error_code ec;
    if (!std::filesystem::exists(a.in, ec)) throw UsageError(a.in, "no such file");
    if (!isRegularFile(a.in.c_str())) throw UsageError(a.in, "not a regular file");
    const std::optional<nlohmann::json> inMeta = readSigmfFor(a.in);
    const SampleFormat inFormat = sampleFormatOf(inMeta, a.in);
    // A count that cannot be had is treated like zero samples. This test is also what allows the
    // count to be dereferenced without a check further down.
    if (sampleCountOfPath(a.in.c_str(), inFormat).value_or(0) < 1) throw UsageError(a.in, "holds no sample");
    if (inMeta) checkSigmfFields(*inMeta, metaPathFor(a.in));
    const int64_t rate = resolveShiftRate(a, inMeta);
    const double dt = parseDelay("--dt", a.dt);
    const double df = parseFrequency("--df", a.df);
    const ModelChoice model = chooseDelayModel(a.delay, df);
    const int64_t samples = *sampleCountOfPath(a.in.c_str(), inFormat);
    // The two models lose samples in different places: the continuous one at one end of the copy,
    // the block-circular one in its short last block.
    const int64_t empty = model.model == DelayModel::Continuous ? continuousEmpty(samples, dt * double(rate))
                                                                : emptySamples(samples, dt * double(rate));
    if (empty == samples)
        throw UsageError("--dt", a.dt + " at " + formatRate(rate) + " moves every sample of " + a.in +
                                     " out of the copy, which would hold only zeros");
    // Warns strictly above half: 500 of 1000 empty samples pass in silence, 501 do not. The
    // warning goes to stderr, apart from the ground truth on stdout.
    if (2 * empty > samples)
        std::fprintf(stderr, "corvane: warning: %lld of the %lld samples of the copy (%.0f%%) hold no input sample\n",
                     static_cast<long long>(empty), static_cast<long long>(samples),
                     100.0 * double(empty) / double(samples));

    OutputPlan plan(!a.common.noSigmf);
    const size_t out = plan.add(a.out, "OUT");
    // The files being read are handed to the plan's check along with its outputs; the metadata
    // file is listed only if it was found.
    std::vector<std::string> inputs{a.in};
    if (inMeta) inputs.push_back(metaPathFor(a.in));
    plan.check(inputs);
    plan.begin();
    FormatStage stored(plan, storedFormat(a.common.format));
    // There is no seed source, because a shift draws no random numbers and the same input and
    // options are enough to repeat it.
    runJob("shift", a.common, nullptr, [&](const JobOptions& o) {
        return shiftRecording(a.in.c_str(), stored.path(out), rate, dt, df, model.on(o), inFormat);
    });

    nlohmann::json r = sigmfRecord(static_cast<double>(rate), plan.path(out),
                                   "'" + std::filesystem::path(a.in).filename().string() + "' delayed and shifted");
    // The copy keeps the place of the recording it was made from, if that one has a place.
    if (inMeta && inMeta->at("global").contains("core:geolocation"))
        r["global"]["core:geolocation"] = inMeta->at("global")["core:geolocation"];
    setTruth(r, "job", "shift");
    setTruth(r, "source", std::filesystem::path(a.in).filename().string());
    setTruth(r, "delay_s", dt);
    setTruth(r, "delay_samples", dt * static_cast<double>(rate));
    setTruth(r, "frequency_offset_hz", jsonNumber(df));
    if (model.driftHzPerSecond != 0) setTruth(r, "frequency_drift_hz_per_s", jsonNumber(model.driftHzPerSecond));
    setTruth(r, "delay_model", delayModelName(model.model));
    // Under a forced rate the input's own truth, in seconds of its recorded
    // rate, no longer holds: nothing is composed with it.
    if (inMeta && sigmfSampleRate(*inMeta) == rate) setComposedTruth(r, inMeta, dt, df, static_cast<double>(rate));
    // Both are read from the record before it is moved into the plan below; after that r must not
    // be used.
    const std::optional<RunChannel> run = runChannelOf(r["global"]);
    const std::optional<FileTruth> origin = originTruthOf(r["global"]);
    plan.setRecord(out, std::move(r));
    finishOutputs(plan, stored);
    const double fs = static_cast<double>(rate);
    std::printf("ground truth: %s is %s delayed by %s s = %.6f samples and shifted by %s Hz\n",
                plan.path(out).c_str(), a.in.c_str(), formatExact(dt).c_str(), dt * fs, signedHz(df).c_str());
    // Printed only when the input belongs to a run, with the total difference to that run's first
    // channel and not just this shift.
    if (run)
        std::printf("  relative to channel 1 of its %s run: %s s = %.6f samples, %s Hz\n",
                    run->job.get<std::string>().c_str(), formatExact(run->delaySeconds).c_str(),
                    run->delaySeconds * fs, signedHz(run->offsetHz).c_str());
    // Likewise for an input that was itself made from another file: the total difference to that
    // file.
    if (origin)
        std::printf("  relative to %s: %s s = %.6f samples, %s Hz\n", origin->file.c_str(),
                    formatExact(origin->delaySeconds).c_str(), origin->delaySeconds * fs,
                    signedHz(origin->offsetHz).c_str());
}

}  // namespace

void addShiftCommand(CLI::App& app) {
    auto args = std::make_shared<ShiftArgs>();
    CLI::App* cmd = app.add_subcommand("shift", "Apply a delay and a frequency offset to an existing recording");
    cmd->add_option("IN", args->in, "IQ file to read, in the format its metadata's core:datatype names (default ci16_le), at "
                                "that format's precision")
        ->required()
        ->type_name("");
    cmd->add_option("OUT", args->out, "IQ file to write, as long as IN")->required()->type_name("");
    // No default is shown in the help, because an empty rate is what tells resolveShiftRate to
    // take the recorded one.
    cmd->add_option("-r,--rate", args->rate, "Sample rate of IN: 10M, 48k (default: from IN's SigMF metadata)")
        ->type_name("RATE");
    cmd->add_option("--dt", args->dt, "Delay, positive is later: 123.4us, -2ms")->capture_default_str()->type_name("TIME");
    cmd->add_option("--df", args->df, "Frequency offset in hertz: 250, 0.125, -1.5k")
        ->capture_default_str()
        ->type_name("HZ");
    cmd->add_flag("--force", args->force, "Take --rate even where IN's metadata records another rate");
    addDelayModelOptions(*cmd, args->delay, true);
    addFormatOption(*cmd, args->common.format);
    addCommonOptions(*cmd, args->common);
    cmd->footer(
        "The continuous model delays the recording as one stream: the copy holds zeros where IN has no\n"
        "sample. With --delay-model block-circular, delays are applied block by block (blocks of 4194304\n"
        "samples), circularly within each block; a short last block is padded with zeros, so a delay near\n"
        "its length leaves zeros in the copy. Either way a copy with nothing of IN is refused, and more\n"
        "than half of it empty is warned about.\n"
        "The output's metadata records its difference to IN and, when IN is a channel of a run or was\n"
        "made from another file, the composed difference to that run's channel 1 or that file.\n"
        "Example:\n  corvane shift out/a.iq out/a_shifted.iq --dt 2.5us --df -300\n");
    // The captured shared_ptr keeps the fields alive from here until parsing has filled them.
    cmd->callback([args] { runShift(*args); });
}

}  // namespace corvane::cli
