#pragma once

#include "ui/buttons.h"
#include "ui/modal_overlay.h"

#include <QList>

namespace kestrune {

struct DialogAction {
    QString label;
    QVariant value;
    MaterialButton::Kind kind = MaterialButton::Kind::Text;
    // Takes the focus when the dialog opens; otherwise the last action does. A dialog that
    // destroys something puts it on its safe action, so Enter never destroys.
    bool initialFocus = false;
};

// A Material dialog: a title, a text or content, and a row of actions that close it with their
// value. A tap outside or Escape closes it with nothing.
class Dialog : public ModalOverlay {
    Q_OBJECT
public:
    Dialog(QWidget* host, const QString& title, const QString& text, const QList<DialogAction>& actions);
    Dialog(QWidget* host, const QString& title, QWidget* content, const QList<DialogAction>& actions);

    static QCoro::Task<std::optional<QVariant>> ask(QWidget* host, const QString& title, const QString& text,
                                                    const QList<DialogAction>& actions);

    // The button of the action with this label, for keyboard focus and tests.
    MaterialButton* actionButton(const QString& label) const;

protected:
    QRect panelRect() const override;
    void layoutPanel() override;

private:
    void _build(const QString& title, QWidget* content, const QList<DialogAction>& actions);

    QWidget* _panel = nullptr;
    QList<MaterialButton*> _buttons;
};

// A modal dialog that shows a spinner and a message while work runs. Neither a tap outside nor
// Escape closes it; its owner calls finish().
class WaitingDialog : public ModalOverlay {
    Q_OBJECT
public:
    WaitingDialog(QWidget* host, const QString& message);

    void finish();

protected:
    QRect panelRect() const override;
    void layoutPanel() override;

private:
    QWidget* _panel;
};

} // namespace kestrune
