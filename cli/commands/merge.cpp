// corvane merge: two or three narrowband recordings side by side in one
// wideband recording.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "commands/commands.h"
#include "errors.h"
#include "job_runner.h"
#include "merge/merge.h"
#include "merge/merge_layout.h"
#include "merge_truth.h"
#include "progress.h"
#include "samples/iq_file.h"
#include "sigmf.h"
#include "stored_format.h"
#include "units.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

struct MergeArgs {
    std::vector<std::string> bands;  // FILE@CENTRE
    std::string out;
    std::string inputRate, outputRate;
    std::string engine;
    CommonOptions common;
};

// One input, as parseBand leaves it: centre in whole hertz from the middle of the output band,
// text as it was typed, meta empty when no metadata was found.
struct Band {
    std::string path;
    int64_t centre;
    std::string text;
    std::optional<nlohmann::json> meta;
    SampleFormat format = SampleFormat::Ci16Le;
};

// Indexed by the numeric value of MergeEngine, and chooseEngine casts an index back to it, so the
// order here has to follow the enum.
constexpr const char* kEngineNames[] = {"fft", "dft", "grid"};

const char* engineName(MergeEngine e) { return kEngineNames[static_cast<int>(e)]; }

Band parseBand(const std::string& text) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0)
        throw UsageError("IN", "expected FILE@CENTRE (centre in Hz from the middle of the output band, e.g. "
                               "a.iq@-1.5M), got '" + text + "'");
    Band b{text.substr(0, at), 0, text, std::nullopt, SampleFormat::Ci16Le};
    const double hz = parseFrequency("IN", text.substr(at + 1));
    // Fractions are refused, and so is NaN, which equals nothing. The limit of 9e18 lies below
    // 2^63, about 9.22e18, so the cast to int64_t stays in range.
    if (std::trunc(hz) != hz || std::fabs(hz) > 9e18)
        throw UsageError("IN", "'" + text + "': the centre must be a whole number of hertz");
    b.centre = static_cast<int64_t>(hz);
    // With an error code, exists returns false for a path that cannot be examined instead of
    // throwing, and that ends in the same UsageError.
    std::error_code ec;
    if (!fs::exists(b.path, ec)) throw UsageError(b.path, "no such file");
    if (!isRegularFile(b.path.c_str())) throw UsageError(b.path, "not a regular file");
    b.meta = readSigmfFor(b.path);
    b.format = sampleFormatOf(b.meta, b.path);
    return b;
}

// --input-rate overrides the metadata. Without it every input has to name its rate and all have to
// agree; from remembers the previous input so that the message can name both.
int64_t inputRateOf(const MergeArgs& a, const std::vector<Band>& bands) {
    if (!a.inputRate.empty()) return parseRate("--input-rate", a.inputRate);
    std::optional<int64_t> rate;
    std::string from;
    for (const Band& b : bands) {
        const auto r = b.meta ? sigmfSampleRate(*b.meta) : std::nullopt;
        if (!r) throw UsageError("--input-rate", "is needed: " + b.path + " has no SigMF metadata giving its rate");
        if (rate && *r != *rate)
            throw UsageError("IN", from + " is at " + formatRate(*rate) + " but " + b.path + " at " + formatRate(*r) +
                                       ": every input needs one rate");
        rate = r;
        from = b.path;
    }
    // bands is not empty here, as runMerge demands at least two, so the loop has set rate.
    return *rate;
}

// A named engine is returned without a test of the rates here, while the automatic choice takes
// the first that admitRates accepts. By the rule in the message below, 1M to 4M suits fft, 1M to
// 5M needs dft (five times), and 1M to 12.25M needs grid: 12.25M is 4 x 3062500 and 4 divides 1M.
MergeEngine chooseEngine(const std::string& name, int64_t inputRate, int64_t outputRate) {
    if (!name.empty()) {
        for (int e = 0; e < 3; ++e)
            if (name == kEngineNames[e]) return static_cast<MergeEngine>(e);
        throw UsageError("--engine", "'" + name + "' is not fft, dft or grid");
    }
    for (MergeEngine e : {MergeEngine::Fft, MergeEngine::Dft, MergeEngine::Grid})
        if (admitRates(e, inputRate, outputRate)) return e;
    throw UsageError("--output-rate", formatRate(outputRate) + " suits no engine for an input rate of " +
                                          formatRate(inputRate) + ": it must be the input rate times a power of "
                                          "two, or times a whole number from 4, or a multiple of 3062500 whose "
                                          "3062500th part divides the input rate");
}

// The argument a rejected request is about.
const char* rejectedArgument(const Status& s) {
    // A rule number is read only from an InvalidArgument status; another status, or one without a
    // rule, gives an empty name.
    if (s.code() != Status::Code::InvalidArgument) return "";
    switch (static_cast<MergeRule>(s.rule())) {
        case MergeRule::Rates: return "--output-rate";
        case MergeRule::BandRange:
        case MergeRule::Overlap:
        case MergeRule::Length: return "IN";
        case MergeRule::None: break;
    }
    return "";
}

// Settles the inputs, rates and engine first, then sets up the outputs, merges, and describes the
// result in the SigMF record. The record names the path from plan, but the samples are written and
// counted at the path from stored, before finishOutputs is called.
void runMerge(const MergeArgs& a) {
    if (a.bands.size() < 2 || a.bands.size() > 3) throw UsageError("IN", "give two or three inputs as FILE@CENTRE");
    std::vector<Band> bands;
    for (const std::string& text : a.bands) bands.push_back(parseBand(text));
    const int64_t outputRate = parseRate("--output-rate", a.outputRate);
    const int64_t inputRate = inputRateOf(a, bands);
    const MergeEngine engine = chooseEngine(a.engine, inputRate, outputRate);

    OutputPlan plan(!a.common.noSigmf);
    const size_t out = plan.add(a.out, "--out");
    std::vector<std::string> inputs;
    for (const Band& b : bands) {
        // Both the recording and its metadata path count as inputs for the check, whether or not
        // metadata was found.
        inputs.push_back(b.path);
        inputs.push_back(metaPathFor(b.path));
    }
    plan.check(inputs);
    plan.begin();
    FormatStage stored(plan, storedFormat(a.common.format));

    std::vector<MergeInput> request;
    // c_str() points into the strings of bands, which must stay unchanged until mergeBands has
    // returned.
    for (const Band& b : bands) request.push_back({b.path.c_str(), b.centre, b.format});
    Status outcome;
    runJob("merge", a.common, nullptr, [&](const JobOptions& o) {
        // The lambda reports success whatever happens and keeps the real result in outcome, so
        // that the code after runJob can choose between an interrupt, a usage error and a job
        // failure.
        outcome = mergeBands(engine, inputRate, request, outputRate, stored.path(out), o);
        return Status::ok();
    });
    if (!outcome) {
        // Asked first, because a merge that was interrupted may also come back as a failed status
        // and should not be reported as a failed job.
        if (interruptRequested()) throw Interrupted();
        // A refusal without a rule is an input's bad sample, named in the message.
        if (outcome.code() == Status::Code::InvalidArgument) throw UsageError(rejectedArgument(outcome), outcome.message());
        throw JobFailure(outcome.message());
    }

    nlohmann::json r = sigmfRecord(static_cast<double>(outputRate), plan.path(out),
                                   std::to_string(bands.size()) + " bands merged (" + engineName(engine) + " engine)");
    nlohmann::json list = nlohmann::json::array();
    // The engines put a band on their bin grid: its recorded centre is where
    // it landed, the request beside it.
    const std::optional<MergeLayout> layout = admitRates(engine, inputRate, outputRate);
    std::vector<MergedBand> merged;
    for (const Band& b : bands) {
        // Only the file's name is recorded, not its folder. Each entry carries the requested
        // centre and the landed one, and list reads the landed one back through merged.back(), so
        // this push comes first.
        merged.push_back({fs::path(b.path).filename().string(), b.meta, b.centre, layout->landedCentreHz(b.centre)});
        list.push_back({{"source", merged.back().source},
                        {"centre_hz", jsonNumber(merged.back().centreHz)},
                        {"requested_centre_hz", b.centre}});
    }
    // Samples are counted in the staged file, so this comes before finishOutputs.
    const MergeTiming timing{inputRate, layout->bandLength, layout->wideLength, samplesIn(stored.path(out))};
    r["annotations"] = mergedAnnotations(merged, timing);
    setTruth(r, "job", "merge");
    setTruth(r, "engine", engineName(engine));
    setTruth(r, "input_rate", inputRate);
    setTruth(r, "bands", std::move(list));
    // r is moved away here, so its fields have to be set before; finishOutputs follows so that the
    // record is in place for it.
    plan.setRecord(out, std::move(r));
    finishOutputs(plan, stored);
    std::printf("engine %s, %s in, %s out\n", engineName(engine), formatRate(inputRate).c_str(),
                formatRate(outputRate).c_str());
}

}  // namespace

void addMergeCommand(CLI::App& app) {
    // Options write into this object during parsing, after this function has returned; the
    // callback's copy of the pointer keeps it alive.
    auto args = std::make_shared<MergeArgs>();
    CLI::App* cmd = app.add_subcommand("merge", "Merge two or three narrowband recordings into one wideband recording");
    cmd->add_option("IN", args->bands, "Inputs as FILE@CENTRE, centre in Hz from the middle of the output band")
        ->required()
        ->type_name("");
    cmd->add_option("-o,--out", args->out, "IQ file to write")->required()->type_name("FILE");
    cmd->add_option("--output-rate", args->outputRate, "Output sample rate: 4M, 12.25M")
        ->required()
        ->type_name("RATE");
    cmd->add_option("--input-rate", args->inputRate, "Rate of every input (default: from their SigMF metadata)")
        ->type_name("RATE");
    // No default is set: an empty name is what makes chooseEngine pick by the rates.
    cmd->add_option("--engine", args->engine,
                    "fft: output rate = input rate x 2^k; dft: x a whole number from 4; grid: output rate a "
                    "multiple of 3062500 (default: the first that suits the rates)")
        ->type_name("fft|dft|grid");
    addFormatOption(*cmd, args->common.format);
    addCommonOptions(*cmd, args->common);
    cmd->footer(
        "Each input is read in the format its metadata's core:datatype names (ci16_le without one), at that\n"
        "format's precision (a cf32_le input as floats).\n"
        "The output's SigMF annotations mark each band where it landed, with its input's ground truth\n"
        "(the input's corvane: fields) and the input's own annotations moved onto the band.\n"
        "Bands are input-rate wide and may neither overlap nor touch, and must lie inside the output band.\n"
        "Example:\n"
        "  corvane merge a.iq@-1.5M b.iq@0 c.iq@1.5M --input-rate 1M --output-rate 4M -o wide.iq\n");
    cmd->callback([args] { runMerge(*args); });
}

}  // namespace corvane::cli
