// The last step between pictures and the host's frames: limited-range 16-bit
// samples to and from PIXEL_YC values. Y 16..235 (4096..60160 at 16 bits) maps
// to y 0..4096 and C 16..240 (4096..61440) to cb, cr -2048..2048, rounded to
// nearest. Values outside the nominal ranges are carried both ways; they are
// clamped only when written back into 16-bit samples.
#pragma once

#include <cstdint>

#include "platform/filter_abi.h"
#include "media/picture.h"

namespace amplexa_cli {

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

// AVX2: whole groups of 16 from left on; each returns where it stopped.
int SamplesToHostRowAvx2(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                         int left, int right);
int HostRowToSamplesAvx2(const PIXEL_YC* host, int end, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                         int left);
bool HostRowsUseAvx2();

}  // namespace amplexa_cli
