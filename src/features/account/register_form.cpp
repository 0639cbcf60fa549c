/*
 * Lays out the registration fields, the submit button and a note about the confirmation email, and
 * reports a wish to register through one signal. It checks nothing itself: the hints and labels
 * only tell the user the rules, and the owner reads the fields and validates them when the signal
 * arrives. The owner also calls setBusy() around its request.
 */
#include "features/account/register_form.h"

#include "core/config/app_constants.h"
#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "features/account/paragraph_label.h"
#include "ui/buttons.h"
#include "ui/text_field.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace kestrune {

RegisterForm::RegisterForm(const AppTheme& theme, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("registerForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::l, space::s, space::l, space::l);
    layout->setSpacing(space::m);

    _email = new OutlinedTextField(QStringLiteral("Email (required)"), this);
    _email->setObjectName(QStringLiteral("registerEmailField"));
    _email->setHint(QStringLiteral("you@example.com"));
    // A hint for on-screen keyboards to offer email characters. It is not validation, so the text
    // must still be checked before use.
    _email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _username = new OutlinedTextField(QStringLiteral("Username (required)"), this);
    _username->setObjectName(QStringLiteral("registerUsernameField"));
    _username->setHint(QStringLiteral("letters, numbers, _"));
    _password = new OutlinedTextField(QStringLiteral("Password (min 8 characters)"), this);
    _password->setObjectName(QStringLiteral("registerPasswordField"));
    _password->setObscured(true);
    _confirm = new OutlinedTextField(QStringLiteral("Confirm password"), this);
    _confirm->setObjectName(QStringLiteral("confirmPasswordField"));
    _confirm->setObscured(true);
    // Submitting a field moves down the form in the order shown, and only the last one asks to
    // register, just as the button does. A new field has to be linked into this chain as well as
    // added to the layout.
    _email->setNextField(_username);
    _username->setNextField(_password);
    _password->setNextField(_confirm);
    _confirm->setSubmitAction([this] { emit registerRequested(); });

    _submit = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Create Ondrava account"), this);
    _submit->setObjectName(QStringLiteral("createAccountButton"));
    connect(_submit, &QAbstractButton::clicked, this, &RegisterForm::registerRequested);

    // The note needs the theme for its font and colour, which is why this form takes one in its
    // constructor.
    auto* note = new ParagraphLabel(theme.text.bodySmall, theme.colors.onSurfaceVariant, 1.35, this);
    note->setObjectName(QStringLiteral("registerNote"));
    note->setParagraph(QStringLiteral("We’ll send a confirmation email. After you confirm, use the same login on ")
                       + QLatin1String(appconstants::makerWebDomain) + QStringLiteral(" and in any Ondrava app."));

    layout->addWidget(_email);
    layout->addWidget(_username);
    layout->addWidget(_password);
    layout->addWidget(_confirm);
    layout->addSpacing(space::xs);
    layout->addWidget(_submit);
    layout->addWidget(note);
    layout->addStretch(1);
}

// Blocks edits while a request runs. The contents are left alone, so after a failure the user can
// correct one field without typing the others again.
void RegisterForm::setBusy(bool busy)
{
    for (OutlinedTextField* field : {_email, _username, _password, _confirm})
        field->setEnabled(!busy);
    _submit->setBusy(busy);
}

} // namespace kestrune
