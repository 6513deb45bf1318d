// corvane: every job of the library from the shell.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/commands.h"
#include "errors.h"
#include "progress.h"

using namespace corvane::cli;

namespace {

// The exit codes listed here repeat the kExit constants in errors.h; change both together.
constexpr const char* kUnits =
    "Units: rates 10M, 2.5e6, 48k (samples/s); durations 1500ms, 2s; delays 123.4us, -2ms;\n"
    "frequencies 120, -1.5k, 2.5MHz (Hz); positions lon,lat,height (degrees, degrees, metres);\n"
    "satellites x,y,z (ECEF metres) or geo:LON (geostationary, radius 42164 km).\n"
    "Exit codes: 0 done, 1 a job failed, 2 bad input (nothing written), 130 interrupted.";

// Hands the code back so that a handler in main can print and return in one statement.
int fail(int code, const char* what) {
    std::fprintf(stderr, "corvane: %s\n", what);
    return code;
}

}  // namespace

// `corvane [OPTIONS]` is `corvane scenario [OPTIONS]`: the built-in scenario
// takes the scenario command's options.
std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // "-o run1" gets "scenario" put in front, while "noise n.iq" stays as typed. Help and version
    // are left to the top-level app, and a lone "-" does not count as an option.
    const bool runsDefault =
        args.empty() || (args[0].size() > 1 && args[0][0] == '-' && args[0] != "-h" && args[0] != "--help" &&
                         args[0] != "--version");
    if (runsDefault) args.insert(args.begin(), "scenario");
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    return args;
}

int main(int argc, char** argv) {
    CLI::App app{"Emulated satellite geolocation recordings with exactly known ground truth.", "corvane"};
    app.set_version_flag("--version", std::string("corvane ") + CORVANE_VERSION);
    // Zero is allowed so that the top-level flags work without a subcommand.
    app.require_subcommand(0, 1);
    app.footer(std::string(kUnits) +
               "\n\nExamples:\n"
               "  corvane                      the built-in physical scenario into ./out\n"
               "  corvane --builtin stations   the built-in two-station scenario\n"
               "  corvane --seed 7 -o run1     the same, with a seed, into ./run1 (scenario's options)\n"
               "  corvane noise n.iq --rate 10M --duration 1s --seed 1\n"
               "  corvane info out/station1.sigmf-data\n\n"
               "Run 'corvane COMMAND --help' for a command's arguments.\n");

    addScenarioCommand(app);
    addPairCommand(app);
    addShiftCommand(app);
    addNoiseCommand(app);
    addMergeCommand(app);
    addInfoCommand(app);
    addVerifyCommand(app);
    addCampaignCommand(app);

    // Installed before parse, because the commands run inside app.parse: the errors of their jobs
    // come out of that call and are sorted below.
    installInterruptHandler();
    try {
        std::vector<std::string> args = arguments(argc, argv);
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as a ParseError with the Success code, and app.exit
        // prints their text. Real parse errors give 2 instead of CLI11's own codes, to keep to the
        // list in the footer.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        return fail(kExitUsage, e.what());
    } catch (const UsageError& e) {
        return fail(kExitUsage, e.what());
    } catch (const Verdict& e) {
        return fail(e.code(), e.what());
    } catch (const Interrupted&) {
        return fail(kExitInterrupted, interruptedMessage().c_str());
    } catch (const JobFailure& e) {
        return fail(kExitFailure, e.what());
    } catch (const std::exception& e) {
        // Has to stay last: the types above derive from std::exception and the first matching
        // handler wins, so placed earlier it would turn their exit codes into 1. It also takes
        // library errors such as a failed allocation.
        return fail(kExitFailure, e.what());
    }
    return kExitOk;
}
