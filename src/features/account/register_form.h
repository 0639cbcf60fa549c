#pragma once

#include <QWidget>

namespace kestrune {

struct AppTheme;
class MaterialButton;
class OutlinedTextField;

// The Register tab: e-mail, username, password and its confirmation, "Create Ondrava account"
// and the note on confirming the e-mail. It only asks; the sign-in screen runs the action.
class RegisterForm : public QWidget {
    Q_OBJECT
public:
    explicit RegisterForm(const AppTheme& theme, QWidget* parent = nullptr);

    OutlinedTextField* emailField() const { return _email; }
    OutlinedTextField* usernameField() const { return _username; }
    OutlinedTextField* passwordField() const { return _password; }
    OutlinedTextField* confirmField() const { return _confirm; }
    // Disables every field and the button, which shows a spinner.
    void setBusy(bool busy);

signals:
    void registerRequested();

private:
    OutlinedTextField* _email;
    OutlinedTextField* _username;
    OutlinedTextField* _password;
    OutlinedTextField* _confirm;
    MaterialButton* _submit;
};

} // namespace kestrune
