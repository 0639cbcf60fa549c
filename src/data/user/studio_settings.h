#pragma once

#include <QCoroTask>
#include <QString>

#include <array>
#include <optional>

namespace kestrune {

class AppDatabase;

// How often one press of Play runs the speaker's segment.
enum class LoopMode { Once, Three, UntilStopped };

// The practice screen's studio choices the learner keeps from one visit to the next.
struct StudioSettings {
    double rate = 1.0;
    LoopMode loop = LoopMode::Once;
    bool alongHintShown = false; // the headphone hint of the Along mode was seen
    bool operator==(const StudioSettings&) const = default;
};

// The speeds on offer, slowest first.
inline constexpr std::array<double, 3> studioRates{0.5, 0.75, 1.0};

// The speed after this one, round the list; an unknown one goes to 1×.
double nextStudioRate(double rate);
LoopMode nextLoopMode(LoopMode loop);
// Plays per press; none for a loop that runs until stopped.
std::optional<int> loopPlays(LoopMode loop);
// "0.75×", as the controls show a speed.
QString rateLabel(double rate);
QString loopLabel(LoopMode loop);

// Reads and keeps the studio choices as rows of the settings table. A row the program cannot
// read (an edited file, a later version) counts as its default and is replaced on the next save.
// Static: a save outlives the screen that asked for it, the database does not go before it.
struct StudioSettingsStore {
    static QCoro::Task<StudioSettings> read(AppDatabase& db);
    static QCoro::Task<void> save(AppDatabase& db, StudioSettings settings);

    static constexpr const char* rateKey = "studio_rate";
    static constexpr const char* loopKey = "studio_loop";
    static constexpr const char* alongHintKey = "studio_along_hint_shown";

    // The stored text of a value and back.
    static QString rateText(double rate);
    static std::optional<double> parseRate(const QString& text);
    static QString loopText(LoopMode loop);
    static std::optional<LoopMode> parseLoop(const QString& text);
};

} // namespace kestrune
