/*
 * Draws one dictionary state at a time into a single column, rebuilding the column whenever the
 * content differs from what was last drawn. setContent is the way in: it picks the drawing method
 * by kind, and the message and entry paths share the phonetic rows. Presses on those rows leave as
 * listenRequested, so no sound is played here.
 */
#include "features/shadow/dictionary_entry_view.h"

#include "core/theme/app_theme.h"
#include "ui/labels.h"
#include "ui/layouts.h"
#include "ui/practice/score_views.h"
#include "ui/progress_indicators.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

// The theme is held by reference and read at each redraw, so it must outlive the view. The layout
// adds no spacing of its own; every gap is put in explicitly by the drawing methods.
DictionaryEntryView::DictionaryEntryView(const AppTheme& theme, QWidget* parent) : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("dictionaryPart"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(QMargins());
    _column->setSpacing(space::none);
}

void DictionaryEntryView::setContent(const DictionaryContent& content)
{
    // Rows stay as they are while their content does: a listen button keeps its focus.
    if (_shown == content)
        return;
    // _shown starts empty, which equals no content, so the first call draws even a default one.
    _shown = content;
    clearLayout(_column);
    switch (content.kind) {
    case DictionaryContent::Kind::Loading:
        _addLoading();
        break;
    case DictionaryContent::Kind::Error:
    case DictionaryContent::Kind::NotFound:
        _addMessage(content);
        break;
    case DictionaryContent::Kind::Entry:
        _addEntry(content);
        break;
    }
}

void DictionaryEntryView::_addLoading()
{
    auto* spinner = new CircularSpinner(_style.spinner, this);
    spinner->setObjectName(QStringLiteral("dictionaryLoading"));
    _column->addSpacing(_style.loadingGap);
    _column->addWidget(spinner, 0, Qt::AlignHCenter);
    _column->addSpacing(_style.loadingGap);
}

// Serves both failure kinds, which differ in colour and object name. Phonetic rows may still
// follow the message, so a word can be listened to even without an entry; with none, the trailing
// gap is left out too.
void DictionaryEntryView::_addMessage(const DictionaryContent& content)
{
    const AppTheme& theme = _theme;
    const bool error = content.kind == DictionaryContent::Kind::Error;
    auto* line = themedLabel(content.message, theme.text.bodyMedium,
                             error ? theme.colors.error : theme.colors.onSurfaceVariant, this);
    line->setObjectName(error ? QStringLiteral("dictionaryError") : QStringLiteral("dictionaryNotFound"));
    _column->addWidget(line);
    if (content.phonetics.isEmpty())
        return;
    _column->addSpacing(_style.sectionGap);
    _addPhoneticRows(content.phonetics);
}

void DictionaryEntryView::_addPhoneticRows(const QList<PhoneticLine>& lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const PhoneticLine& line = lines[i];
        // Gaps go between rows only: three rows get two.
        if (i > 0)
            _column->addSpacing(_style.rowGap);
        // Copied for the lambda, which runs on a later press, when the list behind line may be
        // gone.
        const QString language = line.language;
        const std::optional<QString> audio = line.audio;
        auto* row = new PhoneticRow(line.label, line.text, [this, language, audio] { emit listenRequested(language, audio); },
                                    this);
        row->setObjectName(line.name);
        if (line.generated)
            row->markGenerated(generatedPronunciationExplanation);
        _column->addWidget(row);
    }
}

// Order from top to bottom is phonetics, the optional gloss, then the meanings.
void DictionaryEntryView::_addEntry(const DictionaryContent& content)
{
    const AppTheme& theme = _theme;
    _addPhoneticRows(content.phonetics);
    if (content.gloss) {
        _column->addSpacing(_style.sectionGap);
        auto* gloss = themedLabel(*content.gloss, theme.text.titleMedium, theme.colors.onSurface, this);
        gloss->setObjectName(QStringLiteral("gloss"));
        // Plain text keeps characters such as < in the gloss literal, whereas the meanings below
        // are read as rich text and may carry markup.
        gloss->setTextFormat(Qt::PlainText);
        _column->addWidget(gloss);
    }
    _column->addSpacing(_style.sectionGap);
    for (qsizetype i = 0; i < content.meanings.size(); ++i) {
        if (i > 0)
            _column->addSpacing(_style.meaningGap);
        auto* line = themedLabel(content.meanings[i], theme.text.bodyMedium, theme.colors.onSurface, this);
        line->setTextFormat(Qt::RichText);
        // Numbered from zero, so the first line is "meaning0".
        line->setObjectName(QStringLiteral("meaning%1").arg(i));
        _column->addWidget(line);
    }
}

} // namespace kestrune

