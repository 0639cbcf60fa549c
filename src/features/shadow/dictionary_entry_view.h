#pragma once

#include "features/shadow/word_dictionary_state.h"
#include "features/shadow/word_sheet_style.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace kestrune {

struct AppTheme;

// The dictionary part: a spinner, the error or not-found line, or the entry with its phonetic
// rows, gloss and meanings. Drawn afresh when what it shows changes. A row without the
// dictionary's transcription shows the generated one, tagged as such.
class DictionaryEntryView : public QWidget {
    Q_OBJECT
public:
    explicit DictionaryEntryView(const AppTheme& theme, QWidget* parent = nullptr);

    void setContent(const DictionaryContent& content);

signals:
    // A listen button: the language to speak in and the recording to play when there is one.
    void listenRequested(const QString& language, const std::optional<QString>& audio);

private:
    void _addLoading();
    void _addMessage(const DictionaryContent& content);
    void _addPhoneticRows(const QList<PhoneticLine>& lines);
    void _addEntry(const DictionaryContent& content);

    const AppTheme& _theme;
    const DictionaryEntryStyle _style;
    QVBoxLayout* _column;
    std::optional<DictionaryContent> _shown;
};

} // namespace kestrune
