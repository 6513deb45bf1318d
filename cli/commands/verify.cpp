// corvane verify: the time and frequency difference of two recordings by
// cross-ambiguity, checked against the ground truth their metadata carries.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "errors.h"
#include "progress.h"
#include "samples/iq_file.h"
#include "sigmf.h"
#include "sigmf_truth.h"
#include "units.h"
#include "verify/caf.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kExitMismatch = 3;     // detected, but off the ground truth by more than the tolerance
constexpr int kExitNoDetection = 4;  // nothing in common found within the search windows

struct VerifyArgs {
    std::string fileA, fileB;
    std::string rate;
    std::string delayWindow;
    std::string frequencyWindow;
    std::string segment;
    double delayTolerance = 0.05;      // samples
    double frequencyTolerance = 0.1;   // bins
    bool json = false;
    bool quiet = false;
};

// What the recordings' metadata says B is relative to A.
struct Truth {
    double delaySeconds = 0.0;
    double offsetHz = 0.0;
    std::string basis;
};

// B made from A (`shift`) states its difference to A, or to the file A was
// itself made from; channels of one run (`pair`, `scenario`, and `shift`
// outputs that carry the channel they came from) state theirs to channel 1,
// so B relative to A is the difference of the two. Files of different runs,
// or of different sets of one run, hold different signals and have none.
std::optional<Truth> groundTruth(const std::optional<json>& metaA, const std::optional<json>& metaB,
                                 const std::string& pathA) {
    if (!metaB) return std::nullopt;
    const json& gb = (*metaB)["global"];
    const std::string nameA = fs::path(pathA).filename().string();
    if (auto t = sourceTruthOf(gb); t && t->file == nameA)
        return Truth{t->delaySeconds, t->offsetHz, "FILE_B was made from FILE_A"};
    if (auto t = originTruthOf(gb); t && t->file == nameA)
        return Truth{t->delaySeconds, t->offsetHz, "FILE_B was made from a copy of FILE_A"};
    if (!metaA) return std::nullopt;
    const auto ca = runChannelOf((*metaA)["global"]), cb = runChannelOf(gb);
    if (!ca || !cb || ca->job != cb->job || ca->seed != cb->seed || ca->set != cb->set) return std::nullopt;
    return Truth{cb->delaySeconds - ca->delaySeconds, cb->offsetHz - ca->offsetHz,
                 "channels " + ca->channel.dump() + " and " + cb->channel.dump() + " of one " +
                     cb->job.get<std::string>() + " run"};
}

void requireRecording(const std::string& path, const char* arg) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw UsageError(arg, path + ": no such file");
    if (!isRegularFile(path.c_str())) throw UsageError(arg, path + ": not a regular file");
}

int64_t resolveRate(const VerifyArgs& a, const std::optional<json>& metaA, const std::optional<json>& metaB) {
    if (!a.rate.empty()) return parseRate("--rate", a.rate);
    int64_t ra = 0, rb = 0;  // 0: not given
    if (metaA) ra = sigmfSampleRate(*metaA).value_or(0);
    if (metaB) rb = sigmfSampleRate(*metaB).value_or(0);
    if (ra != 0 && rb != 0 && ra != rb)
        throw UsageError("--rate", "the recordings' metadata disagree on the sample rate (" + formatRate(ra) +
                                       " and " + formatRate(rb) + "); give --rate");
    if (ra != 0 || rb != 0) return ra != 0 ? ra : rb;
    throw UsageError("--rate", "no SigMF metadata gives the sample rate; give --rate");
}

verify::CafOptions cafOptions(const VerifyArgs& a, int64_t rate, int64_t overlap) {
    verify::CafOptions o;
    o.sampleRate = rate;
    if (!a.delayWindow.empty()) {
        o.maxDelaySeconds = parseDelay("--delay-window", a.delayWindow);
        if (o.maxDelaySeconds < 0) throw UsageError("--delay-window", "a half-width, 0 or more");
    }
    // The default window narrows for rates too low to hold it.
    o.maxFrequencyHz = std::min(verify::kDefaultMaxFrequency, 0.25 * double(rate));
    if (!a.frequencyWindow.empty()) {
        o.maxFrequencyHz = parseFrequency("--freq-window", a.frequencyWindow);
        if (o.maxFrequencyHz < 0) throw UsageError("--freq-window", "a half-width, 0 or more");
        if (o.maxFrequencyHz >= 0.5 * double(rate))
            throw UsageError("--freq-window", "must stay below half the sample rate, " + formatRate(rate / 2));
    }
    if (!a.segment.empty()) {
        const double n = parseNumber("--segment", a.segment);
        if (n != std::trunc(n) || n < verify::kMinSegmentLength || n > verify::kMaxSegmentLength ||
            (static_cast<int64_t>(n) & (static_cast<int64_t>(n) - 1)) != 0)
            throw UsageError("--segment", "a power of two from " + std::to_string(verify::kMinSegmentLength) +
                                              " to " + std::to_string(verify::kMaxSegmentLength) + " samples");
        if (n > double(overlap))
            throw UsageError("--segment", "a segment of " + a.segment + " samples is longer than the " +
                                              std::to_string(overlap) + " samples the recordings have in common");
        o.segmentLength = static_cast<int>(n);
    }
    if (!(a.delayTolerance > 0)) throw UsageError("--delay-tolerance", "must be positive");
    if (!(a.frequencyTolerance > 0)) throw UsageError("--freq-tolerance", "must be positive");
    return o;
}

std::string number(double v, const char* format) {
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

void runVerify(const VerifyArgs& a) {
    requireRecording(a.fileA, "FILE_A");
    requireRecording(a.fileB, "FILE_B");
    const std::optional<json> metaA = readSigmfFor(a.fileA), metaB = readSigmfFor(a.fileB);
    if (metaA) checkSigmfFields(*metaA, metaPathFor(a.fileA));
    if (metaB) checkSigmfFields(*metaB, metaPathFor(a.fileB));
    const int64_t rate = resolveRate(a, metaA, metaB);
    const int64_t overlap = std::min(sampleCountOfPath(a.fileA.c_str()).value_or(0),
                                     sampleCountOfPath(a.fileB.c_str()).value_or(0));
    verify::CafOptions options = cafOptions(a, rate, overlap);
    const std::optional<Truth> truth = groundTruth(metaA, metaB, a.fileA);
    const SampleFormat formatA = sampleFormatOf(metaA, "FILE_A"), formatB = sampleFormatOf(metaB, "FILE_B");

    verify::CafEstimate e;
    {
        ProgressBar bar("verify", a.quiet || a.json);
        options.progress = bar.callback();
        throwIfFailed(verify::estimateCafFiles(a.fileA.c_str(), a.fileB.c_str(), options, e, formatA, formatB));
        bar.clear();
    }
    const double r = double(rate);
    json report = {
        {"file_a", a.fileA},
        {"file_b", a.fileB},
        {"sample_rate", rate},
        {"samples_compared", e.samplesUsed},
        {"segment_length", e.segmentLength},
        {"delay_window_samples", e.delayWindow},
        {"frequency_window_hz", options.maxFrequencyHz},
        {"detected", e.detected},
        {"peak_to_floor_db", e.peakToFloorDb},
        {"threshold_db", e.thresholdDb},
        {"psr_db", std::isfinite(e.psrDb) ? json(e.psrDb) : json(nullptr)},
    };
    if (e.detected) {
        report["delay_s"] = e.delaySeconds;
        report["delay_samples"] = e.delaySamples;
        report["frequency_offset_hz"] = e.frequencyHz;
        report["frequency_bin_hz"] = e.frequencyBinHz;
        report["snr_db"] = e.snrDb;
    }
    bool within = true;
    if (truth) {
        const double truthSamples = truth->delaySeconds * r;
        json t = {{"basis", truth->basis},
                  {"delay_s", truth->delaySeconds},
                  {"delay_samples", truthSamples},
                  {"frequency_offset_hz", truth->offsetHz},
                  {"delay_tolerance_samples", a.delayTolerance},
                  {"frequency_tolerance_bins", a.frequencyTolerance}};
        if (e.detected) {
            const double dErr = e.delaySamples - truthSamples;
            const double fErr = (e.frequencyHz - truth->offsetHz) / e.frequencyBinHz;
            within = std::abs(dErr) <= a.delayTolerance && std::abs(fErr) <= a.frequencyTolerance;
            t["delay_error_samples"] = dErr;
            t["frequency_error_bins"] = fErr;
            t["within_tolerance"] = within;
        }
        t["inside_search"] = std::abs(truthSamples) <= double(e.delayWindow) &&
                             std::abs(truth->offsetHz) <= options.maxFrequencyHz;
        report["ground_truth"] = t;
    }

    if (a.json) {
        std::printf("%s\n", report.dump(2).c_str());
    } else {
        std::printf("%s against %s at %s: %lld samples compared, segments of %d\n", a.fileB.c_str(),
                    a.fileA.c_str(), formatRate(rate).c_str(), static_cast<long long>(e.samplesUsed),
                    e.segmentLength);
        std::printf("  searched    delay within +-%lld samples, frequency within +-%s Hz\n",
                    static_cast<long long>(e.delayWindow), formatExact(options.maxFrequencyHz).c_str());
        if (e.detected) {
            std::printf("  delay       %.9g s = %.4f samples\n", e.delaySeconds, e.delaySamples);
            std::printf("  frequency   %+.4f Hz (bin %.4g Hz)\n", e.frequencyHz, e.frequencyBinHz);
            std::printf("  PSR         %s dB\n", number(e.psrDb, "%.1f").c_str());
            std::printf("  SNR         %.1f dB (per recording, taken equal)\n", e.snrDb);
            std::printf("  detection   peak %.1f dB above the floor, threshold %.1f dB\n", e.peakToFloorDb,
                        e.thresholdDb);
        } else {
            std::printf("  no detection: the strongest cell is %.1f dB above the floor, %.1f dB needed "
                        "(PSR %s dB)\n",
                        e.peakToFloorDb, e.thresholdDb, number(e.psrDb, "%.1f").c_str());
        }
        if (truth) {
            const json& t = report["ground_truth"];
            std::printf("  truth       %.9g s = %.4f samples, %+.4f Hz (%s)\n", truth->delaySeconds,
                        truth->delaySeconds * r, truth->offsetHz, truth->basis.c_str());
            if (e.detected)
                std::printf("  error       %+.4f samples (tolerance %g), %+.4f bins (tolerance %g): %s\n",
                            t["delay_error_samples"].get<double>(), a.delayTolerance,
                            t["frequency_error_bins"].get<double>(), a.frequencyTolerance,
                            within ? "recovered" : "MISSED");
            if (!t["inside_search"].get<bool>())
                std::printf("  note        the truth lies outside the search windows: widen --delay-window or "
                            "--freq-window\n");
        }
    }
    std::fflush(stdout);
    if (!e.detected)
        throw Verdict(kExitNoDetection, "no detection: " + a.fileA + " and " + a.fileB +
                                            " share no signal within the search windows");
    if (!within)
        throw Verdict(kExitMismatch, "the estimate misses the ground truth by more than the tolerance");
}

}  // namespace

void addVerifyCommand(CLI::App& app) {
    auto args = std::make_shared<VerifyArgs>();
    CLI::App* cmd = app.add_subcommand(
        "verify", "Estimate the delay and frequency offset of FILE_B against FILE_A and check the ground truth");
    cmd->add_option("FILE_A", args->fileA, "IQ file of the reference recording")->required()->type_name("");
    cmd->add_option("FILE_B", args->fileB, "IQ file of the later, frequency-shifted copy")
        ->required()
        ->type_name("");
    cmd->add_option("-r,--rate", args->rate, "Sample rate in samples/s when no metadata gives it: 10M, 48k")
        ->type_name("RATE");
    cmd->add_option("--delay-window", args->delayWindow,
                    "Largest |delay| searched: 3ms, 250us (default 5 ms, at most half the overlap, "
                    "at least half a segment)")
        ->type_name("TIME");
    cmd->add_option("--freq-window", args->frequencyWindow,
                    "Largest |frequency offset| searched: 2k, 500 (default 2 kHz, at most a quarter of the rate)")
        ->type_name("HZ");
    cmd->add_option("--segment", args->segment,
                    "Coherent segment length in samples, a power of two, at most the overlap (default 16384)")
        ->type_name("N");
    cmd->add_option("--delay-tolerance", args->delayTolerance, "Largest delay error accepted, in samples")
        ->capture_default_str()
        ->type_name("SAMPLES");
    cmd->add_option("--freq-tolerance", args->frequencyTolerance,
                    "Largest frequency error accepted, in bins of rate / samples compared")
        ->capture_default_str()
        ->type_name("BINS");
    cmd->add_flag("--json", args->json, "Print one JSON object instead of text");
    cmd->add_flag("-q,--quiet", args->quiet, "No progress bar");
    cmd->footer(
        "FILE_B is taken as FILE_A delayed (positive: later) and shifted in frequency. The ground truth\n"
        "comes from the files' SigMF metadata (corvane:delay_s, corvane:frequency_offset_hz) when they\n"
        "are channels of one run, or when FILE_B was made from FILE_A.\n"
        "Exit codes: 0 detected (and the ground truth recovered, if there is one), 1 a file could not be\n"
        "read, 2 bad input, 3 the estimate misses the ground truth, 4 no detection.\n"
        "Example:\n"
        "  corvane pair a.iq b.iq --rate 1M --duration 100ms --dt 12.5us --df 120 --seed 1\n"
        "  corvane verify a.iq b.iq\n");
    cmd->callback([args] { runVerify(*args); });
}

}  // namespace corvane::cli
