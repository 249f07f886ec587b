/*
 * Encodes filtered pictures into a new video file and carries over tags, chapters and the other
 * streams of the input. Construction opens the encoder, lays out the output streams and writes the
 * header; after that Write takes one picture at a time, and Finish drains what is left and writes
 * the trailer. A picture goes through frame_, and through arranged_ where the encoder needs
 * another sample layout, into the encoder, whose packets wait in heldVideo_ until the next frame's
 * time tells how long they last. Packets of the other streams come from the relay and are copied
 * or converted on the way to the same muxer.
 */
#include "media/video_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "failure.h"
#include "media/audio_conversion.h"
#include "media/av_formats.h"
#include "media/notices.h"
#include "media/output_file.h"
#include "media/stream_plan.h"
#include "media/subtitle_conversion.h"

namespace amplexa_cli {

namespace {

// Tags that describe the encoded stream rather than the content: they would
// be wrong for the new video stream.
bool DescribesOldEncoding(const char* key) {
    static const char* const kKeys[] = {"encoder", "BPS", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES", "DURATION",
                                        "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_DATE_UTC", "_STATISTICS_TAGS",
                                        "major_brand", "minor_version", "compatible_brands",
                                        // turned upright on reading
                                        "rotate"};
    // A key matches whole in any letter case, or as a prefix followed by '-', as Matroska's
    // per-language statistics have it: "DURATION-eng" is caught, while "DURATIONS" is not. The
    // prefix test does heed the case.
    for (const char* k : kKeys)
        if (av_strcasecmp(key, k) == 0 || (std::strncmp(key, k, std::strlen(k)) == 0 && key[std::strlen(k)] == '-'))
            return true;
    return false;
}

// With content set, tags about the old encoding are filtered out, as suits a stream that is
// encoded anew. Without it every tag goes across. A key already in to is overwritten.
void CopyTags(AVDictionary* from, AVDictionary** to, bool content) {
    const AVDictionaryEntry* entry = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary.
    while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (!content || !DescribesOldEncoding(entry->key)) av_dict_set(to, entry->key, entry->value, 0);
}

// Encoders read the padding past each row with their vector loads; it is
// cleared so that nothing undefined goes into them.
void ClearFrame(AVFrame* frame) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        // Planes 0 and 3 (luma and alpha) have full height; the chroma planes are subsampled and
        // rounded up. The double negation does the rounding: 1081 rows with a shift of 1 give
        // -1081 >> 1 = -541, so 541 rows, where a plain shift would miss the last one.
        const int rows = plane == 0 || plane == 3 ? frame->height : -((-frame->height) >> d->log2_chroma_h);
        std::memset(frame->data[plane], 0, static_cast<std::size_t>(frame->linesize[plane]) * rows);
    }
}

}  // namespace

VideoWriter::VideoWriter(OutputFile& out, const VideoWriterSetup& setup)
    : out_(out), setup_(setup), io_(out, LibavOutput::Unseekable::Stream) {
    try {
        Open();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so whatever Open had
        // allocated is freed here.
        Release();
        throw;
    }
}

// The order matters: the encoder comes first because the video stream takes its parameters and
// time base from it, all streams must exist before the header is written, and the relay gets its
// routes once the header has succeeded.
void VideoWriter::Open() {
    const VideoEncoding& encoding = setup_.encoding;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) throw std::bad_alloc();
    int status = avformat_alloc_output_context2(&output_, encoding.muxer, nullptr, nullptr);
    if (status < 0 || !output_) throw std::bad_alloc();
    output_->pb = io_.context();
    // Marks pb as supplied by the caller, so that libavformat leaves closing it to io_.
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Copied streams go in as they are; this FFmpeg still calls some that
    // players read well experimental (FLAC and Opus in MP4).
    output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;

    encoder_ = OpenVideoEncoder(setup_, out_.name());
    if (!encoding.lowered.empty()) WarnUser(out_.name() + ": " + encoding.lowered);
    AddVideoStream();
    std::vector<int> routes;
    if (setup_.source) CarryOver(&routes);

    AVDictionary* muxerOptions = nullptr;
    // MP4 and MOV with the index at the front, so that they play as they
    // arrive (and can be read from a pipe); into a pipe, fragments, since the
    // index cannot be written back.
    if (IsMovFamilyMuxer(encoding.muxer)) {
        // If the output can seek but cannot be read back, no flag is set and the muxer keeps its
        // default of an index after the media data.
        if (!io_.seekable())
            av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov", 0);
        else if (io_.PrepareReadingBack(output_))
            av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    }
    TakeLibraryError();
    // The muxer may replace the time bases of the streams here. That is why packets are rescaled
    // to the stream's time base when they are written, and why the bases they come in are kept
    // apart in copiedTimeBases_.
    status = avformat_write_header(output_, &muxerOptions);
    // The muxer leaves the options it did not use in the dictionary, so it is freed before the
    // status is looked at, on failure as well.
    av_dict_free(&muxerOptions);
    if (status < 0) io_.Fail(std::string("cannot be written as ") + encoding.muxer->long_name, status);
    // Matroska writes its attachments with the header: their data need not
    // be held while the frames are filtered.
    for (unsigned i = 0; i < output_->nb_streams; ++i) {
        AVCodecParameters* parameters = output_->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        av_freep(&parameters->extradata);
        parameters->extradata_size = 0;
    }
    if (setup_.relay) setup_.relay->SetRoutes(std::move(routes));

    // frame_ takes the planar layout that pictures are copied into. Where the encoder takes that
    // layout itself, or planarFormat is unset, frame_ goes to it directly and arranged_ stays
    // null, which is what Write tests.
    const bool rearranged = encoding.planarFormat != AV_PIX_FMT_NONE && encoding.planarFormat != encoding.avFormat;
    frame_->format = rearranged ? encoding.planarFormat : encoding.avFormat;
    frame_->width = setup_.width;
    frame_->height = setup_.height;
    if (av_frame_get_buffer(frame_, 0) < 0) throw std::bad_alloc();
    ClearFrame(frame_);
    if (rearranged) {
        // Into the encoder's semi-planar or packed form, sample for sample.
        rearrange_ = sws_getContext(setup_.width, setup_.height, encoding.planarFormat, setup_.width, setup_.height,
                                    encoding.avFormat, SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                    nullptr);
        arranged_ = av_frame_alloc();
        if (!rearrange_ || !arranged_) throw std::bad_alloc();
        arranged_->format = encoding.avFormat;
        arranged_->width = setup_.width;
        arranged_->height = setup_.height;
        if (av_frame_get_buffer(arranged_, 0) < 0) throw std::bad_alloc();
    }
}

// Must run before CarryOver: the video then is output stream 0, which the lists indexed by output
// stream count on.
void VideoWriter::AddVideoStream() {
    const VideoEncoding& encoding = setup_.encoding;
    const VideoDescription& d = setup_.description;
    AVStream* video = avformat_new_stream(output_, nullptr);
    if (!video) throw std::bad_alloc();
    videoIndex_ = video->index;
    avcodec_parameters_from_context(video->codecpar, encoder_);
    video->time_base = encoder_->time_base;
    video->avg_frame_rate = d.frameRate;
    video->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    // Apple's players take HEVC only under this tag.
    if (encoder_->codec_id == AV_CODEC_ID_HEVC && IsMovFamilyMuxer(encoding.muxer))
        video->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    // Without HDR metadata in the description there is nothing more to attach or to warn about.
    const std::string hdr = HdrMetadataName(d);
    if (hdr.empty()) return;
    const HdrCarriage carriage = HdrCarriageFor(encoding);
    // The side data is allocated by the stream and belongs to it; only the contents are copied in.
    // This has to happen before the header is written.
    if (carriage.inContainer) {
        if (d.mastering)
            if (std::uint8_t* data = av_stream_new_side_data(video, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                                             sizeof(AVMasteringDisplayMetadata)))
                std::memcpy(data, &*d.mastering, sizeof(AVMasteringDisplayMetadata));
        if (d.lightLevel)
            if (std::uint8_t* data =
                    av_stream_new_side_data(video, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)))
                std::memcpy(data, &*d.lightLevel, sizeof(AVContentLightMetadata));
    }
    // The warning is for the case where both ways fail; metadata that travels in the encoded
    // stream alone is not lost.
    if (!carriage.inStream && !carriage.inContainer)
        WarnUser(out_.name() + ": the " + hdr + " of the input is left out: neither " + encoding.encoder->name +
                 " video nor the " + encoding.muxer->name + " container holds it");
}

// What else the input holds: its tags, chapters, and its other streams as
// their plan says; routes gets the output stream of each input stream whose
// packets go across.
void VideoWriter::CarryOver(std::vector<int>* routes) {
    const VideoReader& reader = *setup_.source;
    AVFormatContext* input = reader.container();
    AVStream* video = output_->streams[videoIndex_];
    CopyTags(input->metadata, &output_->metadata, true);
    const AVStream* sourceVideo = input->streams[reader.videoStreamIndex()];
    CopyTags(sourceVideo->metadata, &video->metadata, true);
    video->disposition = sourceVideo->disposition;
    for (unsigned i = 0; i < input->nb_chapters; ++i) {
        const AVChapter* from = input->chapters[i];
        // Allocated with FFmpeg's allocator because the output context owns the chapter and frees
        // it along with itself.
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!chapter) throw std::bad_alloc();
        chapter->id = from->id;
        chapter->time_base = from->time_base;
        chapter->start = from->start;
        chapter->end = from->end;
        av_dict_copy(&chapter->metadata, from->metadata, 0);
        // av_dynarray_add counts in an int while nb_chapters is unsigned, so the count goes
        // through a local and back.
        int count = static_cast<int>(output_->nb_chapters);
        av_dynarray_add(&output_->chapters, &count, chapter);
        if (!output_->chapters) throw std::bad_alloc();
        output_->nb_chapters = static_cast<unsigned>(count);
    }

    // One entry per input stream; -1 means that none of its packets go across.
    routes->assign(input->nb_streams, -1);
    // These four lists are indexed by output stream, with entry 0 standing for the video. Every
    // stream added below must push one entry to each of them, or the lookups in PassOnCopied would
    // hit the wrong stream.
    copiedTimeBases_.assign(1, encoder_->time_base);
    conversions_.resize(1);
    audioConversions_.resize(1);
    streamNames_.assign(1, "video");
    const std::vector<StreamDecision> plan =
        PlanCopiedStreams(DescribeStreams(input), reader.videoStreamIndex(), setup_.encoding.muxer);
    for (const StreamDecision& decision : plan) {
        const std::string what = out_.name() + ": " + decision.stream;
        if (decision.action == StreamAction::Drop) {
            if (!decision.why.empty()) WarnUser(what + " is left out: " + decision.why);
            continue;
        }
        const int i = decision.input;
        const AVStream* from = input->streams[i];
        const AVCodecID id = from->codecpar->codec_id;
        std::unique_ptr<SubtitleConversion> conversion;
        std::unique_ptr<AudioConversion> audioConversion;
        if (decision.action == StreamAction::Convert && from->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // The conversion is set up before the output stream is created, so that a failure
            // merely leaves this stream out, with a warning, and no empty stream remains in the
            // output.
            try {
                audioConversion = std::make_unique<AudioConversion>(
                    from->codecpar, from->time_base, decision.target,
                    (setup_.encoding.muxer->flags & AVFMT_GLOBALHEADER) != 0);
            } catch (const Failure& e) {
                WarnUser(what + " is left out: " + e.what());
                continue;
            }
            // Mixing down is mentioned just when channels are lost: 6 in and 2 out adds ", its 6
            // channels mixed down to 2".
            const int inputChannels = from->codecpar->ch_layout.nb_channels;
            WarnUser(what + " " + decision.why +
                     (audioConversion->channels() < inputChannels
                          ? ", its " + std::to_string(inputChannels) + " channels mixed down to " +
                                std::to_string(audioConversion->channels())
                          : std::string()));
        } else if (decision.action == StreamAction::Convert) {
            // What is left to convert after audio is treated as subtitles. They get the size of
            // the output picture, and a failure here too costs no more than the stream.
            try {
                conversion = std::make_unique<SubtitleConversion>(what, from->codecpar, from->time_base,
                                                                  decision.target, setup_.width, setup_.height);
            } catch (const Failure& e) {
                WarnUser(what + " is left out: " + e.what());
                continue;
            }
            if (!decision.why.empty()) WarnUser(what + " " + decision.why);
        }
        const bool attached = decision.action == StreamAction::Attach;
        // An attachment whose input is a video stream is a cover picture: its data sits in
        // attached_pic, not in extradata as with other attachments.
        const bool coverArt = attached && from->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        AVStream* to = avformat_new_stream(output_, nullptr);
        if (!to) throw std::bad_alloc();
        if (conversion) {
            conversion->FillParameters(to->codecpar);
        } else if (audioConversion) {
            audioConversion->FillParameters(to->codecpar);
        } else if (coverArt) {
            // Matroska keeps cover art as an attachment: the picture is its data.
            to->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
            to->codecpar->codec_id = id;
            const AVPacket& picture = from->attached_pic;
            // FFmpeg requires extradata to be followed by zeroed padding, which av_mallocz
            // supplies.
            to->codecpar->extradata = static_cast<std::uint8_t*>(
                av_mallocz(static_cast<std::size_t>(picture.size) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!to->codecpar->extradata) throw std::bad_alloc();
            if (picture.size > 0)
                std::memcpy(to->codecpar->extradata, picture.data, static_cast<std::size_t>(picture.size));
            to->codecpar->extradata_size = picture.size;
        } else if (attached) {
            // The input has no more use for an attachment's data: it moves
            // to the output rather than being copied.
            AVCodecParameters* source = input->streams[i]->codecpar;
            // avcodec_parameters_copy duplicates the extradata it finds. Taking it out first
            // avoids a second copy of what may be a large file; if the copy fails, the data goes
            // back to the input so that it still has an owner.
            std::uint8_t* data = std::exchange(source->extradata, nullptr);
            const int size = std::exchange(source->extradata_size, 0);
            if (avcodec_parameters_copy(to->codecpar, source) < 0) {
                source->extradata = data;
                source->extradata_size = size;
                throw std::bad_alloc();
            }
            to->codecpar->extradata = data;
            to->codecpar->extradata_size = size;
        } else {
            if (avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) throw std::bad_alloc();
        }
        // A tag belongs to the input's container and may mean nothing in this one; 0 lets the
        // muxer choose its own.
        to->codecpar->codec_tag = 0;
        // Converted audio has a time base of its own; copied packets and converted subtitles keep
        // the input's.
        to->time_base = audioConversion ? audioConversion->timeBase() : from->time_base;
        to->disposition = coverArt ? 0 : from->disposition;
        CopyTags(from->metadata, &to->metadata, false);
        // Matroska's muxer refuses an attachment without a file name, so one is made up from the
        // input's stream number: a PNG in stream 3 becomes "attachment-3.png". Types other than
        // PNG and JPEG get no extension.
        if (attached && !av_dict_get(to->metadata, "filename", nullptr, 0))
            av_dict_set(&to->metadata, "filename",
                        ("attachment-" + std::to_string(i) +
                         (id == AV_CODEC_ID_PNG ? ".png" : id == AV_CODEC_ID_MJPEG ? ".jpg" : ""))
                            .c_str(),
                        0);
        // An attachment is written with the header and has no packets to route, so its entry stays
        // at -1.
        if (!attached) (*routes)[static_cast<std::size_t>(i)] = to->index;
        copiedTimeBases_.push_back(to->time_base);
        conversions_.push_back(std::move(conversion));
        audioConversions_.push_back(std::move(audioConversion));
        streamNames_.push_back(decision.stream);
    }
}

VideoWriter::~VideoWriter() { Release(); }

// Serves both the destructor and a constructor that failed halfway, so it must cope with members
// still null. It writes nothing: without Finish the output gets no trailer.
void VideoWriter::Release() {
    for (AVPacket* packet : heldVideo_) av_packet_free(&packet);
    heldVideo_.clear();
    av_frame_free(&previous_);
    sws_freeContext(rearrange_);
    rearrange_ = nullptr;
    av_frame_free(&arranged_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&encoder_);
    if (output_) avformat_free_context(output_);
    output_ = nullptr;
}

// The muxer takes over the packet's reference and leaves the packet blank, on failure as well, so
// callers have just the empty packet left to free. It may hold packets back to interleave the
// streams by decoding time.
void VideoWriter::WritePacket(AVPacket* packet) {
    const int status = av_interleaved_write_frame(output_, packet);
    if (status < 0) io_.Fail("writing failed", status);
}

// A null frame tells the encoder that no more will come, and makes it give out all it has kept
// back.
void VideoWriter::Send(AVFrame* frame) {
    int status = avcodec_send_frame(encoder_, frame);
    if (status < 0) io_.Fail(std::string("the encoder ") + encoder_->codec->name + " failed", status);
    for (;;) {
        status = avcodec_receive_packet(encoder_, packet_);
        // EAGAIN means that the encoder wants another frame first, EOF that it is drained.
        // Emptying it after each frame keeps avcodec_send_frame from being refused for pending
        // output.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) io_.Fail(std::string("the encoder ") + encoder_->codec->name + " failed", status);
        AVPacket* held = av_packet_alloc();
        if (!held) throw std::bad_alloc();
        av_packet_move_ref(held, packet_);
        heldVideo_.push_back(held);
        PassOnVideo(false);
    }
}

// Sends frame at pts; the frame before lasts until then.
void VideoWriter::SendAt(AVFrame* frame, std::int64_t pts) {
    // Recorded before Send, so that a waiting packet can leave during this very call. With frames
    // at 0, 3 and 7, sending the one at 7 stores a duration of 4 for the one at 3. Times must rise
    // from call to call.
    if (sentAny_) durations_[lastSentPts_] = pts - lastSentPts_;
    frame->pts = pts;
    lastSentPts_ = pts;
    sentAny_ = true;
    Send(frame);
}

// The video packets whose duration is known, in order (at the end all of
// them); the muxers take the stream's length from them.
void VideoWriter::PassOnVideo(bool end) {
    while (!heldVideo_.empty()) {
        AVPacket* packet = heldVideo_.front();
        // A duration the encoder has set itself is kept.
        if (packet->duration <= 0) {
            const auto found = durations_.find(packet->pts);
            if (found != durations_.end()) {
                packet->duration = found->second;
                durations_.erase(found);
            } else if (!end) {
                // The packets behind this one wait too, even if their durations are known, since
                // the muxer needs them in decoding order.
                break;
            }
        }
        // Taken off the queue before anything can throw: from here the guard frees the packet, and
        // Release must not find it again.
        heldVideo_.pop_front();
        struct Free {
            AVPacket* p;
            ~Free() { av_packet_free(&p); }
        } release{packet};
        if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
            if (!videoSpan_.any) videoSpan_ = {true, packet->pts, packet->dts, packet->pts};
            // A trace of the last packet's case: the first times are pts 0 and dts -2, the frame
            // shown last ends at 10, and the last packet has pts 4, dts 3 and duration 1. Its
            // duration becomes (10 - 0) - (3 + 2) = 5, so that the decoding times also span 10.
            videoSpan_.firstPts = std::min(videoSpan_.firstPts, packet->pts);
            // MP4 and MOV take the length from the decoding times: the last
            // packet lasts until the end of the frame shown last, which with
            // reordered frames and a variable rate is not its own.
            if (end && heldVideo_.empty() && IsMovFamilyMuxer(setup_.encoding.muxer))
                packet->duration = std::max(packet->duration, (std::max(videoSpan_.end, packet->pts + packet->duration) -
                                                               videoSpan_.firstPts) -
                                                                  (packet->dts - videoSpan_.firstDts));
            videoSpan_.end = std::max(videoSpan_.end, packet->pts + packet->duration);
        }
        packet->stream_index = videoIndex_;
        // Comes after the sums above, which are in the encoder's time base.
        av_packet_rescale_ts(packet, encoder_->time_base, output_->streams[videoIndex_]->time_base);
        WritePacket(packet);
    }
}

void VideoWriter::PassOnCopied() {
    if (!setup_.relay) return;
    while (AVPacket* packet = setup_.relay->PopPacket()) {
        struct Free {
            AVPacket* p;
            ~Free() { av_packet_free(&p); }
        } release{packet};
        // This index picks the entry in the lists that CarryOver filled, so the relay has to hand
        // over packets of routed streams only.
        const int to = setup_.relay->RouteOf(packet->stream_index);
        if (audioConversions_[static_cast<std::size_t>(to)]) {
            ConvertAudio(to, packet);
            continue;
        }
        // A false result means that this packet yields nothing to write; otherwise the packet now
        // holds the converted subtitle.
        if (SubtitleConversion* conversion = conversions_[static_cast<std::size_t>(to)].get())
            if (!conversion->Convert(packet)) continue;
        av_packet_rescale_ts(packet, copiedTimeBases_[static_cast<std::size_t>(to)], output_->streams[to]->time_base);
        packet->stream_index = to;
        // The byte position was that of the input file; -1 marks it as unknown.
        packet->pos = -1;
        WritePacket(packet);
    }
}

// A null packet, which Finish passes, ends the stream and brings out what the conversion still
// holds. The header already lists the stream by now, so a failure can no longer leave it out as
// CarryOver does, and it ends the writing.
void VideoWriter::ConvertAudio(int to, const AVPacket* packet) {
    AudioConversion& conversion = *audioConversions_[static_cast<std::size_t>(to)];
    try {
        conversion.Convert(packet, [&](AVPacket* converted) {
            av_packet_rescale_ts(converted, conversion.timeBase(), output_->streams[to]->time_base);
            converted->stream_index = to;
            WritePacket(converted);
        });
    } catch (const Failure& e) {
        throw Failure(out_.name(), streamNames_[static_cast<std::size_t>(to)] + " cannot be converted: " + e.what());
    }
}

// Each frame in the tick nearest its time; ticks a variable rate leaves empty
// repeat the frame before, and a frame whose tick is taken is dropped, as a
// constant-rate player shows them.
void VideoWriter::SendOnePerTick(AVFrame* frame, std::int64_t pts) {
    // The encoder's time base is one frame here. At 25 fps, frames at 0, 30, 50 and 160 ms fall on
    // ticks 0, 1, 1 and 4: the one at 50 is dropped, and the one at 30 is sent again for ticks 2
    // and 3.
    const std::int64_t tick = av_rescale_q_rnd(pts, setup_.description.timeBase, encoder_->time_base,
                                               static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // previous_ is null until the first frame has been sent, so that frame is taken whatever its
    // tick, and no ticks before it are filled.
    if (previous_ && tick <= lastTick_) {
        ++droppedFrames_;
        return;
    }
    if (previous_) {
        for (std::int64_t empty = lastTick_ + 1; empty < tick; ++empty) {
            SendAt(previous_, empty);
            ++repeatedFrames_;
        }
        av_frame_unref(previous_);
    }
    SendAt(frame, tick);
    if (!previous_) previous_ = av_frame_alloc();
    // This is a reference to the same samples, not a copy of them. Write must therefore make its
    // frame writable before filling it again.
    if (!previous_ || av_frame_ref(previous_, frame) < 0) throw std::bad_alloc();
    lastTick_ = tick;
}

void VideoWriter::Write(const Picture& picture) {
    PassOnCopied();
    // The encoder or previous_ may still refer to the buffer of the last picture. Making the frame
    // writable then gives it a new buffer whose padding is undefined, so it is cleared again
    // before the picture goes in.
    if (!av_frame_is_writable(frame_)) {
        if (av_frame_make_writable(frame_) < 0) throw std::bad_alloc();
        ClearFrame(frame_);
    }
    CopyPictureToFrame(picture, *frame_);
    AVFrame* sent = frame_;
    if (arranged_) {
        if (av_frame_make_writable(arranged_) < 0) throw std::bad_alloc();
        sws_scale(rearrange_, frame_->data, frame_->linesize, 0, frame_->height, arranged_->data, arranged_->linesize);
        sent = arranged_;
    }
    // Without a relay the frame's number, from 0, serves as its time.
    std::int64_t pts = framesWritten_;
    if (setup_.relay) setup_.relay->PopTimestamp(&pts);
    // Outside AVI the time goes to the encoder unscaled, so the encoder's time base has to equal
    // the description's.
    if (IsAviMuxer(setup_.encoding.muxer))
        SendOnePerTick(sent, pts);
    else
        SendAt(sent, pts);
    // Kept in the description's time base, and also for a frame that was dropped, so that Finish
    // finds the true end of the video.
    lastSourcePts_ = pts;
    ++framesWritten_;
}

// A second call after success does nothing. The last frame's duration has to be recorded before
// the encoder is drained, since PassOnVideo looks it up.
void VideoWriter::Finish() {
    if (finished_) return;
    if (sentAny_) {
        // The last frame lasts as long as the input says, else a frame period.
        const AVRational sourceBase = setup_.description.timeBase;
        std::int64_t lasts = setup_.source ? setup_.source->lastFrameDuration() : 0;
        // At 25 fps in a time base of 1/90000 a frame period is 3600 units. The lower bound of 1
        // keeps a coarse time base from rounding it to nothing.
        if (lasts <= 0) lasts = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(setup_.description.frameRate), sourceBase));
        if (previous_) {
            // One tick a frame: the last frame repeated up to its end.
            const std::int64_t endTick =
                av_rescale_q_rnd(lastSourcePts_ + lasts, sourceBase, encoder_->time_base,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            // With the last frame on tick 10 and its end at tick 13, it is sent again for 11 and
            // 12.
            for (std::int64_t tick = lastTick_ + 1; tick < endTick; ++tick) {
                SendAt(previous_, tick);
                ++repeatedFrames_;
            }
            // SendAt gives a frame its duration when the next one comes; for the very last there
            // is none, so one tick is entered by hand.
            durations_[lastSentPts_] = 1;
        } else {
            durations_[lastSentPts_] = lasts;
        }
    }
    Send(nullptr);
    PassOnVideo(true);
    PassOnCopied();
    // Has to follow the last PassOnCopied, since a conversion is ended here. Entry 0, the video's,
    // is null and is skipped.
    for (std::size_t to = 0; to < audioConversions_.size(); ++to)
        if (audioConversions_[to]) ConvertAudio(static_cast<int>(to), nullptr);
    if (repeatedFrames_ > 0 || droppedFrames_ > 0) {
        char rate[32];
        std::snprintf(rate, sizeof(rate), "%.6g", av_q2d(av_inv_q(encoder_->time_base)));
        WarnUser(out_.name() + ": the variable frame rate becomes a constant " + rate + " fps, as " +
                 setup_.encoding.muxer->name + " holds no other: " + std::to_string(repeatedFrames_) +
                 " frames repeated, " + std::to_string(droppedFrames_) + " dropped");
    }
    // Writes out the packets still held for interleaving and then the container's closing data, so
    // io_ can be finished no sooner than after it.
    const int status = av_write_trailer(output_);
    if (status < 0) io_.Fail("cannot be finished", status);
    io_.Finish();
    finished_ = true;
}

}  // namespace amplexa_cli
