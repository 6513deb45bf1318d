#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "geometry/earth.h"
#include "geometry/link_fits.h"
#include "geometry/link_model.h"
#include "geometry/link_truth.h"
#include "geometry/motion.h"
#include "physics_reference.h"

using namespace corvane;
namespace ref = physics_reference;

namespace {

Vec3L toL(const ref::V& v) { return {v.x, v.y, v.z}; }

// The library's objects for one reference link.
struct Built {
    std::unique_ptr<Trajectory> sat;
    std::unique_ptr<LinkModel> model;
};

Built build(const ref::Link& l) {
    Built b;
    if (l.sat.fixed)
        b.sat = std::make_unique<FixedInEcef>(toL(l.sat.ecef), kEarthRotationRate);
    else
        b.sat = std::make_unique<TwoBodyMotion>(StateL{toL(l.sat.ecef), toL(l.sat.vecef)}, kEarthRotationRate, -5,
                                                700);
    const LinkEnds ends{b.sat.get(), toL(l.emitter), toL(l.receiver), kEarthRotationRate, l.groupDelay};
    LinkCarriers c;
    c.uplinkHz = static_cast<double>(l.fUp);
    c.loHz = static_cast<double>(l.fLo);
    c.loErrorHz = static_cast<double>(l.loError);
    c.receiverHz = static_cast<double>(l.fRx);
    c.clockOffset = static_cast<double>(l.delta);
    c.clockPpm = static_cast<double>(l.eps * 1e6L);
    b.model = std::make_unique<LinkModel>(ends, c);
    return b;
}

struct RefTruth {
    long double geoDelay, geoFreq, recDelay, recFreq, geoDelayRate;
};

// Stencil step: short enough for the 1200 km orbit passing overhead (its
// truncation at 1 s is ~5e-6 Hz), long enough for long double rounding.
constexpr long double kStep = 0.25L;

RefTruth referenceTruth(const ref::Link& l, long double t) {
    const ref::Legs g = ref::legs(l, t);
    RefTruth r{};
    r.geoDelay = g.up + g.down;
    r.geoDelayRate = ref::stencil([&](long double x) { auto q = ref::legs(l, x); return q.up + q.down; }, t, kStep);
    r.geoFreq = ref::stencil([&](long double x) { return ref::phaseCycles(l, x, false); }, t, kStep);
    // As recorded: the clock reads c = t + delta + eps t; a feature emitted
    // at t - tau shows at clock c; frequency per clock second.
    const long double c = t + l.delta + l.eps * t;
    r.recDelay = c - (t - g.down - l.groupDelay - g.up);
    r.recFreq = ref::stencil(
        [&](long double cc) { return ref::phaseCycles(l, (cc - l.delta) / (1 + l.eps), true); }, c, kStep);
    return r;
}

ref::Sat geo(long double lonDeg, long double northVelocity = 0) {
    const long double lon = lonDeg * ref::kPi / 180;
    const ref::V r{42164000.0L * std::cos(lon), 42164000.0L * std::sin(lon), 0};
    if (northVelocity == 0) return {true, r, {0, 0, 0}};
    return {false, r, {0, 0, northVelocity}};
}

// Circular orbit of altitude h over (lon, lat), moving along `heading`
// (unit vector perpendicular to the radius) at the circular speed.
ref::Sat circular(long double lonDeg, long double latDeg, long double h, ref::V heading) {
    const ref::V r = ref::wgs84(lonDeg, latDeg, h);
    const long double speed = std::sqrt(ref::kMu / ref::len(r));
    ref::V vI = ref::mul(speed, heading);
    // Earth-fixed velocity: inertial minus omega x r.
    return {false, r, {vI.x + ref::kOmega * r.y, vI.y - ref::kOmega * r.x, vI.z}};
}

struct Geometry {
    const char* name;
    std::vector<ref::Link> links;  // receiver 1 first
};

std::vector<Geometry> geometries() {
    const ref::V emitter = ref::wgs84(8.6, 49.9, 150);  // central Europe
    const ref::V darmstadt = ref::wgs84(8.65, 49.87, 140), nairobi = ref::wgs84(36.8, -1.3, 1700);
    const ref::V rome = ref::wgs84(12.5, 41.9, 30), madrid = ref::wgs84(-3.7, 40.4, 650);
    const ref::V recife = ref::wgs84(-34.9, -8.05, 10), dakar = ref::wgs84(-17.45, 14.7, 20);
    const ref::V lisbon = ref::wgs84(-9.14, 38.7, 50);
    // A 55° inclined orbit at 1200 km, just east of the emitter, heading north-east.
    const long double s = std::sqrt(0.5L);
    const ref::V up = ref::mul(1 / ref::len(ref::wgs84(12, 46, 0)), ref::wgs84(12, 46, 0));
    ref::V east{-std::sin(12 * ref::kPi / 180), std::cos(12 * ref::kPi / 180), 0};
    ref::V north = {-up.z * east.y * 0 + (up.y * east.z - up.z * east.y), up.z * east.x - up.x * east.z,
                    up.x * east.y - up.y * east.x};
    const ref::V heading = ref::add(ref::mul(s, east), ref::mul(s, north));
    const ref::Sat leo = circular(12, 46, 1200e3, heading);
    return {
        {"two GEO 3 deg apart, one inclined (3 m/s north)",
         {{geo(10), emitter, darmstadt, 14.25e9L, 2.3e9L, 0, 0, 11.95e9L, 0, 0},
          {geo(13, 3.0L), emitter, nairobi, 14.25e9L, 2.3e9L, 0, 0, 11.95e9L, 0, 0}}},
        {"GEO and a 1200 km orbit",
         {{geo(10), emitter, rome, 14.25e9L, 2.3e9L, 0, 0, 11.95e9L, 0, 0},
          {leo, emitter, madrid, 2.2e9L, 0.1e9L, 0, 0, 2.1e9L, 0, 0}}},
        {"three continents, clock, LO and transponder errors",
         {{geo(-20), emitter, lisbon, 6.1e9L, 2.225e9L, 150, 1.2e-6L, 3.875e9L, 1.5e-6L, 0.2e-6L},
          {geo(-20), emitter, recife, 6.1e9L, 2.225e9L, 150, 1.2e-6L, 3.875e9L, -3e-6L, -0.4e-6L},
          {geo(-17, 2.0L), emitter, dakar, 6.1e9L, 2.225e9L, -80, 0.8e-6L, 3.875e9L, 7e-7L, 1.1e-6L}}},
    };
}

}  // namespace

// The library's truth against the independent model: TDOA within 1e-12 s and
// FDOA within 1e-6 Hz, at the epoch and 5 min in, geometric and as recorded.
TEST(LinkGeometry, AgreesWithIndependentModel) {
    double worst[4] = {0, 0, 0, 0};
    for (const Geometry& g : geometries()) {
        SCOPED_TRACE(g.name);
        std::vector<Built> built;
        for (const auto& l : g.links) built.push_back(build(l));
        for (long double t : {0.0L, 300.0L}) {
            const RefTruth r1 = referenceTruth(g.links[0], t);
            const LinkState s1 = built[0].model->state(t);
            for (size_t k = 1; k < g.links.size(); ++k) {
                const RefTruth rk = referenceTruth(g.links[k], t);
                const PairTruth p = differences(built[k].model->state(t), s1);
                const long double tdoa = rk.geoDelay - r1.geoDelay, fdoa = rk.geoFreq - r1.geoFreq;
                const long double rtdoa = rk.recDelay - r1.recDelay, rfdoa = rk.recFreq - r1.recFreq;
                SCOPED_TRACE(testing::Message() << "t=" << static_cast<double>(t) << " k=" << k + 1);
                EXPECT_NEAR(static_cast<double>(p.geometric.tdoa - tdoa), 0, 1e-12);
                EXPECT_NEAR(static_cast<double>(p.geometric.fdoa - fdoa), 0, 1e-6);
                EXPECT_NEAR(static_cast<double>(p.recorded.tdoa - rtdoa), 0, 1e-12);
                EXPECT_NEAR(static_cast<double>(p.recorded.fdoa - rfdoa), 0, 1e-6);
                EXPECT_NEAR(static_cast<double>(p.geometric.tdoaRate - (rk.geoDelayRate - r1.geoDelayRate)), 0, 1e-15);
                // Recorded rates: total derivatives in t of the recorded values.
                const auto rate = [&](long double RefTruth::*field) {
                    return ref::stencil([&](long double x) { return referenceTruth(g.links[k], x).*field -
                                                                    referenceTruth(g.links[0], x).*field; }, t, kStep);
                };
                EXPECT_NEAR(static_cast<double>(p.recorded.tdoaRate - rate(&RefTruth::recDelay)), 0, 1e-15);
                EXPECT_NEAR(static_cast<double>(p.recorded.fdoaRate - rate(&RefTruth::recFreq)), 0, 1e-6);
                EXPECT_NEAR(static_cast<double>(p.geometric.fdoaRate - rate(&RefTruth::geoFreq)), 0, 1e-6);
                // The frequency differences are real: motion makes hertz to kilohertz.
                if (!g.links[k].sat.fixed) {
                    EXPECT_GT(std::fabs(static_cast<double>(fdoa)), 0.1);
                }
                worst[0] = std::max(worst[0], std::fabs(static_cast<double>(p.geometric.tdoa - tdoa)));
                worst[1] = std::max(worst[1], std::fabs(static_cast<double>(p.geometric.fdoa - fdoa)));
                worst[2] = std::max(worst[2], std::fabs(static_cast<double>(p.recorded.tdoa - rtdoa)));
                worst[3] = std::max(worst[3], std::fabs(static_cast<double>(p.recorded.fdoa - rfdoa)));
            }
        }
    }
    std::printf("worst |library - reference|: TDOA %.3g s, FDOA %.3g Hz geometric; TDOA %.3g s, FDOA %.3g Hz recorded\n",
                worst[0], worst[1], worst[2], worst[3]);
}

// The frequency follows the delay's phase: f equals the derivative of the
// library's own phase law (a property, independent of the rate formulas).
TEST(LinkGeometry, FrequencyIsDerivativeOfPhase) {
    for (const Geometry& g : geometries()) {
        const Built b = build(g.links.back());
        for (long double t : {0.0L, 100.0L, 400.0L}) {
            const long double h = 0.5L;
            const auto ph = [&](long double x) { return b.model->phase(x); };
            const long double d = (ph(t - 2 * h) - 8 * ph(t - h) + 8 * ph(t + h) - ph(t + 2 * h)) / (12 * h);
            EXPECT_NEAR(static_cast<double>(d / (2 * ref::kPi) - b.model->state(t).frequency), 0, 1e-6) << g.name;
        }
    }
}

// The static model is the library's path difference.
TEST(LinkGeometry, StaticModelReproducesPathDelayDifference) {
    const struct {
        EcefPosition s1, s2;
        GeoPosition st1, st2, em;
    } cases[] = {
        {{42164000, 0, 0}, {0, 42164000, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{41500000, 7300000, 100}, {41100000, 9400000, -2000}, {8.65, 49.87, 140}, {36.8, -1.3, 1700}, {8.6, 49.9, 150}},
        {{-38000000, -18000000, 500000}, {-39000000, -16000000, 0}, {-58, -34, 20}, {-47, -15, 1100}, {-43, -22, 5}},
    };
    for (const auto& c : cases) {
        const FixedInEcef a({c.s1.x, c.s1.y, c.s1.z}, 0), b({c.s2.x, c.s2.y, c.s2.z}, 0);
        const Vec3L e = geodeticToEcef(c.em, kStaticEarth.ellipsoid);
        const long double t1 = solveLightTime({&a, e, geodeticToEcef(c.st1, kStaticEarth.ellipsoid), 0, 0}, 0.7L).up +
                               solveLightTime({&a, e, geodeticToEcef(c.st1, kStaticEarth.ellipsoid), 0, 0}, 0.7L).down;
        const LightTime l2 = solveLightTime({&b, e, geodeticToEcef(c.st2, kStaticEarth.ellipsoid), 0, 0}, 0.7L);
        const double expected = pathDelayDifference(c.s1, c.s2, c.st1, c.st2, c.em);
        EXPECT_NEAR(static_cast<double>(t1 - (l2.up + l2.down)), expected, 1e-15);
        EXPECT_EQ(l2.upRate, 0);
        EXPECT_EQ(l2.downRate, 0);
    }
}

// The library's WGS84 conversion against the reference's.
TEST(LinkGeometry, Wgs84Conversion) {
    for (double lat : {-89.5, -30.0, 0.0, 49.87, 89.9})
        for (double lon : {-179.0, -3.7, 0.0, 36.8, 180.0}) {
            const Vec3L a = geodeticToEcef({lon, lat, 1234.5}, kWgs84);
            const ref::V b = ref::wgs84(lon, lat, 1234.5);
            EXPECT_NEAR(static_cast<double>(norm(a - toL(b))), 0, 1e-8);
        }
}

// The fits a delay line and phase law read, against the long double model at
// every sample of a 5 s recording at 20 kHz on each receiver's own clock
// (delta and eps in): delay within 1 ps, phase within 1e-6 rad.
TEST(LinkGeometry, FitsAtEverySample) {
    const long double fs = 20e3L;
    const long long n = 100000;
    for (const Geometry& g : geometries()) {
        for (const ref::Link& l : g.links) {
            const Built b = build(l);
            const long double t0 = b.model->sampleTime(0, fs), t1 = b.model->sampleTime(n - 1, fs);
            const LinkFits f = fitLink(*b.model, t0, t1);
            double worstDelay = 0, worstPhase = 0;
            for (long long i = 0; i < n; ++i) {
                const long double t = b.model->sampleTime(i, fs);
                worstDelay = std::max(worstDelay, std::fabs(static_cast<double>(f.delay(static_cast<double>(t)) - b.model->delay(t))));
                worstPhase = std::max(worstPhase, std::fabs(static_cast<double>(f.phase(static_cast<double>(t)) - b.model->phase(t))));
            }
            EXPECT_LT(worstDelay, 1e-12) << g.name;
            EXPECT_LT(worstPhase, 1e-6) << g.name;
            std::printf("%-52s fit: %zu blocks, delay %.3g s, phase %.3g rad\n", g.name, f.phase.blockCount(),
                        worstDelay, worstPhase);
        }
    }
}

// A state table is only once differentiable at its entries (cubic Hermite):
// the fits split their blocks there until they meet their targets. A low
// orbit sampled every 10 s, entries at 2.5 s and 12.5 s inside the recording.
TEST(LinkGeometry, FitsAcrossStateTableEntries) {
    const ref::Link l = geometries()[1].links[1];  // the 1200 km orbit
    const ref::V vI{l.sat.vecef.x - ref::kOmega * l.sat.ecef.y, l.sat.vecef.y + ref::kOmega * l.sat.ecef.x, l.sat.vecef.z};
    std::vector<TimedState> table;
    for (long double t = -7.5L; t <= 22.5L; t += 10) {
        // Earth-fixed state from the exact inertial motion.
        const long double h = 1e-3L;
        const ref::V r = ref::kepler(l.sat.ecef, vI, t);
        const ref::V v = ref::mul(1 / (2 * h), ref::sub(ref::kepler(l.sat.ecef, vI, t + h), ref::kepler(l.sat.ecef, vI, t - h)));
        const Vec3L re = rotateZ(toL(r), -kEarthRotationRate * t);
        const Vec3L ve = rotateZ(toL(v), -kEarthRotationRate * t) - crossZ(kEarthRotationRate, re);
        table.push_back({t, {re, ve}});
    }
    const StateTable sat(table, kEarthRotationRate);
    const LinkModel m({&sat, toL(l.emitter), toL(l.receiver), kEarthRotationRate, 0},
                      {static_cast<double>(l.fUp), static_cast<double>(l.fLo), 0, static_cast<double>(l.fRx), 0, 0});
    const LinkFits f = fitLink(m, 0, 14);
    double worstDelay = 0, worstPhase = 0;
    for (long double t = 0; t <= 14; t += 1 / 8e3L) {
        worstDelay = std::max(worstDelay, std::fabs(static_cast<double>(f.delay(static_cast<double>(t)) - m.delay(t))));
        worstPhase = std::max(worstPhase, std::fabs(static_cast<double>(f.phase(static_cast<double>(t)) - m.phase(t))));
    }
    std::printf("table-driven low orbit fit: %zu blocks, delay %.3g s, phase %.3g rad\n", f.phase.blockCount(), worstDelay,
                worstPhase);
    EXPECT_LT(worstDelay, 1e-12);
    EXPECT_LT(worstPhase, 1e-6);
}

// A physical property: with everything Earth-fixed, the rotating model's
// light-time exceeds the straight-line one by the Sagnac term
// omega (x_a y_b - y_a x_b) / c² per leg from a to b (tens of nanoseconds
// here; second-order terms ~1e-11 s).
TEST(LinkGeometry, SagnacTermOfTheRotatingEarth) {
    const long double c = 299792458.0L, w = kEarthRotationRate;
    for (double lon : {-40.0, 10.0, 75.0})
        for (const GeoPosition& site : {GeoPosition{8.65, 49.87, 140}, GeoPosition{-34.9, -8.05, 10}}) {
            const Vec3L s = geostationaryEcef(lon), rx = geodeticToEcef(site, kWgs84);
            const Vec3L em = geodeticToEcef({lon - 20, 10, 0}, kWgs84);
            const FixedInEcef sat(s, w);
            const LightTime lt = solveLightTime({&sat, em, rx, w, 0}, 3.0L);
            const long double down = norm(rx - s) / c + w * (s.x * rx.y - s.y * rx.x) / (c * c);
            const long double up = norm(s - em) / c + w * (em.x * s.y - em.y * s.x) / (c * c);
            EXPECT_NEAR(static_cast<double>(lt.down - down), 0, 1e-10) << lon;
            EXPECT_NEAR(static_cast<double>(lt.up - up), 0, 1e-10) << lon;
            EXPECT_GT(std::fabs(static_cast<double>(w * (s.x * rx.y - s.y * rx.x) / (c * c))), 1e-9);
            // Nothing moves in the rotating frame: no Doppler.
            EXPECT_LT(std::fabs(static_cast<double>(lt.downRate)), 1e-17);
        }
}
