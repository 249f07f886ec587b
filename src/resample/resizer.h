// TFilter: scales the frame of a host record with one interpolation kernel,
// on the host's worker threads or on the calling thread.
#pragma once

#include "host/filter_abi.h"

class TFilter {
public:
    int width = 0;   // requested target width, written by the caller before Process
    int height = 0;  // requested target height

    explicit TFilter(int kernelNumber);
    virtual ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    void SetKernel(int kernelNumber);
    // Scales fpip's w x h frame in ycp_edit into ycp_temp at width x height and
    // sets fpip's w and h. fp may be null. Always returns true.
    bool Process(FILTER_PROC_INFO* fpip, FILTER* fp);

    // (implementation fields are the resampling engine's own)
};
