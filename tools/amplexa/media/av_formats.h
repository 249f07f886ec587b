// Between FFmpeg's libraries and the tool: planar pixel formats that a Picture
// holds sample for sample, copies between pictures and AVFrames, and the
// libraries' messages, which are kept for the one-line error instead of being
// printed.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/picture.h"

namespace amplexa_cli {

// Silences the libraries' own logging (nothing of it reaches the terminal as
// it stands); errors are kept for TakeLibraryError and TakeDamageReports.
void CaptureLibraryLog();
// The last error the libraries logged since the previous call, then forgotten.
std::string TakeLibraryError();
// Whether input's demuxer warned, since the previous call, that its file
// ended in the middle of the data (or NoteCutShort was told so of the file it
// reads through). Kept for each input's stream, so that files read side by
// side do not take each other's.
bool TakeCutShortWarning(const AVFormatContext* input);
// Tells the same as such a demuxer of the stream an input reads (the
// opaque of its AVIOContext): for a file read through a view that ends where
// the file was cut (OpenWholeFrameView).
void NoteCutShort(const void* stream);
// Forgets what was told of a stream that is closed, before another takes its address.
void ForgetCutShort(const void* stream);
// How many errors decoders and demuxers logged since the previous call (the
// signs of a damaged input), and the text of the first of them.
int TakeDamageReports(std::string* first);
// An error code as text, with the libraries' last logged error when there is one.
std::string AvErrorText(int code);

// The planar format of libavutil that holds pictures of this format as they
// are: one plane per component, samples of the format's depth in the low bits,
// native byte order; with alpha, one with an alpha plane as well.
// AV_PIX_FMT_NONE when there is none.
AVPixelFormat PlanarAvFormat(const PixelFormat& format, bool alpha = false);

// The format of frames of a planar libavutil format that a Picture can take
// directly (the full-range "yuvj" formats count as full-range YUV); false for
// any other (packed, semi-planar, palette, alpha, float, big-endian).
bool PictureFormatOf(AVPixelFormat av, PixelFormat* format);
// The same for planar formats with an alpha plane (yuva420p, gbrap, ...),
// which a Picture with alpha takes directly; false for any other.
bool PictureFormatWithAlphaOf(AVPixelFormat av, PixelFormat* format);
// The planar format with alpha nearest to pictures of this format: the same
// family and chroma layout at the least depth from the format's up, full
// chroma where the layout has no alpha form; YUV 4:4:4 for grey.
AVPixelFormat PlanarAlphaAvFormatNear(const PixelFormat& format);

// A planar format that holds every sample of frames of av without loss: the
// same colour family and chroma layout, at least its depth. Alpha is dropped
// unless keepAlpha, when a format with alpha is given for frames with alpha
// (RGB with alpha for grey with alpha).
AVPixelFormat LosslessPlanarFor(AVPixelFormat av, bool keepAlpha = false);

// Frame samples into a picture of the same size and a format PictureFormatOf
// (or PictureFormatWithAlphaOf) gives for the frame's format; the padding
// repeats the edges. A picture with alpha from a frame without is opaque.
void CopyFrameToPicture(const AVFrame& frame, Picture& picture);
// Picture samples into a frame of PlanarAvFormat(format), or of a YUV format of
// the same depth for a grey picture (its chroma is set to neutral). Alpha goes
// across where both have it; a frame with alpha from a picture without is opaque.
void CopyPictureToFrame(const Picture& picture, AVFrame& frame);

}  // namespace amplexa_cli
