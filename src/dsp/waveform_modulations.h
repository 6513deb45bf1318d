// Constellations of the synthesised waveforms, each scaled to unit average
// power so that a level means the same whatever the modulation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "core/sample_types.h"

namespace corvane {

enum class Modulation { Bpsk, Qpsk, Oqpsk, Psk8, Qam16, Apsk16, Apsk32, Cw, Noise };

// "bpsk", "qpsk", "oqpsk", "8psk", "16qam", "16apsk", "32apsk", "cw", "noise".
const char* modulationName(Modulation m);
// Parses a name as above (case-insensitive); an unknown one gives an
// invalid-argument status that lists the known names.
Status parseModulation(std::string_view name, Modulation& out);

// True for the modulations that send symbols from a constellation.
bool hasConstellation(Modulation m);
// Offset QPSK: the quadrature rail runs half a symbol behind the in-phase one.
inline bool isOffset(Modulation m) { return m == Modulation::Oqpsk; }

// Ring radii of APSK relative to the inner ring: gamma1 the second ring,
// gamma2 the third (32APSK only).
struct ApskRings {
    double gamma1;
    double gamma2;
};

// The radius ratios that DVB-S2 (ETSI EN 302 307-1, Table 9 for 16APSK and
// Table 10 for 32APSK, linear channel) gives for a code rate such as "3/4".
// 16APSK: 2/3 .. 9/10; 32APSK: 3/4 .. 9/10.
Status apskRingsForCodeRate(Modulation m, std::string_view codeRate, ApskRings& out);
inline constexpr const char* kDefaultApskCodeRate = "3/4";
ApskRings defaultApskRings(Modulation m);

// The ratios must grow outwards: 1 < gamma1 (< gamma2 for 32APSK).
Status checkApskRings(Modulation m, const ApskRings& rings);

// The points of a constellation, unit average power; empty for cw and noise.
// Rings of APSK: 4 + 12 (+ 16) points, the inner four at 45° + k·90°, the
// twelve at 15° + k·30°, the sixteen at k·22.5°.
std::vector<double2> constellation(Modulation m, const ApskRings& rings);

}  // namespace corvane
