#pragma once

#include "core/platform/platform.h"
#include "features/shadow/word_dictionary_state.h"
#include "features/shadow/word_practice_sheet.h"
#include "features/shadow/word_sheet_style.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace kestrune {

struct AppTheme;
class BackendClient;
class DictionaryEntryView;
class WordSheetHeader;

// The bottom sheet of a tapped word: British and American transcriptions with listen buttons,
// a Chinese gloss and meanings from the dictionary service, the American pronunciation played
// once on opening, and a shadow mode that embeds the word practice. Closes with the last
// scored practice take, or with nothing.
class WordDictionarySheet : public QWidget {
    Q_OBJECT
public:
    WordDictionarySheet(Platform platform, BackendClient& backend, WordDictionaryInputs inputs, const AppTheme& theme,
                        DictionaryService::Origins origins = DictionaryService::Origins::defaults(),
                        QWidget* parent = nullptr);
    ~WordDictionarySheet() override;

    static QCoro::Task<std::optional<WordPracticeResult>> present(
        QWidget* host, Platform platform, BackendClient& backend, WordDictionaryInputs inputs, const AppTheme& theme,
        DictionaryService::Origins origins = DictionaryService::Origins::defaults());

    static QString posLabel(const QString& partOfSpeech) { return partOfSpeechLabel(partOfSpeech); }
    static constexpr double speechRate = 0.45;

    bool isLoading() const { return _state.loading; }
    bool isShadowMode() const { return _state.shadow.active; }
    const std::optional<DictionaryEntry>& entry() const { return _state.entry; }
    const std::optional<GeneratedIpa>& generatedIpa() const { return _state.generated; }
    const std::optional<WordPracticeResult>& practiceResult() const { return _state.shadow.result; }
    WordPracticeSheet* practice() const { return _practice; }
    const WordAssessment& shownWord() const { return shownDictionaryWord(_state, _inputs); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _buildBody(QVBoxLayout* column);
    // Shows what the state derives to.
    void _refresh();
    void _notice(const QString& text);

    QCoro::Task<void> _load();
    // espeak-ng's transcriptions for rows the dictionary left without one.
    QCoro::Task<void> _generatePronunciations();
    QCoro::Task<void> _autoPlayUs(std::optional<DictionaryEntry> entry);
    QCoro::Task<void> _speak(QString language, std::optional<QString> audio);
    void _copyWord();
    void _close();
    // What closing the sheet now hands back: the scored word take, or nothing.
    std::optional<QVariant> _closingValue() const;

    void _startShadowWord();
    void _exitShadowMode();
    void _onPracticeScored(const WordPracticeResult& result);
    void _onRecordingStarted();

    const AppTheme& _theme;
    const WordDictionaryStyle _style;
    Platform _platform;
    BackendClient& _backend;
    WordDictionaryInputs _inputs;
    std::shared_ptr<DictionaryService> _dictionary;
    std::shared_ptr<GeneratedPronunciations> _pronunciations;
    std::shared_ptr<SpeechEngine> _speech;
    std::shared_ptr<AudioPlayer> _player;
    WordDictionaryState _state;

    WordSheetHeader* _header;
    QScrollArea* _scroll;
    DictionaryEntryView* _entryView;
    QWidget* _shadowHost;
    QPointer<WordPracticeSheet> _practice;
    QWidget* _micRow;
};

} // namespace kestrune
