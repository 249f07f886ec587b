// The values of the plug-in's setting items as the host last wrote them, and
// what they make of one object: its output size and the frame procedure's
// settings. Values outside an item's range (a project edited by hand) are
// clamped to it; a list value that is not in the list counts as the default.
#pragma once

#include "frame/filter_settings.h"

namespace exedit2 {

// Entries of the size list.
enum SizeChoice : int {
    kFitScene = 0,
    kTimes1_5 = 1,
    kTimes2 = 2,
    kTimes3 = 3,
    kTimes4 = 4,
    kWidthAndHeight = 5,
};

struct ItemValues {
    int size = kFitScene;
    double width = 1920;
    double height = 1080;
    int flatKernel = 0;
    int edgeKernel = 3;
    double noiseReduction = 0;
    double sharpness = 0;
    double deblurring = 2;
    bool jaggyReduction = false;
    double detail = 0;  // per cent; 0 is off
};

// Sides the editor and the frame procedure take.
constexpr int kSmallestSide = 32;
constexpr int kLargestSide = 16384;

struct OutputSize {
    int width = 0;
    int height = 0;
    bool valid() const { return width >= kSmallestSide && height >= kSmallestSide; }
};

// The output for an object of objectWidth x objectHeight on a scene of
// sceneWidth x sceneHeight: the largest of the object's shape that fits the
// scene, a factor of the object, or the set width and height, with sides
// rounded half away from zero, scaled down (shape kept) to at most 16384.
// Not valid() when a side would be below 32: the image is left as it is.
OutputSize TargetSize(const ItemValues& values, int objectWidth, int objectHeight, int sceneWidth, int sceneHeight);

// The frame procedure's settings for that output.
FilterSettings SettingsFor(const ItemValues& values, OutputSize output);

}  // namespace exedit2
