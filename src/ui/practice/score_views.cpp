#include "ui/practice/score_views.h"

#include "core/theme/app_theme.h"
#include "core/theme/score_bands.h"
#include "ui/practice/shadow_mic_icon.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/scroll_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace kestrune {

namespace {
// Works on a copy of the font, so the shared theme style passed in keeps its own weight.
QFont withWeight(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

const QColor black54 = QColor::fromRgbF(0, 0, 0, 0.54f);
constexpr qreal phoneticTagRadius = 6;
} // namespace

QColor _colorForAccuracy(double accuracy)
{
    // The ink comes from the same band as the fill in wordChipFill; pass both the same accuracy to
    // get a matching pair.
    return ScoreBands::wordChip().forScore(accuracy).ink;
}

QColor wordChipFill(double accuracy)
{
    return ScoreBands::wordChip().forScore(accuracy).fill;
}

QColor phonemeColorForAccuracy(double accuracy)
{
    return ScoreBands::phoneme().forScore(accuracy).fill;
}

QString wholeScoreText(double value)
{
    // NaN and infinity are caught first, because converting them to an integer is undefined.
    if (!std::isfinite(value))
        return QStringLiteral("—");
    // Halves go towards positive infinity: 84.5 gives 85 and -0.5 gives 0, where std::round would
    // give -1.
    return QString::number(static_cast<qint64>(std::floor(value + 0.5)));
}

ScoreTile::ScoreTile(const QString& label, double value, bool compact, QWidget* parent) : Card(parent)
{
    setObjectName(QStringLiteral("scoreTile"));
    const TextStyles& t = AppTheme::light().text;
    const QColor onSurface = AppTheme::light().colors.onSurface;
    auto* layout = new QVBoxLayout(this);
    // The compact tile trims only the vertical padding and the value's text style; the side
    // padding stays at 12.
    const int vertical = compact ? 8 : 10;
    layout->setContentsMargins(12, vertical, 12, vertical);
    layout->setSpacing(2);
    auto* labelView = themedLabel(label, t.labelLarge, onSurface, this, false);
    labelView->setObjectName(QStringLiteral("scoreTileLabel"));
    auto* valueView = themedLabel(wholeScoreText(value), withWeight(compact ? t.headlineSmall : t.headlineMedium, QFont::Bold),
                                  onSurface, this, false);
    valueView->setObjectName(QStringLiteral("scoreTileValue"));
    layout->addWidget(labelView);
    layout->addWidget(valueView);
}

namespace {
constexpr int chipGlyph = 14;
constexpr int chipGlyphGap = 6;

QFont chipFont()
{
    QFont f;
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return f;
}
} // namespace

WordScoreChip::WordScoreChip(const QString& text, const QColor& foreground, const QColor& background, bool hasTake,
                             std::function<void()> onTap, std::function<void()> onLongPress, QWidget* parent)
    : ButtonBase(parent), _foreground(foreground), _background(background), _hasTake(hasTake)
{
    setObjectName(QStringLiteral("wordScoreChip"));
    setText(text);
    setAccessibleName(text);
    // Set once on the widget, so that sizeHint and paintEvent both measure and draw with the same
    // font().
    setFont(chipFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An empty callback is left unconnected, since calling an empty std::function throws. With the
    // chip as context, the connection ends when the chip is destroyed.
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    if (onLongPress)
        connect(this, &ButtonBase::longPressed, this, [onLongPress = std::move(onLongPress)] { onLongPress(); });
}

QSize WordScoreChip::sizeHint() const
{
    const QFontMetricsF fm(font());
    // A text 40 wide needs 14 + 40 + 14 = 68, or 88 with the 14 px glyph and its gap of 6. The
    // side insets of 14 are the ones paintEvent leaves free.
    const qreal content = (_hasTake ? chipGlyph + chipGlyphGap : 0) + fm.horizontalAdvance(text());
    const qreal height = std::max(8 + fm.height() + 12, fm.height() + 20);
    return {int(std::ceil(14 + content + 14)), int(std::ceil(height))};
}

void WordScoreChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_background);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    // The state tint covers the same rounded shape as the background and goes on before the glyph
    // and text, so it does not colour them.
    p.setBrush(stateLayer(_foreground));
    p.drawRoundedRect(QRectF(rect()), 8, 8);

    const QFontMetricsF fm(font());
    // Content inset 8 at the top and 12 at the bottom.
    const QRectF content(14, 8, width() - 28, height() - 20);
    qreal x = content.left();
    if (_hasTake) {
        // Half the glyph size is subtracted because paintShadowMic takes the top left corner,
        // while the glyph is centred on the content's middle line.
        paintShadowMic(p, QPointF(x, content.center().y() - chipGlyph / 2.0), chipGlyph, _foreground);
        x += chipGlyph + chipGlyphGap;
    }
    p.setFont(font());
    p.setPen(_foreground);
    p.drawText(QRectF(x, content.top(), content.right() - x + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

PhonemeColumn::PhonemeColumn(const PhonemeAssessment& phoneme, QWidget* parent) : QWidget(parent), _phoneme(phoneme)
{
    setObjectName(QStringLiteral("phonemeColumn"));
    QFont f = AppTheme::light().text.bodySmall;
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _noteFont = AppTheme::light().text.labelSmall;
    const QString tip = QStringLiteral("%1 · %2").arg(label(), wholeScoreText(phoneme.accuracy));
    setToolTip(note().isEmpty() ? tip : tip + QStringLiteral(" · ") + note());
}

QString PhonemeColumn::note() const
{
    if (_phoneme.missing)
        return QStringLiteral("missing");
    if (_phoneme.soundedLike && !_phoneme.soundedLike->trimmed().isEmpty())
        return QStringLiteral("sounded like ") + PhonemeCompareRow::displayPhoneme(*_phoneme.soundedLike);
    return {};
}

qreal PhonemeColumn::barHeight(double accuracy)
{
    // NaN needs its own test because std::clamp would hand it through. It gives the shortest bar,
    // 12; an accuracy of 50 gives 12 + 22 = 34.
    const double a = std::isnan(accuracy) ? 0.0 : std::clamp(accuracy, 0.0, 100.0);
    return 12 + 44 * a / 100;
}

QString PhonemeColumn::label() const
{
    return PhonemeCompareRow::displayPhoneme(_phoneme.phoneme);
}

QSize PhonemeColumn::sizeHint() const
{
    const QFontMetricsF fm(font());
    const QFontMetricsF noteMetrics(_noteFont);
    const qreal width = std::max({10.0, fm.horizontalAdvance(label()), noteMetrics.horizontalAdvance(note())});
    return {int(std::ceil(width)), int(std::ceil(barHeight() + 6 + fm.height() + noteMetrics.height()))};
}

void PhonemeColumn::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(font());
    // Every column keeps room for a note, so that the labels of a row stay on one line.
    const qreal noteHeight = QFontMetricsF(_noteFont).height();
    const qreal labelTop = height() - noteHeight - fm.height();
    const qreal bar = barHeight();
    p.setPen(Qt::NoPen);
    p.setBrush(phonemeColorForAccuracy(_phoneme.accuracy));
    p.drawRoundedRect(QRectF((width() - 10) / 2.0, labelTop - 6 - bar, 10, bar), 3, 3);
    p.setFont(font());
    p.setPen(AppTheme::light().colors.onSurface);
    p.drawText(QRectF(0, labelTop, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, label());
    if (!note().isEmpty()) {
        p.setFont(_noteFont);
        p.setPen(phonemeColorForAccuracy(_phoneme.accuracy));
        p.drawText(QRectF(0, labelTop + fm.height(), width(), noteHeight), Qt::AlignHCenter | Qt::AlignTop, note());
    }
}

QString PhonemeCompareRow::displayPhoneme(const QString& text)
{
    const QString rest = text.trimmed();
    if (rest.isEmpty())
        return QStringLiteral("?");
    // A leading slash alone marks the text as already wrapped.
    if (rest.startsWith(QLatin1Char('/')))
        return rest;
    return QLatin1Char('/') + rest + QLatin1Char('/');
}

PhonemeCompareRow::PhonemeCompareRow(const QList<PhonemeAssessment>& phonemes, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phonemeCompareRow"));
    const AppTheme& theme = AppTheme::light();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With no phonemes the message is the sole content; the title and the scroll area are not
    // created.
    if (phonemes.isEmpty()) {
        auto* none = themedLabel(QStringLiteral("No phoneme breakdown available."), theme.text.bodySmall, black54, this, false);
        none->setObjectName(QStringLiteral("noPhonemes"));
        layout->addWidget(none);
        return;
    }
    auto* title = themedLabel(QStringLiteral("Phoneme compare"), theme.text.labelMedium, theme.colors.primary, this, false);
    title->setObjectName(QStringLiteral("phonemeCompareTitle"));
    title->setAlignment(Qt::AlignRight);
    layout->addWidget(title);
    layout->addSpacing(10);

    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const PhonemeAssessment& phoneme : phonemes) {
        // Bottom alignment puts columns of different heights on one label line, so the bars grow
        // upwards from a common base.
        row->addWidget(new PhonemeColumn(phoneme, strip), 0, Qt::AlignBottom);
        row->addSpacing(10);
    }
    row->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("phonemeScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The strip fills a wide viewport, where the trailing stretch keeps the columns at the left.
    // The columns have a fixed size policy and do not shrink, so a long word makes the strip wider
    // than the viewport and it scrolls.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    themeScrollBar(scroll->horizontalScrollBar());
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(strip);
    strip->setAutoFillBackground(false); // setWidget turns it on; the row sits on its owner's surface
    // Measured after the columns are in the strip, so the tallest one counts. Room for the
    // horizontal bar is added because vertical scrolling is off and the bar would otherwise take
    // height from the labels.
    scroll->setFixedHeight(strip->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(scroll);
}

PhoneticRow::PhoneticRow(const QString& label, const std::optional<QString>& phonetic, std::function<void()> onListen,
                         QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("phoneticRow"));
    const AppTheme& theme = AppTheme::light();
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    auto* labelView = themedLabel(label, theme.text.labelLarge, black54, this, false);
    labelView->setObjectName(QStringLiteral("phoneticLabel"));
    _row->addWidget(labelView);
    _row->addSpacing(8);
    // The dash stands for an absent value only; a present but empty string is shown as empty text.
    _text = themedLabel(phonetic.value_or(QStringLiteral("—")), theme.text.bodyLarge, theme.colors.onSurface, this, false);
    _text->setObjectName(QStringLiteral("phoneticText"));
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _row->addWidget(_text);
    _row->addStretch(1);
    auto* listen = new IconButton(QStringLiteral("volume_up"), QStringLiteral("Listen (") + label + QLatin1Char(')'), this);
    listen->setObjectName(QStringLiteral("listenButton"));
    listen->setIconColor(theme.colors.primary);
    // The button is shown even without a callback; a click then triggers nothing here.
    if (onListen)
        connect(listen, &QAbstractButton::clicked, this, [onListen = std::move(onListen)] { onListen(); });
    _row->addWidget(listen);
}

void PhoneticRow::markGenerated(const QString& explanation)
{
    // The tag's object name serves as the flag that it exists, so a second call changes nothing
    // and the first explanation stays.
    if (findChild<QLabel*>(QStringLiteral("generatedTag")))
        return;
    const AppTheme& theme = AppTheme::light();
    auto* tag = new FilledLabel(QStringLiteral("generated"), theme.colors.surfaceContainerHigh, theme.colors.onSurfaceVariant,
                                phoneticTagRadius, this);
    tag->setObjectName(QStringLiteral("generatedTag"));
    tag->setFont(theme.text.labelSmall);
    tag->setContentsMargins(6, 1, 6, 1);
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tag->setToolTip(explanation);
    tag->setAccessibleName(explanation);
    // The transcription gets the explanation too, so assistive technology can report it without
    // reaching the tag.
    _text->setAccessibleDescription(explanation);
    // Right after the transcription, before the stretch that keeps the listen button at the end.
    const int afterText = _row->indexOf(_text) + 1;
    // The items are label 0, gap 1, text 2, stretch 3 and button 4. The new gap goes in at 3 and
    // the tag at 4, which moves the stretch to 5 and the button to 6.
    _row->insertSpacing(afterText, 8);
    _row->insertWidget(afterText + 1, tag, 0, Qt::AlignVCenter);
}

} // namespace kestrune
