// The acoustic model: its loader's refusals on small broken model folders, the forward pass
// against the reference implementation's outputs (server/tests/fixtures/acoustic, made by
// scripts/make-acoustic-fixture), CTC alignment and pooling over time spans. The cases on the real
// model need KESTRUNE_MODEL_DIR (scripts/test fetches facebook/wav2vec2-base-960h) and skip without.
#include "acoustic/acoustic_error.h"
#include "acoustic/acoustic_model.h"
#include "acoustic/compute_pool.h"
#include "acoustic/ctc_alignment.h"
#include "acoustic/span_pooling.h"
#include "base/wav_audio.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

using namespace kestrune::server;
Q_DECLARE_METATYPE(kestrune::server::AcousticKernel)
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = KESTRUNE_SERVER_FIXTURES;

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A model folder shaped like wav2vec2 but tiny, with seeded random weights: what the loader's
// refusals start from, each case breaking one thing of it.
struct TinyModel {
    struct Tensor {
        std::string dtype = "F32";
        std::vector<std::int64_t> shape;
        std::vector<float> values;
    };
    Json config;
    Json vocab;
    std::map<std::string, Tensor> tensors;

    TinyModel()
    {
        config = {{"architectures", {"Wav2Vec2ForCTC"}},
                  {"model_type", "wav2vec2"},
                  {"conv_dim", {4, 4}},
                  {"conv_kernel", {10, 3}},
                  {"conv_stride", {5, 2}},
                  {"conv_bias", false},
                  {"feat_extract_norm", "group"},
                  {"feat_extract_activation", "gelu"},
                  {"hidden_act", "gelu"},
                  {"do_stable_layer_norm", false},
                  {"hidden_size", 8},
                  {"num_hidden_layers", 1},
                  {"num_attention_heads", 2},
                  {"intermediate_size", 16},
                  {"num_conv_pos_embeddings", 4},
                  {"num_conv_pos_embedding_groups", 2},
                  {"layer_norm_eps", 1e-5},
                  {"vocab_size", 6},
                  {"pad_token_id", 0}};
        vocab = {{"<pad>", 0}, {"<unk>", 1}, {"|", 2}, {"A", 3}, {"B", 4}, {"C", 5}};
        std::mt19937 random(48);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        auto add = [&](const std::string& name, std::vector<std::int64_t> shape) {
            Tensor t;
            t.shape = shape;
            std::int64_t count = 1;
            for (auto d : shape)
                count *= d;
            for (std::int64_t i = 0; i < count; ++i)
                t.values.push_back(uniform(random));
            tensors[name] = t;
        };
        const std::string fe = "wav2vec2.feature_extractor.conv_layers.";
        add(fe + "0.conv.weight", {4, 1, 10});
        add(fe + "1.conv.weight", {4, 4, 3});
        add(fe + "0.layer_norm.weight", {4});
        add(fe + "0.layer_norm.bias", {4});
        add("wav2vec2.feature_projection.layer_norm.weight", {4});
        add("wav2vec2.feature_projection.layer_norm.bias", {4});
        add("wav2vec2.feature_projection.projection.weight", {8, 4});
        add("wav2vec2.feature_projection.projection.bias", {8});
        add("wav2vec2.encoder.pos_conv_embed.conv.weight_g", {1, 1, 4});
        add("wav2vec2.encoder.pos_conv_embed.conv.weight_v", {8, 4, 4});
        add("wav2vec2.encoder.pos_conv_embed.conv.bias", {8});
        add("wav2vec2.encoder.layer_norm.weight", {8});
        add("wav2vec2.encoder.layer_norm.bias", {8});
        const std::string layer = "wav2vec2.encoder.layers.0.";
        for (const char* part : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(layer + "attention." + part + ".weight", {8, 8});
            add(layer + "attention." + part + ".bias", {8});
        }
        add(layer + "layer_norm.weight", {8});
        add(layer + "layer_norm.bias", {8});
        add(layer + "feed_forward.intermediate_dense.weight", {16, 8});
        add(layer + "feed_forward.intermediate_dense.bias", {16});
        add(layer + "feed_forward.output_dense.weight", {8, 16});
        add(layer + "feed_forward.output_dense.bias", {8});
        add(layer + "final_layer_norm.weight", {8});
        add(layer + "final_layer_norm.bias", {8});
        add("lm_head.weight", {6, 8});
        add("lm_head.bias", {6});
    }

    std::string safetensors() const
    {
        Json header = {{"__metadata__", {{"format", "pt"}}}};
        std::string data;
        for (const auto& [name, t] : tensors) {
            header[name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {data.size(), data.size() + t.values.size() * 4}}};
            data.append(reinterpret_cast<const char*>(t.values.data()), t.values.size() * 4);
        }
        const std::string text = header.dump();
        std::string bytes;
        for (int i = 0; i < 8; ++i)
            bytes += char((std::uint64_t(text.size()) >> (8 * i)) & 0xFF);
        return bytes + text + data;
    }

    void write(const fs::path& dir) const
    {
        fs::create_directories(dir);
        writeFile(dir / "config.json", config.dump());
        writeFile(dir / "vocab.json", vocab.dump());
        writeFile(dir / "preprocessor_config.json", R"({"do_normalize": true, "sampling_rate": 16000})");
        writeFile(dir / "model.safetensors", safetensors());
    }
};

std::vector<float> noise(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> samples(count);
    for (auto& s : samples)
        s = normal(random);
    return samples;
}

// Log posteriors of a made-up frame sequence: each frame's most likely class gets `high`, the
// rest share what is left.
AcousticOutput madeUpPosteriors(const std::vector<int>& best, int classes, float high = 0.9f)
{
    AcousticOutput out;
    out.frames = int(best.size());
    out.classes = classes;
    out.frameSeconds = 0.02;
    for (int b : best)
        for (int c = 0; c < classes; ++c)
            out.logPosteriors.push_back(std::log(c == b ? high : (1 - high) / float(classes - 1)));
    return out;
}

const std::vector<std::string> madeUpTokens = {"<pad>", "<unk>", "|", "A", "B", "C"};

std::unique_ptr<AcousticModel> realModel;

} // namespace

class TestAcousticModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const char* dir = std::getenv("KESTRUNE_MODEL_DIR");
        if (dir && *dir)
            realModel = AcousticModel::load(dir, 2);
    }
    void cleanupTestCase() { realModel.reset(); }

    // A sound tiny model loads and runs; each broken copy is refused with a sentence naming the fault.
    void loaderRefusesBrokenFolders()
    {
        QTemporaryDir temp;
        const fs::path sound = fs::path(temp.path().toStdString()) / "sound";
        TinyModel().write(sound);
        auto model = AcousticModel::load(sound, 2);
        const auto output = model->forward(noise(1600, 1), {{0, 1}});
        QCOMPARE(output.frames, model->config().frameCount(1600));
        QCOMPARE(output.frames, 159);
        QCOMPARE(int(output.hidden.size()), 2);
        QCOMPARE(output.hidden.at(1).size(), size_t(159 * 8));
        for (int f = 0; f < output.frames; ++f) {
            double sum = 0;
            for (int c = 0; c < output.classes; ++c)
                sum += std::exp(output.logPosterior(f)[c]);
            QVERIFY2(std::abs(sum - 1) < 1e-4, "each frame's posteriors sum to one");
        }
        QVERIFY_THROWS_EXCEPTION(AcousticModelError, model->forward(noise(12, 2)));
        QVERIFY_THROWS_EXCEPTION(AcousticModelError, model->forward(noise(1600, 2), {{2}}));

        struct Case {
            const char* name;
            std::function<void(TinyModel&)> change;            // on the model before it is written
            std::function<void(const fs::path&)> afterwards; // on the written folder
            const char* expected;
        };
        auto nothing = [](TinyModel&) {};
        auto cutTo = [](std::int64_t bytes) {
            return [bytes](const fs::path& dir) {
                auto data = readFile(dir / "model.safetensors");
                writeFile(dir / "model.safetensors", data.substr(0, size_t(bytes < 0 ? std::int64_t(data.size()) + bytes : bytes)));
            };
        };
        const std::vector<Case> cases = {
            {"no config.json", nothing, [](const fs::path& d) { fs::remove(d / "config.json"); }, "has no readable config.json"},
            {"config.json not JSON", nothing, [](const fs::path& d) { writeFile(d / "config.json", "{\"model_type\": "); }, "is not JSON"},
            {"another kind of model", [](TinyModel& m) { m.config["model_type"] = "hubert"; }, {}, "model_type is hubert"},
            {"stable layer norm", [](TinyModel& m) { m.config["do_stable_layer_norm"] = true; }, {}, "only post-norm"},
            {"no hidden size", [](TinyModel& m) { m.config.erase("hidden_size"); }, {}, "lacks hidden_size"},
            {"a negative size", [](TinyModel& m) { m.config["num_hidden_layers"] = -1; }, {}, "num_hidden_layers is not a positive"},
            {"conv lists of different lengths", [](TinyModel& m) { m.config["conv_stride"] = {5}; }, {}, "differ in length"},
            {"heads that do not divide", [](TinyModel& m) { m.config["num_attention_heads"] = 3; }, {}, "not a multiple"},
            {"another sampling rate", nothing,
             [](const fs::path& d) { writeFile(d / "preprocessor_config.json", R"({"sampling_rate": 8000})"); }, "sampling_rate is not 16000"},
            {"no vocab.json", nothing, [](const fs::path& d) { fs::remove(d / "vocab.json"); }, "has no readable vocab.json"},
            {"a vocabulary of the wrong size", [](TinyModel& m) { m.vocab.erase("C"); }, {}, "does not name the config's 6 classes"},
            {"two tokens on one id", [](TinyModel& m) { m.vocab["C"] = 4; }, {}, "is not a class of its own"},
            {"no word separator", [](TinyModel& m) { m.vocab.erase("|"); m.vocab["D"] = 2; }, {}, "has no word separator"},
            {"no model.safetensors", nothing, [](const fs::path& d) { fs::remove(d / "model.safetensors"); }, "model.safetensors cannot be read"},
            {"an empty file", nothing, cutTo(0), "too short for a safetensors file"},
            {"cut inside the header", nothing, cutTo(100), "is truncated or no safetensors file"},
            {"cut inside the tensors", nothing, cutTo(-4), "lies past the end of the file"},
            {"a header of no JSON", nothing,
             [](const fs::path& d) {
                 auto data = readFile(d / "model.safetensors");
                 data[8] = '[';
                 data[9] = '[';
                 writeFile(d / "model.safetensors", data);
             },
             "its header is not JSON"},
            {"a header claiming more than the file", nothing,
             [](const fs::path& d) {
                 auto data = readFile(d / "model.safetensors");
                 data[7] = '\x7f';
                 writeFile(d / "model.safetensors", data);
             },
             "is truncated or no safetensors file"},
            {"a tensor missing", [](TinyModel& m) { m.tensors.erase("lm_head.bias"); }, {}, "has no tensor lm_head.bias"},
            {"a tensor of another dtype",
             [](TinyModel& m) {
                 auto& t = m.tensors["wav2vec2.encoder.layer_norm.weight"];
                 t.dtype = "F16";
                 t.shape = {16};
             },
             {}, "wav2vec2.encoder.layer_norm.weight is F16, not F32"},
            {"a tensor of another shape",
             [](TinyModel& m) { m.tensors["wav2vec2.feature_projection.projection.weight"].shape = {4, 8}; }, {},
             "has the shape [4, 8], not [8, 4]"},
            {"a shape that does not fit its bytes", [](TinyModel& m) { m.tensors["lm_head.bias"].shape = {7}; }, {},
             "does not hold a F32 tensor of shape [7]"},
        };
        for (const auto& c : cases) {
            const fs::path dir = fs::path(temp.path().toStdString()) / c.name;
            TinyModel tiny;
            c.change(tiny);
            tiny.write(dir);
            if (c.afterwards)
                c.afterwards(dir);
            try {
                AcousticModel::load(dir, 1);
                QFAIL(qPrintable(QString("%1: loaded").arg(c.name)));
            } catch (const AcousticModelError& e) {
                QVERIFY2(std::string(e.what()).find(c.expected) != std::string::npos,
                         qPrintable(QString("%1: %2").arg(c.name, e.what())));
            }
        }
    }

    // Every task runs once however the pool's threads share them; a task's exception reaches run().
    void computePoolRunsEveryTaskOnce()
    {
        ComputePool pool(3);
        std::vector<std::atomic<int>> runs(200);
        std::vector<std::thread> callers;
        for (int caller = 0; caller < 2; ++caller)
            callers.emplace_back([&] {
                for (int round = 0; round < 50; ++round)
                    pool.run(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
            });
        for (auto& c : callers)
            c.join();
        for (const auto& r : runs)
            QCOMPARE(r.load(), 100);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool.run(8, [](size_t i) {
            if (i == 5)
                throw std::runtime_error("task 5");
        }));
    }

    // Made-up posteriors whose best path is known: each letter's frames, a repeated letter kept
    // apart by a blank, the competitor where another letter is likelier, too few frames refused.
    void alignmentOfMadeUpPosteriors()
    {
        // "AB|C": blank, A A, blank, B, | , blank, C C, blank (ids: A 3, B 4, C 5, | 2, blank 0).
        const auto out = madeUpPosteriors({0, 3, 3, 0, 4, 2, 0, 5, 5, 0}, 6);
        const auto alignment = alignLetters(out, {{3, 4}, {5}}, 0, 2, madeUpTokens);
        QCOMPARE(int(alignment.words.size()), 2);
        QCOMPARE(alignment.words[0].firstFrame, 1);
        QCOMPARE(alignment.words[0].endFrame, 5);
        QCOMPARE(alignment.words[0].letters[0].firstFrame, 1);
        QCOMPARE(alignment.words[0].letters[0].endFrame, 3);
        QCOMPARE(alignment.words[0].letters[1].firstFrame, 4);
        QCOMPARE(alignment.words[1].firstFrame, 7);
        QCOMPARE(alignment.words[1].endFrame, 9);
        QCOMPARE(alignment.words[1].letters[0].frames(), 2);
        QVERIFY(std::abs(alignment.words[1].letters[0].meanLogPosterior - std::log(0.9f)) < 1e-5);
        QVERIFY(std::abs(alignment.seconds(alignment.words[1].firstFrame) - 0.14) < 1e-9);

        // "AA" needs a blank between its letters; the second A's frame is taken by B (a
        // mispronunciation): B is its competitor, likelier than the A it should be.
        const auto repeated = madeUpPosteriors({3, 0, 4, 0}, 6);
        const auto aa = alignLetters(repeated, {{3, 3}}, 0, 2, madeUpTokens);
        QCOMPARE(aa.words[0].letters[0].firstFrame, 0);
        QCOMPARE(aa.words[0].letters[1].firstFrame, 2);
        QCOMPARE(aa.words[0].letters[1].competitor, 4);
        QVERIFY(aa.words[0].letters[1].competitorMeanLogPosterior > aa.words[0].letters[1].meanLogPosterior);
        QVERIFY(aa.words[0].letters[0].competitor != 3 && aa.words[0].letters[0].competitor >= 3);

        QVERIFY_THROWS_EXCEPTION(AcousticModelError, alignLetters(madeUpPosteriors({3, 3}, 6), {{3, 3}}, 0, 2, madeUpTokens));
        QVERIFY_THROWS_EXCEPTION(AcousticModelError, alignLetters(madeUpPosteriors({3, 3}, 6), {{3}, {4}}, 0, 2, madeUpTokens));
        QVERIFY_THROWS_EXCEPTION(AcousticModelError, alignLetters(madeUpPosteriors({3, 3}, 6), {{9}}, 0, 2, madeUpTokens));
    }

    // Means over the frames whose centres lie in each span; a span shorter than a frame takes the
    // nearest frame; spans past either end are clamped to the recording.
    void poolingOverSpans()
    {
        AcousticModelConfig config;
        config.convKernel = {10, 3, 3, 3, 3, 2, 2};
        config.convStride = {5, 2, 2, 2, 2, 2, 2};
        QVERIFY(std::abs(frameCentreSeconds(config, 0) - 0.0125) < 1e-9);
        QVERIFY(std::abs(frameCentreSeconds(config, 10) - 0.2125) < 1e-9);
        std::vector<float> values; // frame f: (f, -f)
        for (int f = 0; f < 50; ++f)
            values.insert(values.end(), {float(f), float(-f)});
        const auto pooled = poolSpans(config, values, 2, {{0.0, 0.1}, {0.2, 0.26}, {0.301, 0.305}, {0.9, 5.0}, {-1.0, 0.0}});
        QCOMPARE(int(pooled.size()), 5);
        QCOMPARE(pooled[0], (std::vector<float>{2.0f, -2.0f}));  // frames 0-4 (centres 0.0125 … 0.0925)
        QCOMPARE(pooled[1], (std::vector<float>{11.0f, -11.0f})); // frames 10-12
        QCOMPARE(pooled[2], (std::vector<float>{15.0f, -15.0f})); // no centre inside: the nearest, 15
        QCOMPARE(pooled[3], (std::vector<float>{47.0f, -47.0f})); // frames 45-49
        QCOMPARE(pooled[4], (std::vector<float>{0.0f, 0.0f}));
        QVERIFY_THROWS_EXCEPTION(AcousticModelError, poolSpans(config, {1.0f, 2.0f, 3.0f}, 2, {{0, 1}}));
    }

    void forwardMatchesReference_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<AcousticKernel>("kernel");
        const Json fixture = Json::parse(readFile(fixtures / "acoustic" / "reference.json"));
        int i = 0;
        for (const auto& recording : fixture["recordings"]) {
            const std::string file = recording["file"].get<std::string>();
            QTest::addRow("%s, baseline", file.c_str()) << i << AcousticKernel::baseline;
            if (AcousticModel::avx2Available())
                QTest::addRow("%s, AVX2", file.c_str()) << i << AcousticKernel::avx2;
            ++i;
        }
    }

    // Log posteriors within 0.01 of the reference's wherever the reference's are above -15 (a
    // posterior of 3e-7; below that float rounding differs) and the same best class in every
    // frame; the hidden layers' frame means, norms and sampled channels within 0.5 % of the frame's
    // RMS (measured: 0.0025 and 0.0007).
    void forwardMatchesReference()
    {
        if (!realModel)
            QSKIP("KESTRUNE_MODEL_DIR names no model folder (scripts/test fetches it)");
        QFETCH(int, index);
        QFETCH(AcousticKernel, kernel);
        const Json fixture = Json::parse(readFile(fixtures / "acoustic" / "reference.json"));
        const Json& reference = fixture["recordings"][size_t(index)];
        const std::string file = reference["file"].get<std::string>();
        const fs::path path = fs::exists(fixtures / file) ? fixtures / file : fixtures / "acoustic" / file;
        const Recording recording = readWav(readFile(path));
        std::vector<int> layers;
        for (const auto& [layer, summary] : reference["hidden"].items())
            layers.push_back(std::stoi(layer));
        const auto output = realModel->forward(recording.samples, {layers, kernel});
        QCOMPARE(output.frames, reference["frames"].get<int>());

        double worst = 0;
        for (int f = 0; f < output.frames; ++f) {
            const auto& expected = reference["log_posteriors"][size_t(f)];
            int best = 0, expectedBest = 0;
            for (int c = 0; c < output.classes; ++c) {
                const float want = expected[size_t(c)].get<float>();
                if (want > -15)
                    worst = std::max(worst, double(std::abs(output.logPosterior(f)[c] - want)));
                if (output.logPosterior(f)[c] > output.logPosterior(f)[best])
                    best = c;
                if (want > expected[size_t(expectedBest)].get<float>())
                    expectedBest = c;
            }
            QVERIFY2(best == expectedBest || std::abs(expected[size_t(best)].get<float>() - expected[size_t(expectedBest)].get<float>()) < 0.01,
                     qPrintable(QString("frame %1: best class %2, the reference's %3").arg(f).arg(best).arg(expectedBest)));
        }
        qInfo("%s: largest log posterior difference %.4f", file.c_str(), worst);
        QVERIFY2(worst < 0.01, qPrintable(QString("log posteriors differ by up to %1").arg(worst)));

        const auto channels = fixture["hidden_channels"].get<std::vector<int>>();
        for (int layer : layers) {
            const Json& summary = reference["hidden"][std::to_string(layer)];
            const auto& hidden = output.hidden.at(layer);
            const int width = output.hiddenSize;
            double spread = 0, worstHidden = 0;
            for (float x : summary["channels"][0].get<std::vector<float>>())
                spread = std::max(spread, double(std::abs(x)));
            for (int f = 0; f < output.frames; ++f) {
                const float* row = hidden.data() + size_t(f) * size_t(width);
                double mean = 0, norm = 0;
                for (int i = 0; i < width; ++i) {
                    mean += row[i];
                    norm += double(row[i]) * row[i];
                }
                mean /= width;
                norm = std::sqrt(norm);
                const double wantNorm = summary["norm"][size_t(f)].get<double>();
                worstHidden = std::max(worstHidden, std::abs(mean - summary["mean"][size_t(f)].get<double>()) * std::sqrt(double(width)) / wantNorm);
                worstHidden = std::max(worstHidden, std::abs(norm - wantNorm) / wantNorm);
                for (size_t c = 0; c < channels.size(); ++c)
                    worstHidden = std::max(worstHidden, std::abs(row[channels[c]] - summary["channels"][c][size_t(f)].get<double>()) *
                                                            std::sqrt(double(width)) / wantNorm);
            }
            qInfo("%s, layer %d: largest hidden difference %.5f of the frame's RMS", file.c_str(), layer, worstHidden);
            QVERIFY2(worstHidden < 0.005, qPrintable(QString("layer %1 differs by %2 of its frames' RMS").arg(layer).arg(worstHidden)));
        }
    }

    // Words spoken one by one with silence between them: each aligned word lies on its own
    // sound (within 60 ms, three frames), and its letters' evidence is there.
    void alignmentFindsKnownWords()
    {
        if (!realModel)
            QSKIP("KESTRUNE_MODEL_DIR names no model folder (scripts/test fetches it)");
        const Json words = Json::parse(readFile(fixtures / "acoustic" / "words.json"));
        const Recording recording = readWav(readFile(fixtures / "acoustic" / "words.wav"));
        const auto output = realModel->forward(recording.samples);
        const auto letters = referenceLetters(*realModel, words["text"].get<std::string>() + ", please!");
        QCOMPARE(letters.size(), words["words"].size() + 1);
        auto alignment = alignLetters(output, {letters.begin(), letters.end() - 1}, realModel->config().blank, realModel->wordSeparator(),
                                      realModel->tokens());
        QCOMPARE(alignment.words.size(), words["words"].size());
        for (size_t w = 0; w < alignment.words.size(); ++w) {
            const auto& word = alignment.words[w];
            const double start = alignment.seconds(word.firstFrame), end = alignment.seconds(word.endFrame);
            const double wantStart = words["words"][w]["start"].get<double>(), wantEnd = words["words"][w]["end"].get<double>();
            qInfo("%s: %.2f–%.2f s, spoken %.2f–%.2f s", words["words"][w]["word"].get<std::string>().c_str(), start, end, wantStart, wantEnd);
            QVERIFY2(start >= wantStart - 0.06 && end <= wantEnd + 0.06,
                     qPrintable(QString("word %1 aligned to %2–%3 s, spoken %4–%5 s").arg(w).arg(start).arg(end).arg(wantStart).arg(wantEnd)));
            for (const auto& letter : word.letters) {
                QVERIFY(letter.frames() >= 1);
                QVERIFY(letter.meanLogPosterior <= 0);
                QVERIFY(letter.competitor >= 0 && letter.competitor != letter.token);
                QVERIFY(realModel->tokens()[size_t(letter.competitor)].size() == 1);
            }
        }
        // "SHE": the model hears it clearly, so its letters beat their competitors.
        for (const auto& letter : alignment.words[0].letters)
            QVERIFY2(letter.meanLogPosterior > letter.competitorMeanLogPosterior,
                     qPrintable(QString("%1 loses to %2").arg(QString::fromStdString(realModel->tokens()[size_t(letter.token)]))
                                    .arg(QString::fromStdString(realModel->tokens()[size_t(letter.competitor)]))));
    }
};

QTEST_GUILESS_MAIN(TestAcousticModel)
#include "tst_acoustic_model.moc"
