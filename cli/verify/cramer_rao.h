// The Cramer-Rao bounds of a time and frequency difference estimate, from
// the effective SNR the delay pass saw in each bin of its spectra.
//
// Two recordings of one complex Gaussian signal in white noise, bin SNRs
// g1 and g2: each independent bin of the whole overlap carries Fisher
// information 2 w^2 SNR_eff about the delay (w the bin's angular frequency
// about the band's centroid, the common phase being unknown), with
// SNR_eff = g1 g2 / (1 + g1 + g2). Summed over the B T bins of the band:
//   sigma_tau = 1 / (2 pi B_rms sqrt(2 B T SNR_eff))
//   sigma_f   = 1 / (2 pi T_rms sqrt(2 B T SNR_eff)),  T_rms = T / sqrt(12)
// with B_rms the SNR_eff-weighted rms frequency about the centroid and
// B T SNR_eff the sum of SNR_eff over the band's independent bins.
#pragma once

#include <optional>
#include <utility>

#include "verify/caf.h"

namespace corvane::verify {

struct CramerRao {
    double delaySeconds = 0.0;  // standard deviation bounds
    double frequencyHz = 0.0;
    double bandLowHz = 0.0, bandHighHz = 0.0;  // the band summed, in B's baseband
    double rmsBandwidthHz = 0.0;
    double snrEffDb = 0.0;      // mean over the band
    double looks = 0.0;         // B T SNR_eff
};

// Over the bins of `band` (Hz in B's baseband) when given; otherwise over
// the band the estimate found for its signal.
// nullopt when the estimate carries no spectra or the band holds no signal.
std::optional<CramerRao> cramerRao(const CafEstimate& e, double rate,
                                   std::optional<std::pair<double, double>> band = std::nullopt);

}  // namespace corvane::verify
