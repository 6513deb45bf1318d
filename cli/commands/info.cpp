// corvane info: what an IQ file holds, and its SigMF metadata if present.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "commands/commands.h"
#include "errors.h"
#include "job_runner.h"
#include "json_read.h"
#include "samples/iq_file.h"
#include "sigmf.h"
#include "units.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct InfoArgs {
    std::vector<std::string> files;
    std::string rate;
    bool json = false;
};

// What one pass over a file yields. The level figures cover finite samples only and stay 0 when
// there are none; samples counts the non-finite ones too.
struct Stats {
    int64_t samples = 0;
    int64_t trailingBytes = 0;
    int64_t nonFinite = 0;        // cf32_le samples with a NaN or an infinity, left out of the figures
    double peakComponent = 0.0;  // stored units of the format
    double peakMagnitude = 0.0;
    double meanPower = 0.0;
    double dcI = 0.0;
    double dcQ = 0.0;
};

// 0 dBFS: a complex tone whose components reach the format's full scale
// (32767 for ci16_le, 127 for ci8, 1.0 for cf32_le).
double dbfsPower(double power, double fullScale) {
    // The guard keeps log10 away from 0, so silence gives minus infinity. A cf32_le file of
    // constant 1+1j has a mean power of 2, which is 3.01 dBFS: power can pass 0 dBFS when both
    // components are at full scale together.
    return power > 0.0 ? 10.0 * std::log10(power / (fullScale * fullScale)) : -INFINITY;
}
// Amplitudes take 20 log10 where powers take 10: 0.5 of a full scale of 1.0 is -6.02 dBFS.
double dbfsAmplitude(double a, double fullScale) { return a > 0.0 ? 20.0 * std::log10(a / fullScale) : -INFINITY; }

// Statistics in the format's stored units.
Stats measure(const std::string& path, SampleFormat format) {
    // Reads the file once in chunks of up to 2^20 samples, so the buffers do not grow with its
    // length. Totals are gathered along the way and turned into means after the loop.
    Stats st;
    const int64_t record = bytesPerSample(format);
    // Bytes past the last whole sample: 4002 bytes in records of 4 leave 2.
    st.trailingBytes = fileSize(path.c_str()).value_or(0) % record;
    IqReader reader;
    throwIfFailed(reader.open(path.c_str()));
    constexpr int64_t kChunk = int64_t{1} << 20;
    std::vector<char> raw(static_cast<size_t>(kChunk * record));
    std::vector<double2> buf(kChunk);
    // fromFormat delivers working units; this factor takes them back to the units stored in the
    // file, which describe measures against the format's full scale.
    const double unit = 1.0 / workingPerStored(format);
    double sumPower = 0.0, sumI = 0.0, sumQ = 0.0;
    double peakPower = 0.0;
    for (;;) {
        int64_t got = 0;
        throwIfFailed(reader.readRecords(raw.data(), kChunk, record, got));
        // A chunk may come back short; only an empty one ends the loop.
        if (got == 0) break;
        fromFormat(format, raw.data(), buf.data(), got);
        // Per-chunk partial sums keep the running totals accurate for long files.
        double p = 0.0, si = 0.0, sq = 0.0;
        for (int64_t i = 0; i < got; ++i) {
            const double x = buf[i].x * unit, y = buf[i].y * unit;
            // One NaN or infinity in a sum would spoil the mean, so such a sample is counted and
            // skipped before it touches a total or a peak.
            if (!std::isfinite(x) || !std::isfinite(y)) {
                ++st.nonFinite;
                continue;
            }
            const double pw = x * x + y * y;
            p += pw;
            si += x;
            sq += y;
            // Kept as a power so that the square root is taken once, at the end.
            peakPower = std::max(peakPower, pw);
            st.peakComponent = std::max({st.peakComponent, std::fabs(x), std::fabs(y)});
        }
        sumPower += p;
        sumI += si;
        sumQ += sq;
        st.samples += got;
    }
    // An empty file, or one with no finite sample, would divide by zero; its means are left at 0
    // and describe omits them.
    if (st.samples > st.nonFinite) {
        const double n = static_cast<double>(st.samples - st.nonFinite);
        st.meanPower = sumPower / n;
        st.dcI = sumI / n;
        st.dcQ = sumQ / n;
        st.peakMagnitude = std::sqrt(peakPower);
    }
    return st;
}

json describe(const std::string& path, const std::optional<int64_t>& givenRate) {
    if (!fs::exists(path)) throw UsageError(path, "no such file");
    if (!isRegularFile(path.c_str())) throw UsageError(path, "not a regular file");
    const std::optional<json> meta = readSigmfFor(path);
    // A rate given by --rate wins; metadata is asked only without it. With neither, rate stays
    // empty, and the rate and duration are left out of the result.
    std::optional<int64_t> rate = givenRate;
    std::string rateFrom = "--rate";
    if (!rate && meta) {
        rate = sigmfSampleRate(*meta);
        rateFrom = "SigMF metadata";
    }
    const SampleFormat format = sampleFormatOf(meta, path);
    const double fullScale = storedFullScale(format);
    const Stats st = measure(path, format);
    json out = {
        {"file", path},
        {"samples", st.samples},
        {"bytes", fileSize(path.c_str()).value_or(0)},
        {"trailing_bytes", st.trailingBytes},
        {"datatype", formatName(format)},
    };
    if (rate) {
        out["sample_rate"] = *rate;
        out["sample_rate_from"] = rateFrom;
        // samples includes the non-finite ones, which still take up time in the recording.
        out["duration_s"] = static_cast<double>(st.samples) / static_cast<double>(*rate);
    }
    if (st.nonFinite > 0) out["non_finite_samples"] = st.nonFinite;
    // printText looks for peak_component to decide whether to print the whole group, so these keys
    // are set together or not at all.
    if (st.samples > st.nonFinite) {
        out["peak_component"] = jsonNumber(st.peakComponent);
        // For an all-zero recording this is minus infinity: the JSON library writes that as null,
        // while the text form prints -inf through dB.
        out["peak_dbfs"] = dbfsAmplitude(st.peakComponent, fullScale);
        out["peak_magnitude"] = st.peakMagnitude;
        out["rms_power_dbfs"] = dbfsPower(st.meanPower, fullScale);
        out["dc_offset"] = {st.dcI, st.dcQ};
    }
    if (meta) {
        out["sigmf_meta"] = metaPathFor(path);
        out["sigmf"] = (*meta)["global"];
    }
    return out;
}

std::string dB(double v) {
    if (!std::isfinite(v)) return "-inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Works from describe's result alone, so the text and --json rest on the same figures; a key's
// absence decides which lines are left out or replaced.
void printText(const json& d) {
    std::printf("%s\n", d["file"].get<std::string>().c_str());
    std::printf("  samples      %lld (%lld bytes", static_cast<long long>(d["samples"].get<int64_t>()),
                static_cast<long long>(d["bytes"].get<int64_t>()));
    if (d["trailing_bytes"].get<int64_t>() > 0)
        std::printf(", %lld trailing bytes ignored", static_cast<long long>(d["trailing_bytes"].get<int64_t>()));
    std::printf(")\n");
    std::printf("  format       %s\n", d["datatype"].get<std::string>().c_str());
    if (d.contains("non_finite_samples"))
        std::printf("  non-finite   %lld samples (NaN or infinity), left out of the figures below\n",
                    static_cast<long long>(d["non_finite_samples"].get<int64_t>()));
    if (d.contains("duration_s"))
        std::printf("  duration     %.9g s at %s (rate from %s)\n", d["duration_s"].get<double>(),
                    formatRate(d["sample_rate"].get<int64_t>()).c_str(),
                    d["sample_rate_from"].get<std::string>().c_str());
    else
        std::printf("  duration     unknown: give --rate\n");
    if (d.contains("peak_component")) {
        std::printf("  peak         %.9g (%s dBFS), largest |I+jQ| %.6g\n", d["peak_component"].get<double>(),
                    dB(d["peak_dbfs"].get<double>()).c_str(), d["peak_magnitude"].get<double>());
        std::printf("  RMS power    %s dBFS\n", dB(d["rms_power_dbfs"].get<double>()).c_str());
        std::printf("  DC offset    I %.3f, Q %.3f\n", d["dc_offset"][0].get<double>(), d["dc_offset"][1].get<double>());
    }
    if (d.contains("sigmf")) {
        std::printf("  SigMF        %s\n", d["sigmf_meta"].get<std::string>().c_str());
        // Strings go out without quotes; numbers, lists and objects are printed as compact JSON.
        for (const auto& [key, value] : d["sigmf"].items())
            std::printf("    %-28s %s\n", key.c_str(), value.is_string() ? value.get<std::string>().c_str()
                                                                          : value.dump().c_str());
    }
}

void runInfo(const InfoArgs& a) {
    std::optional<int64_t> rate;
    if (!a.rate.empty()) rate = parseRate("--rate", a.rate);
    json all = json::array();
    // The files are all described before anything is printed, so an error in the last one ends the
    // command with no partial output. The one --rate applies to all of them.
    for (const std::string& given : a.files) all.push_back(describe(dataPathOf(given), rate));
    if (a.json) {
        std::printf("%s\n", all.dump(2).c_str());
        return;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0) std::printf("\n");
        printText(all[i]);
    }
}

}  // namespace

void addInfoCommand(CLI::App& app) {
    // The parser fills the object after this function has returned, so the callback shares its
    // ownership.
    auto args = std::make_shared<InfoArgs>();
    CLI::App* cmd = app.add_subcommand("info", "Describe IQ files: length, duration, peak, power, DC, SigMF fields");
    cmd->add_option("FILE", args->files, "IQ files (or their .sigmf-meta)")->required()->type_name("");
    cmd->add_option("-r,--rate", args->rate, "Sample rate in samples/s when no metadata gives it: 10M, 48k")
        ->type_name("RATE");
    cmd->add_flag("--json", args->json, "Print one JSON array instead of text");
    cmd->footer(
        "The stored format comes from the metadata's core:datatype (ci16_le, cf32_le or ci8; ci16_le without\n"
        "metadata). Peak and power are in dBFS relative to the format's full-scale component (32767, 1.0, 127):\n"
        "a full-scale complex tone is 0 dBFS.\n"
        "Example:\n  corvane info out/station1.iq out/station2.iq\n");
    cmd->callback([args] { runInfo(*args); });
}

}  // namespace corvane::cli
