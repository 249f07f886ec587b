// Fixed-point weight tables for one axis: for every target sample, the source
// samples that contribute and their weights (16384 = 1.0), paired so that one
// 16-bit multiply-add applies two taps.
//
// A weight record in the pool is one int32 holding the pair count n (n >= 1),
// followed by n words; word m holds the weight of the record's sample 2m in its
// low half and that of sample 2m + 1 in its high half. A record's first sample
// is always an even source index, and its weights sum to exactly 16384.
// Identical records are stored once.
//
// This header holds declarations only: the vector passes include it.
#pragma once

#include <cstdint>

struct TWeightEntry {
    std::int32_t offset;    // bytes from the start of a line's memory to the pair of the first weight
    std::int32_t* weights;  // first pair word of the record; weights[-1] is the pair count
};

struct TWeightTable {
    std::int32_t* records;  // pool of records, 8-byte aligned
    TWeightEntry* entries;  // one per target sample, 8-byte aligned
};

// Frees both arrays (aligned allocator) and nulls the pointers.
void FreeWeightTable(TWeightTable& table);

class TWeightSetter {
public:
    // Both fill `table` with newly allocated arrays for targetLength entries,
    // pairStride being the bytes per source sample pair of the memory the pass
    // reads. On an allocation failure both pointers are left null.
    // BuildReducing is for sourceLength > targetLength, BuildEnlarging for
    // sourceLength < targetLength; both lengths are at least 1.
    virtual void BuildReducing(TWeightTable& table, int sourceLength, int targetLength, int pairStride) = 0;
    virtual void BuildEnlarging(TWeightTable& table, int sourceLength, int targetLength, int pairStride) = 0;
    virtual ~TWeightSetter();
};

class TNormalWeightSetter : public TWeightSetter {
public:
    int radius;
    double (*kernelFunction)(double);

    explicit TNormalWeightSetter(int kernelNumber);
    ~TNormalWeightSetter() override;

    void BuildReducing(TWeightTable& table, int sourceLength, int targetLength, int pairStride) override;
    void BuildEnlarging(TWeightTable& table, int sourceLength, int targetLength, int pairStride) override;

private:
    void Build(TWeightTable& table, int sourceLength, int targetLength, int pairStride, bool reducing);
};
