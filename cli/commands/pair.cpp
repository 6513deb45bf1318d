// corvane pair: two noisy recordings with a time and frequency difference
// given directly.
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "dsp/random.h"
#include "delay_model.h"
#include "dsp/waveform.h"
#include "errors.h"
#include "generators/generators.h"
#include "generators/stream_sizing.h"
#include "job_runner.h"
#include "sigmf.h"
#include "stored_format.h"
#include "units.h"
#include "waveform_json.h"
#include "waveform_options.h"
#include "waveform_record.h"

namespace corvane::cli {

namespace {

// Registers the pair subcommand and writes its two recordings, the second being the copy with the
// delay and frequency offset. The callback passes the parsed PairArgs to runPair, which turns the
// texts into numbers, plans both outputs, estimates the louder file's power for the FormatStage,
// and runs one of two generators. Without waveform options that is the QPSK one, with them the
// general one. The same dt, df, SNRs and seed then go into a metadata record per file, set before
// finishOutputs, and into the printed ground truth.
struct PairArgs {
    std::string file1, file2;
    std::string rate, duration;
    std::string dt = "0", df = "0";
    std::string snr1 = "10", snr2 = "10";
    std::string seed;
    std::string level;
    CommonOptions common;
    DelayModelOptions delay;
    WaveformOptions waveform;
};

void runPair(const PairArgs& a) {
    const int64_t rate = parseRate("--rate", a.rate);
    const int32_t ms = parseDurationMs("--duration", a.duration);
    // An empty text means the length is usable; otherwise the text completes the error sentence.
    if (const std::string problem = signalLengthProblem(rate, ms); !problem.empty())
        throw UsageError("--duration", formatDuration(ms) + " at " + formatRate(rate) + " " + problem);
    const double dt = parseDelay("--dt", a.dt);
    const double df = parseFrequency("--df", a.df);
    const ModelChoice model = chooseDelayModel(a.delay, df);
    // An empty optional means that no waveform option was given, and it selects the built-in QPSK
    // in each later branch.
    const std::optional<WaveformSpec> waveform =
        waveformFromOptions(a.waveform, static_cast<double>(rate), static_cast<double>(ms) / 1000.0);
    // A waveform goes with the continuous delay model only; the error names the first waveform
    // option typed, since that is what the user can change.
    if (waveform) requireContinuous(model.model, a.waveform.firstGiven());
    const int32_t snr1 = parseDecibels("--snr1", a.snr1);
    const int32_t snr2 = parseDecibels("--snr2", a.snr2);
    const uint32_t seed = resolveSeed(a.seed);

    OutputPlan plan(!a.common.noSigmf);
    const size_t out1 = plan.add(a.file1, "FILE1");
    const size_t out2 = plan.add(a.file2, "FILE2");
    plan.check();
    plan.begin();
    // The louder file's power: the signal's, and the noise of the lower SNR.
    const SampleFormat format = storedFormat(a.common.format);
    const std::optional<double> level = storedLevel(a.level, format);
    const double signal = waveform ? kWaveformRms * kWaveformRms : meanPower(qpskWaveform());
    // Noise power relative to the signal is 10^(-SNR/10), so the lower SNR gives the larger total.
    // With 10 dB and 6 dB the minimum is 6, and the power is the signal's times 1 + 0.251.
    const double power = signal * (1.0 + std::pow(10.0, -std::min(snr1, snr2) / 10.0));
    FormatStage stored(plan, format, level, power);
    SeededSource seeds(seed);
    runJob("pair", a.common, &seeds, [&](const JobOptions& o) {
        if (waveform)
            return generateWaveformPair(stored.path(out1), stored.path(out2), rate, ms, dt, df, snr2, snr1, *waveform,
                                        kWaveformRms, model.on(o));
        return generatePair(stored.path(out1), stored.path(out2), rate, ms, dt, df, snr2, snr1, model.on(o));
    });

    // The first file is the reference, so its delay and offset are zero; the second carries the
    // values given. Both records are filled by the same loop from this table.
    const struct {
        size_t out;
        double dt, df;
        int32_t snr;
        const char* role;
    } files[] = {{out1, 0.0, 0.0, snr1, "the signal"}, {out2, dt, df, snr2, "the delayed, shifted copy"}};
    for (const auto& f : files) {
        const std::string kind = waveform ? modulationUpper(waveform->modulation) : "QPSK";
        nlohmann::json r = sigmfRecord(static_cast<double>(rate), plan.path(f.out), kind + " recording pair, " + f.role);
        // The sample count multiplies before dividing, in 64 bits, so a rate that is no multiple
        // of 1000 loses only the final fraction: 44100 samples/s for 15 ms gives 661500 / 1000 =
        // 661.
        if (waveform)
            recordWaveform(r, *waveform, static_cast<double>(rate), static_cast<int64_t>(rate) * ms / 1000,
                           f.dt * static_cast<double>(rate), f.df);
        setTruth(r, "job", "pair");
        // The channel number is the plan index plus one, so FILE1 has to be added to the plan
        // before FILE2, and nothing before them.
        setTruth(r, "channel", f.out + 1);
        setTruth(r, "delay_s", f.dt);
        setTruth(r, "delay_samples", f.dt * static_cast<double>(rate));
        setTruth(r, "frequency_offset_hz", jsonNumber(f.df));
        // A drift belongs to the copy alone, and a zero drift is left out of the record.
        if (f.out == out2 && model.driftHzPerSecond != 0)
            setTruth(r, "frequency_drift_hz_per_s", jsonNumber(model.driftHzPerSecond));
        setTruth(r, "delay_model", delayModelName(model.model));
        setTruth(r, "snr_db", f.snr);
        setTruth(r, "seed", seed);
        setTruth(r, "duration_ms", ms);
        // The record is moved into the plan, so nothing may read r after this.
        plan.setRecord(f.out, std::move(r));
    }
    finishOutputs(plan, stored);
    // The delay is shown in seconds and in samples at this rate: 123.4 us at 10M is 1234.000000
    // samples.
    std::printf("ground truth: %s is %s delayed by %s s = %.6f samples and shifted by %s Hz\n",
                plan.path(out2).c_str(), plan.path(out1).c_str(), formatExact(dt).c_str(),
                dt * static_cast<double>(rate), signedHz(df).c_str());
    std::printf("SNR %d dB in %s, %d dB in %s\n", snr1, plan.path(out1).c_str(), snr2, plan.path(out2).c_str());
    std::printf("seed %u\n", seed);
}

}  // namespace

void addPairCommand(CLI::App& app) {
    auto args = std::make_shared<PairArgs>();
    CLI::App* cmd = app.add_subcommand("pair", "Write two noisy QPSK recordings with a given delay and frequency offset");
    cmd->add_option("FILE1", args->file1, "IQ file of the signal")->required()->type_name("");
    cmd->add_option("FILE2", args->file2, "IQ file of the copy, delayed by --dt and shifted by --df")
        ->required()
        ->type_name("");
    cmd->add_option("-r,--rate", args->rate, "Sample rate in samples/s: 10M, 2.5e6, 48k")
        ->required()
        ->type_name("RATE");
    cmd->add_option("-d,--duration", args->duration, "Length: 200ms, 2s")->required()->type_name("TIME");
    // capture_default_str reads the field now, so the default has to be in the struct before the
    // option is added. It is a text like a typed one and goes through the same parser.
    cmd->add_option("--dt", args->dt, "Delay of FILE2, positive is later: 123.4us, -2ms")
        ->capture_default_str()
        ->type_name("TIME");
    cmd->add_option("--df", args->df, "Frequency offset of FILE2 in hertz: 250, 12.5, -1.5k")
        ->capture_default_str()
        ->type_name("HZ");
    cmd->add_option("--snr1", args->snr1, "SNR of FILE1 in whole dB")->capture_default_str()->type_name("DB");
    cmd->add_option("--snr2", args->snr2, "SNR of FILE2 in whole dB")->capture_default_str()->type_name("DB");
    addSeedOption(*cmd, args->seed);
    addDelayModelOptions(*cmd, args->delay, true);
    addWaveformOptions(*cmd, args->waveform);
    addFormatOption(*cmd, args->common.format);
    addLevelOption(*cmd, args->level);
    addCommonOptions(*cmd, args->common);
    cmd->footer(
        "Example:\n"
        "  corvane pair out/a.iq out/b.iq --rate 10M --duration 200ms --dt 123.4us --df 250 --snr2 6 --seed 1\n"
        "  corvane pair out/a.iq out/b.iq --rate 10M --duration 50ms --dt 3.3us --df 40 --modulation 8psk \\\n"
        "      --symbol-rate 1.2345M --rolloff 0.2 --carrier 1.7M --seed 1\n");
    // Capturing the shared_ptr by value keeps the option fields alive until parsing has filled
    // them and runPair has read them.
    cmd->callback([args] { runPair(*args); });
}

}  // namespace corvane::cli
