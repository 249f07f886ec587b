#include "media/video_file.h"

#include <algorithm>

namespace amplexa_cli {

ThreadShares ShareThreads(int threads, bool decodesVideo, bool encodesVideo) {
    // Decoding the smaller input is the lightest step; encoding the filtered
    // frames can weigh as much as a third of the filter's work (x264, x265).
    ThreadShares shares;
    threads = std::max(1, threads);
    shares.decoder = decodesVideo ? std::max(1, threads / 8) : 0;
    shares.encoder = encodesVideo ? std::max(1, threads / 3) : 0;
    shares.filter = std::max(1, threads - shares.decoder - shares.encoder);
    shares.decoder = std::max(1, shares.decoder);
    shares.encoder = std::max(1, shares.encoder);
    return shares;
}

}  // namespace amplexa_cli
