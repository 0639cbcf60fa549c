#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;

namespace kestrune {

class IconButton;

// A Material outlined text field: the label sits inside while the field is empty and unfocused
// and moves onto the border otherwise; the hint shows once the label has moved. Enter moves to
// the next field or runs the submit action.
class OutlinedTextField : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedTextField(const QString& label, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setHint(const QString& hint);
    // Hidden text (a password) with a button that shows and hides it.
    void setObscured(bool obscured);
    bool isTextHidden() const;
    // Hides or shows obscured text without the toggle's signal, for fields that share one state.
    void setTextHidden(bool hidden);
    void setNextField(OutlinedTextField* next);
    void setSubmitAction(std::function<void()> action);
    QLineEdit* lineEdit() const { return _edit; }

    QSize sizeHint() const override;

signals:
    void textChanged(const QString& text);
    // The learner pressed the show/hide button; hidden is the new state.
    void textHiddenToggled(bool hidden);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _labelFloats() const;
    void _refresh();

    QString _label;
    QString _hint;
    QLineEdit* _edit;
    IconButton* _visibility = nullptr;
    OutlinedTextField* _next = nullptr;
    std::function<void()> _submit;
};

} // namespace kestrune
