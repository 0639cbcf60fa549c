#pragma once

#include "features/shadow/word_sheet_style.h"

#include <QWidget>

class QLabel;

namespace kestrune {

struct AppTheme;

class FilledLabel;

// The dictionary sheet's header: the word, its accuracy pill, copy and close.
class WordSheetHeader : public QWidget {
    Q_OBJECT
public:
    explicit WordSheetHeader(const AppTheme& theme, QWidget* parent = nullptr);
    void setWord(const QString& text, double accuracy, const QColor& color);

signals:
    void copyRequested();
    void closeRequested();

private:
    FilledLabel* _accuracyPill();

    const AppTheme& _theme;
    const WordSheetHeaderStyle _style;
    QLabel* _word;
    FilledLabel* _pill;
};

} // namespace kestrune
