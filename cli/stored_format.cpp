#include "stored_format.h"

#include <cmath>
#include <cstdio>

#include "errors.h"
#include "units.h"

namespace corvane::cli {

void addFormatOption(CLI::App& command, std::string& formatText) {
    command
        .add_option("--format", formatText,
                    "Stored format of the IQ files written, recorded as SigMF core:datatype: ci16_le (int16), "
                    "cf32_le (float32, full scale 1.0), ci8 (int8); default ci16_le")
        ->type_name("ci16_le|cf32_le|ci8")
        ->check([](const std::string& s) -> std::string {
            if (parseSampleFormat(s)) return "";
            return "'" + s + "' is not a stored format (" + kSampleFormatNames + ")";
        });
}

SampleFormat storedFormat(const std::string& formatText) {
    if (formatText.empty()) return SampleFormat::Ci16Le;
    if (auto f = parseSampleFormat(formatText)) return *f;
    throw UsageError("--format", "'" + formatText + "' is not a stored format (" + kSampleFormatNames + ")");
}

void addLevelOption(CLI::App& command, std::string& levelText) {
    command
        .add_option("--level", levelText,
                    "RMS of the louder file (signal and noise) in dBFS of the stored format, e.g. -12; default: "
                    "the library's level (about -42 dBFS), -12 for ci8; recorded with the scale it took")
        ->type_name("DBFS");
}

std::optional<double> storedLevel(const std::string& levelText, SampleFormat format) {
    if (!levelText.empty()) {
        const double level = parseNumber("--level", levelText);
        if (!(level <= 0.0) || level < -200.0)
            throw UsageError("--level", "'" + excerpt(levelText) + "' is not a level from -200 to 0 dBFS");
        return level;
    }
    if (format == SampleFormat::Ci8) return kCi8Level;
    return std::nullopt;
}

double scaleForLevel(SampleFormat format, double levelDbfs, double workingPower) {
    const double fullScale = storedFullScale(format) * workingPerStored(format);
    return fullScale * std::pow(10.0, levelDbfs / 20.0) / std::sqrt(workingPower);
}

FormatStage::FormatStage(OutputPlan& plan, SampleFormat format, std::optional<double> levelDbfs, double workingPower)
    : plan_(plan), format_(format), level_(levelDbfs),
      scale_(levelDbfs && workingPower > 0 ? scaleForLevel(format, *levelDbfs, workingPower) : 1.0) {
    const double scale = scale_;
    // Floats hold any level: only the integer formats saturate.
    const bool counted = format == SampleFormat::Ci8 || (format == SampleFormat::Ci16Le && scale != 1.0);
    plan.storeAs(Storage{format, scale, counted ? &saturated_ : nullptr});
    if (format_ == SampleFormat::Ci16Le) return;
    if (!plan.withSigmf())
        std::fprintf(stderr,
                     "corvane: warning: with --no-sigmf nothing records that the files are %s; readers "
                     "take them for ci16_le unless told\n",
                     formatName(format_));
}

void FormatStage::store(OutputPlan& plan) {
    const bool counted = plan.storage().saturated != nullptr;
    const int64_t saturated = saturated_.load();
    int64_t components = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        components += 2 * sampleCountOfPath(plan.cpath(i), format_).value_or(0);
        nlohmann::json record = plan.record(i);
        if (record.is_object() && record.contains("global")) {
            nlohmann::json& global = record["global"];
            global["core:datatype"] = formatName(format_);
            if (level_) global["corvane:level_dbfs"] = *level_;
            if (scale_ != 1.0) global["corvane:storage_scale"] = scale_;
            plan.setRecord(i, std::move(record));
        }
    }
    if (counted && saturated > 0)
        // Counted as computed: a continuous delay's rolls beyond the files are in it.
        std::fprintf(stderr, "corvane: warning: %lld components saturated at %s's full scale (%.4f%% of the %lld written)\n",
                     static_cast<long long>(saturated), formatName(format_),
                     100.0 * static_cast<double>(saturated) / static_cast<double>(std::max<int64_t>(components, 1)),
                     static_cast<long long>(components));
}

void finishOutputs(OutputPlan& plan, FormatStage& stage) {
    if (interruptRequested()) throw Interrupted();
    stage.store(plan);
    finishOutputs(plan, stage.format());
}

}  // namespace corvane::cli
