#pragma once

#include "acoustic/compute_pool.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::server {

// What the model folder's config.json and preprocessor_config.json say about the network's shape
// and its input. Only what this forward pass implements is accepted: a wav2vec2 CTC model with
// group norm on its first convolution, post-norm transformer layers and gelu.
struct AcousticModelConfig {
    std::vector<int> convDim, convKernel, convStride;
    bool convBias = false;
    int hiddenSize = 0;
    int layers = 0;
    int heads = 0;
    int intermediateSize = 0;
    int posKernel = 0;
    int posGroups = 0;
    int vocabSize = 0;
    int blank = 0; // the CTC blank: the pad token
    float layerNormEps = 1e-5f;
    bool normalizeInput = true; // zero mean, unit variance over the take
    int sampleRate = 16000;

    // Frames of output for that many samples (0 when too short for one).
    int frameCount(size_t samples) const;
    // The hop between frames: the product of the strides, in seconds (0.02 for wav2vec2).
    double frameSeconds() const;
};

// One forward pass's results, frame by frame (frame f starts at f * frameSeconds).
struct AcousticOutput {
    int frames = 0;
    int classes = 0;
    double frameSeconds = 0;
    std::vector<float> logPosteriors; // frames × classes: log softmax of the CTC head
    int hiddenSize = 0;
    // Chosen hidden states, frames × hiddenSize each, by layer: 0 is the transformer's input
    // (after the positional embedding and its layer norm), n the output of layer n.
    std::map<int, std::vector<float>> hidden;

    const float* logPosterior(int frame) const { return logPosteriors.data() + size_t(frame) * size_t(classes); }
};

// Which build of the forward pass runs: the baseline x86-64 one (SSE2) or the AVX2/FMA one,
// about twice as fast; best: AVX2 where the processor has it.
enum class AcousticKernel { best, baseline, avx2 };

struct ForwardOptions {
    std::vector<int> hiddenLayers; // which hidden states to keep (0 … layers)
    AcousticKernel kernel = AcousticKernel::best; // best: the model's
};

// wav2vec2 for CTC (convolutional feature encoder, feature projection, convolutional positional
// embedding, transformer layers, CTC head) read from a model folder: config.json, model.safetensors,
// vocab.json and, where present, preprocessor_config.json. Loading checks every tensor's name, dtype
// and shape and throws AcousticModelError with a sentence on any fault. forward() is const and may
// run on several threads at once; they share the model's compute pool.
class AcousticModel {
public:
    struct Weights;

    // threads: the compute pool's size (0: one per hardware thread).
    static std::unique_ptr<AcousticModel> load(const std::filesystem::path& dir, unsigned threads = 0,
                                               AcousticKernel kernel = AcousticKernel::best);
    // Whether this build and this processor can run the AVX2 forward pass.
    static bool avx2Available();
    ~AcousticModel();

    // 16 kHz mono samples in [-1, 1]. Throws AcousticModelError when too short for one frame.
    AcousticOutput forward(const std::vector<float>& samples, const ForwardOptions& options = {}) const;
    // 16-bit samples, scaled to [-1, 1) as the reference reads a WAV file.
    AcousticOutput forward(const std::vector<std::int16_t>& samples, const ForwardOptions& options = {}) const;

    const AcousticModelConfig& config() const { return _config; }
    // Each class's token ("<pad>", "|", "E", …) by id.
    const std::vector<std::string>& tokens() const { return _tokens; }
    // The id of a token, or -1.
    int tokenId(const std::string& token) const;
    // The word separator "|" of the letter vocabulary.
    int wordSeparator() const { return _wordSeparator; }
    unsigned threads() const { return _pool->threads(); }
    AcousticKernel kernel() const { return _kernel; }

private:
    AcousticModel();

    AcousticModelConfig _config;
    std::vector<std::string> _tokens;
    int _wordSeparator = -1;
    std::unique_ptr<Weights> _weights;
    std::unique_ptr<ComputePool> _pool;
    AcousticKernel _kernel = AcousticKernel::baseline;
};

} // namespace kestrune::server
