// Deblurring passes streamed through rolling rows, for a caller that needs only
// the final result. Deblur alternates two whole frames, writing and re-reading
// each pass's result; here pass k + 1 of row y runs as soon as pass k has rows
// y - 1 .. y + 1, so every pass's rows stay in cache and the result is written
// once, over the input or into another image. The result equals Deblur's: each pass reads the result
// of the one before with the same mirrored ring.
#pragma once

#include "enhance/enhance_isa.h"
#include "image/mono_image.h"
#include "image/yc_image.h"

// destination := the result of `passes` deblurring passes over source's w x h
// pixels, what Deblur(destination, source, edgeMap, passes) leaves in its first
// image; with no pass (or fewer than one) a copy of source. destination may be
// source itself. Either may be a view over a host buffer: source is read only
// inside its rows, destination written only there and in the 8 spare pixels
// after each row; source is left as it came unless it is the destination. The
// map must cover w x h, with 8 values of padding after each row. Rows are split
// into contiguous ranges over a default OpenMP team. False, with both images as
// they came, when destination or the map is too small or the rolling rows
// cannot be had.
bool DeblurStreamed(PIXEL_YC_IMAGE_INFO& destination, const PIXEL_YC_IMAGE_INFO& source, const CMonoImage& edgeMap,
                    int passes);
// The same with the row kernels of one instruction set.
bool DeblurStreamedWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& destination,
                        const PIXEL_YC_IMAGE_INFO& source, const CMonoImage& edgeMap, int passes);
