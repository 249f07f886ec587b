// Deblurring: edge-steered local contrast steepening, in passes.
#pragma once

#include "enhance/enhance_isa.h"
#include "image/mono_image.h"
#include "image/yc_image.h"

// Runs `passes` passes alternating B -> A, A -> B, ...; the result is in a.
// After one pass b is unchanged, after an even count it holds the result too,
// after an odd count of three or more the result of the pass before last. With
// no pass a becomes a copy of b. a's w x h is processed; b and the map must cover
// it (b's pixels beyond it are not written). False (a and b as they came) when working memory cannot be had or b or the
// map is too small.
bool Deblur(PIXEL_YC_IMAGE_INFO& a, PIXEL_YC_IMAGE_INFO& b, const CMonoImage& edgeMap, int passes);
// The same with the row kernels of one instruction set.
bool DeblurWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& a, PIXEL_YC_IMAGE_INFO& b, const CMonoImage& edgeMap,
                int passes);
