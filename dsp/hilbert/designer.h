// Coefficients of a polyphase IIR Hilbert transformer: two chains of first-order
// allpass sections from an elliptic half-band design of odd order 2n+1.
// Pure computation in IEEE double, evaluated in the written order so that designs
// reproduce bit for bit; no state, no allocation except for an error value.
#pragma once

#include <span>
#include <utility>

#include "framework/base/error.h"

namespace vexa::hilbert {

// Fills every element of dst (its length is the number of coefficients, >= 1)
// with the design for the normalised transition bandwidth in (0, 0.5).
// On an invalid count or transition it returns the error and leaves dst untouched.
Status DesignCoefficientsTo(std::span<double> dst, double transition);

// The steps of the design, exposed for tests.
Status validateDesignParams(long long numberOfCoeffs, double transition);
void designCoefficients(std::span<double> dst, double transition);
// Returns (k, q): the squared tangent term and the elliptic nome.
std::pair<double, double> computeTransitionParam(double transition);
double computeCoefficient(int index, double k, double q, int order);
double computeACCNum(double q, int order, int c);
double computeACCDen(double q, int order, int c);
bool isFinite(double v);

}  // namespace vexa::hilbert
