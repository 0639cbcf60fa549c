#pragma once

#include <QCoroTask>
#include <QWidget>

class QStackedWidget;

namespace kestrune {

class LoginForm;
class OutlinedTextField;
class ParagraphLabel;
class RegisterForm;
class ScreenServices;
class TwoTabSwitcher;

// The sign-in page: a Log in tab and a Register tab under one top bar, an error line and an
// info line, and one show/hide state for the three password fields. It is pushed without a
// location and pops itself with true after a log-in or a registration; the back action pops
// it with no value.
class AuthScreen : public QWidget {
    Q_OBJECT
public:
    AuthScreen(ScreenServices& services, bool startOnRegister, QWidget* parent = nullptr);

    enum class Page { LogIn, Register };
    Page page() const;
    void showPage(Page page);

    bool isBusy() const { return _busy; }
    QString errorText() const;
    QString infoText() const;
    bool passwordsHidden() const { return _passwordsHidden; }
    bool isPrefilled() const { return _prefilled; }

    // The wait between a registration's message and closing the page.
    static constexpr int closeAfterRegisterMs = 900;

signals:
    // The stored profile has been read and the fields it fills are filled.
    void prefilled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _focusFirstField();
    QCoro::Task<void> _prefill();
    QCoro::Task<void> _logIn();
    QCoro::Task<void> _register();
    QCoro::Task<void> _resend();
    // The first rule the register fields break, or nothing.
    QString _registerProblem(const QString& email, const QString& username, const QString& password,
                             const QString& confirm) const;

    void _setBusy(bool busy);
    void _setError(const QString& text);
    void _setInfo(const QString& text);
    void _setPasswordsHidden(bool hidden);
    // Pops this page when it is still the top one.
    void _close(bool signedIn);

    ScreenServices& _services;
    bool _busy = false;
    bool _passwordsHidden = true;
    bool _prefilled = false;
    bool _shownOnce = false;
    TwoTabSwitcher* _tabs;
    ParagraphLabel* _error;
    ParagraphLabel* _info;
    QStackedWidget* _pages;
    LoginForm* _loginForm;
    RegisterForm* _registerForm;
};

} // namespace kestrune
