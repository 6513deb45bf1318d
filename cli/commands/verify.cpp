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
#include "physical_truth.h"
#include "progress.h"
#include "samples/iq_file.h"
#include "sigmf.h"
#include "sigmf_truth.h"
#include "units.h"
#include "verify/caf.h"
#include "verify/cramer_rao.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kExitMismatch = 3;     // detected, but off the ground truth by more than the tolerance
constexpr int kExitNoDetection = 4;  // nothing in common found within the search windows
// The footer text of the command states this limit as well, so the two have to change together.
constexpr int kMaxDetections = 16;
// A detection stands for a truth emitter when within these of it (the
// coarse surface's main lobe).
constexpr double kMatchLags = 8.0;
// A row is one step of the frequency grid, rate / (2 * segment length). At 1 Msps with segments of
// 16384 samples a row is 30.5 Hz, so a detection may lie up to about 183 Hz from the emitter.
constexpr double kMatchRows = 6.0;

// The strings hold the options as typed, and an empty one means the option was not given.
// widenWindows relies on that to leave a window the user typed alone, so a default must not be
// written into these fields.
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
    // Positive when B is later than A, the same sign as the delay the estimate reports.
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
    // Whatever the basis, the statement about B's offset is in B's own metadata, so without it
    // there is nothing to check against. A's metadata is needed only for the channel comparison
    // further down.
    if (!metaB) return std::nullopt;
    const json& gb = (*metaB)["global"];
    // Only the file name is compared, without its directory, so a pair that was moved together
    // still matches. pathA must already be the data file, not the .sigmf-meta, which the command's
    // callback sees to.
    const std::string nameA = fs::path(pathA).filename().string();
    // A direct statement about FILE_A comes first, then one about the file A was copied from, and
    // the channel difference last, since the first two need no metadata of A.
    if (auto t = sourceTruthOf(gb); t && t->file == nameA)
        return Truth{t->delaySeconds, t->offsetHz, "FILE_B was made from FILE_A"};
    if (auto t = originTruthOf(gb); t && t->file == nameA)
        return Truth{t->delaySeconds, t->offsetHz, "FILE_B was made from a copy of FILE_A"};
    if (!metaA) return std::nullopt;
    const auto ca = runChannelOf((*metaA)["global"]), cb = runChannelOf(gb);
    // Job, seed and set must all agree before the subtraction means anything. With A at 3 us and B
    // at 5 us from channel 1, B is 2 us later than A; across different runs the same subtraction
    // would relate unrelated signals.
    if (!ca || !cb || ca->job != cb->job || ca->seed != cb->seed || ca->set != cb->set) return std::nullopt;
    return Truth{cb->delaySeconds - ca->delaySeconds, cb->offsetHz - ca->offsetHz,
                 "channels " + ca->channel.dump() + " and " + cb->channel.dump() + " of one " +
                     cb->job.get<std::string>() + " run"};
}

// Both failures are reported against the argument's name, before any metadata or samples are read.
void requireRecording(const std::string& path, const char* arg) {
    std::error_code ec;
    // With the error_code overload a lookup that fails returns false instead of throwing, so it
    // too ends as a UsageError.
    if (!fs::exists(path, ec)) throw UsageError(arg, path + ": no such file");
    if (!isRegularFile(path.c_str())) throw UsageError(arg, path + ": not a regular file");
}

// An explicit --rate wins without looking at the metadata, which is how a disagreement between the
// two files is resolved. Otherwise one file's rate is enough, and two must be equal, because every
// conversion between seconds and samples uses this single rate.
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

// Search windows wide enough for the truth (lags either side of 0, hertz),
// where the defaults are narrower and no window was given: a 1 ppm
// oscillator at 12 GHz is 12 kHz, a 30 ms delay at 10 Msps 300000 lags.
// marginHz: how far beyond the truth's frequency the window must reach.
void widenWindows(double lags, double hz, double marginHz, const VerifyArgs& a, int64_t rate, int64_t overlap,
                  verify::CafOptions& o) {
    // The comparison below is in lags, while the options hold seconds and hertz. The options must
    // come from cafOptions first, as its segment length and default frequency window are read
    // here.
    const double r = double(rate);
    // No wider than the search can go: beyond, the report says the truth
    // lies outside the window rather than refusing a window nobody typed.
    const int64_t segment = o.segmentLength ? o.segmentLength : verify::kDefaultSegmentLength;
    // The extra 16 lags leave room around the truth for the main lobe within which a detection is
    // matched.
    lags = std::min(lags + 2.0 * kMatchLags, double(verify::widestDelayWindow(segment)));
    if (a.delayWindow.empty() && lags > std::min(verify::kDefaultDelayWindowSeconds * r, 0.5 * double(overlap)))
        o.maxDelaySeconds = (std::ceil(lags) - 0.5) / r;
    // For a 12 kHz offset at 10 Msps and a margin of one 16384-sample bin (610 Hz) this is 13200 +
    // 610 = 13810 Hz.
    const double wanted = 1.1 * hz + marginHz;
    // The cap keeps the window under half the rate, the limit cafOptions puts on a typed one. The
    // default is at most a quarter of the rate, so the cap cannot make the window narrower than it
    // was.
    if (a.frequencyWindow.empty() && wanted > o.maxFrequencyHz) o.maxFrequencyHz = std::min(wanted, 0.45 * r);
}

// For every emitter of a physical truth.
void widenForTruth(const PhysicalTruth& truth, const VerifyArgs& a, int64_t rate, int64_t overlap,
                   verify::CafOptions& o) {
    // The two maxima are taken separately, so the window holds the farthest delay and the farthest
    // offset even when they belong to different emitters.
    double lags = 0.0, hz = 0.0;
    for (const EmitterTruth& t : truth.emitters) {
        // lagSeconds is the delay at the middle, and drift moves it by the rate times half the
        // overlap towards either end. A drift of 1e-6 over 10 million common samples adds 5 lags.
        lags = std::max(lags, std::abs(t.lagSeconds) * double(rate) + std::abs(t.tdoaRate) * 0.5 * double(overlap));
        hz = std::max(hz, std::abs(t.lagOffsetHz));
    }
    // Matching a detection to an emitter takes kMatchRows grid steps either side.
    widenWindows(lags, hz, 8.0 * double(rate) / double(verify::kDefaultSegmentLength), a, rate, overlap, o);
}

// Turns the typed options into search options and refuses bad values before any samples are
// processed. The segment length stays unset when --segment is absent, and widenWindows then
// reckons with the default length.
verify::CafOptions cafOptions(const VerifyArgs& a, int64_t rate, int64_t overlap) {
    verify::CafOptions o;
    o.sampleRate = rate;
    o.maxDetections = kMaxDetections;
    if (!a.delayWindow.empty()) {
        o.maxDelaySeconds = parseDelay("--delay-window", a.delayWindow);
        if (o.maxDelaySeconds < 0) throw UsageError("--delay-window", "a half-width, 0 or more");
    }
    // The default window narrows for rates too low to hold it.
    o.maxFrequencyHz = std::min(verify::kDefaultMaxFrequency, 0.25 * double(rate));
    if (!a.frequencyWindow.empty()) {
        o.maxFrequencyHz = parseFrequency("--freq-window", a.frequencyWindow);
        if (o.maxFrequencyHz < 0) throw UsageError("--freq-window", "a half-width, 0 or more");
        // In sampled data an offset of half the rate cannot be told from minus half the rate, so
        // the window has to end before it.
        if (o.maxFrequencyHz >= 0.5 * double(rate))
            throw UsageError("--freq-window", "must stay below half the sample rate, " + formatRate(rate / 2));
    }
    if (!a.segment.empty()) {
        const double n = parseNumber("--segment", a.segment);
        // The order matters: the whole-number and range tests come first, so the casts see only
        // values that fit, and NaN already fails the first test. n & (n - 1) clears the lowest set
        // bit, leaving 0 for a power of two: 16384 & 16383 is 0, but 12288 & 12287 is 8192 and is
        // refused.
        if (n != std::trunc(n) || n < verify::kMinSegmentLength || n > verify::kMaxSegmentLength ||
            (static_cast<int64_t>(n) & (static_cast<int64_t>(n) - 1)) != 0)
            throw UsageError("--segment", "a power of two from " + std::to_string(verify::kMinSegmentLength) +
                                              " to " + std::to_string(verify::kMaxSegmentLength) + " samples");
        if (n > double(overlap))
            throw UsageError("--segment", "a segment of " + a.segment + " samples is longer than the " +
                                              std::to_string(overlap) + " samples the recordings have in common");
        o.segmentLength = static_cast<int>(n);
    }
    // Written as a negation so that NaN is refused along with zero and negative values; a plain <=
    // 0 would let NaN through, and no error would then count as within tolerance.
    if (!(a.delayTolerance > 0)) throw UsageError("--delay-tolerance", "must be positive");
    if (!(a.frequencyTolerance > 0)) throw UsageError("--freq-tolerance", "must be positive");
    return o;
}

// format must take exactly one double. Infinity is spelled out here because printf may write it as
// inf or infinity depending on the platform.
std::string number(double v, const char* format) {
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// A missing bound becomes JSON null, so the cramer_rao key is there for a reader either way. The
// rate is needed only to give the delay bound in samples as well.
json crbJson(const std::optional<verify::CramerRao>& c, double rate) {
    if (!c) return nullptr;
    return {{"delay_s", c->delaySeconds},
            {"delay_samples", c->delaySeconds * rate},
            {"frequency_hz", c->frequencyHz},
            {"band_hz", {c->bandLowHz, c->bandHighHz}},
            {"rms_bandwidth_hz", c->rmsBandwidthHz},
            {"snr_eff_db", c->snrEffDb},
            {"bt_snr_eff", c->looks}};
}

// JSON has no infinity, so a PSR that is not finite is written as null, as in the top level of the
// report.
json detectionJson(const verify::CafEstimate& e, const std::optional<verify::CramerRao>& c, double rate) {
    return {{"delay_s", e.delaySeconds},
            {"delay_samples", e.delaySamples},
            {"delay_rate", e.delayRate},
            {"frequency_offset_hz", e.frequencyHz},
            {"frequency_bin_hz", e.frequencyBinHz},
            {"snr_db", e.snrDb},
            {"psr_db", std::isfinite(e.psrDb) ? json(e.psrDb) : json(nullptr)},
            {"peak_to_floor_db", e.peakToFloorDb},
            {"cramer_rao", crbJson(c, rate)}};
}

// For each truth emitter, the detection that stands for it (or -1): pairs
// taken nearest first, each detection for one emitter at most.
std::vector<int> matchEmitters(const PhysicalTruth& truth, const std::vector<verify::CafEstimate>& dets, double rate) {
    struct Pair {
        double distance;
        size_t emitter, detection;
    };
    std::vector<Pair> pairs;
    for (size_t t = 0; t < truth.emitters.size(); ++t)
        for (size_t d = 0; d < dets.size(); ++d) {
            if (!dets[d].detected) continue;
            // The grid step comes from the segment length the detection was made with, so the
            // frequency tolerance follows a --segment other than the default.
            const double grid = rate / (2.0 * dets[d].segmentLength);
            // Each axis is scaled so that 1 is its limit, and the larger of the two counts; both
            // must be within reach. At 1 Msps with 16384-sample segments, a detection 4 lags and
            // 60 Hz off has max(4 / 8, 60 / 183) = 0.5 and is a candidate, while 9 lags off is
            // 1.125 and is not, however close in frequency.
            const double dist = std::max(std::abs(dets[d].delaySamples - truth.emitters[t].lagSeconds * rate) / kMatchLags,
                                         std::abs(dets[d].frequencyHz - truth.emitters[t].lagOffsetHz) / (kMatchRows * grid));
            if (dist <= 1.0) pairs.push_back({dist, t, d});
        }
    // Nearest first is what makes the single pass below work: when two emitters are near the same
    // detection, the closer one claims it, and the other gets a later pair or stays at -1.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.distance < y.distance; });
    std::vector<int> out(truth.emitters.size(), -1);
    std::vector<bool> used(dets.size(), false);
    for (const Pair& p : pairs)
        if (out[p.emitter] < 0 && !used[p.detection]) out[p.emitter] = static_cast<int>(p.detection), used[p.detection] = true;
    return out;
}

void printDetection(const verify::CafEstimate& e, const std::optional<verify::CramerRao>& c, double rate) {
    std::printf("  delay       %.9g s = %.4f samples\n", e.delaySeconds, e.delaySamples);
    std::printf("  frequency   %+.4f Hz (bin %.4g Hz)\n", e.frequencyHz, e.frequencyBinHz);
    std::printf("  PSR         %s dB\n", number(e.psrDb, "%.1f").c_str());
    std::printf("  SNR         %.1f dB (per recording, taken equal)\n", e.snrDb);
    std::printf("  detection   peak %.1f dB above the floor, threshold %.1f dB\n", e.peakToFloorDb, e.thresholdDb);
    std::printf("  at          sample %.1f of FILE_A (the middle), delay drifting %+.3e s/s\n", e.middleSample,
                e.delayRate);
    // Without a bound the line is left out of the text, where the JSON has null.
    if (c)
        std::printf("  CRB         delay %.3g s = %.4f samples, frequency %.4g Hz (SNR_eff %.1f dB over %.4g to "
                    "%.4g Hz, rms bandwidth %.4g Hz)\n",
                    c->delaySeconds, c->delaySeconds * rate, c->frequencyHz, c->snrEffDb, c->bandLowHz,
                    c->bandHighHz, c->rmsBandwidthHz);
}

// The two vectors run in parallel: bounds[i] belongs to detections[i] and is empty when no bound
// was computed. Anything that reorders or drops detections must do the same to the bounds, and to
// the indices matchEmitters returned.
struct Estimates {
    std::vector<verify::CafEstimate> detections;
    std::vector<std::optional<verify::CramerRao>> bounds;
};

// The emitters of the truth, each checked against the detection that stands for it.
bool checkEmitters(const PhysicalTruth& truth, const Estimates& est, const std::vector<int>& match,
                   const VerifyArgs& a, double rate, json& report) {
    bool all = true;
    json list = json::array();
    for (size_t i = 0; i < truth.emitters.size(); ++i) {
        const EmitterTruth& t = truth.emitters[i];
        json j = {{"emitter", t.emitter},
                  {"name", t.name},
                  {"tdoa_s", t.tdoaSeconds},
                  {"tdoa_rate", t.tdoaRate},
                  {"fdoa_hz", t.fdoaHz},
                  {"delay_s", t.lagSeconds},
                  {"delay_samples", t.lagSeconds * rate},
                  {"frequency_offset_hz", t.lagOffsetHz},
                  {"detection", match[i] < 0 ? json(nullptr) : json(match[i] + 1)}};
        bool within = false;
        if (match[i] >= 0) {
            const verify::CafEstimate& e = est.detections[static_cast<size_t>(match[i])];
            const double dErr = e.delaySamples - t.lagSeconds * rate;
            // A bin here is the rate divided by the samples compared, so the tolerance tightens
            // with longer recordings. With 100000 samples compared at 1 Msps a bin is 10 Hz, and
            // the default 0.1 accepts 1 Hz.
            const double fErr = (e.frequencyHz - t.lagOffsetHz) / e.frequencyBinHz;
            within = std::abs(dErr) <= a.delayTolerance && std::abs(fErr) <= a.frequencyTolerance;
            // The error keys exist only for a matched emitter. printEmitters tests the detection
            // for null before it reads them, and any other reader has to do so too.
            j["delay_error_samples"] = dErr;
            j["frequency_error_bins"] = fErr;
            j["tdoa_rate_error"] = e.delayRate - t.tdoaRate;
        }
        j["within_tolerance"] = within;
        all = all && within;
        list.push_back(j);
    }
    report["ground_truth"] = {{"basis", truth.basis},
                              {"emitters", list},
                              {"delay_tolerance_samples", a.delayTolerance},
                              {"frequency_tolerance_bins", a.frequencyTolerance},
                              {"within_tolerance", all}};
    return all;
}

// Prints from the report rather than computing anew, so the text and the JSON cannot differ.
// checkEmitters must have filled report["ground_truth"] before.
void printEmitters(const PhysicalTruth& truth, const json& report, const VerifyArgs& a) {
    std::printf("  truth       %s\n", truth.basis.c_str());
    for (const json& j : report["ground_truth"]["emitters"]) {
        std::printf("  emitter %d%s: TDOA %.9g s, rate %+.3e, FDOA %+.4f Hz; expected delay %.4f samples, "
                    "%+.4f Hz\n",
                    j["emitter"].get<int>(), j["name"].get<std::string>().empty() ? "" :
                    (" (" + j["name"].get<std::string>() + ")").c_str(), j["tdoa_s"].get<double>(),
                    j["tdoa_rate"].get<double>(), j["fdoa_hz"].get<double>(), j["delay_samples"].get<double>(),
                    j["frequency_offset_hz"].get<double>());
        if (j["detection"].is_null())
            std::printf("              no detection stands for it: MISSED\n");
        else
            std::printf("              detection %d: error %+.4f samples (tolerance %g), %+.4f bins (tolerance %g): "
                        "%s\n",
                        j["detection"].get<int>(), j["delay_error_samples"].get<double>(), a.delayTolerance,
                        j["frequency_error_bins"].get<double>(), a.frequencyTolerance,
                        j["within_tolerance"].get<bool>() ? "recovered" : "MISSED");
    }
}

// Checks the input, settles the rate, builds the search windows and widens them for a known truth,
// runs the estimate, then compares and reports. The report is printed in full before a Verdict is
// thrown, so a failed check still leaves its numbers on stdout.
void runVerify(const VerifyArgs& a) {
    requireRecording(a.fileA, "FILE_A");
    requireRecording(a.fileB, "FILE_B");
    const std::optional<json> metaA = readSigmfFor(a.fileA), metaB = readSigmfFor(a.fileB);
    if (metaA) checkSigmfFields(*metaA, metaPathFor(a.fileA));
    if (metaB) checkSigmfFields(*metaB, metaPathFor(a.fileB));
    const int64_t rate = resolveRate(a, metaA, metaB);
    // The shorter recording sets how much the two can have in common. A count that cannot be had
    // becomes 0 here instead of ending the command.
    const int64_t overlap = std::min(sampleCountOfPath(a.fileA.c_str()).value_or(0),
                                     sampleCountOfPath(a.fileB.c_str()).value_or(0));
    verify::CafOptions options = cafOptions(a, rate, overlap);
    const std::optional<PhysicalTruth> physical =
        physicalTruthOf(metaA, metaB, metaPathFor(a.fileA), metaPathFor(a.fileB));
    if (physical) widenForTruth(*physical, a, rate, overlap, options);
    // The physical truth takes precedence, so at most one of the two is set from here on, and the
    // code below handles them as alternatives.
    const std::optional<Truth> truth = physical ? std::nullopt : groundTruth(metaA, metaB, a.fileA);
    // A constant offset: two grid steps beyond it are enough.
    if (truth)
        widenWindows(std::abs(truth->delaySeconds) * double(rate), std::abs(truth->offsetHz),
                     double(rate) / double(verify::kDefaultSegmentLength), a, rate, overlap, options);
    const SampleFormat formatA = sampleFormatOf(metaA, "FILE_A"), formatB = sampleFormatOf(metaB, "FILE_B");

    Estimates est;
    {
        // The block ends the bar's life before the report is printed. options still holds its
        // callback afterwards, so past this point options is used only to read the frequency
        // window and must not start another search. JSON output silences the bar as --quiet does.
        ProgressBar bar("verify", a.quiet || a.json);
        options.progress = bar.callback();
        throwIfFailed(verify::estimateCafAllFiles(a.fileA.c_str(), a.fileB.c_str(), options, est.detections, formatA,
                                                  formatB));
        bar.clear();
    }
    const double r = double(rate);
    // Without a physical truth match is empty, the band loop below finds nothing, and the bounds
    // are computed with no band given.
    const std::vector<int> match =
        physical ? matchEmitters(*physical, est.detections, r) : std::vector<int>{};
    for (size_t d = 0; d < est.detections.size(); ++d) {
        std::optional<std::pair<double, double>> band;
        // At most one emitter can hold this detection, so the band is set once at most. A
        // detection that stands for no emitter keeps an empty band.
        for (size_t i = 0; i < match.size(); ++i)
            if (match[i] == static_cast<int>(d)) band = physical->emitters[i].bandB;
        // One entry is pushed for each detection, an empty one when it was not detected, which
        // keeps the bounds aligned with the detections.
        est.bounds.push_back(est.detections[d].detected ? verify::cramerRao(est.detections[d], r, band)
                                                        : std::nullopt);
    }
    // Needs at least one entry, even when nothing was found: the entry then has detected false and
    // still supplies the floor, the threshold and the window for the report.
    const verify::CafEstimate& e = est.detections.front();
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
        {"middle_sample", e.middleSample},
    };
    json detections = json::array();
    // The top-level estimate repeats the first detection, so a reader who wants one answer need
    // not open the array. With no detection these keys are absent and the array is empty.
    if (e.detected) {
        report["delay_s"] = e.delaySeconds;
        report["delay_samples"] = e.delaySamples;
        report["frequency_offset_hz"] = e.frequencyHz;
        report["frequency_bin_hz"] = e.frequencyBinHz;
        report["snr_db"] = e.snrDb;
        report["delay_rate"] = e.delayRate;
        report["cramer_rao"] = crbJson(est.bounds.front(), r);
        for (size_t d = 0; d < est.detections.size(); ++d)
            detections.push_back(detectionJson(est.detections[d], est.bounds[d], r));
    }
    report["detections"] = detections;
    // Stays true when there is no truth to check against, so a detection alone then ends without a
    // Verdict.
    bool within = true;
    if (physical) {
        within = checkEmitters(*physical, est, match, a, r, report);
        bool inside = true;
        // Compared with the windows actually searched, after any widening, so this tells a truth
        // the search could not reach from one it looked for and missed.
        for (const EmitterTruth& t : physical->emitters)
            inside = inside && std::abs(t.lagSeconds * r) <= double(e.delayWindow) &&
                     std::abs(t.lagOffsetHz) <= options.maxFrequencyHz;
        report["ground_truth"]["inside_search"] = inside;
    } else if (truth) {
        const double truthSamples = truth->delaySeconds * r;
        json t = {{"basis", truth->basis},
                  {"delay_s", truth->delaySeconds},
                  {"delay_samples", truthSamples},
                  {"frequency_offset_hz", truth->offsetHz},
                  {"delay_tolerance_samples", a.delayTolerance},
                  {"frequency_tolerance_bins", a.frequencyTolerance}};
        // With no detection there is no error to state, so the error keys and within_tolerance are
        // left out. within stays true then, which does no harm because the missing detection is
        // reported first at the end.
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
            for (size_t d = 0; d < est.detections.size(); ++d) {
                if (est.detections.size() > 1) std::printf("  detection %zu of %zu\n", d + 1, est.detections.size());
                printDetection(est.detections[d], est.bounds[d], r);
            }
        } else {
            std::printf("  no detection: the strongest cell is %.1f dB above the floor, %.1f dB needed "
                        "(PSR %s dB)\n",
                        e.peakToFloorDb, e.thresholdDb, number(e.psrDb, "%.1f").c_str());
        }
        if (physical) printEmitters(*physical, report, a);
        if (truth) {
            const json& t = report["ground_truth"];
            std::printf("  truth       %.9g s = %.4f samples, %+.4f Hz (%s)\n", truth->delaySeconds,
                        truth->delaySeconds * r, truth->offsetHz, truth->basis.c_str());
            if (e.detected)
                std::printf("  error       %+.4f samples (tolerance %g), %+.4f bins (tolerance %g): %s\n",
                            t["delay_error_samples"].get<double>(), a.delayTolerance,
                            t["frequency_error_bins"].get<double>(), a.frequencyTolerance,
                            within ? "recovered" : "MISSED");
        }
        // Both kinds of truth write inside_search above, whether or not anything was detected. The
        // test for a truth comes first so that the key is not looked up in a report without
        // ground_truth.
        if ((physical || truth) && !report["ground_truth"]["inside_search"].get<bool>())
            std::printf("  note        the truth lies outside the search windows: widen --delay-window or "
                        "--freq-window\n");
    }
    // Pushes the report out before a Verdict unwinds, so that it comes ahead of whatever is
    // printed for the verdict.
    std::fflush(stdout);
    // Has to come before the mismatch test: with a physical truth and no detection its emitters
    // are unmatched and within is false, which would otherwise give exit code 3 instead of 4.
    if (!e.detected)
        throw Verdict(kExitNoDetection, "no detection: " + a.fileA + " and " + a.fileB +
                                            " share no signal within the search windows");
    if (!within)
        throw Verdict(kExitMismatch, physical ? "an emitter of the ground truth is missed or off by more than the "
                                                "tolerance"
                                              : "the estimate misses the ground truth by more than the tolerance");
}

}  // namespace

void addVerifyCommand(CLI::App& app) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The callback's copy of the shared_ptr keeps them alive until then, so a local
    // VerifyArgs would leave the options dangling.
    auto args = std::make_shared<VerifyArgs>();
    CLI::App* cmd = app.add_subcommand(
        "verify", "Estimate the delay and frequency offset of FILE_B against FILE_A and check the ground truth");
    cmd->add_option("FILE_A", args->fileA, "IQ file of the reference recording (or its .sigmf-meta)")->required()->type_name("");
    cmd->add_option("FILE_B", args->fileB, "IQ file of the later, frequency-shifted copy (or its .sigmf-meta)")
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
    // capture_default_str shows the value the field holds at this moment, so the help text follows
    // the initialisers in VerifyArgs.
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
        "are channels of one run, or when FILE_B was made from FILE_A; for receivers of one physical run,\n"
        "from corvane:truth, for every emitter, with the search windows widened to hold it.\n"
        "Up to 16 detections are reported, strongest first, each at the middle of FILE_A with its delay\n"
        "drift and its Cramer-Rao bounds.\n"
        "Exit codes: 0 detected (and the ground truth recovered, for every emitter, if there is one), 1 a\n"
        "file could not be read, 2 bad input, 3 the estimate misses the ground truth, 4 no detection.\n"
        "Example:\n"
        "  corvane pair a.iq b.iq --rate 1M --duration 100ms --dt 12.5us --df 120 --seed 1\n"
        "  corvane verify a.iq b.iq\n");
    cmd->callback([args] {
        // Works on a copy, so the parsed arguments stay as typed. Either a data file or its
        // .sigmf-meta may be named, and from here on both paths are the data files, which the file
        // checks and the name comparison in groundTruth expect.
        VerifyArgs a = *args;
        a.fileA = dataPathOf(a.fileA);
        a.fileB = dataPathOf(a.fileB);
        runVerify(a);
    });
}

}  // namespace corvane::cli
