// Times the acoustic model on recordings: the forward pass and the CTC alignment, per second of
// audio, for one request at a time. Run by hand, not by the tests.
//
//   kestrune-acoustic-bench [--model DIR] [--threads N] [--runs N] [--kernel best|baseline|avx2]
//                           FILE.wav[=REFERENCE TEXT] …
//
// --model: the model folder (default: KESTRUNE_MODEL_DIR). --threads: the compute pool's size
// (default: one per hardware thread). --kernel: which build of the forward pass (default best).
// Each figure is the fastest of --runs runs (default 3). --parallel N: then N requests at once on
// the first file, sharing the model's compute pool as the server's scoring slots do.
#include "acoustic/acoustic_error.h"
#include "acoustic/acoustic_model.h"
#include "acoustic/ctc_alignment.h"
#include "base/problem.h"
#include "base/wav_audio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune::server;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::string modelDir = std::getenv("KESTRUNE_MODEL_DIR") ? std::getenv("KESTRUNE_MODEL_DIR") : "";
    unsigned threads = 0;
    int runs = 3;
    int parallel = 0;
    AcousticKernel kernel = AcousticKernel::best;
    std::vector<std::pair<std::string, std::string>> takes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            modelDir = argv[++i];
        else if (arg == "--threads" && i + 1 < argc)
            threads = unsigned(std::stoul(argv[++i]));
        else if (arg == "--parallel" && i + 1 < argc)
            parallel = std::max(0, std::stoi(argv[++i]));
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--kernel" && i + 1 < argc && std::string(argv[i + 1]) == "baseline" && ++i)
            kernel = AcousticKernel::baseline;
        else if (arg == "--kernel" && i + 1 < argc && std::string(argv[i + 1]) == "avx2" && ++i)
            kernel = AcousticKernel::avx2;
        else if (arg == "--kernel" && i + 1 < argc && std::string(argv[i + 1]) == "best" && ++i)
            kernel = AcousticKernel::best;
        else if (arg.rfind("--", 0) == 0) {
            std::cerr << "usage: kestrune-acoustic-bench [--model DIR] [--threads N] [--runs N] [--kernel best|baseline|avx2] FILE.wav[=TEXT] …\n";
            return 2;
        } else {
            const auto eq = arg.find('=');
            takes.emplace_back(arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1));
        }
    }
    if (modelDir.empty() || takes.empty()) {
        std::cerr << "kestrune-acoustic-bench: name the model folder (--model or KESTRUNE_MODEL_DIR) and at least one WAV file\n";
        return 2;
    }
    try {
        auto start = std::chrono::steady_clock::now();
        auto model = AcousticModel::load(modelDir, threads, kernel);
        std::printf("model loaded in %.2f s; %u threads; the %s forward pass\n", secondsSince(start), model->threads(),
                    model->kernel() == AcousticKernel::avx2 ? "AVX2/FMA" : "baseline (SSE2)");
        double audio = 0, forward = 0, align = 0;
        for (const auto& [path, text] : takes) {
            std::ifstream file(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            const Recording recording = readWav(bytes.str());
            double best = 1e9, bestAlign = 0;
            AcousticOutput output;
            for (int run = 0; run < runs; ++run) {
                start = std::chrono::steady_clock::now();
                output = model->forward(recording.samples);
                best = std::min(best, secondsSince(start));
            }
            if (!text.empty()) {
                const auto letters = referenceLetters(*model, text);
                start = std::chrono::steady_clock::now();
                for (int run = 0; run < runs; ++run)
                    alignLetters(output, letters, model->config().blank, model->wordSeparator(), model->tokens());
                bestAlign = secondsSince(start) / runs;
            }
            std::printf("%s: %.2f s of audio, %d frames: forward %.3f s (%.3f s per second of audio), alignment %.2f ms\n",
                        path.c_str(), recording.seconds(), output.frames, best, best / recording.seconds(), bestAlign * 1000);
            audio += recording.seconds();
            forward += best;
            align += bestAlign;
        }
        std::printf("forward pass: %.3f s per second of audio (real-time factor); alignment: %.3f ms per second of audio\n",
                    forward / audio, align * 1000 / audio);
        if (parallel > 0) {
            std::ifstream file(takes.front().first, std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            const Recording recording = readWav(bytes.str());
            std::vector<std::thread> requests;
            std::vector<double> took(static_cast<size_t>(parallel));
            start = std::chrono::steady_clock::now();
            for (int r = 0; r < parallel; ++r)
                requests.emplace_back([&, r] {
                    const auto began = std::chrono::steady_clock::now();
                    model->forward(recording.samples);
                    took[size_t(r)] = secondsSince(began);
                });
            for (auto& request : requests)
                request.join();
            const double wall = secondsSince(start);
            std::printf("%d requests at once: %.3f s in all, the slowest %.3f s (%.3f s per second of audio each)\n", parallel, wall,
                        *std::max_element(took.begin(), took.end()), *std::max_element(took.begin(), took.end()) / recording.seconds());
        }
    } catch (const AcousticModelError& e) {
        std::cerr << "kestrune-acoustic-bench: " << e.what() << "\n";
        return 1;
    } catch (const Problem& e) {
        std::cerr << "kestrune-acoustic-bench: " << e.detail() << "\n";
        return 1;
    }
    return 0;
}
