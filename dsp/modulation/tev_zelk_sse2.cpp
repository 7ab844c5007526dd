// Block kernel built for the sse2 instruction-set level; chosen at run time only on
// processors that have it.
#include "dsp/modulation/tev_zelk_kernels.h"

#define TEV_ZELK_MONO MonoSse2
#define TEV_ZELK_STEREO StereoSse2
#define TEV_ZELK_GROUP 4
#include "dsp/modulation/tev_zelk_kernel.inc"
