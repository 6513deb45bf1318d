/*
 * Builds the annotation list of a merged recording from its bands. Each band first gets an
 * annotation covering the whole output; then the annotations in the inputs' records are converted
 * to output samples and shifted by their band's centre. toOutput does the sample conversion, and a
 * final sort puts everything in order of first sample.
 */
#include "merge_truth.h"

#include <algorithm>
#include <cstdint>

#include "sigmf.h"

namespace corvane::cli {

using nlohmann::json;

namespace {

const std::string kPrefix = std::string(kExtension) + ":";

int64_t toOutput(int64_t s, const MergeTiming& t) {
    // Whole blocks and the remainder are converted apart, which keeps the products smaller than s
    // * outputBlock and gives the same rounded-down result for s >= 0. With blocks of 4 in and 10
    // out, sample 11 gives 2 * 10 + 3 * 10 / 4 = 27. inputBlock must not be 0.
    return s / t.inputBlock * t.outputBlock + s % t.inputBlock * t.outputBlock / t.inputBlock;
}

json bandAnnotation(const MergedBand& b, size_t k, const MergeTiming& t) {
    // A centre of 1000000 Hz at an input rate of 200000 gives edges at 900000 and 1100000.
    const double half = static_cast<double>(t.inputRate) / 2.0;
    json a = {{"core:sample_start", 0},
              {"core:sample_count", t.outputSamples},
              {"core:freq_lower_edge", jsonNumber(b.centreHz - half)},
              {"core:freq_upper_edge", jsonNumber(b.centreHz + half)},
              {"core:label", b.source}};
    if (b.record)
        for (const auto& [key, value] : b.record->at("global").items())
            if (key.rfind(kPrefix, 0) == 0) a[key] = value;
    // After the input's own fields: a merged input's corvane:bands and the
    // like describe it, these describe its place here.
    a[kPrefix + "band"] = k + 1;
    a[kPrefix + "source"] = b.source;
    a[kPrefix + "centre_hz"] = jsonNumber(b.centreHz);
    a[kPrefix + "requested_centre_hz"] = b.requestedCentreHz;
    return a;
}

// An annotation of the input, in the merged file's samples and frequencies;
// nullopt when it lies beyond what was merged.
std::optional<json> movedAnnotation(json a, const MergedBand& b, size_t k, const MergeTiming& t) {
    if (!a.is_object()) return std::nullopt;
    const json* start = a.contains("core:sample_start") ? &a["core:sample_start"] : nullptr;
    // Without a whole, non-negative start the annotation cannot be placed, so it is left out.
    if (!start || !start->is_number_integer() || start->get<int64_t>() < 0) return std::nullopt;
    const int64_t s = start->get<int64_t>();
    const int64_t first = toOutput(s, t);
    if (first >= t.outputSamples) return std::nullopt;
    a["core:sample_start"] = first;
    if (a.contains("core:sample_count") && a["core:sample_count"].is_number_integer()) {
        // The clamp turns a negative count into 0 and keeps s + n from overflowing.
        const int64_t n = std::clamp<int64_t>(a["core:sample_count"].get<int64_t>(), 0, INT64_MAX - s);
        // The end is converted and the start subtracted, so that neighbours still meet after
        // rounding. With blocks of 4 and 10, start 3 and count 3 give 7 and 15 - 7 = 8, and an
        // annotation starting at 6 begins at 15. An end beyond the output is cut to it.
        a["core:sample_count"] = std::min(toOutput(s + n, t), t.outputSamples) - first;
    }
    for (const char* edge : {"core:freq_lower_edge", "core:freq_upper_edge"})
        if (a.contains(edge) && a[edge].is_number()) a[edge] = jsonNumber(a[edge].get<double>() + b.centreHz);
    a[kPrefix + "band"] = k + 1;
    return a;
}

}  // namespace

json mergedAnnotations(const std::vector<MergedBand>& bands, const MergeTiming& timing) {
    json list = json::array();
    for (size_t k = 0; k < bands.size(); ++k) list.push_back(bandAnnotation(bands[k], k, timing));
    for (size_t k = 0; k < bands.size(); ++k) {
        const auto& rec = bands[k].record;
        if (!rec || !rec->contains("annotations") || !(*rec)["annotations"].is_array()) continue;
        // movedAnnotation takes its argument by value, so the input's record is not altered.
        for (const json& a : (*rec)["annotations"])
            if (auto moved = movedAnnotation(a, bands[k], k, timing)) list.push_back(std::move(*moved));
    }
    // SigMF orders annotations by their first sample.
    std::stable_sort(list.begin(), list.end(), [](const json& x, const json& y) {
        // Both builders guarantee an integer start, which this relies on. The sort is stable: band
        // annotations start at 0 and were added first, so they stay at the head in band order.
        return x["core:sample_start"].get<int64_t>() < y["core:sample_start"].get<int64_t>();
    });
    return list;
}

}  // namespace corvane::cli
