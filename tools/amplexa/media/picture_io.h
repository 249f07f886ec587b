// Sources and sinks of pictures for the frame runner: PNG files, YUV4MPEG2
// streams and memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/picture_stream.h"
#include "media/png_file.h"
#include "media/y4m_stream.h"

namespace amplexa_cli {

class OutputFile;

Picture ClonePicture(const Picture& picture);

// One picture already in memory.
class SinglePictureSource : public PictureSource {
public:
    explicit SinglePictureSource(const Picture& picture) : picture_(picture) {}
    bool Read(Picture& picture) override;

private:
    const Picture& picture_;
    bool done_ = false;
};

class Y4mSource : public PictureSource {
public:
    explicit Y4mSource(Y4mReader& reader) : reader_(reader) {}
    bool Read(Picture& picture) override { return reader_.Read(picture); }

private:
    Y4mReader& reader_;
};

// A PNG holds one picture; a second one is an error.
class PngSink : public PictureSink {
public:
    PngSink(OutputFile& out, const PngOptions& options, StillMetadata metadata = {})
        : out_(out), options_(options), metadata_(std::move(metadata)) {}
    void Write(const Picture& picture) override;
    bool wrote() const { return wrote_; }

private:
    OutputFile& out_;
    PngOptions options_;
    StillMetadata metadata_;
    bool wrote_ = false;
};

class Y4mSink : public PictureSink {
public:
    Y4mSink(OutputFile& out, const Y4mHeader& header) : writer_(out, header) {}
    void Write(const Picture& picture) override { writer_.Write(picture); }

private:
    Y4mWriter writer_;
};

class MemorySink : public PictureSink {
public:
    void Write(const Picture& picture) override { pictures.push_back(ClonePicture(picture)); }
    std::vector<Picture> pictures;
};

}  // namespace amplexa_cli
