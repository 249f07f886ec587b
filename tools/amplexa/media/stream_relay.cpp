/*
 * Keeps two separate queues, timestamps and packets, under one mutex. Neither pop waits: an empty
 * queue answers at once. The routes are read without the lock, so SetRoutes has to be called
 * before the threads share the relay.
 */
#include "media/stream_relay.h"

#include <utility>

extern "C" {
#include <libavcodec/packet.h>
}

namespace amplexa_cli {

StreamRelay::~StreamRelay() {
    // Packets pushed but never popped still belong to the relay.
    for (AVPacket* packet : packets_) av_packet_free(&packet);
}

void StreamRelay::PushTimestamp(std::int64_t pts) {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(pts);
}

bool StreamRelay::PopTimestamp(std::int64_t* pts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timestamps_.empty()) return false;
    *pts = timestamps_.front();
    timestamps_.pop_front();
    return true;
}

void StreamRelay::SetRoutes(std::vector<int> routes) { routes_ = std::move(routes); }

// Check this before RouteOf, which indexes routes_ without a range test.
bool StreamRelay::Carries(int inputStream) const {
    return inputStream >= 0 && static_cast<std::size_t>(inputStream) < routes_.size() &&
           routes_[static_cast<std::size_t>(inputStream)] >= 0;
}

void StreamRelay::PushPacket(AVPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(packet);
}

AVPacket* StreamRelay::PopPacket() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packets_.empty()) return nullptr;
    AVPacket* packet = packets_.front();
    packets_.pop_front();
    return packet;
}

}  // namespace amplexa_cli
