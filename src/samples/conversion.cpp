#include "samples/conversion.h"

#include "kernels/kernels.h"

namespace corvane {

void toStored(const double2* in, short2* out, int64_t n) { kernels::table().toStored(in, out, n); }

void fromStored(const short2* in, double2* out, int64_t n) { kernels::table().fromStored(in, out, n); }

}  // namespace corvane
