// What goes from a video's reader thread to its writer beside the pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct AVPacket;

namespace amplexa_cli {

// Passes from the reader thread to the writer what is not a picture: the
// timestamp of every frame read, in order, and the packets of copied streams.
class StreamRelay {
public:
    ~StreamRelay();
    void PushTimestamp(std::int64_t pts);
    bool PopTimestamp(std::int64_t* pts);
    // Routes: input stream index to output stream index (-1: not carried).
    void SetRoutes(std::vector<int> routes);
    bool Carries(int inputStream) const;
    int RouteOf(int inputStream) const { return routes_[static_cast<std::size_t>(inputStream)]; }
    void PushPacket(AVPacket* packet);  // takes it
    AVPacket* PopPacket();              // the caller frees it; null when none waits

private:
    std::mutex mutex_;
    std::deque<std::int64_t> timestamps_;
    std::deque<AVPacket*> packets_;
    std::vector<int> routes_;
};

}  // namespace amplexa_cli
