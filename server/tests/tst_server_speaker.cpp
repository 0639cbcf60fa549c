// The speaker's own audio and the comparison of a take with it: the pitch tracker, the alignment
// of a speaker's recording, the comparison's figures and hints, and the two routes.
#include "base/wav_audio.h"
#include "domain/voice_comparison.h"
#include "http/backend_server.h"
#include "http/settings.h"
#include "scoring/local_scorer.h"
#include "scoring/pitch_tracker.h"
#include "scoring/speech_aligner.h"

#include "running_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <numeric>
#include <thread>

using namespace kestrune::server;
using Json = nlohmann::ordered_json;

namespace {

using test_support::RunningServer;
using test_support::SharedLocalScorer;

constexpr const char* speechFixture = KESTRUNE_SERVER_FIXTURES "/speech-he-wants-to-be-a-farmer.wav";
constexpr const char* speechText = "He wants to be a farmer.";
constexpr const char* videoId = "abcdefghijk";

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Recording fixtureRecording(const char* path)
{
    return readWav(fileBytes(path));
}

// A tone of harmonics (amplitude of each, the first the fundamental) whose fundamental follows
// f0(t) in hertz, with white noise so many decibels below it (none at 0).
Recording tone(double seconds, const std::function<double(double)>& f0, const std::vector<double>& harmonics, double level = 0.3,
               double noiseBelowDb = 0)
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    Recording r;
    double phase = 0;
    const size_t n = size_t(seconds * Recording::sampleRate);
    double sum = std::accumulate(harmonics.begin(), harmonics.end(), 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / Recording::sampleRate;
        phase += 2 * M_PI * f0(t) / Recording::sampleRate;
        double v = 0;
        for (size_t h = 0; h < harmonics.size(); ++h)
            v += harmonics[h] * std::sin(double(h + 1) * phase);
        double power = 0;
        for (double a : harmonics)
            power += a * a / 2;
        if (noiseBelowDb > 0)
            v += std::sqrt(power) * std::pow(10.0, -noiseBelowDb / 20) * noise(random);
        r.samples.push_back(std::int16_t(std::clamp(std::lround(level * v / sum * 32767), -32768L, 32767L)));
    }
    return r;
}

double semitonesBetween(double a, double b)
{
    return 12 * std::log2(a / b);
}

httplib::MultipartFormDataItems compareForm(const std::string& wav, const std::string& text, const std::string& id, const std::string& start,
                                            const std::string& end)
{
    return {{"audio", wav, "take.wav", "audio/wav"},
            {"reference_text", text, "", ""},
            {"video_id", id, "", ""},
            {"start_ms", start, "", ""},
            {"end_ms", end, "", ""}};
}

// Level of each 10 ms frame, for telling one sound from another.
std::vector<double> envelope(const Recording& r)
{
    std::vector<double> levels;
    for (size_t at = 0; at + 160 <= r.samples.size(); at += 160) {
        double e = 0;
        for (size_t i = at; i < at + 160; ++i)
            e += double(r.samples[i]) * r.samples[i];
        levels.push_back(std::sqrt(e / 160));
    }
    return levels;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n = std::min(a.size(), b.size());
    const double ma = std::accumulate(a.begin(), a.begin() + long(n), 0.0) / double(n);
    const double mb = std::accumulate(b.begin(), b.begin() + long(n), 0.0) / double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// A stand-in yt-dlp: records its arguments and how often it ran, prints the video's length, and
// writes the speech fixture where -o points. While the file `hold` exists it waits first.
QString writeFakeYtDlp(const QTemporaryDir& tools, const QString& lengthSeconds = QStringLiteral("212"))
{
    const QString script = tools.filePath(QStringLiteral("yt-dlp"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" >> '%1/args'\n"
                              "echo run >> '%1/runs'\n"
                              "while [ -e '%1/hold' ]; do sleep 0.05; done\n"
                              "while [ \"$1\" != \"-o\" ]; do shift; done\n"
                              "out=$(echo \"$2\" | sed 's/%(ext)s/wav/')\n"
                              "echo %3\n"
                              "cp '%2' \"$out\"\n")
                   .arg(tools.path(), QString::fromUtf8(speechFixture), lengthSeconds)
                   .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

int linesIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count('\n'));
}

} // namespace

class TestServerSpeaker : public QObject {
    Q_OBJECT

    QTemporaryDir _videos; // the test videos' folder: <id>.webm of the speech fixture

private slots:
    void initTestCase();
    void pitchOfTones_data();
    void pitchOfTones();
    void noPitchWithoutVoice_data();
    void noPitchWithoutVoice();
    void pitchOfSpeechRisesAndFalls_data();
    void pitchOfSpeechRisesAndFalls();
    void semitonesAreTheVoicesOwn();
    void alignsASpeakersRecording();
    void similarityOfKnownPairs_data();
    void similarityOfKnownPairs();
    void hints_data();
    void hints();
    void speakerAudioFromTestVideo();
    void speakerAudioRefusals_data();
    void speakerAudioRefusals();
    void speakerAudioThroughYtDlp();
    void speakerAudioCacheDropsOldestFirst();
    void speakerAudioTurnedOff();
    void compareAnswers();
    void compareRefusals_data();
    void compareRefusals();
    void busyFetchesNeverHoldScoring();
};

void TestServerSpeaker::initTestCase()
{
    QVERIFY(_videos.isValid());
    const QString webm = _videos.filePath(QStringLiteral("%1.webm").arg(QLatin1String(videoId)));
    QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                                         QStringLiteral("-i"), QString::fromUtf8(speechFixture), QStringLiteral("-c:a"),
                                                         QStringLiteral("libopus"), webm}),
             0);
}

void TestServerSpeaker::pitchOfTones_data()
{
    QTest::addColumn<double>("fromHz");
    QTest::addColumn<double>("toHz");
    QTest::addColumn<std::vector<double>>("harmonics");
    QTest::addColumn<double>("noiseBelowDb");
    const std::vector<double> voice{1.0, 0.6, 0.4, 0.25, 0.15};
    QTest::newRow("pure 100 Hz") << 100.0 << 100.0 << std::vector<double>{1.0} << 0.0;
    QTest::newRow("voice-like 220 Hz") << 220.0 << 220.0 << voice << 0.0;
    QTest::newRow("child 420 Hz") << 420.0 << 420.0 << voice << 0.0;
    QTest::newRow("low 70 Hz") << 70.0 << 70.0 << voice << 0.0;
    // The second harmonic far above the fundamental: YIN's trap of the octave above.
    QTest::newRow("weak fundamental 150 Hz") << 150.0 << 150.0 << std::vector<double>{0.25, 1.0, 0.3} << 0.0;
    // Odd harmonics missing and a weak fundamental: the trap of the octave below.
    QTest::newRow("missing fundamental 200 Hz") << 200.0 << 200.0 << std::vector<double>{0.0, 1.0, 0.8, 0.5} << 0.0;
    QTest::newRow("glide up 120 to 240 Hz") << 120.0 << 240.0 << voice << 0.0;
    QTest::newRow("glide down 300 to 150 Hz") << 300.0 << 150.0 << voice << 0.0;
    // Noise makes the dips at the period and at twice it trade places from frame to frame.
    QTest::newRow("voice in noise 130 Hz") << 130.0 << 130.0 << std::vector<double>{0.3, 1.0, 0.7, 0.5, 0.4, 0.3} << 6.0;
    QTest::newRow("glide in noise 110 to 200 Hz") << 110.0 << 200.0 << std::vector<double>{0.3, 1.0, 0.7, 0.5, 0.4, 0.3} << 6.0;
}

void TestServerSpeaker::pitchOfTones()
{
    QFETCH(double, fromHz);
    QFETCH(double, toHz);
    QFETCH(std::vector<double>, harmonics);
    QFETCH(double, noiseBelowDb);
    const double seconds = 1.5;
    // Glides move evenly in semitones.
    const auto f0 = [&](double t) { return fromHz * std::pow(toHz / fromHz, std::clamp(t / seconds, 0.0, 1.0)); };
    const auto hz = PitchTracker::track(tone(seconds, f0, harmonics, 0.3, noiseBelowDb));
    QCOMPARE(hz.size(), size_t(150));
    size_t voiced = 0, close = 0;
    double worst = 0;
    // The ends of the tone hold its onset and end: the inner frames are judged.
    for (size_t f = 5; f + 5 < hz.size(); ++f) {
        if (!hz[f])
            continue;
        ++voiced;
        const double off = std::abs(semitonesBetween(*hz[f], f0((double(f) + 0.5) * 0.01)));
        worst = std::max(worst, off);
        close += off <= 0.5;
    }
    QVERIFY2(voiced >= 135, qPrintable(QStringLiteral("%1 of 140 frames voiced").arg(voiced)));
    QVERIFY2(close >= voiced * 95 / 100, qPrintable(QStringLiteral("%1 of %2 within half a semitone").arg(close).arg(voiced)));
    // No octave error anywhere.
    QVERIFY2(worst < 3, qPrintable(QStringLiteral("a frame %1 semitones off").arg(worst)));
}

void TestServerSpeaker::noPitchWithoutVoice_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("silence") << 0;
    QTest::newRow("white noise") << 1;
    QTest::newRow("too short to hold a period") << 2;
}

void TestServerSpeaker::noPitchWithoutVoice()
{
    QFETCH(int, kind);
    Recording r;
    if (kind == 0)
        r.samples.assign(16000, 0);
    if (kind == 1) {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-8000, 8000);
        for (int i = 0; i < 16000; ++i)
            r.samples.push_back(std::int16_t(noise(random)));
    }
    if (kind == 2)
        r = tone(0.005, [](double) { return 200.0; }, {1.0});
    const auto hz = PitchTracker::track(r);
    const auto voiced = std::count_if(hz.begin(), hz.end(), [](const auto& v) { return v.has_value(); });
    QVERIFY2(voiced <= long(hz.size()) / 20, qPrintable(QStringLiteral("%1 of %2 frames voiced").arg(voiced).arg(hz.size())));
}

void TestServerSpeaker::pitchOfSpeechRisesAndFalls_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("rises");
    QTest::newRow("a question rises on its last word") << QStringLiteral("speech-rise-you-are-coming-home.wav") << true;
    QTest::newRow("a statement falls on its last word") << QStringLiteral("speech-fall-you-are-coming-home.wav") << false;
}

void TestServerSpeaker::pitchOfSpeechRisesAndFalls()
{
    QFETCH(QString, fixture);
    QFETCH(bool, rises);
    const std::string path = std::string(KESTRUNE_SERVER_FIXTURES "/") + fixture.toStdString();
    const Recording speech = readWav(fileBytes(path));
    const auto semitones = semitonesFromMedian(PitchTracker::track(speech));
    // The last word, "home", where the aligner puts it.
    SpeechAligner aligner(LocalScorer::defaultModelDir);
    const auto words = aligner.align(speech, "You are coming home");
    QCOMPARE(words.size(), size_t(4));
    QVERIFY(words[3].startMs && words[3].endMs);
    std::vector<double> home;
    for (std::int64_t f = *words[3].startMs / 10; f < *words[3].endMs / 10 && size_t(f) < semitones.size(); ++f)
        if (semitones[size_t(f)])
            home.push_back(*semitones[size_t(f)]);
    QVERIFY2(home.size() >= 10, qPrintable(QStringLiteral("%1 voiced frames in 'home'").arg(home.size())));
    const size_t third = home.size() / 3;
    const double first = std::accumulate(home.begin(), home.begin() + long(third), 0.0) / double(third);
    const double last = std::accumulate(home.end() - long(third), home.end(), 0.0) / double(third);
    if (rises)
        QVERIFY2(last - first >= 2, qPrintable(QStringLiteral("moves %1 semitones").arg(last - first)));
    else
        QVERIFY2(last - first <= -2, qPrintable(QStringLiteral("moves %1 semitones").arg(last - first)));
}

void TestServerSpeaker::semitonesAreTheVoicesOwn()
{
    // A child's voice an octave above an adult's, with the same melody: the same contour.
    const std::vector<std::optional<double>> adult{110.0, std::nullopt, 123.5, 98.0, 110.0};
    std::vector<std::optional<double>> child;
    for (const auto& hz : adult)
        child.push_back(hz ? std::optional<double>(*hz * 2) : std::nullopt);
    const auto a = semitonesFromMedian(adult);
    const auto c = semitonesFromMedian(child);
    QCOMPARE(a.size(), adult.size());
    QVERIFY(!a[1] && !c[1]);
    QCOMPARE(*a[0], 0.0);
    QVERIFY(std::abs(*a[2] - 2.0) < 0.01);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i])
            QVERIFY(std::abs(*a[i] - *c[i]) < 1e-9);
    QVERIFY(semitonesFromMedian({std::nullopt, std::nullopt})[0] == std::nullopt);
}

void TestServerSpeaker::alignsASpeakersRecording()
{
    SpeechAligner aligner(LocalScorer::defaultModelDir);
    const Recording speech = fixtureRecording(speechFixture);
    const auto words = aligner.align(speech, speechText);
    QCOMPARE(words.size(), size_t(6));
    QCOMPARE(words.front().word, std::string("He"));
    QCOMPARE(words.back().word, std::string("farmer"));
    std::int64_t previous = 0;
    for (const AlignedWord& w : words) {
        QVERIFY2(w.startMs && w.endMs, w.word.c_str());
        QVERIFY(*w.startMs >= previous && *w.endMs > *w.startMs);
        previous = *w.endMs;
    }
    QVERIFY(previous <= std::int64_t(speech.seconds() * 1000));
    // The same speech a second later in its span: every word a second later.
    Recording later;
    later.samples.assign(16000, 0);
    later.samples.insert(later.samples.end(), speech.samples.begin(), speech.samples.end());
    const auto moved = aligner.align(later, speechText);
    for (size_t i = 0; i < words.size(); ++i) {
        QVERIFY(moved[i].startMs);
        QVERIFY2(std::abs(*moved[i].startMs - *words[i].startMs - 1000) <= 30, words[i].word.c_str());
    }
    // A word the lexicon cannot say is kept in its place, not placed.
    const auto odd = aligner.align(speech, "He wants ☃ to be a farmer");
    QCOMPARE(odd.size(), size_t(6));
}

namespace {

// One voice saying three words, a second each unless told, with the pitch moving evenly over
// each word by the semitones given, about the voice's median.
VoiceTrack voiceOf(const std::vector<double>& moves, std::int64_t wordMs = 1000, std::int64_t gapAfterFirstMs = 0)
{
    VoiceTrack v;
    std::int64_t at = 0;
    const char* names[] = {"good", "morning", "feeds"};
    for (size_t i = 0; i < moves.size(); ++i) {
        v.words.push_back({names[i % 3], at, at + wordMs});
        for (std::int64_t t = 0; t < wordMs; t += 10) {
            if (v.semitones.size() < size_t((at + t) / 10))
                v.semitones.resize(size_t((at + t) / 10));
            v.semitones.push_back(moves[i] * (double(t) / double(wordMs) - 0.5));
        }
        at += wordMs + (i == 0 ? gapAfterFirstMs : 0);
    }
    v.durationMs = at;
    return v;
}

} // namespace

void TestServerSpeaker::similarityOfKnownPairs_data()
{
    QTest::addColumn<VoiceTrack>("learner");
    QTest::addColumn<VoiceTrack>("speaker");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");
    const VoiceTrack melody = voiceOf({4, -3, 6});
    QTest::newRow("the same recording") << melody << melody << 1.0 << 1.0;
    // The learner says it twice as slowly: each word's frames map onto the speaker's.
    QTest::newRow("the same melody, slower") << voiceOf({4, -3, 6}, 2000) << melody << 0.98 << 1.0;
    QTest::newRow("a rise against a fall") << voiceOf({6, 6, 6}) << voiceOf({-6, -6, -6}) << -1.0 << -0.9;
    // Recordings from the fixture: the speaker's own take against itself.
    {
        const Recording speech = fixtureRecording(speechFixture);
        SpeechAligner aligner(LocalScorer::defaultModelDir);
        VoiceTrack own;
        own.words = aligner.align(speech, speechText);
        own.semitones = semitonesFromMedian(PitchTracker::track(speech));
        QTest::newRow("a real recording against itself") << own << own << 1.0 << 1.0;
    }
}

void TestServerSpeaker::similarityOfKnownPairs()
{
    QFETCH(VoiceTrack, learner);
    QFETCH(VoiceTrack, speaker);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    const VoiceComparison c = compareVoices(learner, speaker);
    QVERIFY(c.intonationSimilarity);
    QVERIFY2(*c.intonationSimilarity >= lowest - 1e-9 && *c.intonationSimilarity <= highest + 1e-9,
             qPrintable(QString::number(*c.intonationSimilarity)));
    QCOMPARE(c.words.size(), speaker.words.size());
    if (lowest == 1.0) {
        QVERIFY(c.timingScore && std::abs(*c.timingScore - 100) < 1e-9);
        QVERIFY(c.hints.empty());
    }
}

void TestServerSpeaker::hints_data()
{
    QTest::addColumn<VoiceTrack>("learner");
    QTest::addColumn<VoiceTrack>("speaker");
    QTest::addColumn<QStringList>("hints");
    QTest::newRow("a fall where the speaker rises")
        << voiceOf({0, -8, 0}) << voiceOf({0, 8, 0}) << QStringList{QStringLiteral("Your voice falls on 'morning'; the speaker's rises.")};
    QTest::newRow("level where the speaker falls")
        << voiceOf({0, 0, 0}) << voiceOf({0, 0, -6}) << QStringList{QStringLiteral("Your voice stays level on 'feeds'; the speaker's falls.")};
    QTest::newRow("a pause the speaker does not make")
        << voiceOf({0, 0, 0}, 1000, 600) << voiceOf({0, 0, 0}) << QStringList{QStringLiteral("You pause after 'good'; the speaker does not.")};
    QTest::newRow("a pause the learner does not make")
        << voiceOf({0, 0, 0}) << voiceOf({0, 0, 0}, 1000, 600) << QStringList{QStringLiteral("The speaker pauses after 'good'; you do not.")};
    // Three mismatches: the two biggest, biggest first.
    QTest::newRow("at most two, the biggest first")
        << voiceOf({-4, -12, 0}, 1000, 400) << voiceOf({4, 12, 0})
        << QStringList{QStringLiteral("Your voice falls on 'morning'; the speaker's rises."),
                       QStringLiteral("Your voice falls on 'good'; the speaker's rises.")};
    QTest::newRow("small differences say nothing") << voiceOf({1, -1, 0.5}, 1000, 80) << voiceOf({0, 0, 0}) << QStringList{};
}

void TestServerSpeaker::hints()
{
    QFETCH(VoiceTrack, learner);
    QFETCH(VoiceTrack, speaker);
    QFETCH(QStringList, hints);
    const VoiceComparison c = compareVoices(learner, speaker);
    QStringList got;
    for (const std::string& h : c.hints)
        got << QString::fromStdString(h);
    QCOMPARE(got, hints);
}

void TestServerSpeaker::speakerAudioFromTestVideo()
{
    ServerSettings settings;
    settings.testVideosDir = _videos.path().toStdString();
    settings.ytdlp = "kestrune-no-such-program";
    RunningServer s(settings);
    auto c = s.client(120);
    auto r = c.Get("/speaker-audio?video_id=abcdefghijk&start_ms=1000&end_ms=2500");
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    QCOMPARE(r->get_header_value("Content-Type"), std::string("audio/wav"));
    QCOMPARE(r->body.size(), size_t(44 + 1500 * 32));
    // 16 kHz, mono, 16-bit: what readWav takes; and the sound is the fixture's at 1.0 s.
    const Recording span = readWav(r->body);
    const Recording whole = fixtureRecording(speechFixture);
    Recording cut;
    cut.samples.assign(whole.samples.begin() + 16000, whole.samples.begin() + 16000 + 24000);
    QVERIFY2(correlation(envelope(span), envelope(cut)) > 0.9, "the span does not sound like the video at its time");
}

void TestServerSpeaker::speakerAudioRefusals_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no id") << QStringLiteral("start_ms=0&end_ms=1000") << 400 << QStringLiteral("That is not a YouTube video id.");
    QTest::newRow("an id with a path in it") << QStringLiteral("video_id=..%2F..%2Fetc%2Fpa&start_ms=0&end_ms=1000") << 400
                                             << QStringLiteral("That is not a YouTube video id.");
    QTest::newRow("no start") << QStringLiteral("video_id=abcdefghijk&end_ms=1000") << 400
                              << QStringLiteral("start_ms and end_ms must be whole numbers of milliseconds.");
    QTest::newRow("a negative start") << QStringLiteral("video_id=abcdefghijk&start_ms=-5&end_ms=1000") << 400
                                      << QStringLiteral("start_ms and end_ms must be whole numbers of milliseconds.");
    QTest::newRow("end at start") << QStringLiteral("video_id=abcdefghijk&start_ms=1000&end_ms=1000") << 400
                                  << QStringLiteral("end_ms must be later than start_ms.");
    QTest::newRow("end before start") << QStringLiteral("video_id=abcdefghijk&start_ms=2000&end_ms=1000") << 400
                                      << QStringLiteral("end_ms must be later than start_ms.");
    QTest::newRow("longer than 60 s") << QStringLiteral("video_id=abcdefghijk&start_ms=0&end_ms=60001") << 400
                                      << QStringLiteral("The span is longer than 60 seconds: ask for one sentence at a time.");
    QTest::newRow("past the end") << QStringLiteral("video_id=abcdefghijk&start_ms=1000&end_ms=9000") << 400
                                  << QStringLiteral("The span ends past the end of the video, which is 3 seconds long.");
    QTest::newRow("starting past the end") << QStringLiteral("video_id=abcdefghijk&start_ms=5000&end_ms=6000") << 400
                                           << QStringLiteral("The span ends past the end of the video, which is 3 seconds long.");
    QTest::newRow("a video without its audio") << QStringLiteral("video_id=zzzzzzzzzzz&start_ms=0&end_ms=1000") << 404
                                               << QStringLiteral("The speaker's audio is not available for this video.");
}

void TestServerSpeaker::speakerAudioRefusals()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QString, detail);
    ServerSettings settings;
    settings.testVideosDir = _videos.path().toStdString();
    settings.ytdlp = "kestrune-no-such-program";
    RunningServer s(settings);
    auto c = s.client(120);
    // Twice: the second time the video's length is known before anything is cut.
    for (int round = 0; round < 2; ++round) {
        auto r = c.Get(("/speaker-audio?" + query).toStdString());
        QVERIFY(r);
        QCOMPARE(r->status, status);
        QCOMPARE(QString::fromStdString(Json::parse(r->body)["detail"].get<std::string>()), detail);
    }
}

void TestServerSpeaker::speakerAudioThroughYtDlp()
{
    QTemporaryDir tools;
    ServerSettings settings;
    settings.ytdlp = writeFakeYtDlp(tools).toStdString();
    RunningServer s(settings);
    auto c = s.client(120);
    auto r = c.Get("/speaker-audio?video_id=lmnopqrstuv&start_ms=61250&end_ms=63750");
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    QCOMPARE(readWav(r->body).samples.size(), size_t(2500 * 16));
    // Kept: the same span again runs no download.
    QCOMPARE(c.Get("/speaker-audio?video_id=lmnopqrstuv&start_ms=61250&end_ms=63750")->status, 200);
    QCOMPARE(linesIn(tools.filePath(QStringLiteral("runs"))), 1);
    // Past the video's end (212 s, as yt-dlp printed it): refused without a download.
    auto past = c.Get("/speaker-audio?video_id=lmnopqrstuv&start_ms=213000&end_ms=214000");
    QCOMPARE(past->status, 400);
    QCOMPARE(linesIn(tools.filePath(QStringLiteral("runs"))), 1);

    QFile recorded(tools.filePath(QStringLiteral("args")));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The span's section only, audio only; the canonical URL of the checked id, after "--".
    const int sections = int(args.indexOf(QStringLiteral("--download-sections")));
    QVERIFY(sections >= 0);
    QCOMPARE(args[sections + 1], QStringLiteral("*61.250-63.750"));
    const int format = int(args.indexOf(QStringLiteral("-f")));
    QVERIFY(format >= 0 && args[format + 1].startsWith(QStringLiteral("bestaudio")));
    QCOMPARE(args.mid(args.indexOf(QStringLiteral("--"))), QStringList({QStringLiteral("--"), QStringLiteral("https://www.youtube.com/watch?v=lmnopqrstuv")}));
}

void TestServerSpeaker::speakerAudioCacheDropsOldestFirst()
{
    QTemporaryDir tools;
    ServerSettings settings;
    settings.ytdlp = writeFakeYtDlp(tools).toStdString();
    settings.speakerAudioCacheMb = 1;
    RunningServer s(settings);
    auto c = s.client(120);
    const QString runs = tools.filePath(QStringLiteral("runs"));
    // Spans of 2.5 s, 80 KB each: a megabyte keeps 13 of them.
    auto get = [&](int i) {
        const std::string start = std::to_string(i * 10'000);
        return c.Get("/speaker-audio?video_id=lmnopqrstuv&start_ms=" + start + "&end_ms=" + std::to_string(i * 10'000 + 2500))->status;
    };
    for (int i = 0; i < 14; ++i)
        QCOMPARE(get(i), 200);
    QCOMPARE(linesIn(runs), 14);
    // The latest is kept; the first, used longest ago, went first.
    QCOMPARE(get(13), 200);
    QCOMPARE(linesIn(runs), 14);
    QCOMPARE(get(0), 200);
    QCOMPARE(linesIn(runs), 15);
}

void TestServerSpeaker::speakerAudioTurnedOff()
{
    QTemporaryDir tools;
    // With the pronunciation model off: settings read this way would have the server fetch it.
    ServerSettings settings = loadSettings("", {{"KESTRUNE_SPEAKER_AUDIO", "off"}, {"KESTRUNE_MODEL", "off"}});
    QVERIFY(settings.modelOff);
    QVERIFY(!settings.speakerAudio);
    QVERIFY(loadSettings("", {{"KESTRUNE_SPEAKER_AUDIO", "on"}}).speakerAudio);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, loadSettings("", {{"KESTRUNE_SPEAKER_AUDIO", "maybe"}}));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, loadSettings("", {{"KESTRUNE_SPEAKER_AUDIO_CACHE_MB", "0"}}));
    settings.testVideosDir = _videos.path().toStdString();
    settings.ytdlp = writeFakeYtDlp(tools).toStdString();
    RunningServer s(settings);
    auto c = s.client(120);
    for (const char* id : {"abcdefghijk", "lmnopqrstuv"}) {
        auto r = c.Get(std::string("/speaker-audio?video_id=") + id + "&start_ms=0&end_ms=1000");
        QCOMPARE(r->status, 404);
        QCOMPARE(Json::parse(r->body)["detail"], Json("The speaker's audio is turned off on this server."));
        auto compared = c.Post("/compare", compareForm(fileBytes(speechFixture), speechText, id, "0", "2900"));
        QCOMPARE(compared->status, 404);
    }
    QCOMPARE(linesIn(tools.filePath(QStringLiteral("runs"))), 0);
}

void TestServerSpeaker::compareAnswers()
{
    ServerSettings settings;
    settings.testVideosDir = _videos.path().toStdString();
    RunningServer s(settings);
    auto c = s.client(120);
    // The speaker's own recording as the take: the same voice, the same timings.
    auto r = c.Post("/compare", compareForm(fileBytes(speechFixture), speechText, videoId, "0", "2900"));
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    const Json body = Json::parse(r->body);
    QCOMPARE(body["words"].size(), size_t(6));
    for (const Json& w : body["words"]) {
        QVERIFY(w["speaker"].is_object() && w["learner"].is_object());
        QVERIFY2(std::abs(w["speaker"]["offset_ms"].get<int>() - w["learner"]["offset_ms"].get<int>()) <= 30, w.dump().c_str());
        QVERIFY(w["speaker_share"].is_number() && w["learner_pause_after_ms"].is_number_integer());
    }
    QCOMPARE(body["words"][5]["word"], Json("farmer"));
    QVERIFY(body["intonation"]["similarity"].get<double>() >= 0.95);
    QVERIFY(body["timing"]["score"].get<double>() >= 95);
    QVERIFY(body["hints"].is_array() && body["hints"].size() <= 2);
    for (const char* voice : {"speaker", "learner"}) {
        const Json& contour = body[voice]["contour"];
        QVERIFY(contour.size() > 50);
        // Voiced frames only, on the 10 ms grid, from the voice's own median.
        std::vector<double> st;
        for (const Json& p : contour) {
            QCOMPARE(p[0].get<int>() % 10, 0);
            st.push_back(p[1].get<double>());
        }
        std::nth_element(st.begin(), st.begin() + long(st.size() / 2), st.end());
        QVERIFY(std::abs(st[st.size() / 2]) < 0.05);
    }
    QCOMPARE(body["speaker"]["duration_ms"], Json(2900));

    // Another sentence said in the take: its melody is not the speaker's.
    auto other = c.Post("/compare", compareForm(fileBytes(KESTRUNE_SERVER_FIXTURES "/speechocean-096110013.wav"), speechText, videoId, "0", "2900"));
    QCOMPARE(other->status, 200);
    QVERIFY(Json::parse(other->body)["intonation"]["similarity"].get<double>() < 0.8);
}

void TestServerSpeaker::compareRefusals_data()
{
    QTest::addColumn<QStringList>("without");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no take") << QStringList{QStringLiteral("audio")} << QString() << QString() << 422 << QStringLiteral("Field required");
    QTest::newRow("no sentence") << QStringList{QStringLiteral("reference_text")} << QString() << QString() << 422 << QStringLiteral("Field required");
    QTest::newRow("no end") << QStringList{QStringLiteral("end_ms")} << QString() << QString() << 422 << QStringLiteral("Field required");
    QTest::newRow("a bad id") << QStringList{} << QStringLiteral("video_id") << QStringLiteral("abc; rm -rf") << 400
                              << QStringLiteral("That is not a YouTube video id.");
    QTest::newRow("end before start") << QStringList{} << QStringLiteral("end_ms") << QStringLiteral("0") << 400
                                      << QStringLiteral("end_ms must be later than start_ms.");
    QTest::newRow("past the end") << QStringList{} << QStringLiteral("end_ms") << QStringLiteral("8000") << 400
                                  << QStringLiteral("The span ends past the end of the video, which is 3 seconds long.");
    QTest::newRow("an empty sentence") << QStringList{} << QStringLiteral("reference_text") << QStringLiteral(" ?! ") << 422
                                       << QStringLiteral("The reference text is empty: there is nothing to compare the take against.");
    QTest::newRow("a take that is no WAV") << QStringList{} << QStringLiteral("audio") << QStringLiteral("not a wav") << 400 << QString();
    QTest::newRow("a silent take") << QStringList{} << QStringLiteral("audio") << QStringLiteral("silence") << 422
                                   << QStringLiteral("No speech was heard in the recording.");
    QTest::newRow("a video without its audio") << QStringList{} << QStringLiteral("video_id") << QStringLiteral("zzzzzzzzzzz") << 404
                                               << QStringLiteral("The speaker's audio is not available for this video.");
}

void TestServerSpeaker::compareRefusals()
{
    QFETCH(QStringList, without);
    QFETCH(QString, part);
    QFETCH(QString, value);
    QFETCH(int, status);
    QFETCH(QString, detail);
    ServerSettings settings;
    settings.testVideosDir = _videos.path().toStdString();
    settings.ytdlp = "kestrune-no-such-program";
    RunningServer s(settings);
    auto c = s.client(120);
    httplib::MultipartFormDataItems form;
    for (auto item : compareForm(fileBytes(speechFixture), speechText, videoId, "0", "2900")) {
        if (without.contains(QString::fromStdString(item.name)))
            continue;
        if (QString::fromStdString(item.name) == part)
            item.content = value == QStringLiteral("silence") ? wavBytes(std::vector<std::int16_t>(32000, 0)) : value.toStdString();
        form.push_back(item);
    }
    auto r = c.Post("/compare", form);
    QVERIFY(r);
    QCOMPARE(r->status, status);
    const Json body = Json::parse(r->body);
    QVERIFY(body["detail"].is_string());
    if (!detail.isEmpty())
        QCOMPARE(QString::fromStdString(body["detail"].get<std::string>()), detail);
    // JSON is no form.
    auto json = c.Post("/compare", "{}", "application/json");
    QCOMPARE(json->status, 400);
}

void TestServerSpeaker::busyFetchesNeverHoldScoring()
{
    // Downloads of the speaker's audio that hang fill their own gate (2 at once, 8 waiting);
    // the next is told to come back, and a recording is scored meanwhile all the same.
    QTemporaryDir tools;
    QFile hold(tools.filePath(QStringLiteral("hold")));
    QVERIFY(hold.open(QIODevice::WriteOnly));
    hold.close();
    ServerSettings settings;
    settings.ytdlp = writeFakeYtDlp(tools).toStdString();
    settings.scoringSlots = 1;
    RunningServer s(settings, std::make_unique<SharedLocalScorer>());
    // Eleven at once: two download, eight wait, and one is refused at once.
    std::vector<std::future<std::pair<int, std::string>>> asked;
    for (int i = 0; i < 11; ++i)
        asked.push_back(std::async(std::launch::async, [&s, i] {
            auto c = s.client(120);
            const std::string start = std::to_string(i * 5000);
            auto r = c.Get("/speaker-audio?video_id=lmnopqrstuv&start_ms=" + start + "&end_ms=" + std::to_string(i * 5000 + 2000));
            return r ? std::make_pair(r->status, r->get_header_value("Retry-After")) : std::make_pair(-1, std::string());
        }));
    std::optional<std::pair<int, std::string>> refused;
    for (int round = 0; round < 1200 && !refused; ++round) {
        for (auto& a : asked)
            if (a.valid() && a.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                refused = a.get();
                break;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    QVERIFY(refused);
    QCOMPARE(refused->first, 503);
    QCOMPARE(refused->second, std::string("5"));
    auto c = s.client(120);
    httplib::MultipartFormDataItems form{{"reference_text", speechText, "", ""}, {"locale", "en-US", "", ""},
                                         {"audio", fileBytes(speechFixture), "take.wav", "audio/wav"}};
    auto scored = c.Post("/assess", form);
    QVERIFY(scored);
    QCOMPARE(scored->status, 200);
    QFile::remove(tools.filePath(QStringLiteral("hold")));
    for (auto& a : asked)
        if (a.valid())
            a.get();
}

Q_DECLARE_METATYPE(VoiceTrack)
Q_DECLARE_METATYPE(std::vector<double>)

QTEST_GUILESS_MAIN(TestServerSpeaker)
#include "tst_server_speaker.moc"
