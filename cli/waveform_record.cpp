/*
 * Stores a waveform's description in a recording's metadata and annotates where in the file the
 * signal is on. Burst times are scheduled on the first file's clock, then moved by the lag and cut
 * to this file.
 */
#include "waveform_record.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sigmf.h"
#include "waveform_json.h"

namespace corvane::cli {

namespace {

nlohmann::json annotations(const WaveformSpec& w, double rate, int64_t total, double lag, double shift) {
    std::vector<BurstInterval> on{{0, total}};
    BurstSchedule b;
    // A negative lag brings later bursts into the file, so the schedule runs longer: total 1000
    // and lag -20.5 give 1000 + 21 + 1 = 1022.
    const int64_t end = total + static_cast<int64_t>(std::ceil(std::max(0.0, -lag))) + 1;
    if (w.bursts && scheduleOf(*w.bursts, rate, 0, end, b)) {
        on.clear();
        for (const BurstInterval& i : b.intervals()) {
            const int64_t a = std::max<int64_t>(0, std::llround(static_cast<double>(i.start) + lag));
            const int64_t z = std::min<int64_t>(total, std::llround(static_cast<double>(i.start + i.length) + lag));
            // Bursts cut to nothing are dropped, so the labels below number those present in this
            // file.
            if (z > a) on.push_back({a, z - a});
        }
    }
    const BandEdges e = bandEdges(w);
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 0; i < on.size(); ++i)
        out.push_back({{"core:sample_start", on[i].start},
                       {"core:sample_count", on[i].length},
                       {"core:freq_lower_edge", e.lowerHz + shift},
                       {"core:freq_upper_edge", e.upperHz + shift},
                       {"core:label", w.bursts ? "burst " + std::to_string(i + 1) : std::string(modulationName(w.modulation))}});
    return out;
}

}  // namespace

void recordWaveform(nlohmann::json& record, const WaveformSpec& w, double rate, int64_t total, double lag,
                    double shift) {
    setTruth(record, "waveform", waveformToJson(w));
    record["annotations"] = annotations(w, rate, total, lag, shift);
}

}  // namespace corvane::cli
