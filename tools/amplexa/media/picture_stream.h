// The two ends of a run of pictures: a source that the frame runner reads
// them from and a sink that it hands the filtered pictures to.
#pragma once

#include "media/picture.h"

namespace amplexa_cli {

// Called from one thread at a time (the reader thread), in frame order.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The next picture in the source's format and size (RunPlan's input);
    // false at the end. The picture is one this source filled before, or an
    // empty one to allocate. Throws; InputBrokeOff keeps the frames before.
    virtual bool Read(Picture& picture) = 0;
};

// Called from one thread at a time (the writer thread), in frame order.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    // One picture in RunPlan's output format and size; the picture is reused
    // once the call returns. Throws.
    virtual void Write(const Picture& picture) = 0;
};

}  // namespace amplexa_cli
