/*
 * Checks the weight tables built for scaling a line from one length to another, first against
 * hand-worked records and then against rules that hold for a grid of lengths and kernels. Build
 * picks the reducing or enlarging builder, and Weights unpacks one entry's record. An entry pairs
 * a byte offset into the source line with a pointer to a record that other entries may share. The
 * setter lives only inside Build, so the finished table has to stand without it until Table
 * releases it.
 */
#include "resample/weight_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

struct Table {
    // Zeroed first and released by the destructor, so a fatal assertion that returns early from a
    // test still frees what was built.
    TWeightTable table{};
    ~Table() { FreeWeightTable(table); }
};

// Returns void because gtest's fatal assertions need it; the result goes out through the
// reference. pairStride is the byte distance between successive pairs of source samples, which
// scales each entry's offset.
void Build(Table& t, int kernel, int source, int target, int pairStride = 48) {
    TNormalWeightSetter setter(kernel);
    if (source > target)
        setter.BuildReducing(t.table, source, target, pairStride);
    else
        setter.BuildEnlarging(t.table, source, target, pairStride);
    ASSERT_NE(t.table.entries, nullptr);
    ASSERT_NE(t.table.records, nullptr);
}

// The 32-bit word just before the weights holds the number of pairs, and each pair is two 16-bit
// weights packed in one word. A count of 2 therefore gives four values. Widening to int lets them
// be summed without 16-bit overflow.
std::vector<int> Weights(const TWeightEntry& e) {
    const auto* q = reinterpret_cast<const std::int16_t*>(e.weights);
    return std::vector<int>(q, q + 2 * e.weights[-1]);
}

struct Expected {
    int target;
    int first;  // source index of the record's first weight
    std::vector<int> weights;
};

struct WorkedExample {
    std::string name;
    int source, target;
    std::vector<Expected> records;
    int storedRecords;  // -1: not checked
};

class WorkedExamples : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, LinearKernelGivesTheseRecords) {
    const WorkedExample& c = GetParam();
    Table t;
    Build(t, 0, c.source, c.target);
    for (const Expected& e : c.records) {
        const TWeightEntry& entry = t.table.entries[e.target];
        // Records begin on an even sample, so first / 2 is the pair index. A record starting at
        // sample 2 has offset 48.
        EXPECT_EQ(entry.offset, e.first / 2 * 48) << "target " << e.target;
        EXPECT_EQ(Weights(entry), e.weights) << "target " << e.target;
    }
    if (c.storedRecords >= 0) {
        // Distinct pointers count the stored records: entries with equal weights share one and
        // differ only in offset. Enlarging 4 to 8 needs 6 records for 8 targets.
        std::set<const std::int32_t*> distinct;
        for (int i = 0; i < c.target; ++i) distinct.insert(t.table.entries[i].weights);
        EXPECT_EQ(static_cast<int>(distinct.size()), c.storedRecords);
    }
}

// Target i is centred at (i + 0.5) * source / target - 0.5. For 4 to 8, target 1 lies at 0.25,
// giving 0.75 and 0.25 of 16384, or 12288 and 4096. Weight falling off the line is added to the
// edge sample: in 8 to 4, target 0 gets 6144 + 2048 = 8192 on sample 0. In 6 to 4, target 1's
// shares 5461, 9102 and 1820 make 16383, and the missing 1 sits in the outer weight.
INSTANTIATE_TEST_SUITE_P(
    Linear, WorkedExamples,
    ::testing::Values(WorkedExample{"Enlarge4To8",
                                    4,
                                    8,
                                    {{0, 0, {16384, 0}},
                                     {1, 0, {12288, 4096}},
                                     {2, 0, {4096, 12288}},
                                     {3, 0, {0, 12288, 4096, 0}},
                                     {4, 0, {0, 4096, 12288, 0}},
                                     {5, 2, {12288, 4096}},
                                     {6, 2, {4096, 12288}},
                                     {7, 2, {0, 16384}}},
                                    6},
                      WorkedExample{"Reduce8To4",
                                    8,
                                    4,
                                    {{0, 0, {8192, 6144, 2048, 0}},
                                     {1, 0, {0, 2048, 6144, 6144, 2048, 0}},
                                     {2, 2, {0, 2048, 6144, 6144, 2048, 0}},
                                     {3, 4, {0, 2048, 6144, 8192}}},
                                    3},
                      WorkedExample{"Reduce6To4",
                                    6,
                                    4,
                                    {{0, 0, {10922, 5462}},
                                     {1, 0, {1, 5461, 9102, 1820}},
                                     {2, 2, {1820, 9102, 5461, 1}},
                                     {3, 4, {5462, 10922}}},
                                    -1},
                      WorkedExample{
                          "Enlarge5To8",
                          5,
                          8,
                          {{0, 0, {16384, 0}}, {1, 0, {9216, 7168}}, {2, 0, {0, 15360, 1024, 0}}, {7, 4, {16384, 0}}},
                          -1}),
    [](const ::testing::TestParamInfo<WorkedExample>& info) { return info.param.name; });

TEST(WeightTable, RecordsAreSharedWithinOneSharedPool) {
    Table t;
    Build(t, 0, 4, 8);
    EXPECT_EQ(t.table.entries[5].weights, t.table.entries[1].weights);
    EXPECT_EQ(t.table.entries[6].weights, t.table.entries[2].weights);
    // Records lie back to back in the pool: count word, then the pairs.
    EXPECT_EQ(t.table.entries[0].weights, t.table.records + 1);
}

// With a stride of 1200 the pair index is multiplied by that instead of 48: target 2 starts at
// sample 2, which is pair 1, and target 3 at sample 4, pair 2.
TEST(WeightTable, VerticalOffsetsUseThePairStride) {
    Table t;
    Build(t, 0, 8, 4, 12 * 100);
    EXPECT_EQ(t.table.entries[2].offset, 1 * 1200);
    EXPECT_EQ(t.table.entries[3].offset, 2 * 1200);
}

// Every record of every kernel sums to unity, starts on an even sample inside
// the line and reaches no further than one sample past it.
TEST(WeightTable, EveryRecordSumsToUnityAndStaysOnTheLine) {
    const int lengths[] = {1, 2, 3, 5, 7, 8, 9, 16, 31, 64, 100, 333, 720, 1081};
    for (int kernel = 0; kernel <= 6; ++kernel) {
        for (int source : lengths) {
            for (int target : lengths) {
                if (source == target) continue;
                Table t;
                Build(t, kernel, source, target);
                for (int i = 0; i < target; ++i) {
                    const TWeightEntry& e = t.table.entries[i];
                    const int pairs = e.weights[-1];
                    const int first = e.offset / 48 * 2;
                    ASSERT_GE(pairs, 1);
                    ASSERT_EQ(e.offset % 48, 0);
                    ASSERT_GE(first, 0);
                    // An odd line ends in the middle of a pair: for source 5 the last pair covers
                    // samples 4 and 5, so index 5 must be allowed.
                    ASSERT_LE(first + 2 * pairs - 1, source | 1)
                        << "kernel " << kernel << " " << source << "->" << target << " target " << i;
                    int sum = 0;
                    for (int w : Weights(e)) sum += w;
                    // The sum has to be exact, not merely close, or a flat line would change level
                    // when scaled.
                    ASSERT_EQ(sum, 16384) << "kernel " << kernel << " " << source << "->" << target << " target " << i;
                }
            }
        }
    }
}

}  // namespace
