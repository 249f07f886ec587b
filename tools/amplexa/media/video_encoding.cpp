#include "media/video_encoding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "failure.h"
#include "media/av_formats.h"

namespace amplexa_cli {

bool IsMatroskaMuxer(const AVOutputFormat* muxer) { return std::strcmp(muxer->name, "matroska") == 0; }

bool IsWebmMuxer(const AVOutputFormat* muxer) { return std::strcmp(muxer->name, "webm") == 0; }

bool IsAviMuxer(const AVOutputFormat* muxer) { return std::strcmp(muxer->name, "avi") == 0; }

bool IsMovFamilyMuxer(const AVOutputFormat* muxer) {
    return std::strcmp(muxer->name, "mp4") == 0 || std::strcmp(muxer->name, "mov") == 0;
}

const AVOutputFormat* VideoMuxerFor(const std::string& path, const std::string& formatName) {
    const AVOutputFormat* muxer = nullptr;
    if (!formatName.empty()) {
        const std::string name = formatName == "mkv" ? "matroska" : formatName;
        muxer = av_guess_format(name.c_str(), nullptr, nullptr);
    } else {
        muxer = av_guess_format(nullptr, path.c_str(), nullptr);
    }
    // Picture-sequence muxers write files of their own, not into the output.
    if (!muxer || muxer->video_codec == AV_CODEC_ID_NONE || (muxer->flags & AVFMT_NOFILE)) return nullptr;
    return muxer;
}

namespace {

bool Takes(const AVCodec* encoder, AVPixelFormat format) {
    if (!encoder->pix_fmts) return true;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

// The encoder's format named by --pix-fmt, and the planar form of the pictures for it.
void ChooseNamedFormat(VideoEncoding& choice, const std::string& name, bool alpha) {
    const AVCodec* encoder = choice.encoder;
    const AVPixelFormat named = av_get_pix_fmt(name.c_str());
    if (named == AV_PIX_FMT_NONE) throw Failure("--pix-fmt", "'" + name + "' is not a pixel format FFmpeg knows");
    if (!Takes(encoder, named)) {
        std::string list;
        for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            list += std::string(list.empty() ? "" : ", ") + av_get_pix_fmt_name(*f);
        throw Failure("--pix-fmt", std::string("the encoder ") + encoder->name + " does not take " + name +
                                       "; it takes " + list);
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(named);
    const bool namedAlpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    PixelFormat format;
    choice.avFormat = named;
    if (namedAlpha ? PictureFormatWithAlphaOf(named, &format) : PictureFormatOf(named, &format)) {
        choice.format = format;
        choice.alpha = namedAlpha && alpha;
        return;
    }
    const AVPixelFormat planar = LosslessPlanarFor(named, namedAlpha);
    const bool usable = planar != AV_PIX_FMT_NONE &&
                        (namedAlpha ? PictureFormatWithAlphaOf(planar, &format) : PictureFormatOf(planar, &format));
    // A planar form that holds more bits than the named format would be rounded
    // by the rearrangement; only forms of the same depth are taken.
    if (!usable || av_pix_fmt_desc_get(planar)->comp[0].depth != d->comp[0].depth)
        throw Failure("--pix-fmt", name + " is not a pixel format amplexa can write (it takes planar, semi-planar "
                                          "and packed YUV, RGB and grey formats of 8 to 16 bits)");
    choice.planarFormat = planar;
    choice.format = format;
    choice.alpha = namedAlpha && alpha;
}

bool IsHdrTransfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// The 4:2:0 format players take from encoder for a source: with alpha (8-bit
// only) where the encoder keeps alpha, 10-bit for deeper or HDR sources where
// the codec's players take 10 bits; none for other encoders, which get the
// format nearest to the source.
AVPixelFormat PlayableFormat(const AVCodec* encoder, const PixelFormat& source, bool hdr, bool alpha) {
    const bool tenBitPlays = encoder->id == AV_CODEC_ID_HEVC || encoder->id == AV_CODEC_ID_VP9;
    if (!tenBitPlays && encoder->id != AV_CODEC_ID_H264) return AV_PIX_FMT_NONE;
    const bool deep = tenBitPlays && (hdr || source.depth > 8);
    if (deep && Takes(encoder, AV_PIX_FMT_YUV420P10)) return AV_PIX_FMT_YUV420P10;
    if (alpha && Takes(encoder, AV_PIX_FMT_YUVA420P)) return AV_PIX_FMT_YUVA420P;
    return Takes(encoder, AV_PIX_FMT_YUV420P) ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NONE;
}

std::string ChromaName(int subsampleW, int subsampleH) {
    if (subsampleW == 0) return subsampleH == 0 ? "4:4:4" : "4:4:0";
    if (subsampleW == 1) return subsampleH == 0 ? "4:2:2" : "4:2:0";
    return subsampleH == 0 ? "4:1:1" : "4:1:0";
}

// What the user is told when the output holds less of the picture than the
// source has: HDR into 8 bits (which bands), or the depth or chroma the
// output's default lowers, naming --pix-fmt. Empty when nothing is lost.
std::string LoweredPictureNotice(const VideoEncoding& choice, const PixelFormat& source, bool hdr, bool named,
                                 const AVOutputFormat* muxer) {
    const PixelFormat& out = choice.format;
    const std::string as = std::to_string(out.depth) + "-bit " + av_get_pix_fmt_name(choice.avFormat) + " (" +
                           choice.encoder->name + ")";
    if (hdr && out.depth <= 8) {
        const bool hevcByDefault =
            (IsMatroskaMuxer(muxer) || IsMovFamilyMuxer(muxer)) && avcodec_find_encoder_by_name("libx265");
        return "the HDR picture becomes " + as + " and will band; " +
               (hevcByDefault ? "without --codec and --pix-fmt it is kept as 10-bit HEVC"
                              : "a 10-bit --pix-fmt (yuv420p10le) keeps it");
    }
    if (named || source.family == ColorFamily::Grey) return {};
    const bool shallower = source.depth > 8 && out.depth < source.depth;
    const bool subsampled = source.family == ColorFamily::Yuv && out.family != ColorFamily::Grey &&
                            (out.subsampleW > source.subsampleW || out.subsampleH > source.subsampleH);
    if (!shallower && !subsampled) return {};
    std::string from = std::to_string(source.depth) + "-bit";
    if (source.family == ColorFamily::Yuv) from += " " + ChromaName(source.subsampleW, source.subsampleH);
    else if (source.family == ColorFamily::Rgb) from += " RGB";
    std::string to = std::to_string(out.depth) + "-bit";
    if (out.family == ColorFamily::Yuv) to += " " + ChromaName(out.subsampleW, out.subsampleH);
    const AVPixelFormat own = PlanarAvFormat(source);
    const std::string keep = own != AV_PIX_FMT_NONE && Takes(choice.encoder, own)
                                 ? std::string("--pix-fmt ") + av_get_pix_fmt_name(own) + " keeps it"
                                 : std::string("--pix-fmt chooses another format the encoder takes");
    return "the " + from + " video becomes " + to + " " + choice.encoder->name + ", which players take; " + keep;
}

}  // namespace

VideoEncoding ChooseVideoEncoding(const AVOutputFormat* muxer, const std::string& codecName,
                                  const PixelFormat& source, const std::string& outputName, bool alpha,
                                  const std::string& pixelFormat, AVColorTransferCharacteristic transfer) {
    const bool hdr = IsHdrTransfer(transfer);
    VideoEncoding choice;
    choice.muxer = muxer;
    const AVCodec* encoder = nullptr;
    if (!codecName.empty()) {
        encoder = avcodec_find_encoder_by_name(codecName.c_str());
        if (!encoder)
            if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codecName.c_str()))
                encoder = avcodec_find_encoder(d->id);
        if (!encoder) throw Failure("--codec", "this FFmpeg has no encoder named '" + codecName + "'");
        if (encoder->type != AVMEDIA_TYPE_VIDEO) throw Failure("--codec", codecName + " is not a video encoder");
    } else if (hdr && (IsMatroskaMuxer(muxer) || IsMovFamilyMuxer(muxer)) && avcodec_find_encoder_by_name("libx265")) {
        // HDR stays HDR: 10-bit HEVC, which the players of HDR take.
        encoder = avcodec_find_encoder_by_name("libx265");
    } else if (IsMatroskaMuxer(muxer) || IsMovFamilyMuxer(muxer) || IsAviMuxer(muxer)) {
        encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    } else if (IsWebmMuxer(muxer)) {
        encoder = avcodec_find_encoder_by_name("libvpx-vp9");
    }
    if (!encoder) encoder = avcodec_find_encoder(muxer->video_codec);
    if (!encoder)
        throw Failure(outputName, std::string("this FFmpeg has no encoder for ") + avcodec_get_name(muxer->video_codec) +
                                      " video; choose one with --codec");
    if (avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
        throw Failure(outputName, std::string("the ") + muxer->name + " container cannot hold " +
                                      avcodec_get_name(encoder->id) + " video (encoder " + encoder->name + ")");
    choice.encoder = encoder;

    // The codecs players are given get what every one of them takes: 4:2:0,
    // 8-bit for H.264 (High 10 and 4:4:4 Predictive play almost nowhere),
    // 10-bit HEVC and VP9 (Main 10, profile 2) for deeper or HDR sources.
    const AVPixelFormat playable = pixelFormat.empty() ? PlayableFormat(encoder, source, hdr, alpha) : AV_PIX_FMT_NONE;
    const bool forPlayers = playable != AV_PIX_FMT_NONE;
    if (!pixelFormat.empty()) {
        ChooseNamedFormat(choice, pixelFormat, alpha);
    } else if (forPlayers) {
        choice.avFormat = playable;
        choice.alpha = PictureFormatWithAlphaOf(playable, &choice.format);
        if (!choice.alpha) PictureFormatOf(playable, &choice.format);
    } else if (alpha) {
        // With alpha, the nearest layout with an alpha plane the encoder takes; an
        // encoder that takes none leaves alpha out.
        const AVPixelFormat wanted = PlanarAlphaAvFormatNear(source);
        std::vector<AVPixelFormat> usable;
        bool takesWanted = !encoder->pix_fmts;
        for (const AVPixelFormat* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) {
            PixelFormat format;
            if (!PictureFormatWithAlphaOf(*f, &format)) continue;
            usable.push_back(*f);
            takesWanted = takesWanted || *f == wanted;
        }
        if (wanted != AV_PIX_FMT_NONE && (takesWanted || !usable.empty())) {
            usable.push_back(AV_PIX_FMT_NONE);
            choice.avFormat = takesWanted ? wanted : avcodec_find_best_pix_fmt_of_list(usable.data(), wanted, 1, nullptr);
            choice.alpha = PictureFormatWithAlphaOf(choice.avFormat, &choice.format);
        }
    }
    // The source's own layout where the encoder takes it, else the nearest it does.
    const bool chosen = !pixelFormat.empty() || forPlayers;
    const AVPixelFormat wanted = PlanarAvFormat(source);
    if (!choice.alpha && !chosen) choice.avFormat = wanted;
    if (encoder->pix_fmts && !choice.alpha && !chosen) {
        std::vector<AVPixelFormat> usable;
        bool takesWanted = false;
        for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            PixelFormat format;
            if (!PictureFormatOf(*f, &format)) continue;
            usable.push_back(*f);
            takesWanted = takesWanted || *f == wanted;
        }
        if (!takesWanted) {
            if (usable.empty())
                throw Failure(outputName, std::string("the encoder ") + encoder->name +
                                              " takes no planar pixel format; choose another with --codec");
            usable.push_back(AV_PIX_FMT_NONE);
            choice.avFormat = avcodec_find_best_pix_fmt_of_list(usable.data(), wanted, 0, nullptr);
        }
    }
    PixelFormat format = choice.format;
    if (choice.avFormat == AV_PIX_FMT_NONE ||
        (!choice.alpha && !chosen && !PictureFormatOf(choice.avFormat, &format)))
        throw Failure(outputName, std::string("the encoder ") + encoder->name + " takes no suitable pixel format");
    if (format.family == ColorFamily::Grey && source.family != ColorFamily::Grey) {
        throw Failure(outputName, std::string("the encoder ") + encoder->name +
                                      " takes only grey pictures and this input has colour; choose another with "
                                      "--codec");
    }
    if (source.family == ColorFamily::Grey) {
        // Into an encoder without a grey format, the writer adds neutral chroma.
        const bool full = format.fullRange;
        format.family = ColorFamily::Grey;
        format.subsampleW = format.subsampleH = 0;
        format.fullRange = full || source.fullRange;
    } else if (format.family == ColorFamily::Yuv) {
        // The "yuvj" formats are full range by name; others keep the source's range.
        if (!format.fullRange) format.fullRange = source.family == ColorFamily::Yuv && source.fullRange;
        if (source.family == ColorFamily::Yuv) format.matrix = source.matrix;
        format.siting = source.family == ColorFamily::Yuv ? source.siting
                        : IsMatroskaMuxer(muxer) || IsWebmMuxer(muxer) ? ChromaSiting::Center
                                                                       : ChromaSiting::Left;
    }
    choice.format = format;
    choice.lowered = LoweredPictureNotice(choice, source, hdr, !pixelFormat.empty(), muxer);
    return choice;
}

// --- Setting up the encoder -----------------------------------------------------

namespace {

AVChromaLocation LocationOf(ChromaSiting siting) {
    switch (siting) {
    case ChromaSiting::Center: return AVCHROMA_LOC_CENTER;
    case ChromaSiting::Left: return AVCHROMA_LOC_LEFT;
    case ChromaSiting::TopLeft: return AVCHROMA_LOC_TOPLEFT;
    }
    return AVCHROMA_LOC_UNSPECIFIED;
}

// The pixel aspect that keeps the picture's shape on screen when the frame is
// reshaped; untouched for a uniform scale.
AVRational ReshapedAspect(AVRational aspect, int inW, int inH, int outW, int outH) {
    if (static_cast<std::int64_t>(inW) * outH == static_cast<std::int64_t>(outW) * inH) return aspect;
    const AVRational base = aspect.num > 0 && aspect.den > 0 ? aspect : AVRational{1, 1};
    AVRational result;
    av_reduce(&result.num, &result.den, static_cast<std::int64_t>(base.num) * inW * outH,
              static_cast<std::int64_t>(base.den) * outW * inH, INT_MAX);
    return result;
}

// Slice counts FFV1 may take (h x v slices, h from v to 2v - 1), the one
// nearest to a slice per 256 x 256 pixels first, and 0 (its own choice) last.
std::vector<int> FfvSliceCounts(int width, int height) {
    std::vector<int> counts;
    for (int v = 1; v <= 6; ++v)
        for (int h = v; h < 2 * v; ++h) counts.push_back(h * v);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    const double wanted = std::clamp(static_cast<double>(width) * height / (256.0 * 256.0), 1.0, 16.0);
    std::stable_sort(counts.begin(), counts.end(), [&](int a, int b) {
        const bool aOver = a > 16, bOver = b > 16;
        if (aOver != bOver) return bOver;
        return std::fabs(std::log(a / wanted)) < std::fabs(std::log(b / wanted));
    });
    counts.push_back(0);
    return counts;
}

// x264's and x265's own form of the HDR metadata.
std::string MasteringDisplayParameter(const AVMasteringDisplayMetadata& m) {
    auto chroma = [](AVRational r) { return std::llround(av_q2d(r) * 50000); };
    auto luminance = [](AVRational r) { return std::llround(av_q2d(r) * 10000); };
    // AVMasteringDisplayMetadata keeps red, green, blue; x264 and x265 want green, blue, red.
    char text[160];
    std::snprintf(text, sizeof(text), "G(%lld,%lld)B(%lld,%lld)R(%lld,%lld)WP(%lld,%lld)L(%lld,%lld)",
                  chroma(m.display_primaries[1][0]), chroma(m.display_primaries[1][1]),
                  chroma(m.display_primaries[2][0]), chroma(m.display_primaries[2][1]),
                  chroma(m.display_primaries[0][0]), chroma(m.display_primaries[0][1]), chroma(m.white_point[0]),
                  chroma(m.white_point[1]), luminance(m.max_luminance), luminance(m.min_luminance));
    return text;
}

bool IsLibx264(const AVCodec* codec) { return std::strcmp(codec->name, "libx264") == 0; }
bool IsLibx265(const AVCodec* codec) { return std::strcmp(codec->name, "libx265") == 0; }
bool IsLibvpxVp9(const AVCodec* codec) { return std::strcmp(codec->name, "libvpx-vp9") == 0; }

// The encoder's context for setup, before its options.
AVCodecContext* ConfiguredEncoder(const EncoderSetup& setup) {
    const VideoEncoding& encoding = setup.encoding;
    const VideoDescription& d = setup.description;
    const AVCodec* codec = encoding.encoder;
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    if (!encoder) throw std::bad_alloc();
    encoder->width = setup.width;
    encoder->height = setup.height;
    encoder->pix_fmt = encoding.avFormat;
    encoder->time_base = EncoderTimeBase(setup);
    encoder->framerate = d.frameRate;
    encoder->sample_aspect_ratio =
        ReshapedAspect(d.sampleAspect, setup.inputWidth, setup.inputHeight, setup.width, setup.height);
    const PixelFormat& f = encoding.format;
    encoder->color_range = f.family == ColorFamily::Rgb ? AVCOL_RANGE_JPEG
                           : f.fullRange               ? AVCOL_RANGE_JPEG
                                                       : AVCOL_RANGE_MPEG;
    encoder->color_primaries = d.primaries;
    encoder->color_trc = d.transfer;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(encoding.avFormat);
    if (layout->flags & AV_PIX_FMT_FLAG_RGB)
        encoder->colorspace = AVCOL_SPC_RGB;
    else if (d.matrix == AVCOL_SPC_RGB || d.matrix == AVCOL_SPC_UNSPECIFIED)
        // From RGB the conversion to YUV uses BT.709; untagged YUV stays untagged.
        encoder->colorspace = d.matrix == AVCOL_SPC_RGB ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
    else
        encoder->colorspace = d.matrix;
    if (layout->log2_chroma_w || layout->log2_chroma_h) encoder->chroma_sample_location = LocationOf(f.siting);
    // Fields are filtered together, so what comes out is a progressive frame.
    encoder->field_order = AV_FIELD_PROGRESSIVE;
    // The encoder's share of the run's threads (x265 gets its pool's size apart).
    encoder->thread_count = setup.threads;
    if (encoding.muxer->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) encoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (codec->id == AV_CODEC_ID_FFV1) encoder->level = 3;  // with slices: many cores, and each slice has a CRC
    return encoder;
}

// The encoder's options (FFV1 with slices where slices > 0; quantisers set
// on the context).
AVDictionary* EncoderOptions(AVCodecContext* encoder, const EncoderSetup& setup, int slices) {
    const VideoDescription& d = setup.description;
    const AVCodec* codec = setup.encoding.encoder;
    AVDictionary* options = nullptr;
    if (codec->id == AV_CODEC_ID_FFV1) {
        av_dict_set_int(&options, "slices", slices, 0);
        av_dict_set(&options, "slicecrc", "1", 0);
    }
    const bool hasCrf = av_opt_find(encoder->priv_data, "crf", nullptr, 0, 0) != nullptr;
    std::optional<int> quality = setup.quality;
    // Visually lossless by default, x265's and libvpx's scale of it.
    if (!quality && IsLibx264(codec)) quality = 18;
    if (!quality && IsLibx265(codec)) quality = 20;
    if (!quality && IsLibvpxVp9(codec)) quality = 24;
    if (IsLibvpxVp9(codec)) {
        // Constant quality (its CRF with no bit rate), rows coded side by
        // side; speed 2 takes a third less time than libvpx's 1 for 0.25 dB
        // (1920x1080 test pattern at CRF 24).
        encoder->bit_rate = 0;
        av_dict_set(&options, "row-mt", "1", 0);
        av_dict_set(&options, "cpu-used", "2", 0);
    }
    if (quality) {
        if (hasCrf) {
            av_dict_set_int(&options, "crf", *quality, 0);
        } else {
            encoder->flags |= AV_CODEC_FLAG_QSCALE;
            encoder->global_quality = FF_QP2LAMBDA * *quality;
        }
    }
    std::string params;
    auto add = [&](const std::string& parameter) { params += (params.empty() ? "" : ":") + parameter; };
    if (IsLibx265(codec)) {
        // Its own banner and statistics are not shown; its threads are its pool's.
        add("log-level=error");
        if (setup.threads > 0) {
            add("pools=" + std::to_string(setup.threads));
            add("frame-threads=" + std::to_string(std::clamp(setup.threads / 4, 1, 4)));
        }
    }
    if (IsLibx264(codec) || IsLibx265(codec)) {
        if (d.mastering && d.mastering->has_primaries && d.mastering->has_luminance)
            add((IsLibx264(codec) ? "mastering-display=" : "master-display=") + MasteringDisplayParameter(*d.mastering));
        if (d.lightLevel)
            add((IsLibx264(codec) ? "cll=" : "max-cll=") + std::to_string(d.lightLevel->MaxCLL) + "," +
                std::to_string(d.lightLevel->MaxFALL));
    }
    if (!params.empty()) av_dict_set(&options, IsLibx264(codec) ? "x264-params" : "x265-params", params.c_str(), 0);
    return options;
}

}  // namespace

AVRational EncoderTimeBase(const EncoderSetup& setup) {
    const VideoDescription& d = setup.description;
    if (!IsAviMuxer(setup.encoding.muxer)) return d.timeBase;
    AVRational period = av_inv_q(d.frameRate);
    av_reduce(&period.num, &period.den, period.num, period.den, INT_MAX);
    return period;
}

AVCodecContext* OpenVideoEncoder(const EncoderSetup& setup, const std::string& outputName) {
    // FFV1 takes only some slice counts at a given size, and says which only
    // by refusing the others: the count nearest to one slice per 256 x 256
    // pixels (at most 16) that it takes.
    const AVCodec* codec = setup.encoding.encoder;
    std::vector<int> sliceCounts{-1};
    if (codec->id == AV_CODEC_ID_FFV1) sliceCounts = FfvSliceCounts(setup.width, setup.height);
    int status = 0;
    for (int slices : sliceCounts) {
        AVCodecContext* encoder = ConfiguredEncoder(setup);
        AVDictionary* codecOptions = nullptr;
        try {
            codecOptions = EncoderOptions(encoder, setup, slices);
        } catch (...) {
            avcodec_free_context(&encoder);
            throw;
        }
        TakeLibraryError();
        status = avcodec_open2(encoder, codec, &codecOptions);
        av_dict_free(&codecOptions);
        if (status >= 0) return encoder;
        avcodec_free_context(&encoder);
    }
    throw Failure(outputName, std::string("the encoder ") + codec->name + " refuses " + std::to_string(setup.width) +
                                  "x" + std::to_string(setup.height) + " " +
                                  av_get_pix_fmt_name(setup.encoding.avFormat) + ": " + AvErrorText(status));
}

HdrCarriage HdrCarriageFor(const VideoEncoding& encoding) {
    // x264 and x265 write it into the coded stream; Matroska and WebM have
    // their colour element, MP4 and MOV their mdcv and clli boxes.
    HdrCarriage carriage;
    carriage.inStream = IsLibx264(encoding.encoder) || IsLibx265(encoding.encoder);
    carriage.inContainer =
        IsMatroskaMuxer(encoding.muxer) || IsWebmMuxer(encoding.muxer) || IsMovFamilyMuxer(encoding.muxer);
    return carriage;
}

}  // namespace amplexa_cli
