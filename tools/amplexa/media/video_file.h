// Video files through FFmpeg's libraries, as a pipeline in the manner of
// ffmpeg's own: the reader (video_reader.h: demuxing, decoding, damage), the
// encoder's choice (video_encoding.h), the plan for the other streams
// (stream_plan.h) and the writer (video_writer.h: encoding, muxing). One video
// stream is decoded into pictures and the filtered pictures are encoded into
// a new file, while the audio and subtitle streams go across packet for
// packet (stream_relay.h). Frame timestamps, rate, pixel aspect and colour
// description travel with the pictures (video_description.h).
#pragma once

#include "media/picture_stream.h"
#include "media/stream_relay.h"
#include "media/video_description.h"
#include "media/video_encoding.h"
#include "media/video_reader.h"
#include "media/video_writer.h"

namespace amplexa_cli {

// How a run's threads (-j) are shared out so that together they stay within
// them: the decoder's, the frame procedure's and the encoder's own threads.
struct ThreadShares {
    int decoder = 1, filter = 1, encoder = 1;
};
ThreadShares ShareThreads(int threads, bool decodesVideo, bool encodesVideo);

class VideoSource : public PictureSource {
public:
    explicit VideoSource(VideoReader& reader) : reader_(reader) {}
    bool Read(Picture& picture) override { return reader_.Read(picture); }

private:
    VideoReader& reader_;
};

class VideoSink : public PictureSink {
public:
    explicit VideoSink(VideoWriter& writer) : writer_(writer) {}
    void Write(const Picture& picture) override { writer_.Write(picture); }

private:
    VideoWriter& writer_;
};

}  // namespace amplexa_cli
