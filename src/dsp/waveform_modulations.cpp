/*
 * Translates modulation names, chooses and checks APSK ring ratios, and builds constellations of
 * unit mean power. Ring ratios come from a code rate or the default and are relative to an inner
 * ring of radius 1; constellation() places its points with them and then scales the whole set.
 * Constant tables hold the names and ratios, so the functions keep no state between calls.
 */
#include "dsp/waveform_modulations.h"

#include <array>
#include <cctype>
#include <cmath>
#include <numbers>

namespace corvane {

namespace {

struct Named {
    Modulation m;
    const char* name;
};
// Names are lower case because parseModulation() lowers its input before comparing. The order here
// is also the order of the list in its error message.
constexpr std::array<Named, 9> kNames{{{Modulation::Bpsk, "bpsk"},
                                       {Modulation::Qpsk, "qpsk"},
                                       {Modulation::Oqpsk, "oqpsk"},
                                       {Modulation::Psk8, "8psk"},
                                       {Modulation::Qam16, "16qam"},
                                       {Modulation::Apsk16, "16apsk"},
                                       {Modulation::Apsk32, "32apsk"},
                                       {Modulation::Cw, "cw"},
                                       {Modulation::Noise, "noise"}}};

// EN 302 307-1, Table 9: 16APSK gamma = R2/R1 by code rate.
struct Rate16 {
    const char* rate;
    double gamma;
};
constexpr std::array<Rate16, 6> kApsk16{{{"2/3", 3.15}, {"3/4", 2.85}, {"4/5", 2.75},
                                         {"5/6", 2.70}, {"8/9", 2.60}, {"9/10", 2.57}}};

// EN 302 307-1, Table 10: 32APSK gamma1 = R2/R1, gamma2 = R3/R1 by code rate.
struct Rate32 {
    const char* rate;
    double gamma1, gamma2;
};
constexpr std::array<Rate32, 5> kApsk32{{{"3/4", 2.84, 5.27}, {"4/5", 2.72, 4.87}, {"5/6", 2.64, 4.64},
                                         {"8/9", 2.54, 4.33}, {"9/10", 2.53, 4.30}}};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Appends n points at equal steps counter-clockwise: n = 4 from 45 degrees gives 45, 135, 225 and
// 315. Rings are appended one after another, so the order of the calls fixes each point's index.
void ring(std::vector<double2>& out, int n, double radius, double firstAngle) {
    for (int k = 0; k < n; ++k) {
        const double a = firstAngle + 2.0 * std::numbers::pi * k / n;
        out.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
}

// Divides by the root of the mean power, which keeps the ratios between rings. The set must not be
// empty, as the mean divides by its size. The 16QAM grid has mean power 10, so its points are
// scaled by about 0.316.
void normalise(std::vector<double2>& points) {
    double p = 0.0;
    for (const double2& s : points) p += s.x * s.x + s.y * s.y;
    const double g = 1.0 / std::sqrt(p / static_cast<double>(points.size()));
    for (double2& s : points) s = {s.x * g, s.y * g};
}

constexpr double kDeg = std::numbers::pi / 180.0;

}  // namespace

const char* modulationName(Modulation m) {
    for (const Named& n : kNames)
        if (n.m == m) return n.name;
    // A printable string rather than null, so callers can build a std::string from the result.
    return "?";
}

// Upper and lower case match alike. out is written only on a match; the error quotes the name as
// it was given.
Status parseModulation(std::string_view name, Modulation& out) {
    const std::string key = lower(name);
    std::string known;
    for (const Named& n : kNames) {
        if (key == n.name) {
            out = n.m;
            return Status::ok();
        }
        known += (known.empty() ? "" : ", ") + std::string(n.name);
    }
    return Status::invalid("unknown modulation '" + std::string(name) + "' (known: " + known + ")");
}

bool hasConstellation(Modulation m) { return m != Modulation::Cw && m != Modulation::Noise; }

// The rate is compared as text, so "3/4" matches and "0.75" does not. 2/3 exists for 16apsk alone.
// On failure out keeps its old value, which defaultApskRings() relies on for its zeros.
Status apskRingsForCodeRate(Modulation m, std::string_view codeRate, ApskRings& out) {
    if (m == Modulation::Apsk16) {
        for (const Rate16& r : kApsk16)
            if (codeRate == r.rate) {
                // 16APSK has two rings, so the second ratio is set to 0.
                out = {r.gamma, 0.0};
                return Status::ok();
            }
        return Status::invalid("16apsk has no DVB-S2 ring ratio for code rate '" + std::string(codeRate) +
                               "' (2/3, 3/4, 4/5, 5/6, 8/9, 9/10)");
    }
    if (m == Modulation::Apsk32) {
        for (const Rate32& r : kApsk32)
            if (codeRate == r.rate) {
                out = {r.gamma1, r.gamma2};
                return Status::ok();
            }
        return Status::invalid("32apsk has no DVB-S2 ring ratios for code rate '" + std::string(codeRate) +
                               "' (3/4, 4/5, 5/6, 8/9, 9/10)");
    }
    return Status::invalid(std::string(modulationName(m)) + " has no rings");
}

ApskRings defaultApskRings(Modulation m) {
    ApskRings r{0.0, 0.0};
    // The status is dropped, so the default rate must stay in both tables: without it the ratios
    // would remain 0, which checkApskRings() rejects.
    if (m == Modulation::Apsk16 || m == Modulation::Apsk32) (void)apskRingsForCodeRate(m, kDefaultApskCodeRate, r);
    return r;
}

Status checkApskRings(Modulation m, const ApskRings& r) {
    if (m != Modulation::Apsk16 && m != Modulation::Apsk32) return Status::ok();
    // Written as a negated comparison so that NaN fails too; the finite test then rules out
    // infinity.
    if (!(r.gamma1 > 1.0) || !std::isfinite(r.gamma1))
        return Status::invalid("APSK ring ratio gamma1 must be a number above 1");
    if (m == Modulation::Apsk32 && (!(r.gamma2 > r.gamma1) || !std::isfinite(r.gamma2)))
        return Status::invalid("32apsk ring ratio gamma2 must be a number above gamma1");
    return Status::ok();
}

// Ratios are used as given, so checkApskRings() belongs before this call. For 16APSK with gamma1
// 2.85 the mean power before scaling is (4 + 12 * 8.1225) / 16, about 6.34, which puts the rings
// at radii of about 0.397 and 1.132.
std::vector<double2> constellation(Modulation m, const ApskRings& rings) {
    std::vector<double2> p;
    switch (m) {
        case Modulation::Bpsk: ring(p, 2, 1.0, 0.0); break;
        case Modulation::Qpsk:
        case Modulation::Oqpsk: {
            // Each rail exactly +-c, as cos and sin of the four angles are
            // not: the rails then take two values each (RailTables).
            const double c = std::sqrt(0.5);
            // normalise() multiplies every rail by the same factor, so the two values per rail
            // stay two.
            p = {{c, c}, {-c, c}, {-c, -c}, {c, -c}};
            break;
        }
        case Modulation::Psk8: ring(p, 8, 1.0, 0.0); break;
        case Modulation::Qam16:
            // The x rail is the outer loop: index 0 is (-3, -3), index 1 is (-3, -1) and index 4
            // is (-1, -3).
            for (int i = -3; i <= 3; i += 2)
                for (int q = -3; q <= 3; q += 2) p.push_back({double(i), double(q)});
            break;
        case Modulation::Apsk16:
            ring(p, 4, 1.0, 45.0 * kDeg);
            ring(p, 12, rings.gamma1, 15.0 * kDeg);
            break;
        case Modulation::Apsk32:
            ring(p, 4, 1.0, 45.0 * kDeg);
            ring(p, 12, rings.gamma1, 15.0 * kDeg);
            ring(p, 16, rings.gamma2, 0.0);
            break;
        case Modulation::Cw:
        // Returns the empty set before normalise(), which would divide by its size of 0.
        case Modulation::Noise: return p;
    }
    normalise(p);
    return p;
}

}  // namespace corvane
