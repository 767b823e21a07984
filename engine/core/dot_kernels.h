// dot_kernels.h - the default vector kernels of the neural network.
#ifndef QR_ENGINE_CORE_DOT_KERNELS_H
#define QR_ENGINE_CORE_DOT_KERNELS_H

#include "engine/core/engine.h"

// The kernels every engine starts with; a host may replace any entry at
// engine creation.
extern const DotKernelTable kDefaultDotKernels;

#endif  // QR_ENGINE_CORE_DOT_KERNELS_H
