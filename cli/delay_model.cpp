/*
 * Turns the text of --delay-model and --df-rate into a checked model and drift. The options are
 * bound as plain strings, so a bad value is refused only when chooseDelayModel parses them, with a
 * UsageError naming the option. It parses both texts first and then rejects pairs the
 * block-circular model cannot take.
 */
#include "delay_model.h"

#include <cmath>

#include "errors.h"
#include "units.h"

namespace corvane::cli {

void addDelayModelOptions(CLI::App& command, DelayModelOptions& options, bool drift) {
    command
        .add_option("--delay-model", options.model,
                    "continuous: a delay line over the stream, any delay and offset; block-circular: the "
                    "library exports' stage, byte-identical files, whole hertz")
        ->capture_default_str()
        ->type_name("MODEL");
    // Without this option dfRate keeps its default "0", so parseDriftRate still works and gives no
    // drift.
    if (drift)
        command.add_option("--df-rate", options.dfRate, "Drift of the frequency offset in Hz/s (continuous model)")
            ->capture_default_str()
            ->type_name("HZ/S");
}

DelayModel parseDelayModel(const std::string& option, const std::string& text) {
    if (text == "continuous") return DelayModel::Continuous;
    if (text == "block-circular") return DelayModel::BlockCircular;
    throw UsageError(option, "'" + text + "' is not a delay model: continuous or block-circular");
}

const char* delayModelName(DelayModel model) {
    return model == DelayModel::Continuous ? "continuous" : "block-circular";
}

std::string signedHz(double hz) {
    // Negative zero compares equal to 0 too, so it also prints as +0.
    if (hz == 0) return "+0";
    return (hz > 0 ? "+" : "") + formatExact(hz);
}

double parseDriftRate(const DelayModelOptions& options) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(options.dfRate, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stod stops at the first character it cannot use: "5x" uses 1 of 2 and is refused. "inf" and
    // "nan" are used whole, so isfinite has to catch them.
    if (used != options.dfRate.size() || !std::isfinite(v))
        throw UsageError("--df-rate", "'" + options.dfRate + "' is not a number of Hz/s");
    return v;
}

ModelChoice chooseDelayModel(const DelayModelOptions& options, double df) {
    ModelChoice c{parseDelayModel("--delay-model", options.model), parseDriftRate(options)};
    if (c.model == DelayModel::BlockCircular) {
        // An offset of 2.5 truncates to 2 and is refused; -3 stays -3 and passes.
        if (std::trunc(df) != df)
            throw UsageError("--df", formatExact(df) + " Hz: the block-circular model applies whole hertz");
        if (c.driftHzPerSecond != 0) throw UsageError("--df-rate", "the block-circular model has no drift");
    }
    return c;
}

}  // namespace corvane::cli
