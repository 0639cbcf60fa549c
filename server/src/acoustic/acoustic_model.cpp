#include "acoustic/acoustic_model.h"

#include "acoustic/acoustic_error.h"
#include "acoustic/safetensors_file.h"
#include "acoustic/wav2vec2_weights.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>

namespace kestrune::server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json readJson(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw AcousticModelError("the model folder has no readable " + path.filename().string() + " (" + path.string() + ")");
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return json::parse(text.str());
    } catch (const json::exception& e) {
        throw AcousticModelError(path.string() + " is not JSON: " + e.what());
    }
}

// Reads config fields with the file named in every refusal.
class ConfigReader {
public:
    ConfigReader(const json& json, std::string file) : _json(json), _file(std::move(file)) {}

    const json& field(const std::string& name) const
    {
        if (!_json.contains(name))
            throw AcousticModelError(_file + " lacks " + name);
        return _json[name];
    }
    int count(const std::string& name) const
    {
        const auto& value = field(name);
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 1 << 20)
            throw AcousticModelError(_file + ": " + name + " is not a positive whole number");
        return value.get<int>();
    }
    std::vector<int> counts(const std::string& name) const
    {
        const auto& value = field(name);
        std::vector<int> out;
        if (value.is_array())
            for (const auto& item : value)
                if (item.is_number_integer() && item.get<std::int64_t>() >= 1 && item.get<std::int64_t>() <= 1 << 20)
                    out.push_back(item.get<int>());
        if (!value.is_array() || out.size() != value.size() || out.empty())
            throw AcousticModelError(_file + ": " + name + " is not a list of positive whole numbers");
        return out;
    }
    bool flag(const std::string& name, bool otherwise) const
    {
        if (!_json.contains(name))
            return otherwise;
        if (!_json[name].is_boolean())
            throw AcousticModelError(_file + ": " + name + " is not true or false");
        return _json[name].get<bool>();
    }
    std::string text(const std::string& name, const std::string& otherwise) const
    {
        if (!_json.contains(name))
            return otherwise;
        if (!_json[name].is_string())
            throw AcousticModelError(_file + ": " + name + " is not a text");
        return _json[name].get<std::string>();
    }
    void require(const std::string& name, const std::string& value, const std::string& otherwise) const
    {
        if (text(name, otherwise) != value)
            throw AcousticModelError(_file + ": " + name + " is " + text(name, otherwise) + "; only " + value + " is supported");
    }

private:
    const json& _json;
    std::string _file;
};

AcousticModelConfig readConfig(const fs::path& dir)
{
    const json config = readJson(dir / "config.json");
    if (!config.is_object())
        throw AcousticModelError((dir / "config.json").string() + " is not a JSON object");
    ConfigReader read(config, (dir / "config.json").string());
    read.require("model_type", "wav2vec2", "");
    read.require("feat_extract_norm", "group", "group");
    read.require("feat_extract_activation", "gelu", "gelu");
    read.require("hidden_act", "gelu", "gelu");
    if (read.flag("do_stable_layer_norm", false))
        throw AcousticModelError((dir / "config.json").string() + ": do_stable_layer_norm is true; only post-norm layers are supported");
    if (read.flag("add_adapter", false))
        throw AcousticModelError((dir / "config.json").string() + ": add_adapter is true; adapters are not supported");

    AcousticModelConfig out;
    out.convDim = read.counts("conv_dim");
    out.convKernel = read.counts("conv_kernel");
    out.convStride = read.counts("conv_stride");
    if (out.convKernel.size() != out.convDim.size() || out.convStride.size() != out.convDim.size())
        throw AcousticModelError((dir / "config.json").string() + ": conv_dim, conv_kernel and conv_stride differ in length");
    out.convBias = read.flag("conv_bias", false);
    out.hiddenSize = read.count("hidden_size");
    out.layers = read.count("num_hidden_layers");
    out.heads = read.count("num_attention_heads");
    out.intermediateSize = read.count("intermediate_size");
    out.posKernel = read.count("num_conv_pos_embeddings");
    out.posGroups = read.count("num_conv_pos_embedding_groups");
    out.vocabSize = read.count("vocab_size");
    if (out.hiddenSize % out.heads || out.hiddenSize % out.posGroups)
        throw AcousticModelError((dir / "config.json").string() + ": hidden_size is not a multiple of the heads and the positional groups");
    const auto& eps = read.field("layer_norm_eps");
    if (!eps.is_number() || !(eps.get<double>() > 0) || eps.get<double>() > 1)
        throw AcousticModelError((dir / "config.json").string() + ": layer_norm_eps is not a small positive number");
    out.layerNormEps = float(eps.get<double>());
    const auto& pad = read.field("pad_token_id");
    if (!pad.is_number_integer() || pad.get<std::int64_t>() < 0 || pad.get<std::int64_t>() >= out.vocabSize)
        throw AcousticModelError((dir / "config.json").string() + ": pad_token_id is no class of the vocabulary");
    out.blank = pad.get<int>();

    // The feature extractor's own default where the folder has no preprocessor_config.json.
    if (fs::exists(dir / "preprocessor_config.json")) {
        const json pre = readJson(dir / "preprocessor_config.json");
        if (!pre.is_object())
            throw AcousticModelError((dir / "preprocessor_config.json").string() + " is not a JSON object");
        ConfigReader preRead(pre, (dir / "preprocessor_config.json").string());
        out.normalizeInput = preRead.flag("do_normalize", true);
        if (pre.contains("sampling_rate") && preRead.count("sampling_rate") != 16000)
            throw AcousticModelError((dir / "preprocessor_config.json").string() + ": sampling_rate is not 16000");
    }
    return out;
}

std::vector<std::string> readVocabulary(const fs::path& dir, int size)
{
    const std::string file = (dir / "vocab.json").string();
    const json vocab = readJson(dir / "vocab.json");
    if (!vocab.is_object() || vocab.size() != size_t(size))
        throw AcousticModelError(file + " does not name the config's " + std::to_string(size) + " classes");
    std::vector<std::string> tokens;
    tokens.resize(size_t(size));
    std::vector<bool> seen(size_t(size), false);
    for (const auto& [token, id] : vocab.items()) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() >= size || seen[id.get<size_t>()])
            throw AcousticModelError(file + ": the id of " + token + " is not a class of its own");
        seen[id.get<size_t>()] = true;
        tokens[id.get<size_t>()] = token;
    }
    return tokens;
}

// [out][in][k] as stored → [out][k][in] as the forward pass multiplies it.
std::vector<float> kernelsFirst(const std::vector<float>& weight, int out, int in, int kernel)
{
    std::vector<float> result(weight.size());
    for (int o = 0; o < out; ++o)
        for (int c = 0; c < in; ++c)
            for (int j = 0; j < kernel; ++j)
                result[(size_t(o) * kernel + j) * in + c] = weight[(size_t(o) * in + c) * kernel + j];
    return result;
}

void loadWeights(SafetensorsFile& file, const AcousticModelConfig& config, AcousticModel::Weights& w)
{
    using Shape = std::vector<std::int64_t>;
    const std::int64_t hidden = config.hiddenSize;
    const std::string fe = "wav2vec2.feature_extractor.conv_layers.";
    int in = 1;
    for (size_t i = 0; i < config.convDim.size(); ++i) {
        AcousticModel::Weights::Conv conv;
        conv.in = in;
        conv.out = config.convDim[i];
        conv.kernel = config.convKernel[i];
        conv.stride = config.convStride[i];
        const std::string prefix = fe + std::to_string(i) + ".conv.";
        conv.weight = kernelsFirst(file.readF32(prefix + "weight", Shape{conv.out, conv.in, conv.kernel}), conv.out, conv.in, conv.kernel);
        if (config.convBias)
            conv.bias = file.readF32(prefix + "bias", Shape{conv.out});
        w.convs.push_back(std::move(conv));
        in = config.convDim[i];
    }
    const std::int64_t first = config.convDim.front();
    w.groupNorm = file.readF32(fe + "0.layer_norm.weight", Shape{first});
    w.groupNormBias = file.readF32(fe + "0.layer_norm.bias", Shape{first});
    const std::int64_t last = config.convDim.back();
    w.featureNorm = file.readF32("wav2vec2.feature_projection.layer_norm.weight", Shape{last});
    w.featureNormBias = file.readF32("wav2vec2.feature_projection.layer_norm.bias", Shape{last});
    w.projection = file.readF32("wav2vec2.feature_projection.projection.weight", Shape{hidden, last});
    w.projectionBias = file.readF32("wav2vec2.feature_projection.projection.bias", Shape{hidden});

    // Weight norm over every dimension but the kernel's: w = g[j] · v[…, j] / ‖v[…, j]‖.
    const std::int64_t groupSize = hidden / config.posGroups, kernel = config.posKernel;
    const std::string pos = "wav2vec2.encoder.pos_conv_embed.conv.";
    const auto g = file.readF32(pos + "weight_g", Shape{1, 1, kernel});
    auto v = file.readF32(pos + "weight_v", Shape{hidden, groupSize, kernel});
    std::vector<double> norms(size_t(kernel), 0.0);
    for (size_t i = 0; i < v.size(); ++i)
        norms[i % size_t(kernel)] += double(v[i]) * v[i];
    for (size_t i = 0; i < v.size(); ++i) {
        const double norm = std::sqrt(norms[i % size_t(kernel)]);
        v[i] = norm > 0 ? float(g[i % size_t(kernel)] * v[i] / norm) : 0.0f;
    }
    w.posConv = kernelsFirst(v, int(hidden), int(groupSize), int(kernel));
    w.posConvBias = file.readF32(pos + "bias", Shape{hidden});
    w.encoderNorm = file.readF32("wav2vec2.encoder.layer_norm.weight", Shape{hidden});
    w.encoderNormBias = file.readF32("wav2vec2.encoder.layer_norm.bias", Shape{hidden});

    const float scale = 1.0f / std::sqrt(float(hidden / config.heads));
    for (int i = 0; i < config.layers; ++i) {
        const std::string prefix = "wav2vec2.encoder.layers." + std::to_string(i) + ".";
        AcousticModel::Weights::Layer layer;
        for (const char* part : {"q_proj", "k_proj", "v_proj"}) {
            auto weight = file.readF32(prefix + "attention." + part + ".weight", Shape{hidden, hidden});
            auto bias = file.readF32(prefix + "attention." + part + ".bias", Shape{hidden});
            if (part == std::string("q_proj")) {
                for (auto& x : weight)
                    x *= scale;
                for (auto& x : bias)
                    x *= scale;
            }
            layer.qkv.insert(layer.qkv.end(), weight.begin(), weight.end());
            layer.qkvBias.insert(layer.qkvBias.end(), bias.begin(), bias.end());
        }
        layer.out = file.readF32(prefix + "attention.out_proj.weight", Shape{hidden, hidden});
        layer.outBias = file.readF32(prefix + "attention.out_proj.bias", Shape{hidden});
        layer.norm1 = file.readF32(prefix + "layer_norm.weight", Shape{hidden});
        layer.norm1Bias = file.readF32(prefix + "layer_norm.bias", Shape{hidden});
        layer.ff1 = file.readF32(prefix + "feed_forward.intermediate_dense.weight", Shape{config.intermediateSize, hidden});
        layer.ff1Bias = file.readF32(prefix + "feed_forward.intermediate_dense.bias", Shape{config.intermediateSize});
        layer.ff2 = file.readF32(prefix + "feed_forward.output_dense.weight", Shape{hidden, config.intermediateSize});
        layer.ff2Bias = file.readF32(prefix + "feed_forward.output_dense.bias", Shape{hidden});
        layer.norm2 = file.readF32(prefix + "final_layer_norm.weight", Shape{hidden});
        layer.norm2Bias = file.readF32(prefix + "final_layer_norm.bias", Shape{hidden});
        w.layers.push_back(std::move(layer));
    }
    w.head = file.readF32("lm_head.weight", Shape{config.vocabSize, hidden});
    w.headBias = file.readF32("lm_head.bias", Shape{config.vocabSize});
}

} // namespace

int AcousticModelConfig::frameCount(size_t samples) const
{
    std::int64_t length = std::int64_t(samples);
    for (size_t i = 0; i < convKernel.size(); ++i) {
        if (length < convKernel[i])
            return 0;
        length = (length - convKernel[i]) / convStride[i] + 1;
    }
    return int(length);
}

double AcousticModelConfig::frameSeconds() const
{
    return double(std::accumulate(convStride.begin(), convStride.end(), 1, std::multiplies<>())) / sampleRate;
}

AcousticModel::AcousticModel() = default;
AcousticModel::~AcousticModel() = default;

bool AcousticModel::avx2Available()
{
#if KESTRUNE_ACOUSTIC_AVX2 && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

std::unique_ptr<AcousticModel> AcousticModel::load(const fs::path& dir, unsigned threads, AcousticKernel kernel)
{
    if (!fs::is_directory(dir))
        throw AcousticModelError("the model folder " + dir.string() + " does not exist");
    std::unique_ptr<AcousticModel> model(new AcousticModel());
    model->_config = readConfig(dir);
    model->_tokens = readVocabulary(dir, model->_config.vocabSize);
    model->_wordSeparator = model->tokenId("|");
    if (model->_wordSeparator < 0)
        throw AcousticModelError((dir / "vocab.json").string() + " has no word separator |");
    SafetensorsFile file(dir / "model.safetensors");
    model->_weights = std::make_unique<Weights>();
    loadWeights(file, model->_config, *model->_weights);
    model->_pool = std::make_unique<ComputePool>(threads ? threads : std::max(1u, std::thread::hardware_concurrency()));
    if (kernel == AcousticKernel::best)
        kernel = avx2Available() ? AcousticKernel::avx2 : AcousticKernel::baseline;
    if (kernel == AcousticKernel::avx2 && !avx2Available())
        throw AcousticModelError("this processor (or this build) has no AVX2 with FMA for the acoustic model");
    model->_kernel = kernel;
    return model;
}

int AcousticModel::tokenId(const std::string& token) const
{
    for (size_t i = 0; i < _tokens.size(); ++i)
        if (_tokens[i] == token)
            return int(i);
    return -1;
}

AcousticOutput AcousticModel::forward(const std::vector<float>& samples, const ForwardOptions& options) const
{
    if (_config.frameCount(samples.size()) < 1)
        throw AcousticModelError("the recording is too short for the acoustic model (" + std::to_string(samples.size()) + " samples)");
    for (int layer : options.hiddenLayers)
        if (layer < 0 || layer > _config.layers)
            throw AcousticModelError("the acoustic model has no hidden layer " + std::to_string(layer));
    AcousticOutput output;
    output.frames = _config.frameCount(samples.size());
    output.classes = _config.vocabSize;
    output.frameSeconds = _config.frameSeconds();
    output.hiddenSize = _config.hiddenSize;
    output.logPosteriors.resize(size_t(output.frames) * size_t(output.classes));
    std::vector<float*> hidden(size_t(_config.layers) + 1, nullptr);
    for (int layer : options.hiddenLayers) {
        auto& values = output.hidden[layer];
        values.resize(size_t(output.frames) * size_t(output.hiddenSize));
        hidden[size_t(layer)] = values.data();
    }
    const AcousticKernel kernel = options.kernel == AcousticKernel::best ? _kernel : options.kernel;
    if (kernel == AcousticKernel::avx2 && !avx2Available())
        throw AcousticModelError("this processor (or this build) has no AVX2 with FMA for the acoustic model");
#if KESTRUNE_ACOUSTIC_AVX2
    const auto run = kernel == AcousticKernel::avx2 ? avx2::runWav2vec2 : baseline::runWav2vec2;
#else
    const auto run = baseline::runWav2vec2;
#endif
    run(_config, *_weights, *_pool, samples.data(), samples.size(), output.logPosteriors.data(), hidden.data());
    return output;
}

AcousticOutput AcousticModel::forward(const std::vector<std::int16_t>& samples, const ForwardOptions& options) const
{
    std::vector<float> scaled(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        scaled[i] = float(samples[i]) / 32768.0f;
    return forward(scaled, options);
}

} // namespace kestrune::server
