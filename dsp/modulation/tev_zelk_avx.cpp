// Block kernel built for the avx instruction-set level; chosen at run time only on
// processors that have it.
#include "dsp/modulation/tev_zelk_kernels.h"

#define TEV_ZELK_MONO MonoAvx
#define TEV_ZELK_STEREO StereoAvx
#define TEV_ZELK_GROUP 8
#include "dsp/modulation/tev_zelk_kernel.inc"
