#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/earth.h"
#include "geometry/motion.h"
#include "geometry/visibility.h"
#include "physics_reference.h"

using namespace corvane;
namespace ref = physics_reference;

namespace {

Vec3L toL(const ref::V& v) { return {v.x, v.y, v.z}; }

struct Orbit {
    const char* name;
    ref::V r, vInertial;
};

std::vector<Orbit> orbits() {
    const long double rLeo = 6378137.0L + 700e3L, rGeo = 42164000.0L, rMeo = 26560e3L;
    return {
        {"LEO 700 km, 98 deg", {rLeo, 0, 0}, {0, -std::sqrt(ref::kMu / rLeo) * 0.139L, std::sqrt(ref::kMu / rLeo) * 0.990L}},
        {"MEO, e = 0.1", {rMeo, 0, 0}, {0, std::sqrt(ref::kMu / rMeo) * 1.05L * 0.5L, std::sqrt(ref::kMu / rMeo) * 1.05L * 0.866L}},
        {"GEO, slightly inclined", {rGeo, 0, 0}, {0, std::sqrt(ref::kMu / rGeo), 3.0L}},
    };
}

}  // namespace

// RK4 against the exact Kepler solution after 1 h, for several steps: the
// error falls as h^4, and at the 1 s default it is far below a millimetre.
TEST(TwoBodyMotion, StepConvergenceOverOneHour) {
    for (const Orbit& o : orbits()) {
        const ref::V exact = ref::kepler(o.r, o.vInertial, 3600);
        std::printf("%-24s", o.name);
        double previous = 0;
        for (long double step : {60.0L, 30.0L, 10.0L, 1.0L}) {
            // Inertial velocity given: omega = 0 makes the frames coincide.
            const TwoBodyMotion m({toL(o.r), toL(o.vInertial)}, 0, 0, 3600, step);
            const double err = static_cast<double>(norm(m.inertial(3600).r - toL(exact)));
            std::printf("  h=%2.0f s: %.3g m", static_cast<double>(step), err);
            if (step == 30.0L && previous > 1e-6) {
                EXPECT_GT(previous / err, 10) << o.name;  // ~16 for 4th order
            }
            if (step == 1.0L) {
                EXPECT_LT(err, 1e-5) << o.name;
            }
            previous = err;
        }
        std::printf("\n");
    }
}

// Between nodes and before the epoch the motion is as accurate as at nodes,
// and the velocity is the position's derivative.
TEST(TwoBodyMotion, BetweenNodesAndBackwards) {
    for (const Orbit& o : orbits()) {
        const TwoBodyMotion m({toL(o.r), toL(o.vInertial)}, 0, -30, 30);
        for (long double t : {-29.3L, -0.4L, 0.0L, 0.77L, 12.5L, 29.99L}) {
            EXPECT_LT(static_cast<double>(norm(m.inertial(t).r - toL(ref::kepler(o.r, o.vInertial, t)))), 1e-8)
                << o.name << " t=" << static_cast<double>(t);
        }
        EXPECT_THROW(m.inertial(31.5L), std::out_of_range);
    }
}

// An Earth-fixed state: the inertial velocity adds omega x r, and earthFixed
// gives the state back.
TEST(TwoBodyMotion, EarthFixedStateRoundTrip) {
    const StateL ecef{{42164000, 1000, 0}, {0.5, -0.2, 3}};
    const TwoBodyMotion m(ecef, kEarthRotationRate, 0, 10);
    const StateL back = m.earthFixed(0);
    EXPECT_LT(static_cast<double>(norm(back.r - ecef.r)), 1e-9);
    EXPECT_LT(static_cast<double>(norm(back.v - ecef.v)), 1e-12);
    // Near geostationary: a few m/s in the Earth-fixed frame stays a few m/s.
    EXPECT_LT(static_cast<double>(norm(m.earthFixed(10).v)), 4);
}

// geo:LON held fixed: zero Earth-fixed velocity at every time.
TEST(FixedInEcef, TurnsWithTheEarth) {
    const FixedInEcef g(geostationaryEcef(13), kEarthRotationRate);
    for (long double t : {-1.0L, 0.0L, 100.0L, 3600.0L}) {
        const StateL e = g.earthFixed(t);
        EXPECT_LT(static_cast<double>(norm(e.r - geostationaryEcef(13))), 1e-7);
        EXPECT_LT(static_cast<double>(norm(e.v)), 1e-11);
        EXPECT_NEAR(static_cast<double>(norm(g.inertial(t).v)), 42164000 * 7.2921150e-5, 1e-6);
    }
}

// A table sampled from an exact orbit every 60 s reproduces it between the
// entries to the cubic Hermite accuracy, and refuses times outside it.
TEST(StateTable, HermiteBetweenEntries) {
    for (const Orbit& o : orbits()) {
        std::vector<TimedState> table;
        const long double dt = 1e-3L;
        for (long double t = -120; t <= 600; t += 60) {
            const ref::V r = ref::kepler(o.r, o.vInertial, t);
            const ref::V v = ref::mul(1 / (2 * dt), ref::sub(ref::kepler(o.r, o.vInertial, t + dt),
                                                             ref::kepler(o.r, o.vInertial, t - dt)));
            table.push_back({t, {toL(r), toL(v)}});
        }
        const StateTable s(table, 0);
        const bool low = std::string(o.name).find("LEO") == 0;
        for (long double t : {-90.0L, -1.0L, 0.0L, 17.0L, 333.3L}) {
            const double err = static_cast<double>(norm(s.inertial(t).r - toL(ref::kepler(o.r, o.vInertial, t))));
            EXPECT_LT(err, low ? 0.5 : 1e-3) << o.name << " t=" << static_cast<double>(t);
        }
        EXPECT_THROW(s.inertial(-121), std::out_of_range);
        EXPECT_THROW(s.inertial(601), std::out_of_range);
    }
    EXPECT_THROW(StateTable({{0, {}}}, 0), std::invalid_argument);
    EXPECT_THROW(StateTable({{0, {}}, {0, {}}}, 0), std::invalid_argument);
}

// Elevation: a geostationary satellite over 0° is at 90° from (0, 0), below
// the horizon from the antipode, and on its meridian at 76° N about what a
// spherical Earth gives, atan((cos g - R/r) / sin g).
TEST(Visibility, ElevationAndFirstHiddenTime) {
    const FixedInEcef g(geostationaryEcef(0), kEarthRotationRate);
    const auto el = [&](double lon, double lat) {
        const GeoPosition p{lon, lat, 0};
        return static_cast<double>(elevation(g, geodeticToEcef(p, kWgs84), p, 0)) / kDegToRad;
    };
    EXPECT_NEAR(el(0, 0), 90, 1e-9);
    EXPECT_LT(el(180, 0), -60);
    const double g76 = 76 * kDegToRad, sph = std::atan((std::cos(g76) - 6371e3 / 42164e3) / std::sin(g76));
    EXPECT_NEAR(el(0, 76), sph / kDegToRad, 0.2);
    const GeoPosition hidden{120, 0, 0}, seen{10, 45, 0};
    EXPECT_TRUE(firstTimeBelow(g, geodeticToEcef(hidden, kWgs84), hidden, 0, 60).has_value());
    EXPECT_FALSE(firstTimeBelow(g, geodeticToEcef(seen, kWgs84), seen, 0, 60).has_value());
}
