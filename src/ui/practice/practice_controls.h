#pragma once

#include "ui/button_base.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace kestrune {

class CircularSpinner;

// The colours of a voice: the host's fixed blue, or the learner's primary colour.
struct VoicePalette {
    QColor fill;
    QColor border;
    QColor foreground;

    static VoicePalette host();
    static VoicePalette learner();
};

// Faded colours of a control that is not live.
struct FadedLook {
    static constexpr qreal fillOpacity = 0.45;
    static constexpr qreal ringOpacity = 0.12;
    static constexpr qreal iconOpacity = 0.26;
    static constexpr qreal labelOpacity = 0.38;
};

// A control with an action that is live only when enabled and when an action is present;
// otherwise it is drawn faded and ignores taps.
class LiveButton : public ButtonBase {
    Q_OBJECT
public:
    explicit LiveButton(QWidget* parent = nullptr);

    void setAction(std::function<void()> action);
    void setActionEnabled(bool enabled);
    bool isLive() const { return _enabledFlag && bool(_action); }

private:
    virtual void _liveChanged() {}
    void _refreshLive();

    std::function<void()> _action;
    bool _enabledFlag = true;
};

// A round button with a bold label below it.
class LabeledCircleAction : public LiveButton {
    Q_OBJECT
public:
    LabeledCircleAction(const QString& label, const QString& iconName, const VoicePalette& palette, qreal diameter,
                        qreal labelSize, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return text(); }
    void setIconName(const QString& iconName);
    QString iconName() const { return _iconName; }
    // Replaces the icon; the widget is placed in the circle's centre and owned by this control.
    void setCustomIcon(QWidget* icon);
    void setPalette(const VoicePalette& palette);
    QSize sizeHint() const override;

protected:
    QPainterPath focusShape() const override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void _liveChanged() override { _fadeCustomIcon(); }
    QRectF _circleRect() const;
    void _fadeCustomIcon();

    QString _iconName;
    QPointer<QWidget> _customIcon;
    VoicePalette _palette;
    qreal _diameter;
    qreal _labelSize;
};

// A navigation item: a 44-across circle in the host palette with its label to the right.
class NavCircleAction : public LiveButton {
    Q_OBJECT
public:
    NavCircleAction(const QString& label, const QString& iconName, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int circleDiameter = 44;

protected:
    QPainterPath focusShape() const override;
    void paintEvent(QPaintEvent*) override;

private:
    QString _iconName;
};

struct SegmentNavInputs {
    bool hasPrevious = false;
    bool hasNext = false;
    bool busy = false;
    std::function<void()> onPrevious;
    std::function<void()> onList;
    std::function<void()> onNext;
    QString previousLabel = QStringLiteral("Previous");
    QString listLabel = QStringLiteral("Back to segments");
    QString nextLabel = QStringLiteral("Next");
};

// Previous, list and next in three equal parts; while busy, only a small spinner.
class SegmentNavActionRow : public QWidget {
    Q_OBJECT
public:
    explicit SegmentNavActionRow(QWidget* parent = nullptr);

    void setInputs(const SegmentNavInputs& inputs);
    NavCircleAction* previousItem() const { return _previous; }
    NavCircleAction* listItem() const { return _list; }
    NavCircleAction* nextItem() const { return _next; }
    CircularSpinner* spinner() const { return _spinner; }

private:
    QWidget* _items;
    NavCircleAction* _previous;
    NavCircleAction* _list;
    NavCircleAction* _next;
    QWidget* _busy;
    CircularSpinner* _spinner;
};

struct VoiceControlInputs {
    bool userVoiceEnabled = false;
    bool userPlaying = false;
    bool hostPlaying = false;
    std::function<void()> onUserVoice;
    std::function<void()> onHostVoice;
    std::function<void()> onReRecord;
    qreal gap = 24;
    qreal labelSize = 11;
};

// The result screen's row: the original voice, the learner's voice and re-record.
class VoiceControlRow : public QWidget {
    Q_OBJECT
public:
    explicit VoiceControlRow(QWidget* parent = nullptr);

    void setInputs(const VoiceControlInputs& inputs);
    LabeledCircleAction* hostVoice() const { return _host; }
    LabeledCircleAction* userVoice() const { return _user; }
    LabeledCircleAction* reRecord() const { return _reRecord; }

    static constexpr qreal diameter = 56;

private:
    LabeledCircleAction* _host;
    LabeledCircleAction* _user;
    LabeledCircleAction* _reRecord;
    QHBoxLayout* _layout;
};

// A plain filled circle with an icon, without ring or label.
class RoundControl : public ButtonBase {
    Q_OBJECT
public:
    RoundControl(qreal diameter, const QColor& fill, const QString& iconName, const QColor& iconColor,
                 std::function<void()> action, QWidget* parent = nullptr);

    void setCustomIcon(QWidget* icon);
    void setIconName(const QString& iconName);

protected:
    QPainterPath focusShape() const override;
    void paintEvent(QPaintEvent*) override;

private:
    qreal _diameter;
    QColor _fill;
    QString _iconName;
    QColor _iconColor;
    QPointer<QWidget> _customIcon;
};

// A 72-across record button in the learner's palette holding the microphone glyph.
class ShadowMicButton : public ButtonBase {
    Q_OBJECT
public:
    explicit ShadowMicButton(std::function<void()> action, QWidget* parent = nullptr);

    static constexpr qreal diameter = 72;

protected:
    QPainterPath focusShape() const override;
    void paintEvent(QPaintEvent*) override;
};

// The glyph size record controls use: 0.44 of their diameter.
constexpr qreal micGlyphShare = 0.44;

} // namespace kestrune
