// Noise reduction: one explicit step of eight-neighbour Perona-Malik diffusion.
#pragma once

#include "enhance/enhance_isa.h"
#include "image/yc_image.h"

class CDenoize {
public:
    int strength = 20;  // K = 16 x strength

    CDenoize() = default;
    virtual ~CDenoize() = default;

    void SetStrength(int value);
    // Writes the source's w x h area, diffused, into destination. The source's
    // ring is mirror-filled. False (destination untouched) when working memory
    // cannot be had or the destination is smaller than the source.
    bool Process(PIXEL_YC_IMAGE_INFO& source, PIXEL_YC_IMAGE_INFO& destination);
    // The same with the row kernels of one instruction set.
    bool ProcessWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& source, PIXEL_YC_IMAGE_INFO& destination);
};
