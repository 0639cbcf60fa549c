#pragma once

#include "acoustic/acoustic_model.h"

#include <vector>

namespace kestrune::server {

// A stretch of the recording in seconds, such as a phone of the PocketSphinx alignment.
struct TimeSpan {
    double start = 0;
    double end = 0;
};

// Each frame's centre in seconds: a frame starts every frameSeconds and sees `receptive` samples.
double frameCentreSeconds(const AcousticModelConfig& config, int frame);

// The mean of frame-by-frame values (frames × width, such as a hidden layer or the log posteriors
// of an AcousticOutput) over each span: over the frames whose centre lies in it, or the one frame
// nearest its middle when the span is shorter than a frame. One vector of `width` per span.
std::vector<std::vector<float>> poolSpans(const AcousticModelConfig& config, const std::vector<float>& values, int width,
                                          const std::vector<TimeSpan>& spans);

} // namespace kestrune::server
