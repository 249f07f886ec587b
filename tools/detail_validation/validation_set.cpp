/*
 * Builds a fixed set of test images from coordinates and strings in the code, plus photographs and
 * a font read from disk, and holds the PNG and reduction helpers used around it. DrawValidationSet
 * opens one TextSetter and reads the photographs first, so a missing input ends the run before
 * anything is drawn. Each drawing function then paints a Canvas in order, later shapes covering
 * earlier ones, and returns it as an RgbImage. Positions are given in validation pixels and the
 * canvas scale turns them into drawing pixels. The TextSetter's font face is shared by the text
 * pages, and its size is set again for each string.
 */
#include "detail_validation/validation_set.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "detail_validation/canvas.h"

namespace detail_validation {

// The order matters: DrawSubtitles picks its captions by the same index, so entry 0 goes with the
// first pair of lines there. The strings are also used as file names on reading and as suffixes of
// the image names.
const char* const kSubtitlePhotos[3] = {"kodim20", "kodim23", "kodim24"};

// The folder is fixed when the program is built if the build defines the macro. Otherwise a
// relative path is returned, which is looked up from the directory the program is started in.
std::string DefaultPhotoFolder() {
#ifdef AMPLEXA_KODAK_PHOTOS
    return AMPLEXA_KODAK_PHOTOS;
#else
    return "training-photos/kodak";
#endif
}

namespace {

constexpr Colour kInk{38, 28, 36};  // the outlines' dark, a little warm as cel paint is
constexpr Colour kWhite{255, 255, 255};

// Turns UTF-8 into code points, taking the sequence length from the lead byte and six bits from
// each byte after it. For example E5 AD 97 gives 5, then 0x16D, then 0x5B57. A sequence cut off by
// the end of the string yields the bits read so far and ends the loop. Byte sequences are not
// validated, so callers must pass well-formed text, as the literals here are.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string result;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
        result.push_back(code);
        i += length;
    }
    return result;
}

// Japanese text set with FreeType, unhinted (the shapes scale as drawn), each
// glyph placed at its exact sub-pixel pen position.
class TextSetter {
public:
    // The stroker and the face belong to the library, so the library goes last. The null checks
    // let this run after an Open that stopped halfway.
    ~TextSetter() {
        if (stroker_) FT_Stroker_Done(stroker_);
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }

    // Call this once, before any measuring or drawing. On failure the handles already made stay in
    // the members and the destructor releases them.
    bool Open(const std::string& fontFile, std::string* error) {
        if (FT_Init_FreeType(&library_) != 0) {
            *error = "FreeType could not be started";
            return false;
        }
        // Index 0 takes the first face in the file, which matters for collections that hold
        // several.
        if (FT_New_Face(library_, fontFile.c_str(), 0, &face_) != 0) {
            *error = fontFile + ": not a font FreeType can read (install fonts-ipafont-gothic)";
            return false;
        }
        if (FT_Stroker_New(library_, &stroker_) != 0) {
            *error = "FreeType's stroker could not be made";
            return false;
        }
        return true;
    }

    // Width of a line in validation pixels at size (the em, in validation pixels).
    double Measure(Canvas& canvas, const std::string& text, double size) {
        // The canvas is used only for its scale. The size is set here because the face keeps
        // whatever size the last string used.
        SetSize(canvas, size);
        long pen = 0;
        for (char32_t code : DecodeUtf8(text)) {
            // A character that cannot be loaded adds no width, just as DrawGlyphs skips it without
            // moving the pen, so the measured and drawn widths agree.
            if (FT_Load_Char(face_, code, kLoadFlags) == 0) pen += face_->glyph->advance.x;
        }
        // Advances are in 1/64 of a drawing pixel. At scale 4 a sum of 12288 is 192 drawing
        // pixels, or 48 validation pixels.
        return pen / 64.0 / canvas.scale();
    }

    // One line from x with its baseline at baseline (validation pixels). With
    // a border width, every glyph's border (that many validation pixels
    // outside its outline) is laid first, then every fill.
    void Draw(Canvas& canvas, const std::string& text, double size, double x, double baseline, Colour fill,
              double border = 0, Colour borderColour = {}) {
        SetSize(canvas, size);
        const std::u32string codes = DecodeUtf8(text);
        // The pen keeps 1/64 pixel steps along the line, while the baseline is rounded to a whole
        // drawing row. With scale 4, x = 20 gives pen 5120, which is drawing pixel 80.
        const long startPen = std::lround(x * canvas.scale() * 64);
        const int baselineRow = static_cast<int>(std::lround(baseline * canvas.scale()));
        if (border > 0) {
            // The radius is in 1/64 of a drawing pixel: a border of 3 at scale 4 is 768, or 12
            // drawing pixels. The two passes keep a glyph's border from covering the fill of its
            // neighbour, which would happen if each glyph were finished in turn.
            FT_Stroker_Set(stroker_, std::lround(border * canvas.scale() * 64), FT_STROKER_LINECAP_ROUND,
                           FT_STROKER_LINEJOIN_ROUND, 0);
            DrawGlyphs(canvas, codes, startPen, baselineRow, borderColour, true);
        }
        DrawGlyphs(canvas, codes, startPen, baselineRow, fill, false);
    }

    void DrawCentred(Canvas& canvas, const std::string& text, double size, double centreX, double baseline,
                     Colour fill, double border = 0, Colour borderColour = {}) {
        // Centring goes by the sum of the advances, not by the inked area, so blank space inside a
        // full-width bracket or punctuation mark counts. The border is left out of the width, as
        // it grows equally on both sides.
        const double width = Measure(canvas, text, size);
        Draw(canvas, text, size, centreX - width / 2, baseline, fill, border, borderColour);
    }

private:
    // Measure and DrawGlyphs must load with the same flags, or centred text would be placed by
    // widths other than those drawn.
    static constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

    void SetSize(Canvas& canvas, double size) {
        // At 72 dots per inch one point is one pixel, so the value is the em in 1/64 of a drawing
        // pixel: size 12 at scale 4 gives 3072, an em of 48 pixels. The zero width means the same
        // as the height.
        FT_Set_Char_Size(face_, 0, std::lround(size * canvas.scale() * 64), 72, 72);
    }

    void DrawGlyphs(Canvas& canvas, const std::u32string& codes, long startPen, int baselineRow, Colour colour,
                    bool border) {
        long pen = startPen;
        for (char32_t code : codes) {
            if (FT_Load_Char(face_, code, kLoadFlags) != 0) continue;
            const long advance = face_->glyph->advance.x;
            FT_Glyph glyph = nullptr;
            // This takes a copy out of the face's slot, so stroking and rendering work on the copy
            // and it has to be released below.
            if (FT_Get_Glyph(face_->glyph, &glyph) == 0) {
                bool ok = true;
                // The zero selects the outside border and the one replaces the glyph with the
                // result. Rendered, this is the glyph grown outwards, and the later fill pass
                // covers its middle. On failure the handle still holds the earlier glyph, so
                // releasing it below stays valid.
                if (border) ok = FT_Glyph_StrokeBorder(&glyph, stroker_, 0, 1) == 0;
                // The pen's fraction of a pixel moves the outline before it is rendered.
                FT_Vector origin{pen & 63, 0};
                if (ok && FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, &origin, 1) == 0) {
                    const FT_BitmapGlyph bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph);
                    const FT_Bitmap& b = bitmap->bitmap;
                    // The pen is split into whole pixels and the fraction already put into the
                    // outline: 5140 is pixel 80 plus 20/64. The split also holds for a pen left of
                    // the canvas, as -10 is pixel -1 plus 54/64. FreeType counts the bitmap's top
                    // upwards from the baseline while rows run downwards, hence the subtraction.
                    canvas.Cover(b.buffer, static_cast<int>(b.width), static_cast<int>(b.rows), b.pitch,
                                 static_cast<int>(pen >> 6) + bitmap->left, baselineRow - bitmap->top, colour);
                }
                FT_Done_Glyph(glyph);
            }
            pen += advance;
        }
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    FT_Stroker stroker_ = nullptr;
};

// --- the cel drawings -------------------------------------------------------------

RgbImage DrawCelFigure() {
    Canvas c(kValidationWidth, kValidationHeight, kDrawScale, {150, 200, 240});
    // Clouds: a union of circles, filled, then outlined as one shape would be.
    const Path cloudParts[] = {Ellipse(120, 90, 50, 32), Ellipse(170, 78, 45, 38), Ellipse(210, 96, 40, 28)};
    // All the outlines come before all the fills, so the fills hide every piece of outline inside
    // the union. Finishing one ellipse at a time would leave lines across the cloud. The tree's
    // canopy below relies on the same order.
    for (const Path& part : cloudParts) c.Stroke(part, 3, {90, 110, 150}, true);
    for (const Path& part : cloudParts) c.Fill(part, kWhite);

    // A hill with a curved top, and a cel shadow on it (hard-edged, no outline).
    Path hill = Bezier({-10, 380}, {160, 300}, {420, 330}, {780, 360});
    // The two added points lie below the 512-pixel canvas and the curve starts and ends beyond its
    // sides, so only the curved top shows. The outline is therefore stroked along that curve
    // alone.
    Append(hill, {{780, 520}, {-10, 520}});
    c.Fill(hill, {110, 180, 90});
    Path hillShadow = Bezier({-10, 430}, {200, 400}, {420, 450}, {780, 420});
    Append(hillShadow, {{780, 520}, {-10, 520}});
    c.Fill(hillShadow, {85, 150, 75});
    c.Stroke(Bezier({-10, 380}, {160, 300}, {420, 330}, {780, 360}), 4, kInk);

    // A tree: trunk and a canopy of overlapping blobs.
    c.Fill(Rectangle(88, 250, 28, 95), {140, 90, 55});
    c.Stroke(Rectangle(88, 250, 28, 95), 3, kInk, true);
    const Path canopy[] = {Ellipse(102, 220, 58, 48), Ellipse(70, 250, 36, 30), Ellipse(138, 250, 38, 30)};
    for (const Path& part : canopy) c.Stroke(part, 4, kInk, true);
    for (const Path& part : canopy) c.Fill(part, {60, 150, 70});
    c.Fill(Ellipse(118, 205, 22, 16), {90, 185, 95});  // a highlight

    // The character: body, neck, head.
    Path body = Bezier({330, 520}, {330, 400}, {360, 350}, {430, 345});
    Append(body, Bezier({430, 345}, {500, 350}, {530, 400}, {530, 520}));
    c.Fill(body, {210, 60, 70});
    c.Stroke(body, 6, kInk);
    c.Stroke(Bezier({400, 350}, {410, 380}, {450, 380}, {460, 350}), 2, kInk);  // the collar
    // The neck must follow the body, because its fill hides the body's outline across the throat.
    // Only its two sides are stroked, and the head drawn next covers its upper end.
    c.Fill(Rectangle(410, 280, 40, 72), {250, 220, 195});
    c.Stroke({{410, 280}, {410, 350}}, 4, kInk);
    c.Stroke({{450, 280}, {450, 350}}, 4, kInk);
    const Path head = Ellipse(430, 205, 92, 104);
    c.Fill(head, {250, 220, 195});
    // The hair's shadow on the face, then the hair.
    Path shade = Bezier({340, 170}, {380, 200}, {470, 190}, {520, 170});
    // These corners stick out of the head, which at y = 120 reaches only about 53 pixels either
    // side of its centre. The hair drawn later covers them, so it has to come after the shade.
    Append(shade, {{520, 120}, {340, 120}});
    c.Fill(shade, {228, 188, 168});
    c.Stroke(head, 5, kInk, true);
    // Five curves make one closed shape: each starts at the point where the one before ended, and
    // the last returns to (330, 210). Moving a joint means changing it in both curves.
    Path hair = Bezier({330, 210}, {310, 90}, {380, 60}, {440, 70});
    Append(hair, Bezier({440, 70}, {520, 75}, {560, 140}, {530, 215}));
    Append(hair, Bezier({530, 215}, {500, 150}, {480, 140}, {460, 160}));
    Append(hair, Bezier({460, 160}, {450, 130}, {420, 135}, {400, 165}));
    Append(hair, Bezier({400, 165}, {380, 140}, {355, 160}, {330, 210}));
    c.Fill(hair, {70, 60, 130});
    c.Stroke(hair, 5, kInk, true);
    c.StrokeTapered(Bezier({400, 90}, {420, 100}, {430, 120}, {428, 150}), 1, 3, {40, 34, 80});
    c.StrokeTapered(Bezier({470, 85}, {500, 100}, {505, 130}, {500, 160}), 1, 3, {40, 34, 80});
    c.Fill(Ellipse(450, 100, 26, 9), {120, 110, 190});  // the hair's shine

    // Eyes: white, iris with its outline, pupil, highlight.
    for (int side = 0; side < 2; ++side) {
        // The iris, pupil and highlight are shifted the same way in both eyes instead of being
        // mirrored. The white's outline is stroked after them so that it stays on top.
        const double x = side == 0 ? 392 : 470;
        c.Fill(Ellipse(x, 225, 20, 26), kWhite);
        c.Fill(Ellipse(x + 2, 228, 13, 19), {60, 120, 170});
        c.Stroke(Ellipse(x + 2, 228, 13, 19), 2, kInk, true);
        c.Fill(Ellipse(x + 2, 231, 6, 9), {25, 30, 50});
        c.Fill(Ellipse(x - 3, 219, 4, 5), kWhite);
        c.Stroke(Ellipse(x, 225, 20, 26), 3, kInk, true);
        c.StrokeTapered(Bezier({x - 22, 190}, {x - 10, 180}, {x + 10, 180}, {x + 22, 188}), 5, 1, kInk);
    }
    c.Stroke(Bezier({405, 275}, {420, 290}, {440, 290}, {455, 275}), 3, kInk);  // the mouth
    c.Fill(Ellipse(370, 262, 14, 6), {245, 170, 170}, 0.8);                       // blush
    c.Fill(Ellipse(492, 262, 14, 6), {245, 170, 170}, 0.8);
    return c.ToImage();
}

RgbImage DrawCelLines() {
    Canvas c(kValidationWidth, kValidationHeight, kDrawScale, {252, 250, 245});
    constexpr double kPi = 3.14159265358979323846;
    // A fan of straight strokes 2 to 6 pixels wide at every angle.
    for (int i = 0; i < 30; ++i) {
        // Thirty steps of 12 degrees make a full turn, with the width cycling through 2 to 6;
        // stroke 7 lies at 84 degrees and is 4 wide. At the inner radius of 40 neighbours are
        // about 8.4 pixels apart, so even the widest do not merge.
        const double angle = kPi * i / 15;
        const double width = 2 + i % 5;
        const double inner = 40, outer = 175;
        // Off the pixel grid, so that even the level strokes fall between pixels.
        const double cx = 190.3, cy = 256.35;
        c.Stroke({{cx + inner * std::cos(angle), cy + inner * std::sin(angle)},
                  {cx + outer * std::cos(angle), cy + outer * std::sin(angle)}},
                 width, {25, 25, 30});
    }
    // Concentric circles, each width once.
    for (int i = 0; i < 5; ++i) c.Stroke(Ellipse(560, 150, 26 + 24 * i, 26 + 24 * i), 2 + i, {25, 25, 30}, true);
    // Tapered brush strokes, as inked line art draws them.
    for (int i = 0; i < 6; ++i) {
        const double y = 330 + 26 * i;
        // The last argument of width runs from 2 to 6 over the six strokes, since 2 + 5 * 0.8 is
        // 6.
        c.StrokeTapered(Bezier({400, y}, {470, y - 40}, {600, y + 40}, {740, y - 10}), 1, 2 + i * 0.8, {25, 25, 30});
    }
    // Close hatching (2 pixels wide, 6 apart) and a coloured set.
    for (int i = 0; i < 8; ++i) c.Stroke({{390 + 6.0 * i, 20}, {420 + 6.0 * i, 110}}, 2, {25, 25, 30});
    const Colour colours[] = {{200, 40, 40}, {40, 80, 200}, {30, 140, 60}};
    for (int i = 0; i < 3; ++i) {
        c.Stroke(Bezier({20, 470 - 14.0 * i}, {120, 420 - 14.0 * i}, {250, 520 - 14.0 * i}, {370, 460 - 14.0 * i}),
                 3 + i, colours[i]);
    }
    return c.ToImage();
}

RgbImage DrawCelObjects() {
    Canvas c(kValidationWidth, kValidationHeight, kDrawScale, {240, 225, 180});
    // Hard colour edges without outlines (chroma as well as luma steps).
    const Colour cells[] = {{230, 60, 60},  {250, 200, 40}, {60, 170, 90}, {50, 110, 210},
                            {160, 70, 190}, {250, 250, 250}, {30, 30, 40}, {240, 140, 60}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 8; ++column) {
            // The index moves by 1 along a row and by 3 down a column, modulo 8, so no two
            // touching cells share a colour and every border is a real step. The cells begin at
            // whole validation pixels, which keeps the steps sharp after reduction.
            c.Fill(Rectangle(20 + 24.0 * column, 20 + 24.0 * row, 24, 24), cells[(row * 3 + column) % 8]);
        }
    }
    // Outlined shapes, widths 2 to 6.
    const Path stars[] = {Star(320, 80, 60, 26, 5, 0.0), Star(470, 90, 50, 30, 6, 0.3), Star(640, 110, 70, 34, 5, 0.5)};
    const Colour starFills[] = {{250, 215, 60}, {250, 150, 190}, {120, 210, 240}};
    for (int i = 0; i < 3; ++i) {
        c.Fill(stars[i], starFills[i]);
        c.Stroke(stars[i], 2 + 2 * i, kInk, true);
    }
    const Colour discFills[] = {{220, 70, 70}, {70, 160, 220}, {250, 250, 245}, {90, 190, 110}, {40, 40, 60}};
    for (int i = 0; i < 5; ++i) {
        const Path disc = Ellipse(80 + 130.0 * i, 260, 36 + 6 * i, 36 + 6 * i);
        c.Fill(disc, discFills[i]);
        // The last disc is nearly as dark as the ink, so it takes a light outline that stands out
        // against its fill.
        c.Stroke(disc, 2 + i, i == 4 ? Colour{250, 250, 250} : kInk, true);
    }
    // Overlapping panels with thin and thick outlines.
    const Path panels[] = {Rectangle(40, 360, 200, 110), Rectangle(160, 390, 200, 100), Rectangle(420, 350, 300, 130)};
    const Colour panelFills[] = {{180, 220, 250}, {250, 240, 220}, {60, 60, 90}};
    for (int i = 0; i < 3; ++i) {
        // Each panel is finished before the next, unlike the clouds in DrawCelFigure, so the
        // second panel covers the corner of the first and both outlines stay visible as separate
        // shapes.
        c.Fill(panels[i], panelFills[i]);
        c.Stroke(panels[i], 3 + i, kInk, true);
    }
    c.Stroke(Bezier({440, 460}, {520, 370}, {620, 470}, {700, 370}), 4, {250, 210, 60});
    return c.ToImage();
}

// --- text -------------------------------------------------------------------------

RgbImage DrawTextPage(TextSetter& text) {
    Canvas c(kValidationWidth, kValidationHeight, kDrawScale, {255, 255, 255});
    struct Line {
        double size;
        const char* text;
    };
    const Line lines[] = {
        {12, "小さな文字：今日は朝から雨が降っていたが、午後には晴れて空がとても青くなった。"},
        {14, "ひらがな・カタカナ・漢字の混じった文章、ABCabc 0123456789 を読む。"},
        {16, "東京都渋谷区神宮前一丁目　電話番号 03-1234-5678"},
        {20, "線画と文字のディテール復元テスト"},
        {24, "アニメーション制作「第３話」完成！"},
        {32, "鬱蒼とした森の奥深く"},
        {44, "画質評価用文字"},
        {60, "線画・字幕"},
    };
    double baseline = 30;
    for (const Line& line : lines) {
        text.Draw(c, line.text, line.size, 20, baseline, {20, 20, 20});
        // The step depends on the line just drawn: after size 12 the baseline moves by 25.4, from
        // 30 to 55.4. The size 60 line ends up at 320.9, clear of the body text fixed at 372, so
        // adding or enlarging lines means checking that gap.
        baseline += line.size * 1.45 + 8;
    }
    // Body text, and light text on a dark band.
    text.Draw(c, "画面の文字は、縮小と拡大を繰り返すたびに細部が失われ、線の周りに", 13, 20, 372, {20, 20, 20});
    text.Draw(c, "にじみや輪郭の二重線が現れやすい。ここでは、その様子を確かめる。", 13, 20, 392, {20, 20, 20});
    c.Fill(Rectangle(0, 408, 768, 104), {24, 24, 28});
    text.Draw(c, "黒地に白い文字：細い横線と縦線の交わり", 16, 20, 440, kWhite);
    text.Draw(c, "反転表示のテキスト　ＡＢＣ１２３", 28, 20, 488, kWhite);
    return c.ToImage();
}

RgbImage DrawColouredText(TextSetter& text) {
    Canvas c(kValidationWidth, kValidationHeight, kDrawScale, {245, 240, 230});
    c.Fill(Rectangle(0, 0, 768, 120), {30, 40, 110});
    text.Draw(c, "白い文字と濃い青の背景", 36, 30, 60, kWhite);
    text.Draw(c, "テロップ：ニュース速報　台風１５号が接近中", 22, 30, 100, {250, 230, 90});
    c.Fill(Rectangle(0, 120, 768, 110), {250, 215, 50});
    text.Draw(c, "黄色に赤の見出し", 48, 30, 190, {200, 30, 30});
    // A speech balloon as comics draw it, with dark text inside.
    c.Fill(Ellipse(250, 360, 210, 95), kWhite);
    c.Stroke(Ellipse(250, 360, 210, 95), 3, kInk, true);
    // The tail opens the outline where it leaves the balloon.
    c.Fill({{129, 426}, {129, 438}, {90, 500}, {185, 450}, {185, 432}}, kWhite);
    // The ends are points on the balloon's ellipse: at x = 185 its lower edge is 360 + 95 * sqrt(1
    // - (65 / 210)^2), about 450.3. Changing the ellipse means working out both ends again, or the
    // tail's lines will miss the outline.
    c.Stroke({{130, 438}, {90, 500}, {185, 450.3}}, 3, kInk);
    text.DrawCentred(c, "ちょっと待って！", 34, 250, 345, {20, 20, 20});
    text.DrawCentred(c, "まだ話は終わってないよ。", 24, 250, 392, {20, 20, 20});
    // Outlined caption text on a flat colour, as title cards use.
    c.Fill(Rectangle(480, 260, 288, 252), {220, 90, 120});
    text.Draw(c, "第一章", 56, 500, 340, kWhite, 4, kInk);
    text.Draw(c, "はじまりの朝", 30, 500, 400, {255, 240, 120}, 3, kInk);
    text.Draw(c, "縁取り２ピクセル", 20, 500, 450, kWhite, 2, kInk);
    return c.ToImage();
}

// The photograph replicated kDrawScale times on each axis, so that the
// reduction gives back its own pixels wherever no text lies over it.
RgbImage EnlargeByReplication(const RgbImage& photo) {
    RgbImage large;
    large.width = photo.width * kDrawScale;
    large.height = photo.height * kDrawScale;
    large.pixels.resize(static_cast<std::size_t>(large.width) * large.height * 3);
    for (int y = 0; y < large.height; ++y) {
        for (int x = 0; x < large.width; ++x) {
            const std::uint8_t* from = photo.at(x / kDrawScale, y / kDrawScale);
            std::uint8_t* to = large.at(x, y);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return large;
}

// The variant must be 0 to 2, as it indexes the caption pairs without a check. The canvas takes
// the photograph's size, not the fixed validation size, and the captions are placed from its
// centre and bottom edge.
RgbImage DrawSubtitles(TextSetter& text, const RgbImage& photo, int variant) {
    Canvas c(photo.width, photo.height, kDrawScale, {});
    c.SetBackground(EnlargeByReplication(photo));
    const double centre = photo.width / 2.0;
    const double bottom = photo.height;
    const char* const lines[][2] = {
        {"本当にそれでいいの？", "明日の朝、駅で会おう。"},
        {"「ちょっと待って！」", "鳥たちが一斉に飛び立った"},
        {"この街の壁には物語がある", "――そして、夏が終わった。"},
    };
    const Colour kBorder{16, 16, 16};
    text.DrawCentred(c, lines[variant][0], 34, centre, bottom - 78, kWhite, 3, kBorder);
    text.DrawCentred(c, lines[variant][1], 34, centre, bottom - 30, kWhite, 3, kBorder);
    // A smaller caption in another style: yellow with a thinner border.
    text.Draw(c, "字幕テスト・日本語", 20, 16, 34, {255, 240, 120}, 2, kBorder);
    return c.ToImage();
}

}  // namespace

std::vector<NamedImage> DrawValidationSet(const DrawingSources& sources, std::string* error) {
    std::string ignored;
    // From here on the pointer is valid, which Open and ReadPng need because they write to it
    // without a check.
    if (!error) error = &ignored;
    TextSetter text;
    if (!text.Open(sources.fontFile, error)) return {};
    std::vector<RgbImage> photos;
    for (const char* name : kSubtitlePhotos) {
        RgbImage photo;
        if (!ReadPng(sources.photoFolder + "/" + name + ".png", &photo, error)) return {};
        photos.push_back(std::move(photo));
    }

    std::vector<NamedImage> set;
    set.push_back({"cel_figure", DrawCelFigure()});
    set.push_back({"cel_lines", DrawCelLines()});
    set.push_back({"cel_objects", DrawCelObjects()});
    set.push_back({"text_page", DrawTextPage(text)});
    set.push_back({"text_coloured", DrawColouredText(text)});
    // One index ties together the photograph, its name and its captions. Another photograph needs
    // a longer name array, a new caption pair and a higher bound here.
    for (int i = 0; i < 3; ++i) {
        set.push_back({std::string("subtitles_") + kSubtitlePhotos[i], DrawSubtitles(text, photos[i], i)});
    }
    return set;
}

RgbImage ReduceByBoxAverage(const RgbImage& image, int factor) {
    RgbImage reduced;
    // An unusable factor or size gives an empty 0 x 0 image and no message. Testing the factor
    // first also keeps the remainders from dividing by zero.
    if (factor < 1 || image.width % factor != 0 || image.height % factor != 0) return reduced;
    reduced.width = image.width / factor;
    reduced.height = image.height / factor;
    reduced.pixels.resize(static_cast<std::size_t>(reduced.width) * reduced.height * 3);
    const int area = factor * factor;
    for (int y = 0; y < reduced.height; ++y) {
        for (int x = 0; x < reduced.width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) sum += image.at(x * factor + dx, y * factor + dy)[channel];
                }
                // Adding half the area before dividing rounds halves up: with factor 4 a sum of
                // 40, a mean of 2.5, gives 3, while 39 gives 2.
                reduced.at(x, y)[channel] = static_cast<std::uint8_t>((sum + area / 2) / area);
            }
        }
    }
    return reduced;
}

// Reads in two stages: the header gives the size, then the pixels are decoded into a buffer of
// that size. The error pointer must not be null. If the second stage fails, the image has already
// been overwritten and must not be used.
bool ReadPng(const std::string& path, RgbImage* image, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *error = path + ": " + png.message;
        return false;
    }
    // The format has to be set after the header is read and before the buffer is sized, since
    // PNG_IMAGE_SIZE depends on it. It makes libpng convert grey, palette or 16-bit files to 8-bit
    // RGB.
    png.format = PNG_FORMAT_RGB;
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    // The zeros matter for a file with transparency: with no background colour given, libpng
    // blends onto what the buffer holds, which is black here.
    image->pixels.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const RgbImage& image, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // Written beside the final name and renamed, so no half-written file is left.
    const std::string partial = path + ".partial";
    // The row stride of 0 tells libpng that rows follow each other without padding, as RgbImage
    // stores them.
    if (!png_image_write_to_file(&png, partial.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        *error = partial + ": " + png.message;
        std::remove(partial.c_str());
        return false;
    }
    // The partial file sits in the same folder, so the rename stays within one file system. On
    // POSIX systems it replaces an earlier image of that name in one step.
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        *error = path + ": cannot be written";
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace detail_validation
