// Text subtitles turned into another codec, cue by cue: what a cue with a
// broken time or more text than the codec holds becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/subtitle_conversion.h"

namespace {

// Feeds hand-made SubRip cues to a SubtitleConversion that writes mov_text, and checks both the
// packets and what is printed to stderr. Packet owns an AVPacket filled with a cue's text and
// times, and the fixture owns the codec parameters that the conversion is built from. Convert
// rewrites the packet in place and returns whether there is a cue to write, so the tests read the
// result from the packet they passed in. Stderr is captured around the Convert calls, because the
// number of warnings matters as much as their text.
struct Packet {
    AVPacket* p = av_packet_alloc();
    Packet(const std::string& text, std::int64_t pts, std::int64_t duration) {
        // Allocating the payload also resets the packet's other fields, so the times have to be
        // set after it. A constructor cannot use ASSERT, hence EXPECT.
        EXPECT_EQ(av_new_packet(p, static_cast<int>(text.size())), 0);
        std::memcpy(p->data, text.data(), text.size());
        p->pts = p->dts = pts;
        p->duration = duration;
    }
    ~Packet() { av_packet_free(&p); }
};

struct SubRipToMovText : ::testing::Test {
    AVCodecParameters* from = avcodec_parameters_alloc();
    SubRipToMovText() {
        from->codec_type = AVMEDIA_TYPE_SUBTITLE;
        from->codec_id = AV_CODEC_ID_SUBRIP;
    }
    ~SubRipToMovText() override { avcodec_parameters_free(&from); }
};

// mov_text's 16-bit length of a cue's text.
std::size_t MovTextLength(const AVPacket* packet) {
    // The length is big-endian: the bytes 0 and 4 in front of "good" give 4. Two bytes can say
    // 65535 at most.
    return static_cast<std::size_t>(packet->data[0] << 8 | packet->data[1]);
}

TEST_F(SubRipToMovText, ACueEndingBeforeItStartsIsLeftOutWithOneWarning) {
    amplexa_cli::SubtitleConversion conversion("out.mp4: stream 1", from, AVRational{1, 1000}, AV_CODEC_ID_MOV_TEXT,
                                               64, 48);
    testing::internal::CaptureStderr();
    // With a time base of 1/1000 the first cue runs from 2.00 s back to 1.00 s and the second from
    // 3.00 s back to 2.99 s. The third is sound and shows that the conversion still works after
    // them.
    Packet backwards("backwards", 2000, -1000), again("again", 3000, -10), good("good", 4000, 500);
    EXPECT_FALSE(conversion.Convert(backwards.p));
    EXPECT_FALSE(conversion.Convert(again.p));
    ASSERT_TRUE(conversion.Convert(good.p));
    const std::string said = testing::internal::GetCapturedStderr();
    // Comparing the whole output proves that the second bad cue added no line of its own.
    EXPECT_EQ(said, "amplexa: warning: out.mp4: stream 1: a cue at 2.00 s ends before it starts and is left out\n");
    EXPECT_EQ(good.p->duration, 500);
    EXPECT_EQ(MovTextLength(good.p), 4u);
}

TEST_F(SubRipToMovText, ACueLongerThanMovTextHoldsIsCutAtACharacter) {
    amplexa_cli::SubtitleConversion conversion("out.mp4: stream 1", from, AVRational{1, 1000}, AV_CODEC_ID_MOV_TEXT,
                                               64, 48);
    // Three-byte characters, so that the cut falls inside one unless it is
    // moved to a character's start.
    std::string text;
    while (text.size() < 200000) text += "\xe6\x97\xa5";
    testing::internal::CaptureStderr();
    // The loop stops at 66667 characters of three bytes, which is the 200001 in the warning. The
    // second cue is just as long, to show that the warning is not repeated.
    Packet longCue(text, 0, 1000), second(text, 1000, 1000);
    ASSERT_TRUE(conversion.Convert(longCue.p));
    ASSERT_TRUE(conversion.Convert(second.p));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("amplexa: warning: out.mp4: stream 1: a cue of 200001 bytes at 0.00 s is cut to its first"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    const std::size_t length = MovTextLength(longCue.p);
    EXPECT_GT(length, 60000u);
    // A remainder would mean that the cut left part of a character at the end.
    EXPECT_EQ(length % 3, 0u);
    // The two length bytes and the text must lie inside the packet, which may be longer than that.
    EXPECT_LE(length + 2, static_cast<std::size_t>(longCue.p->size));
}

}  // namespace
