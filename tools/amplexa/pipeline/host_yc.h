// The last step between pictures and the host's frames: limited-range 16-bit
// samples to and from PIXEL_YC values. Y 16..235 (4096..60160 at 16 bits) maps
// to y 0..4096 and C 16..240 (4096..61440) to cb, cr -2048..2048, rounded to
// nearest. Values outside the nominal ranges are carried both ways; they are
// clamped only when written back into 16-bit samples.
#pragma once

#include <cstdint>
#include <string>

#include "platform/filter_abi.h"
#include "media/picture.h"

namespace amplexa_cli {

// The precision of the host's values: y runs 0 .. 4096 from black to white
// (4097 levels) and cb, cr -2048 .. 2048, a little more than 12 bits; any
// sample of more bits keeps about 12 of them through the filter.
constexpr int kHostBits = 12;

// What the user is told, once, when samples of inputDepth bits keep fewer
// on the way to an output of outputDepth bits; empty when none are lost.
std::string PrecisionWarning(int inputDepth, int outputDepth);

short LumaToHost(std::uint16_t y16);
short ChromaToHost(std::uint16_t c16);
std::uint16_t LumaFromHost(short y);
std::uint16_t ChromaFromHost(short c);

// One row, columns [left, right): samples (y, and cb and cr unless grey) to host pixels.
void SamplesToHostRow(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                      int left, int right);
// Host pixels to samples for columns [left, right); columns from width on
// repeat the last pixel of the row.
void HostRowToSamples(const PIXEL_YC* host, int width, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                      int left, int right);

// The plain forms of the two row conversions, value for value what the vector
// forms the processor gets give (tests compare them).
void SamplesToHostRowPlain(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                           int left, int right);
void HostRowToSamplesPlain(const PIXEL_YC* host, int width, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                           int left, int right);

// Alpha to and from the host scale: a plane row of full-range alpha of the
// given depth (1 to 16 bits; bytes up to 8, 16-bit words above) becomes the y of
// an alpha frame, a * 4096 / (2^depth - 1) rounded to nearest, with cb = cr = 0
// (so 255 at 8 bits is 4096); back, y is clamped to 0 .. 4096 first. Both act on
// columns [left, right); back, columns from width on repeat the last pixel.
void AlphaToHostRow(const std::uint8_t* alpha, int depth, PIXEL_YC* host, int left, int right);
void HostRowToAlpha(const PIXEL_YC* host, int width, int depth, std::uint8_t* alpha, int left, int right);
short AlphaToHost(int a, int depth);
int AlphaFromHost(short y, int depth);

// AVX2: whole groups of 16 from left on; each returns where it stopped.
int SamplesToHostRowAvx2(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                         int left, int right);
int HostRowToSamplesAvx2(const PIXEL_YC* host, int end, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                         int left);
bool HostRowsUseAvx2();

}  // namespace amplexa_cli
