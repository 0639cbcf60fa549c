#pragma once

#include "core/platform/platform.h"
#include "data/api/backend_records.h"
#include "data/dictionary/dictionary_service.h"
#include "data/dictionary/generated_pronunciation.h"
#include "features/shadow/word_practice_sheet.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrune {

class FilledLabel;

class BackendClient;
class IconButton;
class ShadowMicButton;

// What the dictionary sheet is about: the word as assessed and what its practice needs.
struct WordDictionaryInputs {
    WordAssessment word;
    std::function<QColor(double)> colorForAccuracy; // the result screen's word colours
    std::optional<QString> recordingPath;
    std::optional<QString> earlierTakePath;
    QList<WordAssessment> words;
    int wordIndex = 0;
    qint64 totalMs = 0;
    // Called once with the dictionary's entry when the lookup finds one (not on failures or
    // not-found), for callers that keep what the dictionary said.
    std::function<void(const DictionaryEntry&)> entryLoaded;
};

// The sheet's header: the word, its accuracy pill, copy and close.
class WordSheetHeader : public QWidget {
    Q_OBJECT
public:
    explicit WordSheetHeader(QWidget* parent = nullptr);
    void setWord(const QString& text, double accuracy, const QColor& color);

signals:
    void copyRequested();
    void closeRequested();

private:
    QLabel* _word;
    FilledLabel* _pill;
};

// The dictionary part: a spinner, the error or not-found line, or the entry with its phonetic
// rows, gloss and meanings. Drawn afresh for each state. A row without the dictionary's
// transcription shows the generated one, tagged as such, when there is one.
class DictionaryEntryView : public QWidget {
    Q_OBJECT
public:
    explicit DictionaryEntryView(QWidget* parent = nullptr);

    void showLoading();
    // The error line, and listen rows that speak the word without a dictionary.
    void showError(const QString& errorText, const std::optional<GeneratedIpa>& generated = std::nullopt);
    void showNotFound(const QString& word);
    void showEntry(const DictionaryEntry& entry, const std::optional<GeneratedIpa>& generated = std::nullopt);

    // The UK and US transcriptions the entry's rows show: its own, else its general one; blank
    // counts as none.
    static std::optional<QString> ukPhoneticOf(const DictionaryEntry& entry);
    static std::optional<QString> usPhoneticOf(const DictionaryEntry& entry);
    // Whether the rows of this lookup's outcome would miss a transcription (entry absent: the
    // lookup failed).
    static bool missesPhonetics(const std::optional<DictionaryEntry>& entry);
    static const QString generatedExplanation;

    static constexpr int maxMeanings = 4;

signals:
    // A listen button: the language to speak in and the recording to play when there is one.
    void listenRequested(const QString& language, const std::optional<QString>& audio);

private:
    void clear();
    void addPhoneticRows(const std::optional<QString>& uk, const std::optional<QString>& ukAudio,
                         const std::optional<QString>& us, const std::optional<QString>& usAudio,
                         const std::optional<GeneratedIpa>& generated);
    QVBoxLayout* _column;
};

// The bottom sheet of a tapped word: British and American transcriptions with listen buttons,
// a Chinese gloss and meanings from the dictionary service, the American pronunciation played
// once on opening, and a shadow mode that embeds the word practice. Closes with the last
// scored practice take, or with nothing.
class WordDictionarySheet : public QWidget {
    Q_OBJECT
public:
    WordDictionarySheet(Platform platform, BackendClient& backend, WordDictionaryInputs inputs,
                        DictionaryService::Origins origins = DictionaryService::Origins::defaults(),
                        QWidget* parent = nullptr);
    ~WordDictionarySheet() override;

    static QCoro::Task<std::optional<WordPracticeResult>> present(
        QWidget* host, Platform platform, BackendClient& backend, WordDictionaryInputs inputs,
        DictionaryService::Origins origins = DictionaryService::Origins::defaults());

    static QString _posLabel(const QString& partOfSpeech);
    static constexpr double speechRate = 0.45;

    bool isLoading() const { return _loading; }
    bool isShadowMode() const { return _shadowMode; }
    const std::optional<DictionaryEntry>& entry() const { return _entry; }
    const std::optional<GeneratedIpa>& generatedIpa() const { return _generated; }
    const std::optional<WordPracticeResult>& practiceResult() const { return _practiceResult; }
    WordPracticeSheet* practice() const { return _practice; }
    const WordAssessment& shownWord() const { return _currentWord ? *_currentWord : _inputs.word; }

    QCoro::Task<void> _load();
    // espeak-ng's transcriptions for rows the dictionary left without one.
    QCoro::Task<void> _generatePronunciations();
    QCoro::Task<void> _autoPlayUs(std::optional<DictionaryEntry> entry);
    QCoro::Task<void> _speak(QString language, std::optional<QString> audio);
    void _copyWord();
    void _close();
    // What closing the sheet now hands back: the scored word take, or nothing.
    std::optional<QVariant> _closingValue() const;

protected:
    void showEvent(QShowEvent* event) override;

public:
    void _startShadowWord();
    void _exitShadowMode();
    void _onPracticeScored(const WordPracticeResult& result);
    void _onRecordingStarted();

private:
    void refresh();
    void showLookupOutcome();
    void notice(const QString& text);

    Platform _platform;
    BackendClient& _backend;
    WordDictionaryInputs _inputs;
    std::shared_ptr<DictionaryService> _dictionary;
    std::shared_ptr<GeneratedPronunciations> _pronunciations;
    std::shared_ptr<SpeechEngine> _speech;
    std::shared_ptr<AudioPlayer> _player;

    std::optional<DictionaryEntry> _entry;
    bool _loading = true;
    std::optional<QString> _errorText;
    std::optional<GeneratedIpa> _generated;
    bool _shadowMode = false;
    bool _shadowRecording = false;
    std::optional<WordAssessment> _currentWord;
    std::optional<QString> _shadowTakePath;
    std::optional<WordPracticeResult> _practiceResult;
    bool _autoPlayed = false;

    WordSheetHeader* _header;
    QScrollArea* _scroll;
    DictionaryEntryView* _entryView;
    QWidget* _shadowHost;
    QPointer<WordPracticeSheet> _practice;
    QWidget* _micRow;
};

} // namespace kestrune
