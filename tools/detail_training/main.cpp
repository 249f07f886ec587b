// detail_training: learns the detail stage's tables from the project's
// photographs and judges them.
//
//   detail_training train  PHOTOS TABLES.cpp PROVENANCE.txt [--bands 125,150,...]
//                                                              the built-in tables' source
//   detail_training report PHOTOS [--detail PERCENT] [--kernels FLAT,EDGE]
//                                                              the validation table and flicker
//                                                              (DETAIL_REPORT_FINE=1: to 0.001 dB)
//   detail_training trial PHOTOS                               a 2x table trained and judged on the
//                                                              spot (DETAIL_TRIAL_* variables)
//   detail_training pairs  PHOTOS [--detail PERCENT]           every kernel pair against its best deblurring
//   detail_training robustness PHOTOS                          mixed against clean-only training at 2x
//   detail_training compressed PHOTOS [--detail PERCENT]       base against stage on compressed input
//   detail_training picture PHOTOS kodak/kodimNN.png PERCENT OUT.png [--detail PERCENT]
//                                                              a crop side by side, as a user sees it
//
// PHOTOS holds budgie/*.jpg and kodak/kodim01.png .. kodim24.png: budgie and
// kodim01 .. 18 are trained on, kodim19 .. 24 only judge (the ridge strength
// is chosen there).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "enhance/detail/detail_tables.h"
#ifdef AMPLEXA_DRAWN_SET
#include "detail_validation/validation_set.h"
#endif
#include "photos.h"
#include "trainer.h"

namespace fs = std::filesystem;
using namespace detail_training;
using amplexa::enhance::DetailFilter;
using amplexa::enhance::kDetailBuckets;
using amplexa::enhance::kDetailTaps;
using amplexa::enhance::kStrengthBins;
using amplexa::enhance::kCoherenceBins;

namespace {

struct Photo {
    std::string name;  // relative to the photo folder
    RgbImage image;    // as trained on (budgie reduced)
};

// Budgie JPEGs are reduced by 3 (from 3840 x 2160 to 1280 x 720) so that
// their own compression is gone from the targets.
constexpr int kBudgieReduction = 3;

std::vector<std::string> TrainingNames(const fs::path& photos) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(photos / "budgie")) {
        if (entry.path().extension() == ".jpg" || entry.path().extension() == ".jpeg") {
            names.push_back("budgie/" + entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    for (int i = 1; i <= 18; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "kodak/kodim%02d.png", i);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> ValidationNames() {
    std::vector<std::string> names;
    for (int i = 19; i <= 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "kodak/kodim%02d.png", i);
        names.push_back(name);
    }
    return names;
}

std::vector<Photo> LoadPhotos(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<Photo> photos(names.size());
    std::vector<std::string> errors(names.size());
#pragma omp parallel for schedule(dynamic)
    for (std::size_t i = 0; i < names.size(); ++i) {
        try {
            RgbImage image = ReadPhoto((folder / names[i]).string());
            if (names[i].rfind("budgie/", 0) == 0) {
                image = ResizeBicubic(image, image.width / kBudgieReduction, image.height / kBudgieReduction);
            }
            photos[i] = {names[i], std::move(image)};
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    }
    for (const std::string& e : errors)
        if (!e.empty()) throw std::runtime_error(e);
    return photos;
}

std::string Sha256Of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    AVSHA* sha = av_sha_alloc();
    av_sha_init(sha, 256);
    av_sha_update(sha, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::uint8_t digest[32];
    av_sha_final(sha, digest);
    av_free(sha);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

const int kBands[] = {125, 150, 175, 200, 250, 300, 400};

int ShaveFor(Factor f) { return static_cast<int>(std::ceil(f.Value() - 1e-9)); }

// The validation pairs of a factor, clean and JPEG q75.
struct Judged {
    std::vector<TrainingPair> clean, jpeg;
};
Judged MakeJudged(const std::vector<Photo>& photos, Factor factor) {
    Judged j;
    j.clean.resize(photos.size());
    j.jpeg.resize(photos.size());
#pragma omp parallel for schedule(dynamic)
    for (std::size_t i = 0; i < photos.size(); ++i) {
        j.clean[i] = MakePair(photos[i].image, factor, {Compression::kNone, 0});
        j.jpeg[i] = MakePair(photos[i].image, factor, {Compression::kJpeg, 75});
    }
    return j;
}

Score MeanScore(const std::vector<TrainingPair>& set, Factor factor, const Settings& settings) {
    std::vector<Score> scores(set.size());
#pragma omp parallel for schedule(dynamic)
    for (std::size_t i = 0; i < set.size(); ++i) {
        const auto out = ScaledLuma(set[i].low, set[i].width, set[i].height, settings);
        scores[i] = ScoreLuma(out, set[i].target, set[i].width, set[i].height, ShaveFor(factor));
    }
    Score mean;
    for (const Score& s : scores) {
        mean.psnr += s.psnr / static_cast<double>(scores.size());
        mean.ssim += s.ssim / static_cast<double>(scores.size());
    }
    return mean;
}

// With the stage on, flat Lanczos2 and edge Lanczos6 did best, or within
// 0.01 dB of the best, at every factor from 1.5x on (the pairs command).
KernelPair kRecommended{2, 6};
constexpr int kRecommendedDetail = 100;

// What one training photo contributes at a factor: clean, JPEG and H.264,
// each through two kernel pairs, every `stride`-th pixel.
struct TrainingOptions {
    bool cleanOnly = false;
    // Each photo also turned (flipped or transposed) this many more ways.
    int turns = 3;
    // Every 16th pixel, of the photo and three turns of it: at 2x, 0.04 dB
    // more than every 4th pixel of the photo alone in the same time; all
    // eight turns at every 8th pixel gave no more.
    int stride = 16;
    // A clean sample's weight against a compressed one's.
    int cleanWeight = 1;
    // Weight of the pan term (CNormalEquations::AddPan) in eighths of a
    // compressed sample's; 0: none.
    int panWeight = 0;
    // Taps the pan term takes for the other bucket where the two frames'
    // buckets differ; null: such pixels are left out.
    const std::int16_t* panPrevious = nullptr;
};

// What each band is trained with, chosen on kodim19-24 (the trial command).
// The pan term trades gain on still pictures for steadiness on a pan, at
// about 0.1 dB for 0.1 of the flicker ratio: at 2x, clean weight 2 and pan
// weight 2 give 32.26 dB and 1.35 times the base's flicker; clean weight 3
// and pan weight 5 32.22 dB and 1.25 times, pan weight 1 32.31 dB and 1.49
// times. Above 2x, clean samples weigh more for the still-picture gain (3x:
// 29.10 dB against 29.08 with clean weight 2).
TrainingOptions OptionsForBand(int percent) {
    TrainingOptions options;
    options.cleanWeight = percent <= 200 ? 2 : 4;
    options.panWeight = 2;
    return options;
}

// One of the eight turns of the square: bit 0 mirrors left to right, bit 1
// top to bottom, bit 2 swaps the axes.
RgbImage Turned(const RgbImage& image, int turn) {
    if (turn == 0) return image;
    RgbImage out;
    const bool swap = turn & 4;
    out.width = swap ? image.height : image.width;
    out.height = swap ? image.width : image.height;
    out.rgb.resize(image.rgb.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = swap ? y : x, sy = swap ? x : y;
            if (turn & 1) sx = image.width - 1 - sx;
            if (turn & 2) sy = image.height - 1 - sy;
            std::memcpy(out.Pixel(x, y), image.Pixel(sx, sy), 3);
        }
    return out;
}

CNormalEquations Accumulate(const std::vector<Photo>& photos, Factor factor, const TrainingOptions& options) {
    static const int kJpegQualities[] = {55, 65, 75, 85, 95};
    static const int kH264Rates[] = {18, 22, 26, 30};
    const std::vector<KernelPair> pairs = WindowPairs();
    struct Job {
        int photo;
        int variant;
        int turn;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < static_cast<int>(photos.size()); ++i)
        for (int v = 0; v < (options.cleanOnly ? 1 : 3); ++v)
            for (int t = 0; t <= options.turns; ++t) jobs.push_back({i, v, t == 0 ? 0 : 1 + (3 * i + 5 * v + t) % 7});
    const int threads = omp_get_max_threads();
    std::vector<CNormalEquations> sums(static_cast<std::size_t>(threads));
    std::vector<std::string> errors(jobs.size());
    std::int64_t panCounted = 0, panDiffering = 0;
    // A sample's weight, so that the pan term can weigh a fraction of one.
    constexpr int kSampleWeight = 8;
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        const Job job = jobs[n];
        try {
            Variant variant;
            if (job.variant == 1) variant = {Compression::kJpeg, kJpegQualities[job.photo % 5]};
            if (job.variant == 2) variant = {Compression::kH264, kH264Rates[job.photo % 4]};
            const RgbImage turned = Turned(photos[static_cast<std::size_t>(job.photo)].image, job.turn);
            const TrainingPair pair = MakePair(turned, factor, variant);
            const auto buckets = OutputBuckets(pair.low, pair.width, pair.height);
            // The same picture one high-resolution pixel on, as the next frame of a pan.
            TrainingPair panned;
            std::vector<std::uint8_t> pannedBuckets;
            if (options.panWeight > 0) {
                panned = MakePair(Crop(turned, 1, 0, turned.width - 1, turned.height), factor, variant);
                pannedBuckets = OutputBuckets(panned.low, panned.width, panned.height);
            }
            CNormalEquations& mine = sums[static_cast<std::size_t>(omp_get_thread_num())];
            for (int k = 0; k < 2; ++k) {
                const int which = (3 * job.photo + 8 * job.variant + 13 * k + 5 * job.turn) % static_cast<int>(pairs.size());
                Settings settings;
                settings.pair = pairs[static_cast<std::size_t>(which)];
                const auto base = ScaledLuma(pair.low, pair.width, pair.height, settings);
                const int phase = (5 * job.photo + 3 * k) % options.stride;
                mine.Add(base, pair.target, buckets, pair.width, pair.height, options.stride, phase,
                         job.variant == 0 ? kSampleWeight * options.cleanWeight : kSampleWeight);
                if (options.panWeight > 0) {
                    const auto next = ScaledLuma(panned.low, panned.width, panned.height, settings);
                    const auto counts = mine.AddPan(base, buckets, pair.width, next, pannedBuckets, panned.width,
                                                    std::min(pair.height, panned.height), options.stride, phase,
                                                    options.panWeight, options.panPrevious);
#pragma omp atomic
                    panCounted += counts.first;
#pragma omp atomic
                    panDiffering += counts.second;
                }
            }
        } catch (const std::exception& e) {
            errors[n] = e.what();
        }
    }
    for (const std::string& e : errors)
        if (!e.empty()) throw std::runtime_error(e);
    for (int t = 1; t < threads; ++t) sums[0].Merge(sums[static_cast<std::size_t>(t)]);
    if (options.panWeight > 0) {
        std::fprintf(stderr, "  pan: %lld pixel pairs in the same bucket, %lld in differing ones\n",
                     static_cast<long long>(panCounted), static_cast<long long>(panDiffering));
    }
    return std::move(sums[0]);
}

constexpr std::int64_t kLeastSamples = 400;
const double kLambdas[] = {0.00001, 0.00003, 0.0001, 0.0003, 0.001};

// The ridge strength best on validation (clean and JPEG q75 alike).
std::vector<std::int16_t> SolveOnValidation(const CNormalEquations& sums, const Judged& judged, Factor factor,
                                            double* chosenLambda) {
    std::vector<std::int16_t> best;
    double bestScore = -1e9;
    for (double lambda : kLambdas) {
        auto taps = sums.Solve(lambda, kLeastSamples);
        const auto filters = FiltersOf(taps);
        Settings settings;
        settings.pair = kRecommended;
        settings.detail = 100;
        settings.filters = filters.data();
        const double clean = MeanScore(judged.clean, factor, settings).psnr;
        const double jpeg = MeanScore(judged.jpeg, factor, settings).psnr;
        std::fprintf(stderr, "  lambda %.5f: clean %.3f dB, JPEG q75 %.3f dB\n", lambda, clean, jpeg);
        if (clean + jpeg > bestScore) {
            bestScore = clean + jpeg;
            best = std::move(taps);
            *chosenLambda = lambda;
        }
    }
    return best;
}

// A band's table: with the pan term, first without it (the other bucket's
// taps where a pan's two frames differ in bucket), then with it.
std::vector<std::int16_t> TrainBand(const std::vector<Photo>& training, Factor factor, const Judged& judged,
                                    TrainingOptions options, double* chosenLambda) {
    std::vector<std::int16_t> first;
    if (options.panWeight > 0) {
        TrainingOptions plain = options;
        plain.panWeight = 0;
        first = SolveOnValidation(Accumulate(training, factor, plain), judged, factor, chosenLambda);
        options.panPrevious = first.data();
    }
    return SolveOnValidation(Accumulate(training, factor, options), judged, factor, chosenLambda);
}

// The 2x band's training options, changed for a trial by DETAIL_TRIAL_*
// variables (TURNS, STRIDE, PAN, CLEAN_WEIGHT, CLEAN).
TrainingOptions TrialOptions() {
    TrainingOptions options = OptionsForBand(200);
    if (const char* turns = std::getenv("DETAIL_TRIAL_TURNS")) options.turns = std::atoi(turns);
    if (const char* stride = std::getenv("DETAIL_TRIAL_STRIDE")) options.stride = std::atoi(stride);
    if (const char* pan = std::getenv("DETAIL_TRIAL_PAN")) options.panWeight = std::atoi(pan);
    if (const char* clean = std::getenv("DETAIL_TRIAL_CLEAN_WEIGHT")) options.cleanWeight = std::atoi(clean);
    if (std::getenv("DETAIL_TRIAL_CLEAN")) options.cleanOnly = true;
    return options;
}

void WriteTables(const std::string& path, const std::map<int, std::vector<std::int16_t>>& tables) {
    std::ostringstream out;
    out << "// Generated by tools/detail_training (bash scripts/train-detail.sh); do not edit.\n"
        << "// What it was learned from: detail_tables_provenance.txt beside this file.\n"
        << "#include \"enhance/detail/detail_tables.h\"\n\n"
        << "namespace amplexa::enhance {\n\nnamespace {\n\n";
    for (const auto& [percent, taps] : tables) {
        out << "const std::int16_t kTaps" << percent << "[" << kDetailBuckets << " * " << kDetailTaps << "] = {\n";
        for (std::size_t i = 0; i < taps.size(); ++i) {
            out << (i % 16 == 0 ? "    " : " ") << taps[i] << ",";
            if (i % 16 == 15 || i + 1 == taps.size()) out << "\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\nconst DetailBand kDetailBands[] = {\n";
    for (const auto& entry : tables) out << "    {" << entry.first << ", kTaps" << entry.first << "},\n";
    out << "};\nconst int kDetailBandCount = static_cast<int>(sizeof(kDetailBands) / sizeof(kDetailBands[0]));\n\n"
        << "}  // namespace amplexa::enhance\n";
    std::ofstream file(path, std::ios::binary);
    file << out.str();
    if (!file) throw std::runtime_error(path + ": cannot be written");
}

void WriteProvenance(const std::string& path, const fs::path& photos, const std::vector<std::string>& trained,
                     const std::map<int, double>& lambdas) {
    std::ostringstream out;
    out << "The detail stage's tables (detail_table_data.cpp) were learned by tools/detail_training\n"
        << "(command: bash scripts/train-detail.sh) from these photographs alone, and chosen\n"
        << "(ridge strength) on kodak/kodim19 .. kodim24, which were not trained on.\n\n"
        << "Licences, in the sources' own words:\n"
        << "- budgie/: from BuddiesOfBudgie/budgie-backgrounds (folder backgrounds/): \"Budgie Backgrounds\n"
        << "  is licensed under the CC0-1.0 license ... All images contained within this repository have\n"
        << "  been manually reviewed and confirmed to be compliant with this license.\"\n"
        << "- kodak/: the Kodak Photo CD sampler (via SqueezeSoftware/test_files, Kodak-Photo-CD/png_24-bit;\n"
        << "  pixel-identical to imazen/codec-corpus kodak/): \"Released by Eastman Kodak Company for\n"
        << "  unrestricted usage.\" Photographs by Kodak's photographers.\n\n"
        << "Ridge strength per band (factor in per cent: lambda):";
    for (const auto& [percent, lambda] : lambdas) out << " " << percent << ": " << lambda;
    out << "\nWeights per band (factor in per cent: clean sample against a compressed one, pan term in\n"
        << "eighths of a compressed sample):";
    for (const auto& entry : lambdas) {
        const TrainingOptions options = OptionsForBand(entry.first);
        out << " " << entry.first << ": " << options.cleanWeight << ", " << options.panWeight;
    }
    out << "\nEach photograph also flipped or transposed " << TrainingOptions{}.turns
        << " more ways; clean, as JPEG (quality 55 to 95)\nand as H.264 (libx264, constant rate factor 18 to 30).\n"
        << "\nTrained on (SHA-256, file):\n";
    for (const std::string& name : trained) out << Sha256Of(photos / name) << "  " << name << "\n";
    out << "\nJudged on (SHA-256, file):\n";
    for (const std::string& name : ValidationNames()) out << Sha256Of(photos / name) << "  " << name << "\n";
    std::ofstream file(path, std::ios::binary);
    file << out.str();
    if (!file) throw std::runtime_error(path + ": cannot be written");
}

std::vector<int> BandsOption(int argc, char** argv) {
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--bands") != 0) continue;
        std::vector<int> bands;
        std::stringstream list(argv[i + 1]);
        for (std::string item; std::getline(list, item, ',');) bands.push_back(std::stoi(item));
        return bands;
    }
    return std::vector<int>(std::begin(kBands), std::end(kBands));
}

int Train(const fs::path& photos, const std::string& tablesPath, const std::string& provenancePath,
          const std::vector<int>& bands) {
    const auto names = TrainingNames(photos);
    const auto training = LoadPhotos(photos, names);
    const auto validation = LoadPhotos(photos, ValidationNames());
    std::map<int, std::vector<std::int16_t>> tables;
    std::map<int, double> lambdas;
    for (int percent : bands) {
        const Factor factor = FactorOfPercent(percent);
        std::fprintf(stderr, "band %.2fx\n", factor.Value());
        double lambda = 0;
        tables[percent] = TrainBand(training, factor, MakeJudged(validation, factor), OptionsForBand(percent), &lambda);
        lambdas[percent] = lambda;
    }
    WriteTables(tablesPath, tables);
    WriteProvenance(provenancePath, photos, names, lambdas);
    return 0;
}

int DetailOption(int argc, char** argv, int fallback) {
    for (int i = 0; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--detail") == 0) return std::atoi(argv[i + 1]);
    return fallback;
}


// What the reports compare: today's defaults (linear/Lanczos3, deblurring 2),
// the base (the recommended pair, deblurring 0) and the base with the stage.
struct Compared {
    Settings defaults, base, stage;
};

Compared ComparedAt(int detail) {
    Compared c;
    c.defaults.pair = {0, 3};
    c.defaults.deblurring = 2;
    c.base.pair = kRecommended;
    c.stage = c.base;
    c.stage.detail = detail;
    return c;
}

// Mean absolute frame-to-frame change of the error on a pan: a window moving
// one high-resolution pixel a frame over each validation photo, reduced by
// the factor.
struct Flicker {
    double base = 0, stage = 0, basePsnr = 0, stagePsnr = 0;
};
Flicker PanFlicker(const std::vector<Photo>& photos, int detail, const DetailFilter* filters = nullptr,
                   Factor factor = {2, 1}) {
    constexpr int kFrames = 9, kWindowW = 512, kWindowH = 320;
    Flicker total;
    std::vector<Flicker> per(photos.size());
#pragma omp parallel for schedule(dynamic)
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const RgbImage& photo = photos[p].image;
        std::vector<std::vector<double>> errors[2];
        double sse[2] = {0, 0};
        std::size_t counted = 0;
        int w = 0, h = 0;
        for (int t = 0; t < kFrames; ++t) {
            const RgbImage window = Crop(photo, t, 0, kWindowW, std::min(kWindowH, photo.height));
            const TrainingPair pair = MakePair(window, factor, {Compression::kNone, 0});
            for (int mode = 0; mode < 2; ++mode) {
                Settings settings;
                settings.pair = kRecommended;
                settings.detail = mode == 1 ? detail : 0;
                settings.filters = filters;
                const auto out = ScaledLuma(pair.low, pair.width, pair.height, settings);
                std::vector<double> e(out.size());
                for (std::size_t i = 0; i < e.size(); ++i) {
                    e[i] = Luma601OfHost(out[i]) - Luma601OfHost(pair.target[i]);
                    sse[mode] += e[i] * e[i];
                }
                errors[mode].push_back(std::move(e));
            }
            counted += pair.target.size();
            w = pair.width, h = pair.height;
        }
        // The window moves one high-resolution pixel a frame (half a
        // low-resolution pixel): frame t + 1 at x shows what frame t shows at x + 1.
        const int shave = 8;
        double change[2] = {0, 0};
        std::size_t n = 0;
        for (int t = 0; t + 1 < kFrames; ++t) {
            for (int y = shave; y < h - shave; ++y)
                for (int x = shave; x < w - shave - 1; ++x) {
                    for (int mode = 0; mode < 2; ++mode) {
                        change[mode] += std::fabs(errors[mode][t + 1][static_cast<std::size_t>(y) * w + x] -
                                                  errors[mode][t][static_cast<std::size_t>(y) * w + x + 1]);
                    }
                    ++n;
                }
        }
        per[p].base = change[0] / n;
        per[p].stage = change[1] / n;
        per[p].basePsnr = 10 * std::log10(255.0 * 255.0 * counted / sse[0]);
        per[p].stagePsnr = 10 * std::log10(255.0 * 255.0 * counted / sse[1]);
    }
    for (const Flicker& f : per) {
        total.base += f.base / per.size();
        total.stage += f.stage / per.size();
        total.basePsnr += f.basePsnr / per.size();
        total.stagePsnr += f.stagePsnr / per.size();
    }
    return total;
}

#ifdef AMPLEXA_DRAWN_SET
// Mean overshoot beyond the high-resolution luma's 3 x 3 range, in 8-bit levels.
double Overshoot(const std::vector<double>& out601, const std::vector<double>& target601, int w, int h, int shave) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = shave; y < h - shave; ++y)
        for (int x = shave; x < w - shave; ++x) {
            double lo = 1e9, hi = -1e9;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const double v = target601[static_cast<std::size_t>(y + dy) * w + x + dx];
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
            const double v = out601[static_cast<std::size_t>(y) * w + x];
            sum += std::max(0.0, v - hi) + std::max(0.0, lo - v);
            ++n;
        }
    return sum / static_cast<double>(n);
}

// The drawn set (cel drawings, Japanese text, subtitles over photographs):
// today's defaults against the stage, and the stage's overshoot against bicubic's.
void ReportDrawnSet(int detail) {
    std::string error;
    const auto drawn = detail_validation::DrawValidationSet({}, &error);
    if (drawn.empty()) {
        std::printf("\nDrawn set: not drawn (%s)\n", error.c_str());
        return;
    }
    std::printf("\nDrawn content (%zu pictures: cel drawings, Japanese text, subtitles over kodim20/23/24; drawn at 4x\n"
                "and box-reduced to 768x512 as the reference). PSNR / SSIM; overshoot beyond the reference's 3x3\n"
                "range, mean 8-bit levels, of bicubic (MATLAB) and of the stage.\n\n",
                drawn.size());
    std::printf("| factor | input | set | defaults | stage | overshoot bicubic | overshoot stage |\n|---|---|---|---|---|---|---|\n");
    for (int percent : {200, 300}) {
        const Factor factor = FactorOfPercent(percent);
        for (int v = 0; v < 2; ++v) {
            for (const char* group : {"cel", "text", "subtitles"}) {
                Score d, s;
                double overBicubic = 0, overStage = 0;
                int count = 0;
                for (const auto& named : drawn) {
                    if (named.name.rfind(group, 0) != 0) continue;
                    const auto reduced = detail_validation::ReduceByBoxAverage(named.image, detail_validation::kDrawScale);
                    RgbImage high;
                    high.width = reduced.width;
                    high.height = reduced.height;
                    high.rgb = reduced.pixels;
                    const TrainingPair pair =
                        MakePair(high, factor, v == 0 ? Variant{Compression::kNone, 0} : Variant{Compression::kJpeg, 75});
                    const Compared compared = ComparedAt(detail);
                    const Settings& defaults = compared.defaults;
                    const Settings& stage = compared.stage;
                    const int shave = ShaveFor(factor);
                    const auto outD = ScaledLuma(pair.low, pair.width, pair.height, defaults);
                    const auto outS = ScaledLuma(pair.low, pair.width, pair.height, stage);
                    const Score sd = ScoreLuma(outD, pair.target, pair.width, pair.height, shave);
                    const Score ss = ScoreLuma(outS, pair.target, pair.width, pair.height, shave);
                    d.psnr += sd.psnr, d.ssim += sd.ssim, s.psnr += ss.psnr, s.ssim += ss.ssim;
                    std::vector<double> target601(pair.target.size()), stage601(pair.target.size());
                    for (std::size_t i = 0; i < target601.size(); ++i) {
                        target601[i] = Luma601OfHost(pair.target[i]);
                        stage601[i] = std::round(Luma601OfHost(outS[i]));
                    }
                    std::vector<double> bicubic601 = Luma601(ResizeBicubic(pair.lowRgb, pair.width, pair.height));
                    overBicubic += Overshoot(bicubic601, target601, pair.width, pair.height, shave + 1);
                    overStage += Overshoot(stage601, target601, pair.width, pair.height, shave + 1);
                    ++count;
                }
                if (count == 0) continue;
                std::printf("| x%.1f | %s | %s (%d) | %.2f / %.4f | %.2f / %.4f | %.3f | %.3f |\n", factor.Value(),
                            v == 0 ? "clean" : "JPEG q75", group, count, d.psnr / count, d.ssim / count, s.psnr / count,
                            s.ssim / count, overBicubic / count, overStage / count);
            }
        }
    }
}
#endif

int Report(const fs::path& photos, int detail) {
    const auto validation = LoadPhotos(photos, ValidationNames());
    std::printf("Detail stage on kodim19-24 (BT.601 luma PSNR in dB with the factor's pixels shaved, and SSIM;\n"
                "LR by MATLAB-style bicubic). Kernels %s; base: deblurring 0; stage: detail %d %%;\n"
                "defaults: linear/Lanczos3, deblurring 2.\n\n",
                PairName(kRecommended).c_str(), detail);
    std::printf("| factor | input | defaults | base | base + stage | gain |\n|---|---|---|---|---|---|\n");
    for (int percent : {150, 200, 250, 300, 400}) {
        const Factor factor = FactorOfPercent(percent);
        const Judged judged = MakeJudged(validation, factor);
        for (int v = 0; v < 2; ++v) {
            const auto& set = v == 0 ? judged.clean : judged.jpeg;
            const Compared c = ComparedAt(detail);
            const Score d = MeanScore(set, factor, c.defaults), b = MeanScore(set, factor, c.base),
                        s = MeanScore(set, factor, c.stage);
            static const char* const row = std::getenv("DETAIL_REPORT_FINE")
                                               ? "| x%.1f | %s | %.3f / %.4f | %.3f / %.4f | %.3f / %.4f | %+.3f dB / %+.4f |\n"
                                               : "| x%.1f | %s | %.2f / %.4f | %.2f / %.4f | %.2f / %.4f | %+.2f dB / %+.4f |\n";
            std::printf(row, factor.Value(),
                        v == 0 ? "clean" : "JPEG q75", d.psnr, d.ssim, b.psnr, b.ssim, s.psnr, s.ssim, s.psnr - b.psnr,
                        s.ssim - b.ssim);
        }
    }
    std::printf("\nFlicker on a pan (window moving 1 HR pixel a frame; mean |frame-to-frame change of the error|,\n"
                "8-bit levels):\n");
    for (const Factor factor : {Factor{2, 1}, Factor{3, 1}}) {
        const Flicker f = PanFlicker(validation, detail, nullptr, factor);
        std::printf("x%.0f: base %.3f, base + stage %.3f, ratio %.2f; PSNR over the pan %.2f -> %.2f dB.\n", factor.Value(),
                    f.base, f.stage, f.stage / f.base, f.basePsnr, f.stagePsnr);
    }
#ifdef AMPLEXA_DRAWN_SET
    ReportDrawnSet(detail);
#endif
    return 0;
}

int Pairs(const fs::path& photos, int detail) {
    const auto validation = LoadPhotos(photos, ValidationNames());
    const auto pairs = WindowPairs();
    int failures = 0;
    std::printf("| factor | kernels | best deblurring (passes) | stage | margin |\n|---|---|---|---|---|\n");
    for (int percent : kBands) {
        const Factor factor = FactorOfPercent(percent);
        const Judged judged = MakeJudged(validation, factor);
        for (const KernelPair& pair : pairs) {
            Settings settings;
            settings.pair = pair;
            double best = -1e9;
            int bestPasses = 0;
            for (int passes = 0; passes <= 3; ++passes) {
                settings.deblurring = passes;
                const double psnr = MeanScore(judged.clean, factor, settings).psnr;
                if (psnr > best) best = psnr, bestPasses = passes;
            }
            settings.deblurring = 0;
            settings.detail = detail;
            const double stage = MeanScore(judged.clean, factor, settings).psnr;
            if (stage <= best) ++failures;
            std::printf("| x%.2f | %s | %.2f (%d) | %.2f | %+.2f%s |\n", factor.Value(), PairName(pair).c_str(), best,
                        bestPasses, stage, stage - best, stage <= best ? " **not beaten**" : "");
        }
    }
    std::printf("\n%d of %zu pairs x bands not beaten\n", failures, pairs.size() * std::size(kBands));
    return 0;
}

// Base against base + stage on kodim19-24 compressed in several ways: the
// stage is to gain, or at worst hold, on what users feed it.
int Compressed(const fs::path& photos, int detail) {
    const auto validation = LoadPhotos(photos, ValidationNames());
    std::printf("| factor | input | base | base + stage | gain |\n|---|---|---|---|---|\n");
    const Variant variants[] = {{Compression::kJpeg, 40}, {Compression::kJpeg, 60}, {Compression::kJpeg, 90},
                                {Compression::kH264, 23}, {Compression::kH264, 30}, {Compression::kH264, 36}};
    for (int percent : {150, 200, 300, 400}) {
        const Factor factor = FactorOfPercent(percent);
        for (const Variant& variant : variants) {
            std::vector<TrainingPair> set(validation.size());
#pragma omp parallel for schedule(dynamic)
            for (std::size_t i = 0; i < set.size(); ++i) set[i] = MakePair(validation[i].image, factor, variant);
            Settings base;
            base.pair = kRecommended;
            Settings stage = base;
            stage.detail = detail;
            const Score b = MeanScore(set, factor, base), s = MeanScore(set, factor, stage);
            std::printf("| x%.1f | %s | %.2f / %.4f | %.2f / %.4f | %+.2f dB / %+.4f |\n", factor.Value(),
                        VariantName(variant).c_str(), b.psnr, b.ssim, s.psnr, s.ssim, s.psnr - b.psnr, s.ssim - b.ssim);
        }
    }
    return 0;
}

// Side by side, a crop of a validation photo reduced by the factor and scaled
// back: today's defaults, the base, the base with the stage, the original.
int Picture(const fs::path& photos, const std::string& name, int percent, const std::string& out, int detail) {
    const auto validation = LoadPhotos(photos, {name});
    const Factor factor = FactorOfPercent(percent);
    const TrainingPair pair = MakePair(validation[0].image, factor, {Compression::kNone, 0});
    const Compared compared = ComparedAt(detail);
    const Settings& defaults = compared.defaults;
    const Settings& base = compared.base;
    const Settings& stage = compared.stage;
    const int crop = std::min({256, pair.width, pair.height});
    const int x0 = (pair.width - crop) / 2, y0 = (pair.height - crop) / 2;
    RgbImage sheet;
    sheet.width = 4 * crop + 3 * 4;
    sheet.height = crop;
    sheet.rgb.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 255);
    std::vector<std::vector<double>> panels;
    for (const Settings& s : {defaults, base, stage}) {
        const auto luma = ScaledLuma(pair.low, pair.width, pair.height, s);
        std::vector<double> y(luma.size());
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = Luma601OfHost(luma[i]);
        panels.push_back(std::move(y));
    }
    std::vector<double> original(pair.target.size());
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = Luma601OfHost(pair.target[i]);
    panels.push_back(std::move(original));
    for (std::size_t p = 0; p < panels.size(); ++p) {
        for (int y = 0; y < crop; ++y)
            for (int x = 0; x < crop; ++x) {
                // Luma shown as grey, studio range stretched to full.
                const double v = (panels[p][static_cast<std::size_t>(y0 + y) * pair.width + x0 + x] - 16) * 255 / 219;
                const auto grey = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                std::uint8_t* px = sheet.Pixel(static_cast<int>(p) * (crop + 4) + x, y);
                px[0] = px[1] = px[2] = grey;
            }
    }
    WritePng(out, sheet);
    std::printf("%s: defaults | %s | %s + detail %d %% | original, x%.2f, %d px crop\n", out.c_str(),
                PairName(kRecommended).c_str(), PairName(kRecommended).c_str(), detail, factor.Value(), crop);
    return 0;
}

// At 2x: a table trained and judged on the spot, with the flicker on a pan.
int Trial(const fs::path& photos) {
    auto names = TrainingNames(photos);
    if (std::getenv("DETAIL_TRIAL_KODAK")) names.erase(names.begin(), names.end() - 18);
    if (std::getenv("DETAIL_TRIAL_BUDGIE")) names.erase(names.end() - 18, names.end());
    const auto training = LoadPhotos(photos, names);
    const auto validation = LoadPhotos(photos, ValidationNames());
    const Factor factor{2, 1};
    const Judged judged = MakeJudged(validation, factor);
    const TrainingOptions options = TrialOptions();
    double lambda = 0;
    auto taps = TrainBand(training, factor, judged, options, &lambda);
    if (const char* scales = std::getenv("DETAIL_TRIAL_SCALES")) {
        // Per coherence step and per strength step, in per cent: "c0,c1,c2,s0,s1,s2".
        int v[6];
        std::sscanf(scales, "%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        for (int bucket = 0; bucket < kDetailBuckets; ++bucket) {
            const int scale = v[bucket % kCoherenceBins] * v[3 + bucket / kCoherenceBins % kStrengthBins];
            for (int k = 0; k < kDetailTaps; ++k) {
                auto& t = taps[static_cast<std::size_t>(bucket) * kDetailTaps + k];
                t = static_cast<std::int16_t>(t * scale / 10000);
            }
        }
    }
    const auto filters = FiltersOf(taps);
    for (int detail : {100}) {
        Settings settings;
        settings.pair = kRecommended;
        settings.detail = detail;
        settings.filters = filters.data();
        std::printf("detail %d: clean %.3f, JPEG %.3f\n", detail, MeanScore(judged.clean, factor, settings).psnr,
                    MeanScore(judged.jpeg, factor, settings).psnr);
        const Flicker f = PanFlicker(validation, detail, filters.data());
        std::printf("detail %d: flicker %.3f -> %.3f (ratio %.2f), pan PSNR %.2f -> %.2f\n", detail, f.base, f.stage,
                    f.stage / f.base, f.basePsnr, f.stagePsnr);
    }
    return 0;
}

// At 2x: the gain of tables trained on the mix against one trained on clean
// photos alone, on clean and compressed input.
int Robustness(const fs::path& photos) {
    const auto training = LoadPhotos(photos, TrainingNames(photos));
    const auto validation = LoadPhotos(photos, ValidationNames());
    const Factor factor{2, 1};
    const Judged judged = MakeJudged(validation, factor);
    std::vector<TrainingPair> h264(validation.size());
    for (std::size_t i = 0; i < validation.size(); ++i) h264[i] = MakePair(validation[i].image, factor, {Compression::kH264, 26});
    TrainingOptions cleanOnly;
    cleanOnly.cleanOnly = true;
    double lambdaMixed = 0, lambdaClean = 0;
    const auto mixed = FiltersOf(TrainBand(training, factor, judged, OptionsForBand(200), &lambdaMixed));
    const auto clean = FiltersOf(TrainBand(training, factor, judged, cleanOnly, &lambdaClean));
    std::printf("| x2 input | base | clean-trained | mixed-trained |\n|---|---|---|---|\n");
    const std::pair<const char*, const std::vector<TrainingPair>*> sets[] = {
        {"clean", &judged.clean}, {"JPEG q75", &judged.jpeg}, {"H.264 crf 26", &h264}};
    for (const auto& [name, set] : sets) {
        Settings base;
        base.pair = kRecommended;
        Settings withClean = base, withMixed = base;
        withClean.detail = withMixed.detail = 100;
        withClean.filters = clean.data();
        withMixed.filters = mixed.data();
        const Score b = MeanScore(*set, factor, base), c = MeanScore(*set, factor, withClean), m = MeanScore(*set, factor, withMixed);
        std::printf("| %s | %.2f / %.4f | %.2f / %.4f | %.2f / %.4f |\n", name, b.psnr, b.ssim, c.psnr, c.ssim, m.psnr, m.ssim);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--kernels") == 0) std::sscanf(argv[i + 1], "%d,%d", &kRecommended.flat, &kRecommended.edge);
    }
    try {
        if (argc >= 5 && std::strcmp(argv[1], "train") == 0) return Train(argv[2], argv[3], argv[4], BandsOption(argc, argv));
        if (argc >= 3 && std::strcmp(argv[1], "report") == 0) return Report(argv[2], DetailOption(argc, argv, kRecommendedDetail));
        if (argc >= 3 && std::strcmp(argv[1], "pairs") == 0) return Pairs(argv[2], DetailOption(argc, argv, kRecommendedDetail));
        if (argc >= 3 && std::strcmp(argv[1], "robustness") == 0) return Robustness(argv[2]);
        if (argc >= 3 && std::strcmp(argv[1], "trial") == 0) return Trial(argv[2]);
        if (argc >= 6 && std::strcmp(argv[1], "picture") == 0) {
            return Picture(argv[2], argv[3], std::atoi(argv[4]), argv[5], DetailOption(argc, argv, kRecommendedDetail));
        }
        if (argc >= 3 && std::strcmp(argv[1], "compressed") == 0) {
            return Compressed(argv[2], DetailOption(argc, argv, kRecommendedDetail));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "detail_training: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: detail_training train PHOTOS TABLES.cpp PROVENANCE.txt\n"
                 "       detail_training report PHOTOS [--detail PERCENT] [--kernels FLAT,EDGE]\n"
                 "       detail_training pairs PHOTOS [--detail PERCENT]\n"
                 "       detail_training robustness PHOTOS\n"
                 "       detail_training compressed PHOTOS [--detail PERCENT]\n"
                 "       detail_training picture PHOTOS kodak/kodimNN.png PERCENT OUT.png [--detail PERCENT]\n");
    return 2;
}
