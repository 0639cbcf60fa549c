#pragma once

#include <QWidget>

namespace kestrune {

class MaterialButton;
class OutlinedTextField;

// The Log in tab: login and password, "Log in" and "Resend confirmation email". It only asks;
// the sign-in screen runs the actions.
class LoginForm : public QWidget {
    Q_OBJECT
public:
    explicit LoginForm(QWidget* parent = nullptr);

    OutlinedTextField* loginField() const { return _login; }
    OutlinedTextField* passwordField() const { return _password; }
    // Disables every field and button; the "Log in" button shows a spinner.
    void setBusy(bool busy);

signals:
    void loginRequested();
    void resendRequested();

private:
    OutlinedTextField* _login;
    OutlinedTextField* _password;
    MaterialButton* _submit;
    MaterialButton* _resend;
};

} // namespace kestrune
