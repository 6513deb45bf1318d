/*
 * Evaluates a pulse-shaped symbol stream at the instants a delay law points to. The constructor
 * turns the pulse table into float rows; render() calls sums(), where one kernel finds each
 * output's first symbol, phase and blend, the needed symbols are drawn, and a second kernel forms
 * the sums. The working vectors are members reused from call to call, so an object serves one
 * thread at a time, while its copies share the rows.
 */
#include "dsp/waveform_instants.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kernels/line_kernels.h"

namespace corvane {

WaveformAtInstants::WaveformAtInstants(const WaveformSpec& spec, double sampleRate, uint32_t seed)
    : modulation_(spec.modulation),
      symbolsPerSample_(spec.symbolRate / sampleRate),
      carrierCycles_(spec.carrierHz / sampleRate),
      symbols_(seed, constellation(spec.modulation, ringsOf(spec))) {
    if (Status s = validateWaveform(spec, sampleRate); !s) throw std::invalid_argument(s.message());
    // A tone has no pulse, and the null shape_ left here is how render() recognises it.
    if (spec.modulation == Modulation::Cw) return;
    const PulseTable table(spec.pulse, spec.rolloff, spec.pulseSymbols);
    auto shape = std::make_shared<Shape>();
    shape->offset = table.offset();
    // Rounded up to the next multiple of 8: 41 taps give a width of 48, and 48 stays 48.
    shape->width = (table.taps() + 7) / 8 * 8;
    // The rows at unit power: a sum of them is the sum of the pulse's times
    // the amplitude, with no pass of its own.
    const double amplitude = 1.0 / std::sqrt(table.energy());
    for (const double v : table.blendRows(shape->width)) shape->rows.push_back(static_cast<float>(amplitude * v));
    shape_ = std::move(shape);
}

bool WaveformAtInstants::render(const DelayLaw& law, int64_t first, int32_t n, double lo, double hi, double2* out) {
    if (n <= 0) return true;
    if (!shape_) {  // a tone is 1 before its carrier
        std::fill(out, out + n, double2{1.0, 0.0});
        // The delay range is still checked for a tone; the null output makes sums() return before
        // it reads shape_.
        return sums(law, first, n, lo, hi, 0.0, nullptr);
    }
    if (!sums(law, first, n, lo, hi, 0.0, out)) return false;
    // The first pass made both rails at lag 0. An offset modulation needs its y rail half a symbol
    // later, so a second pass is made and only its y values are kept.
    if (isOffset(modulation_)) {
        rail_.resize(static_cast<size_t>(n));
        if (!sums(law, first, n, lo, hi, 0.5, rail_.data())) return false;
        for (int32_t q = 0; q < n; ++q) out[q].y = rail_[static_cast<size_t>(q)].y;
    }
    return true;
}

bool WaveformAtInstants::sums(const DelayLaw& law, int64_t first, int32_t n, double lo, double hi, double lag,
                              double2* out) {
    const auto count = static_cast<size_t>(n);
    start_.resize(count);
    phase_.resize(count);
    blend_.resize(count);
    int64_t whole = 0;
    int32_t least = 0, most = 0;
    if (!kernels::lineTable().delayedInstants(law.samples, static_cast<double>(first - law.origin), first, n, lo, hi,
                                              symbolsPerSample_, lag, PulseTable::kPhases, &whole,
                                              start_.data(), phase_.data(), blend_.data(), &least, &most))
        return false;
    if (!out) return true;  // the range checked, for a tone
    const Shape& s = *shape_;
    // The symbols the outputs read, from the least start on (the first,
    // unless the instants go back somewhere).
    if (least != 0)
        for (int32_t& v : start_) v -= least;
    // After the shift the starts run from 0 to most - least, and the last one reads width symbols
    // from there: least -2, most 5 and width 16 need 23.
    const int64_t span = static_cast<int64_t>(most) - least + s.width;
    window_.resize(static_cast<size_t>(span));
    // The starts were lowered by least, so the first symbol drawn is raised by it, and each output
    // still meets the same symbols.
    symbols_.draw(whole + least - s.offset, span, window_.data());
    re_.resize(window_.size());
    im_.resize(window_.size());
    for (size_t i = 0; i < window_.size(); ++i) {
        re_[i] = static_cast<float>(window_[i].x);
        im_[i] = static_cast<float>(window_[i].y);
    }
    kernels::lineTable().shapeSums(re_.data(), im_.data(), s.rows.data(), s.width, start_.data(), phase_.data(),
                                   blend_.data(), n, out);
    return true;
}

}  // namespace corvane
