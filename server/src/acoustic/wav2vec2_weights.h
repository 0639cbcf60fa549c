#pragma once

#include "acoustic/acoustic_model.h"

#include <vector>

namespace kestrune::server {

// The model's parameters, rearranged at load time for the forward pass. Matrices are row-major
// (output × input). Convolution kernels are [out][k][in], so that k input frames side by side in
// memory are one column of the product.
struct AcousticModel::Weights {
    struct Conv {
        int in = 0, out = 0, kernel = 0, stride = 0;
        std::vector<float> weight; // out × (kernel · in)
        std::vector<float> bias;   // out, or empty
    };
    struct Layer {
        std::vector<float> qkv, qkvBias; // (3 · hidden) × hidden; the queries pre-scaled by 1/√(head size)
        std::vector<float> out, outBias;
        std::vector<float> norm1, norm1Bias;
        std::vector<float> ff1, ff1Bias; // intermediate × hidden
        std::vector<float> ff2, ff2Bias; // hidden × intermediate
        std::vector<float> norm2, norm2Bias;
    };
    std::vector<Conv> convs;
    std::vector<float> groupNorm, groupNormBias; // the first convolution's, one group per channel
    std::vector<float> featureNorm, featureNormBias;
    std::vector<float> projection, projectionBias; // hidden × last conv channels
    // The positional convolution, weight norm applied: per group, (hidden/groups) × (kernel · hidden/groups).
    std::vector<float> posConv, posConvBias;
    std::vector<float> encoderNorm, encoderNormBias;
    std::vector<Layer> layers;
    std::vector<float> head, headBias; // classes × hidden
};

// The forward pass over these weights, built optimised in every build: for the baseline x86-64
// instruction set (wav2vec2_forward.cpp) and for AVX2 with FMA (wav2vec2_forward_avx2.cpp), which
// the model runs where the processor has them. It writes frameCount(count) × classes log
// posteriors, and the hidden state after layer l (0: the transformer's input) into hidden[l]
// where that is not null (frames × hidden size each).
#define KESTRUNE_WAV2VEC2_FORWARD                                                                                                 \
    void runWav2vec2(const AcousticModelConfig& config, const AcousticModel::Weights& weights, ComputePool& pool, const float* samples, \
                     size_t count, float* logPosteriors, float* const* hidden)
namespace baseline {
KESTRUNE_WAV2VEC2_FORWARD;
}
namespace avx2 {
KESTRUNE_WAV2VEC2_FORWARD;
}

} // namespace kestrune::server
