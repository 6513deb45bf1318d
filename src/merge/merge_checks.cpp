#include "merge/merge_checks.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "samples/iq_file.h"
#include "samples/sample_formats.h"
#include "core/sample_types.h"

namespace corvane {

namespace {

std::string inputName(size_t k) { return "input " + std::to_string(k + 1); }

MergeAdmission reject(MergeRule rule, std::string message) {
    return {Status::invalid(std::move(message), static_cast<int32_t>(rule))};
}
MergeAdmission missing(std::string message) { return {Status::file(std::move(message))}; }

}  // namespace

MergeAdmission checkMerge(MergeEngine engine, int64_t inputRate, std::span<const MergeInput> inputs,
                          int64_t outputRate) {
    const auto layout = admitRates(engine, inputRate, outputRate);
    if (!layout)
        return reject(MergeRule::Rates, "outputRate " + std::to_string(outputRate) + " does not suit inputRate " +
                                         std::to_string(inputRate) + ": " + rateRuleText(engine));

    // Admitted rates are positive with outputRate >= inputRate, so `room`, the
    // largest distance of a centre from 0 Hz, is neither negative nor near an
    // overflow, and comparing the centre itself avoids forming c +- half.
    const int64_t half = inputRate / 2;
    const int64_t room = outputRate / 2 - half;
    for (size_t k = 0; k < inputs.size(); ++k) {
        const int64_t c = inputs[k].centreFreq;
        if (c < -room || c > room)
            return reject(MergeRule::BandRange, "band " + std::to_string(k + 1) + " at " + std::to_string(c) +
                                                " Hz reaches beyond the output band of +-" +
                                                std::to_string(outputRate / 2) + " Hz");
        // With an odd rate the truncated half-width lets an edge band end one
        // element outside the wide spectrum: refused, never clipped.
        if (!layout->fits(c))
            return reject(MergeRule::BandRange, "band " + std::to_string(k + 1) + " at " + std::to_string(c) +
                                                " Hz touches the edge of the output band and does not fit "
                                                "inside its spectrum");
    }

    // Centres now lie within +-outputRate/2, so their differences fit in 64 bits.
    for (size_t a = 0; a < inputs.size(); ++a)
        for (size_t b = a + 1; b < inputs.size(); ++b) {
            const int64_t ca = inputs[a].centreFreq, cb = inputs[b].centreFreq;
            const int64_t apart = ca > cb ? ca - cb : cb - ca;
            if (apart <= 2 * half)
                return reject(MergeRule::Overlap, "bands " + std::to_string(a + 1) + " and " + std::to_string(b + 1) +
                                                     (apart == 2 * half ? " touch" : " overlap") + " (centres " +
                                                     std::to_string(ca) + " and " + std::to_string(cb) +
                                                     " Hz, each band " + std::to_string(2 * half) + " Hz wide)");
        }

    if (inputs.empty()) return missing("no input given");
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (inputs[k].path == nullptr) return missing("no path given for " + inputName(k));
        if (!isRegularFile(inputs[k].path))
            return missing(inputName(k) + " '" + inputs[k].path + "' is missing or not a regular file");
    }

    // The bytes of ci16_le inputs as they are, as the exports count them;
    // another format's samples as the bytes they would take in ci16_le.
    int64_t minBytes = std::numeric_limits<int64_t>::max();
    int64_t minSamples = std::numeric_limits<int64_t>::max();
    for (size_t k = 0; k < inputs.size(); ++k) {
        const auto size = fileSize(inputs[k].path);
        if (!size) return missing("cannot read the size of " + inputName(k) + " '" + inputs[k].path + "'");
        const int64_t samples = *size / bytesPerSample(inputs[k].format);
        minBytes = std::min(minBytes, inputs[k].format == SampleFormat::Ci16Le ? *size : samples * kBytesPerSample);
        minSamples = std::min(minSamples, samples);
    }

    // The rule counts bytes (0.1 x inputRate of them): with 4-byte samples
    // that is 25 ms at any rate, which is what a person can act on.
    if (static_cast<double>(minBytes) / static_cast<double>(inputRate) < 0.1) {
        const double ms = static_cast<double>(minBytes) / kBytesPerSample / static_cast<double>(inputRate) * 1e3;
        char text[160];
        std::snprintf(text, sizeof text, "the shortest input lasts %.6g ms at the input rate; at least %.6g ms are needed",
                      ms, 0.1 / kBytesPerSample * 1e3);
        return reject(MergeRule::Length, text);
    }

    return {Status::ok(), *layout, minSamples};
}

}  // namespace corvane
