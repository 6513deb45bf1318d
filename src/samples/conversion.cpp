#include "samples/conversion.h"

#include "kernels/kernels.h"

namespace corvane {

// An empty block may come with null pointers (an empty vector's data()):
// the kernels take the address of its first element, so they are not called.
void toStored(const double2* in, short2* out, int64_t n) {
    if (n > 0) kernels::table().toStored(in, out, n);
}

void fromStored(const short2* in, double2* out, int64_t n) {
    if (n > 0) kernels::table().fromStored(in, out, n);
}

}  // namespace corvane
