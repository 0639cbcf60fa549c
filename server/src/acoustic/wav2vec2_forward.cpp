// The forward pass. Built optimised with Eigen's checks off in every build type (see
// CMakeLists.txt): at -O0 it would take minutes per recording. No other file includes Eigen, and
// this one makes no library template but Eigen's (the AVX2 build of it depends on that).
#include "acoustic/wav2vec2_weights.h"

#ifndef KESTRUNE_FORWARD_VARIANT
#define KESTRUNE_FORWARD_VARIANT baseline
#endif

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include <cmath>

namespace kestrune::server::KESTRUNE_FORWARD_VARIANT {

namespace {

using Index = Eigen::Index;
// Activations: one column per frame, the channels of a frame side by side.
using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>;
using Weight = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
using Vector = Eigen::Map<const Eigen::VectorXf>;

Weight weight(const std::vector<float>& values, Index rows, Index cols) { return Weight(values.data(), rows, cols); }
Vector vec(const std::vector<float>& values) { return Vector(values.data(), Index(values.size())); }

// Runs fn(first column, count) over column ranges, one per thread of the pool.
template <typename Fn>
void overColumns(ComputePool& pool, Index cols, Fn&& fn, Index minimum = 16)
{
    const Index chunks = std::max<Index>(1, std::min<Index>(pool.threads(), cols / minimum));
    pool.run(size_t(chunks), [&](size_t i) {
        const Index begin = cols * Index(i) / chunks, end = cols * Index(i + 1) / chunks;
        if (end > begin)
            fn(begin, end - begin);
    });
}

template <typename Block>
void gelu(Block&& x)
{
    constexpr float invSqrt2 = 0.70710678118654752f;
    x = (0.5f * x.array() * (1.0f + (x.array() * invSqrt2).erf())).matrix();
}

void layerNorm(Matrix& x, const std::vector<float>& gain, const std::vector<float>& bias, float eps, Index begin, Index count)
{
    const auto g = vec(gain).array();
    const auto b = vec(bias).array();
    for (Index t = begin; t < begin + count; ++t) {
        auto column = x.col(t).array();
        const float mean = column.mean();
        const float variance = (column - mean).square().mean();
        column = (column - mean) * (1.0f / std::sqrt(variance + eps)) * g + b;
    }
}

// A convolution over frames: each output column is the kernel times `kernel` input columns side
// by side (the weights are [out][k][in]), so the whole layer is one product without copying.
Matrix convolve(ComputePool& pool, const AcousticModel::Weights::Conv& conv, const Matrix& x)
{
    const Index frames = (x.cols() - conv.kernel) / conv.stride + 1;
    Matrix y(conv.out, frames);
    const Eigen::Map<const Matrix, 0, Eigen::OuterStride<>> patches(x.data(), Index(conv.kernel) * conv.in, frames,
                                                                    Eigen::OuterStride<>(Index(conv.stride) * conv.in));
    const auto w = weight(conv.weight, conv.out, Index(conv.kernel) * conv.in);
    overColumns(pool, frames, [&](Index begin, Index count) {
        auto out = y.middleCols(begin, count);
        out.noalias() = w * patches.middleCols(begin, count);
        if (!conv.bias.empty())
            out.colwise() += vec(conv.bias);
    });
    return y;
}

void linear(ComputePool& pool, const std::vector<float>& w, const std::vector<float>& b, const Matrix& x, Matrix& y)
{
    const Index out = Index(b.size());
    y.resize(out, x.cols());
    const auto m = weight(w, out, x.rows());
    overColumns(pool, x.cols(), [&](Index begin, Index count) {
        auto result = y.middleCols(begin, count);
        result.noalias() = m * x.middleCols(begin, count);
        result.colwise() += vec(b);
    });
}

Matrix featureEncoder(const AcousticModelConfig& config, const AcousticModel::Weights& w, ComputePool& pool, const float* samples, size_t count)
{
    Matrix x(1, Index(count));
    const Eigen::Map<const Eigen::RowVectorXf> input(samples, Index(count));
    if (config.normalizeInput) {
        // As the reference's feature extractor: (x - mean) / sqrt(variance + 1e-7), in double.
        double mean = 0, variance = 0;
        for (size_t i = 0; i < count; ++i)
            mean += samples[i];
        mean /= double(count);
        for (size_t i = 0; i < count; ++i)
            variance += (samples[i] - mean) * (samples[i] - mean);
        variance /= double(count);
        const double scale = 1.0 / std::sqrt(variance + 1e-7);
        for (size_t i = 0; i < count; ++i)
            x(0, Index(i)) = float((samples[i] - mean) * scale);
    } else {
        x = input;
    }
    for (size_t i = 0; i < w.convs.size(); ++i) {
        Matrix y = convolve(pool, w.convs[i], x);
        if (i == 0) {
            // Group norm with a group per channel: each channel normalised over the whole take.
            const Eigen::VectorXf mean = y.rowwise().mean();
            y.colwise() -= mean;
            const Eigen::ArrayXf scale =
                vec(w.groupNorm).array() / (y.array().square().rowwise().mean() + config.layerNormEps).sqrt();
            y.array().colwise() *= scale;
            y.colwise() += vec(w.groupNormBias);
        }
        overColumns(pool, y.cols(), [&](Index begin, Index count) { gelu(y.middleCols(begin, count)); });
        x = std::move(y);
    }
    return x;
}

// The positional embedding: a grouped convolution over frames, padded by half its kernel on both
// sides and trimmed to the input's length, then gelu; added to its input.
void addPositions(const AcousticModelConfig& config, const AcousticModel::Weights& w, ComputePool& pool, Matrix& x)
{
    const Index frames = x.cols(), groupSize = x.rows() / config.posGroups, kernel = config.posKernel;
    const Index pad = kernel / 2;
    Matrix positions(x.rows(), frames);
    pool.run(size_t(config.posGroups), [&](size_t g) {
        Matrix padded = Matrix::Zero(groupSize, frames + 2 * pad);
        padded.middleCols(pad, frames) = x.middleRows(Index(g) * groupSize, groupSize);
        const Eigen::Map<const Matrix, 0, Eigen::OuterStride<>> patches(padded.data(), kernel * groupSize, frames,
                                                                        Eigen::OuterStride<>(groupSize));
        const Weight m(w.posConv.data() + size_t(g) * size_t(groupSize * kernel * groupSize), groupSize, kernel * groupSize);
        Matrix out = m * patches;
        out.colwise() += vec(w.posConvBias).segment(Index(g) * groupSize, groupSize);
        gelu(out);
        positions.middleRows(Index(g) * groupSize, groupSize) = out;
    });
    x += positions;
}

void attention(const AcousticModelConfig& config, const AcousticModel::Weights::Layer& layer, ComputePool& pool, Matrix& x)
{
    const Index hidden = x.rows(), frames = x.cols(), headSize = hidden / config.heads;
    Matrix qkv;
    linear(pool, layer.qkv, layer.qkvBias, x, qkv);
    Matrix context(hidden, frames);
    pool.run(size_t(config.heads), [&](size_t h) {
        const Index row = Index(h) * headSize;
        const auto q = qkv.middleRows(row, headSize);
        const auto k = qkv.middleRows(hidden + row, headSize);
        const auto v = qkv.middleRows(2 * hidden + row, headSize);
        // scores(key, query); the queries were scaled at load time.
        Matrix scores = k.transpose() * q;
        for (Index t = 0; t < frames; ++t) {
            auto column = scores.col(t).array();
            column = (column - column.maxCoeff()).exp();
            column /= column.sum();
        }
        context.middleRows(row, headSize).noalias() = v * scores;
    });
    Matrix projected;
    linear(pool, layer.out, layer.outBias, context, projected);
    x += projected;
}

void feedForward(const AcousticModel::Weights::Layer& layer, ComputePool& pool, Matrix& x)
{
    const Index hidden = x.rows(), inner = Index(layer.ff1Bias.size());
    const auto w1 = weight(layer.ff1, inner, hidden);
    const auto w2 = weight(layer.ff2, hidden, inner);
    overColumns(pool, x.cols(), [&](Index begin, Index count) {
        Matrix h = w1 * x.middleCols(begin, count);
        h.colwise() += vec(layer.ff1Bias);
        gelu(h);
        auto out = x.middleCols(begin, count);
        out.noalias() += w2 * h;
        out.colwise() += vec(layer.ff2Bias);
    });
}

void keep(float* const* hidden, int index, const Matrix& x)
{
    if (hidden[index])
        Eigen::Map<Matrix>(hidden[index], x.rows(), x.cols()) = x;
}

} // namespace

void runWav2vec2(const AcousticModelConfig& config, const AcousticModel::Weights& w, ComputePool& pool, const float* samples, size_t count,
                 float* logPosteriors, float* const* hidden)
{
    Matrix features = featureEncoder(config, w, pool, samples, count);
    const Index frames = features.cols();
    overColumns(pool, frames, [&](Index begin, Index count) { layerNorm(features, w.featureNorm, w.featureNormBias, config.layerNormEps, begin, count); });
    Matrix x;
    linear(pool, w.projection, w.projectionBias, features, x);
    features.resize(0, 0);

    addPositions(config, w, pool, x);
    overColumns(pool, frames, [&](Index begin, Index count) { layerNorm(x, w.encoderNorm, w.encoderNormBias, config.layerNormEps, begin, count); });

    keep(hidden, 0, x);
    for (size_t i = 0; i < w.layers.size(); ++i) {
        const auto& layer = w.layers[i];
        attention(config, layer, pool, x);
        overColumns(pool, frames, [&](Index begin, Index count) { layerNorm(x, layer.norm1, layer.norm1Bias, config.layerNormEps, begin, count); });
        feedForward(layer, pool, x);
        overColumns(pool, frames, [&](Index begin, Index count) { layerNorm(x, layer.norm2, layer.norm2Bias, config.layerNormEps, begin, count); });
        keep(hidden, int(i) + 1, x);
    }

    Matrix logits;
    linear(pool, w.head, w.headBias, x, logits);
    for (Index t = 0; t < frames; ++t) {
        auto column = logits.col(t).array();
        const float top = column.maxCoeff();
        column -= top + std::log((column - top).exp().sum());
    }
    Eigen::Map<Matrix>(logPosteriors, logits.rows(), logits.cols()) = logits;
}

} // namespace kestrune::server::KESTRUNE_FORWARD_VARIANT
