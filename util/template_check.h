#pragma once
// Whether a feature vector is one a recognizer can make. Every recognizer scales its
// output to unit length before it compresses it, so a real template's length is 1 within
// the rounding of its form. A damaged or hand-made template of another length would
// outscore real ones against every probe, and compressed values far from unit length can
// overflow the search's 32-bit integer sums. Enrolment, identification, loading and the
// change notifications all apply this one test.
#include <string>
#include <vector>

namespace Kestrova::Util {

// How far from 1 a template's length may lie. On the shared photos float templates of
// every model lie within 6e-7 of 1 and compressed ones within 3e-5
// (bench/bench_template_lengths.py); rounding to 16 bits moves a 512-value template by at
// most 3.4e-4. A wrong key, a flipped exponent bit of any sizeable component or a hand-made
// vector lands far outside.
constexpr double kTemplateLengthTolerance = 1e-3;

// The Euclidean length of a template: of its floats, or of its 16-bit values times 2^-15
// when compressed. Not a number when a float is not finite.
double templateLength(const std::vector<float>& vector, bool compressed);

// Empty for a template a recognizer can make; otherwise what is wrong with it, worded to
// follow "The Faceprint ..." or "its template ...".
std::string templateFault(const std::vector<float>& vector, bool compressed);

}  // namespace Kestrova::Util
