// Every kind of file amplexa writes, in one table: its names and suffixes,
// what it holds, and how its writer is made. The command line's options, its
// help, the batch's output names, the wording of what an output keeps and the
// choice of writer all read it.
//
// A still format is added with its file (its writer, a StillWriter) and one
// row in output_kinds.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/animation_file.h"
#include "media/picture.h"
#include "media/picture_stream.h"
#include "media/png_file.h"
#include "media/still_metadata.h"

namespace amplexa_cli {

class OutputFile;

// How an output kind's writer is made: a still's from its row alone
// (makeStill); a stream's from the input's timing and streams as well, which
// the command line sets up for each of these.
enum class WriterFamily { Still, Y4m, Video, Animation };

// For which inputs a row's names and suffixes choose it: a .png is an animated
// PNG for an animated input only, a .webp an animated WebP for any moving one.
enum class ChosenFor { AnyInput, MovingInput, AnimatedInput };

// What a still writer is given besides the picture.
struct StillWriting {
    int quality = 90;  // -Q, 1..100
    PngOptions png;
    StillMetadata metadata;  // fitted by PrepareMetadata to the row's holder
};

struct OutputKind {
    const char* name;                  // the --format value ("" for any other FFmpeg muxer)
    std::vector<std::string> aliases;  // further --format values ("jpg")
    // File name endings without the dot, lower case; the first is the one
    // outputs named after their inputs get.
    std::vector<std::string> suffixes;
    const char* title;  // in messages: "a JPEG", "a YUV4MPEG2 stream"
    const char* help;   // how --help names it beside its suffix ("animated PNG"), or null
    ChosenFor chosenFor = ChosenFor::AnyInput;
    const char* choiceHelp = nullptr;  // for rows not chosen for any input: the rule in --help
    // What it holds.
    bool alpha = false;
    int depth = 8;          // the most bits per sample of its pictures (video: as the encoder takes)
    bool frames = false;    // more than one picture (an animation, a stream, a video)
    int largestSide = kLargestFrameSide;  // the most pixels on a side it holds
    // Audio and subtitles: a video file carries them; where a kind of many
    // frames does not, what is said as a video's are left out.
    const char* holdsNoOtherStreams = nullptr;  // "a YUV4MPEG2 stream holds video only"
    MetadataHolder metadata = MetadataHolder::None;
    bool videoFile = false;     // a container FFmpeg muxes (the muxer from VideoMuxerFor)
    // How its writer is made.
    WriterFamily writer = WriterFamily::Still;
    std::unique_ptr<PictureSink> (*makeStill)(OutputFile& out, StillWriting writing) = nullptr;
    AnimationKind animation = AnimationKind::Gif;  // WriterFamily::Animation
};

// Every row, in the order names are matched: rows chosen only for some
// inputs come before the still formats that share their suffix.
const std::vector<OutputKind>& OutputKinds();

// The kind an output path (or --format, which wins) asks for, for an input
// of the given motion; "-" without --format is a YUV4MPEG2 stream. Throws
// Failure naming the path when no row and no FFmpeg muxer takes it.
const OutputKind& ChooseOutputKind(const std::string& path, const std::string& format, InputMotion input);

// The row a --format value or a suffix names for a still input; null if none
// (a video suffix that only FFmpeg knows gives the catch-all video row).
const OutputKind* OutputKindNamed(const std::string& formatOrSuffix);

// Why an output of width x height cannot be written as kind, naming the
// kinds that hold it; empty when it can.
std::string SizeRefusal(const OutputKind& kind, int width, int height);

// Why a still kind cannot take an input of several frames, naming the kinds
// that can.
std::string FramesRefusal(const OutputKind& kind, long long frames);

// The --format values, and the list of outputs for --help.
std::vector<std::string> OutputFormatNames();
std::string OutputKindsHelp();

// Whether a row names this (lower-case) suffix: of a still kind, or of any.
// What amplexa writes it reads, so a folder is read for these too.
bool IsStillOutputSuffix(const std::string& suffix);
bool IsOutputSuffix(const std::string& suffix);

// Whether amplexa writes files of this extension (for -f or for a name).
bool IsWritableExtension(const std::string& extension);

// The extension an output of --format gets.
std::string ExtensionForFormat(const std::string& format);

}  // namespace amplexa_cli
