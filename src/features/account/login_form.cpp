/*
 * Lays out the log-in fields and buttons and turns user input into two signals, without reading or
 * checking what was typed. Pressing the button and submitting from the password field emit the
 * same loginRequested, so the owner handles one path. The owner reads the fields through the
 * accessors and calls setBusy() around its request.
 */
#include "features/account/login_form.h"

#include "core/theme/metrics.h"
#include "ui/buttons.h"
#include "ui/text_field.h"

#include <QVBoxLayout>

namespace kestrune {

LoginForm::LoginForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loginForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::l, space::s, space::l, space::l);
    layout->setSpacing(space::m);

    _login = new OutlinedTextField(QStringLiteral("Email or username"), this);
    _login->setObjectName(QStringLiteral("loginField"));
    _password = new OutlinedTextField(QStringLiteral("Password"), this);
    _password->setObjectName(QStringLiteral("loginPasswordField"));
    _password->setObscured(true);
    // Submitting the login moves on to the password; submitting the password acts like the button.
    _login->setNextField(_password);
    _password->setSubmitAction([this] { emit loginRequested(); });

    _submit = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Log in"), this);
    _submit->setObjectName(QStringLiteral("loginButton"));
    connect(_submit, &QAbstractButton::clicked, this, &LoginForm::loginRequested);
    _resend = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Resend confirmation email"), this);
    _resend->setObjectName(QStringLiteral("resendButton"));
    connect(_resend, &QAbstractButton::clicked, this, &LoginForm::resendRequested);

    layout->addWidget(_login);
    layout->addWidget(_password);
    layout->addSpacing(space::xs);
    layout->addWidget(_submit);
    layout->addWidget(_resend, 0, Qt::AlignHCenter);
    // The stretch takes the spare height, keeping the fields together at the top on a tall window.
    layout->addStretch(1);
}

// The submit button goes through its own setBusy() instead of setEnabled().
void LoginForm::setBusy(bool busy)
{
    _login->setEnabled(!busy);
    _password->setEnabled(!busy);
    _resend->setEnabled(!busy);
    _submit->setBusy(busy);
}

} // namespace kestrune
