// POST /compare for a 4 s take of real speech against the speaker's audio of its span, on a real
// server in this process (the speaker's audio cut from a test video with ffmpeg). Prints the median
// and the slowest of the runs: with the span fetched first (as the program does when a segment
// opens: GET /speaker-audio, then the take) and with the span cut by the comparison itself.
//
//   build/bench/bench/bench_compare [--runs 7]
#include "http/backend_server.h"
#include "http/settings.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kestrune::server;
using Clock = std::chrono::steady_clock;

namespace {

const std::string speech = KESTRUNE_SPEECH_DATA "/wav/005750347.wav"; // 4.0 s
const std::string sentence = "It would be impossible in this little flat.";

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    const auto folder = std::filesystem::temp_directory_path() / ("kestrune-bench-compare-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "videos");
    std::filesystem::create_directories(folder / "data");
    const std::string webm = (folder / "videos" / "abcdefghijk.webm").string();
    const std::string encode = "ffmpeg -nostdin -v error -y -i '" + speech + "' -c:a libopus '" + webm + "'";
    if (std::system(encode.c_str()) != 0) {
        std::fprintf(stderr, "bench_compare: ffmpeg could not make the test video\n");
        return 1;
    }
    ServerSettings settings;
    settings.port = 0;
    settings.dataDir = (folder / "data").string();
    settings.testVideosDir = (folder / "videos").string();
    settings.speakerAudioCacheMb = 64;
    BackendServer server(settings, nullptr);
    const int port = server.bind();
    std::thread serving([&] { server.listen(); });
    while (!server.isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string take = fileBytes(speech);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    auto compare = [&](long startMs) {
        const httplib::MultipartFormDataItems form{{"audio", take, "take.wav", "audio/wav"},
                                                   {"reference_text", sentence, "", ""},
                                                   {"video_id", "abcdefghijk", "", ""},
                                                   {"start_ms", std::to_string(startMs), "", ""},
                                                   {"end_ms", std::to_string(startMs + 4000), "", ""}};
        const auto began = Clock::now();
        auto r = client.Post("/compare", form);
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        if (!r || r->status != 200) {
            std::fprintf(stderr, "bench_compare: /compare answered %d: %s\n", r ? r->status : -1, r ? r->body.c_str() : "");
            std::exit(1);
        }
        return seconds;
    };
    // The first comparison loads the speech model; it is not timed.
    compare(0);
    std::vector<double> fetchedFirst, cutByTheComparison;
    for (int i = 0; i < runs; ++i) {
        // Spans the server has not cut yet, a millisecond apart.
        const long start = i + 1;
        auto audio = client.Get("/speaker-audio?video_id=abcdefghijk&start_ms=" + std::to_string(start) + "&end_ms=" + std::to_string(start + 4000));
        if (!audio || audio->status != 200)
            return 1;
        fetchedFirst.push_back(compare(start));
        cutByTheComparison.push_back(compare(1000 + i));
    }
    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
    std::printf("POST /compare, 4.0 s take against the speaker's 4.0 s span, %d runs\n", runs);
    std::printf("  speaker's span fetched first:  median %.3f s, slowest %.3f s\n", median(fetchedFirst),
                *std::max_element(fetchedFirst.begin(), fetchedFirst.end()));
    std::printf("  span cut by the comparison:    median %.3f s, slowest %.3f s\n", median(cutByTheComparison),
                *std::max_element(cutByTheComparison.begin(), cutByTheComparison.end()));
    return 0;
}
