// corvane scenario: recordings of two or three stations from a geometry,
// with the delays and offsets they carry printed and stored beside them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "commands/commands.h"
#include "delay_model.h"
#include "errors.h"
#include "generators/stream_sizing.h"
#include "job_runner.h"
#include "map.h"
#include "physical_file.h"
#include "physical_run.h"
#include "positions.h"
#include "scenario_file.h"
#include "scenario_run.h"
#include "sigmf.h"
#include "stored_format.h"
#include "units.h"
#include "waveform_json.h"
#include "waveform_options.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

// Runs either of two kinds of scenario, chosen in the callback from FILE, --builtin and the
// options given. A station scenario goes through applyOverrides and completeScenario, then is
// planned, recorded, printed and perhaps mapped by runScenario. A physical one goes through
// runPhysical, which refuses the station options and leaves the recording to runPhysicalScenario.
// ScenarioArgs keeps the options as typed, and an empty text or list means not given, so the
// file's value stands. In both kinds --show prints the merged scenario and returns before anything
// is recorded.
struct ScenarioArgs {
    std::string file;
    std::string outDir = "out";
    std::string rate, duration, jitter, emitter, refEmitter, refRate;
    std::vector<std::string> sats, stations, df, refDf;
    std::string seed;
    std::string map;
    std::string builtin;
    std::string delayModel;  // empty: the file's, else continuous
    bool show = false;
    CommonOptions common;
    WaveformOptions waveform;
};

// Changes s in place, one field per option given, then checks the counts that the options may have
// upset. Rate, duration and delay model have to be set before the waveform is built, because the
// waveform is made for the final rate and length and checked against the final model.
void applyOverrides(Scenario& s, const ScenarioArgs& a) {
    if (!a.sats.empty() || !a.stations.empty() || !a.emitter.empty()) s.description.clear();  // it told of the old geometry
    if (!a.rate.empty()) s.sampleRate = parseRate("--rate", a.rate);
    if (!a.duration.empty()) s.durationMs = parseDurationMs("--duration", a.duration);
    // The list replaces the file's satellites as a whole; it is not merged by position. The typed
    // texts are kept beside the parsed values, in the same order.
    if (!a.sats.empty()) {
        s.satellites.clear();
        s.satelliteText = a.sats;
        for (const std::string& t : a.sats) s.satellites.push_back(parseSatellite("--sat", t));
    }
    if (!a.stations.empty()) {
        s.stations.clear();
        for (const std::string& t : a.stations) s.stations.push_back(parseGeo("--station", t));
        // Output names go by station, so names for another number of stations are dropped. Three
        // --station options over a file with two outputs clear both names; with two stations they
        // stay.
        if (s.outputs.size() != s.stations.size()) s.outputs.clear();
    }
    if (!a.emitter.empty()) s.emitter = parseGeo("--emitter", a.emitter);
    if (!a.jitter.empty()) s.jitterUs = parseJitterUs("--jitter", a.jitter);
    if (!a.df.empty()) {
        // Channel 1 is the reference and has no offset, so two values cover three stations. A
        // single --df is refused, as it would not say which channel it means.
        if (a.df.size() != 2) throw UsageError("--df", "give it twice: channel 2's offset, then channel 3's");
        s.frequencyOffsets = {parseFrequency("--df", a.df[0]), parseFrequency("--df", a.df[1])};
    }
    if (!a.refEmitter.empty()) s.referenceEmitter = parseGeo("--ref-emitter", a.refEmitter);
    if (!a.refRate.empty()) s.referenceSampleRate = parseRate("--ref-rate", a.refRate);
    if (!a.refDf.empty()) {
        // Same rule as for --df, applied to the reference set.
        if (a.refDf.size() != 2) throw UsageError("--ref-df", "give it twice: channel 2's offset, then channel 3's");
        s.referenceFrequencyOffsets = {parseFrequency("--ref-df", a.refDf[0]), parseFrequency("--ref-df", a.refDf[1])};
    }
    if (!a.seed.empty()) s.seed = resolveSeed(a.seed);
    if (!a.delayModel.empty()) s.delayModel = parseDelayModel("--delay-model", a.delayModel);
    if (!a.common.format.empty()) s.format = storedFormat(a.common.format);
    // The options give the whole waveform, at the rate and length above.
    if (auto w = waveformFromOptions(a.waveform, static_cast<double>(s.sampleRate),
                                     static_cast<double>(s.durationMs) / 1000.0)) {
        // The model is the merged one, so a block-circular model from the file is refused here
        // too, with the error naming the waveform option typed.
        requireContinuous(s.delayModel, a.waveform.firstGiven());
        s.waveform = std::move(w);
    }

    // What the command line made inconsistent is named as typed there.
    const size_t n = s.stations.size();
    // Tested only when stations were typed, so that a wrong count in a file is not blamed on an
    // option.
    if (!a.stations.empty() && n != 2 && n != 3)
        throw UsageError("--station", "give it two or three times, once per station");
    // Either list may have been replaced alone. Three --station options over a file with two
    // satellites give 'got 2', blamed on --station; as soon as --sat was typed too, --sat is
    // named.
    if ((!a.stations.empty() || !a.sats.empty()) && s.satellites.size() != n)
        throw UsageError(a.sats.empty() ? "--station" : "--sat",
                         std::to_string(n) + " stations need " + std::to_string(n) + " satellites (--sat once per "
                         "station), got " + std::to_string(s.satellites.size()));
    // These options have no meaning with two stations, whose offset and SNR are fixed. They are
    // refused rather than ignored, and the first one given in table order is the one named.
    if (n == 2) {
        const std::pair<const char*, bool> threeOnly[] = {{"--jitter", !a.jitter.empty()},
                                                          {"--df", !a.df.empty()},
                                                          {"--ref-emitter", !a.refEmitter.empty()},
                                                          {"--ref-rate", !a.refRate.empty()},
                                                          {"--ref-df", !a.refDf.empty()}};
        for (auto [option, given] : threeOnly)
            if (given)
                throw UsageError(option, "needs three stations (two stations have a fixed +120 Hz offset, 10 dB "
                                         "SNR and no jitter)");
    }
}

// Throws when the rate and duration make no usable signal. The caller passes as arg the place the
// duration came from, an option or a field of the file, so the message points there.
void requireSignal(int64_t rate, int32_t ms, const std::string& arg) {
    if (const std::string problem = signalLengthProblem(rate, ms); !problem.empty())
        throw UsageError(arg, formatDuration(ms) + " at " + formatRate(rate) + " " + problem);
}

// Rounds to whole hertz, always with a sign and with the unit included: 119.6 gives '+120 Hz'.
// Callers must not add the unit again.
std::string signedHz(double hz) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%+.0f Hz", hz);
    return buf;
}

// Takes seconds and prints whole microseconds with a sign: 0.00033 gives '+330 us'.
std::string microseconds(double s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%+.0f us", s * 1e6);
    return buf;
}

// Prints one line per station after the first, since the values are differences to station 1. An
// empty set name means the run has no name to tell it by and gets the plain ground truth heading;
// a named set is printed with its emitter.
void printSet(const SetTruth& set, size_t stations) {
    if (set.name.empty())
        std::printf("ground truth, relative to station 1 (%s):\n", formatRate(set.sampleRate).c_str());
    else
        std::printf("%s set, relative to its station 1 (%s, emitter %s):\n", set.name.c_str(),
                    formatRate(set.sampleRate).c_str(), formatGeo(set.emitter).c_str());
    for (size_t k = 1; k < stations; ++k) {
        const ChannelTruth& t = set.channels[k];
        std::string line = "  station " + std::to_string(k + 1) + ": delay " + formatExact(t.delay) + " s = ";
        char buf[64];
        // Seconds times this set's own rate: the reference set may have another rate, so the same
        // delay can be another number of samples there.
        std::snprintf(buf, sizeof buf, "%.6f samples", t.delay * static_cast<double>(set.sampleRate));
        line += buf;
        // With three stations the delay is broken down into its parts. A zero base is left out,
        // and the set named 'reference' shows no jitter.
        if (stations == 3) {
            line += " (geometry " + formatExact(t.geometric) + " s";
            if (t.base != 0.0) line += ", base " + microseconds(t.base);
            if (set.name != "reference") line += ", jitter " + microseconds(t.jitter);
            line += ")";
        }
        line += ", frequency offset " + signedHz(t.frequencyOffset);
        // An empty SNR means a recording without noise, which is not the same as 0 dB.
        line += t.snrDb ? ", SNR " + std::to_string(*t.snrDb) + " dB" : ", no noise";
        std::printf("%s\n", line.c_str());
    }
}

// Without SigMF records the map reads the scenario itself, from a temporary file.
void drawScenarioMap(const nlohmann::json& scenario, const std::string& firstRecord, const std::string& png) {
    // A record on disk is enough for the map, so no temporary file is made.
    if (!firstRecord.empty()) return drawMap(firstRecord, png);
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The six X are replaced in place by mkstemps, so
    // name holds the real path afterwards.
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/corvane-map-XXXXXX.json";
    // The 5 is the length of the '.json' suffix, which mkstemps must leave alone; it has to change
    // with the suffix.
    const int fd = mkstemps(name.data(), 5);
    if (fd < 0) throw JobFailure("--map: cannot make a temporary scenario file in " + name);
    ::close(fd);
    // Deletes the file on every way out of the function, also when writing or drawing throws. It
    // is set up only after the file exists, so a failed mkstemps removes nothing.
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{name};
    {
        // The inner block closes the stream before drawMap reads the file.
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << scenario.dump(2) << '\n';
        // Flushed by hand because the stream's destructor would hide a write error, such as a full
        // disk.
        if (!out.flush()) throw JobFailure("--map: cannot write the temporary scenario file " + name);
    }
    drawMap(name, png);
}

// Takes its own copy of the scenario, since the overrides, the completion and finally the seed are
// written into it. The where text names the source, a file or the built-in, in errors about values
// not typed on the command line.
void runScenario(Scenario s, const ScenarioArgs& a, const std::string& where) {
    applyOverrides(s, a);
    completeScenario(s, where);
    if (a.show && !a.map.empty()) throw UsageError("--map", "draws the scenario a run records; --show records nothing");
    // Checked before the recording, so that a bad map path fails at once and not after a long job.
    if (!a.map.empty()) checkMapPath(a.map);
    // Returns ahead of the length and folder checks, so a scenario too short to record can still
    // be printed and edited.
    if (a.show) {
        std::printf("%s\n", scenarioToJson(s).dump(2).c_str());
        return;
    }
    requireSignal(s.sampleRate, s.durationMs, a.duration.empty() ? where + ": duration" : "--duration");
    // The reference set shares the duration but has its own rate, so it can be too short where the
    // measured set is long enough.
    if (s.referenceSampleRate)
        requireSignal(*s.referenceSampleRate, s.durationMs, a.duration.empty() ? where + ": duration" : "--duration");
    std::error_code ec;
    // With the error code, the file system queries do not throw. A folder that does not exist yet
    // passes.
    if (fs::exists(a.outDir, ec) && !fs::is_directory(a.outDir, ec))
        throw UsageError("--out-dir", "'" + a.outDir + "' is not a folder");
    // By now s.seed holds the option's value if one was given, else the file's; a new one is
    // resolved only when neither has it.
    const uint32_t seed = s.seed ? *s.seed : resolveSeed("");
    const size_t n = s.stations.size();

    OutputPlan plan(!a.common.noSigmf);
    plan.setRoot(a.outDir);
    std::vector<size_t> outputs, refOutputs;  // plan indices, channel order
    // Reference outputs enter the plan first, so plan indices are not channel numbers. The two
    // index lists keep the channel order, and both name lists must hold n entries by now.
    if (s.referenceEmitter)
        for (size_t k = 0; k < n; ++k)
            refOutputs.push_back(plan.add(s.referenceOutputs[k],
                                          where + ": reference_outputs[" + std::to_string(k) + "]"));
    for (size_t k = 0; k < n; ++k)
        outputs.push_back(plan.add(s.outputs[k], where + ": outputs[" + std::to_string(k) + "]"));
    plan.check();
    plan.begin();
    const SampleFormat format = s.format.value_or(SampleFormat::Ci16Le);
    FormatStage stored(plan, format, storedLevel("", format), stationJobPower(s, s.pair));

    // The vectors borrow pointers from stored, which has to stay alive until the job is done.
    std::vector<const char*> paths, refPaths;
    for (size_t out : outputs) paths.push_back(stored.path(out));
    for (size_t out : refOutputs) refPaths.push_back(stored.path(out));
    const ScenarioTruth truth = runScenarioJob(s, s.pair, paths, refPaths, seed, "scenario", a.common);

    const RecordOrigin origin{RecordOrigin::Kind::Scenario, 0, s.description};
    // Without a reference emitter refOutputs is empty, so the loop body, which dereferences
    // truth.reference, does not run.
    for (size_t k = 0; k < refOutputs.size(); ++k)
        plan.setRecord(refOutputs[k], stationRecord(s, *truth.reference, k, plan.path(refOutputs[k]), seed, origin));
    for (size_t k = 0; k < n; ++k)
        plan.setRecord(outputs[k], stationRecord(s, truth.measured, k, plan.path(outputs[k]), seed, origin));
    // The joined description is a temporary that lives until the end of the whole printf
    // statement, so its c_str stays valid for the call.
    std::printf("scenario: %zu stations, %s, %s, seed %u%s\n", n, formatRate(s.sampleRate).c_str(),
                formatDuration(s.durationMs).c_str(), seed,
                s.description.empty() ? "" : (" (" + s.description + ")").c_str());
    finishOutputs(plan, stored);
    if (truth.reference) printSet(*truth.reference, n);
    printSet(truth.measured, n);
    // Empties the buffer so that the truth lines are out before the map is drawn.
    std::fflush(stdout);
    if (!a.map.empty()) {
        // A seed resolved for this run is not in the scenario yet; storing it makes the JSON for
        // the map describe the run that was recorded.
        s.seed = seed;
        // The map starts from the metadata of the measured set's first station, so this comes
        // after finishOutputs. With --no-sigmf there is no such record, and the empty name leads
        // to the temporary file.
        drawScenarioMap(scenarioToJson(s), a.common.noSigmf ? "" : metaPathFor(plan.path(outputs[0])), a.map);
    }
}

// A physical scenario takes the options that mean the same in it; the
// station options are refused by name.
void runPhysical(PhysicalFile f, const ScenarioArgs& a, const std::string& where) {
    // Kept in a local string because the table below holds a pointer to its characters.
    const std::string waveformOption = a.waveform.firstGiven();
    const std::pair<const char*, bool> stationOnly[] = {
        {"--sat", !a.sats.empty()},          {"--station", !a.stations.empty()}, {"--emitter", !a.emitter.empty()},
        {"--jitter", !a.jitter.empty()},     {"--df", !a.df.empty()},            {"--ref-emitter", !a.refEmitter.empty()},
        {"--ref-rate", !a.refRate.empty()}, {"--ref-df", !a.refDf.empty()},
        {"--delay-model", !a.delayModel.empty()},
        {waveformOption.c_str(), !waveformOption.empty()}};
    // Goes through the table in order and names the first station option given, so a typed option
    // is refused rather than silently dropped.
    for (auto [option, given] : stationOnly)
        if (given)
            throw UsageError(option, "belongs to station scenarios (a file without receivers, or --builtin stations); "
                                     "a physical scenario gives it in its file");
    if (!a.rate.empty()) f.scenario.sampleRate = static_cast<double>(parseRate("--rate", a.rate));
    // Read as seconds in floating point, unlike the station scenario's duration, which is a whole
    // number of milliseconds.
    if (!a.duration.empty()) f.scenario.duration = parseDelay("--duration", a.duration);
    if (!a.seed.empty()) f.seed = resolveSeed(a.seed);
    if (!a.common.format.empty()) f.format = storedFormat(a.common.format);
    if (a.show && !a.map.empty()) throw UsageError("--map", "draws the scenario a run records; --show records nothing");
    if (!a.map.empty()) checkMapPath(a.map);
    if (a.show) {
        // The result is not used: the call is there so that an error it raises comes before any
        // JSON is printed.
        physicalGeometry(f, where);
        std::printf("%s\n", physicalToJson(f).dump(2).c_str());
        return;
    }
    const std::string firstRecord = runPhysicalScenario(f, a.outDir, where, a.common);
    // The name returned by the run decides how the map is drawn: an empty one sends the JSON
    // through a temporary file.
    if (!a.map.empty()) drawScenarioMap(physicalToJson(f), firstRecord, a.map);
}

}  // namespace

void addScenarioCommand(CLI::App& app) {
    auto args = std::make_shared<ScenarioArgs>();
    CLI::App* cmd = app.add_subcommand(
        "scenario", "Record two or three stations of a satellite geometry (a JSON file, or the built-in default)");
    cmd->add_option("FILE", args->file, "Scenario file (JSON); without it the built-in scenario")->type_name("");
    cmd->add_option("-o,--out-dir", args->outDir, "Folder for the outputs, created if missing")
        ->capture_default_str()
        ->type_name("DIR");
    cmd->add_option("-r,--rate", args->rate, "Sample rate in samples/s: 10M, 2.5e6, 48k")->type_name("RATE");
    cmd->add_option("-d,--duration", args->duration, "Length: 200ms, 2s")->type_name("TIME");
    // CLI11 lets a list option take several values after one flag. With extra arguments off, each
    // --sat takes exactly one, so a FILE that follows is not swallowed as a position.
    cmd->add_option("--sat", args->sats, "Satellite of station k, once per station: x,y,z (ECEF m) or geo:LON")
        ->allow_extra_args(false)
        ->type_name("POS");
    cmd->add_option("--station", args->stations, "Station k, once per station: lon,lat,height (deg, deg, m)")
        ->allow_extra_args(false)
        ->type_name("POS");
    cmd->add_option("--emitter", args->emitter, "Emitter: lon,lat,height")->type_name("POS");
    cmd->add_option("--jitter", args->jitter, "Timing jitter bound (three stations): 5us")->type_name("TIME");
    cmd->add_option("--df", args->df, "Frequency offset of channels 2 and 3 (three stations), twice: 120, -1.5k")
        ->allow_extra_args(false)
        ->type_name("HZ");
    cmd->add_option("--ref-emitter", args->refEmitter, "Reference emitter (three stations): lon,lat,height")
        ->type_name("POS");
    cmd->add_option("--ref-rate", args->refRate, "Sample rate of the reference set")->type_name("RATE");
    cmd->add_option("--ref-df", args->refDf, "Frequency offsets of the reference set's channels 2 and 3, twice")
        ->allow_extra_args(false)
        ->type_name("HZ");
    addSeedOption(*cmd, args->seed);
    cmd->add_option("--delay-model", args->delayModel,
                    "continuous (default) or block-circular (the library exports' stage and bytes; overrides the "
                    "file's delay_model)")
        ->type_name("MODEL");
    cmd->add_option("--map", args->map,
                    "After recording, draw the map of the geometry into this PNG (python3 -m corvane.plot geometry)")
        ->type_name("PNG");
    cmd->add_option("--builtin", args->builtin,
                    "Without FILE: the built-in scenario to run: physical (the default) or stations (two stations, "
                    "the fixed +120 Hz pair)")
        ->type_name("NAME");
    cmd->add_flag("--show", args->show, "Print the scenario as JSON (a template for a file) and write nothing");
    addWaveformOptions(*cmd, args->waveform);
    addFormatOption(*cmd, args->common.format);
    addCommonOptions(*cmd, args->common);
    cmd->footer(
        "A file with receivers is a physical scenario (emitters, satellites, receivers, epoch, model; see\n"
        "'corvane scenario --show', the built-in one): one recording per receiver with corvane:truth, and\n"
        "the TDOA/FDOA table printed; of the options it takes --rate, --duration, --seed, --out-dir, --map and\n"
        "the common ones. Station scenarios (a file without receivers, --builtin stations, or station options\n"
        "without a file): "
        "two stations: noisy recordings (10 dB SNR), station 2 shifted by +120 Hz. Three stations: no noise,\n"
        "offsets from --df and a jitter; with a reference emitter, a reference set as well. Options override\n"
        "the file. A file holds sample_rate, duration, satellites, stations, emitter and optionally jitter,\n"
        "frequency_offsets, reference_emitter, reference_sample_rate, reference_frequency_offsets, outputs,\n"
        "reference_outputs, seed, description, format, and for two stations snr and frequency_offset (a pair with\n"
        "the geometric delay, as campaign jobs); 'corvane scenario --show' prints one. Output names are\n"
        "relative to --out-dir; the default ones are stationK.sigmf-data, conforming SigMF recordings.\n"
        "The waveform options (those of corvane pair) give a station scenario any waveform instead of the\n"
        "exports' QPSK, under the continuous delay model; a file gives the same as its waveform object.\n"
        "Examples:\n"
        "  corvane scenario                         the built-in physical scenario into ./out\n"
        "  corvane scenario --builtin stations      the built-in station scenario\n"
        "  corvane scenario --show > campaign.json  a file to edit\n"
        "  corvane scenario --seed 1 --map map.png  the built-in scenario and the map of its geometry\n"
        "  corvane scenario campaign.json --out-dir run1 --seed 7\n"
        "  corvane scenario --rate 2.5M --duration 1s --sat geo:7 --sat geo:10 --sat geo:13 \\\n"
        "      --station 8.65,49.87,150 --station -3.7,40.42,650 --station 12.5,41.9,20 --df 120 --df=-80\n");
    // Errors about the choice of scenario are thrown here, after parsing, since they depend on
    // several options together.
    cmd->callback([args] {
        if (!args->builtin.empty() && !args->file.empty())
            throw UsageError("--builtin", "names a built-in scenario: give it or FILE, not both");
        // Station options without a file start from the station built-in.
        const bool stationOptions = !args->sats.empty() || !args->stations.empty() || !args->emitter.empty() ||
                                    !args->jitter.empty() || !args->df.empty() || !args->refEmitter.empty() ||
                                    !args->refRate.empty() || !args->refDf.empty() || !args->delayModel.empty() ||
                                    !args->waveform.firstGiven().empty();
        // Tested first, so '--emitter 8,50,0' alone runs the station built-in, while '--seed 1'
        // alone falls through to the physical one. With '--builtin physical' the station options
        // do not switch the kind, and runPhysical refuses them by name.
        if (args->builtin == "stations" || (args->builtin.empty() && args->file.empty() && stationOptions))
            runScenario(defaultScenario(), *args, "built-in scenario");
        else if (args->builtin.empty() || args->builtin == "physical") {
            if (args->file.empty()) return runPhysical(defaultPhysical(), *args, "built-in scenario");
            const nlohmann::json j = readScenarioJson(args->file);
            // For a file the content decides the kind, not the options. A station option given
            // with a physical file therefore ends in runPhysical's refusal.
            if (isPhysical(j))
                runPhysical(physicalFromJson(j, args->file), *args, args->file);
            else
                runScenario(scenarioFromJson(j, args->file), *args, args->file);
        } else {
            throw UsageError("--builtin", "expected physical or stations, got '" + args->builtin + "'");
        }
    });
}

}  // namespace corvane::cli
