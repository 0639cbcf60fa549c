/*
 * Builds the sign-in page and runs its server actions: log in, register and resend the
 * confirmation email. The forms only emit requests; the coroutines here read the fields, call the
 * profile service and put the outcome in the error and info lines shared by both tabs. While a
 * request is pending, a busy flag drops further requests from either form. A coroutine can outlive
 * the widget, so after every wait it checks a guarded pointer before touching a member. A log-in
 * or registration ends by popping the page with true; a resend leaves it open.
 */
#include "features/account/auth_screen.h"

#include "core/config/app_constants.h"
#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/ecma_text.h"
#include "data/user/user_profile_service.h"
#include "features/account/login_form.h"
#include "features/account/paragraph_label.h"
#include "features/account/register_form.h"
#include "features/screen_services.h"
#include "ui/router/router.h"
#include "ui/scroll_area.h"
#include "ui/tab_switcher.h"
#include "ui/text_field.h"
#include "ui/top_app_bar.h"

#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrune {

namespace {
const QString accountTitle = QStringLiteral("Ondrava Lab account");
const QString createdMessage = QStringLiteral("Account created. Check your email to confirm your address.");

// Wraps a form so that it can scroll vertically but not sideways. setWidget hands ownership of the
// content to the scroll area, which is why the forms are created without a parent. The object name
// goes on the area, not on the form.
QScrollArea* scrollingPage(QWidget* content, const QString& name)
{
    auto* scroll = themedScrollArea();
    scroll->setObjectName(name);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}
} // namespace

AuthScreen::AuthScreen(ScreenServices& services, bool startOnRegister, QWidget* parent)
    : QWidget(parent), _services(services)
{
    setObjectName(QStringLiteral("authScreen"));
    const AppTheme& theme = _services.theme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new TopAppBar(accountTitle, this);
    bar->setBackAction([this] { _close(false); });
    layout->addWidget(bar);
    _tabs = new TwoTabSwitcher(QStringLiteral("Log in"), QStringLiteral("Register"), this);
    _tabs->setObjectName(QStringLiteral("authTabs"));
    layout->addWidget(_tabs);

    auto* head = new QWidget(this);
    auto* headLayout = new QVBoxLayout(head);
    headLayout->setContentsMargins(space::l, space::l, space::l, space::xs);
    headLayout->setSpacing(space::s);
    auto* intro = new ParagraphLabel(theme.text.bodyMedium, theme.colors.onSurface, 1.4, head);
    intro->setObjectName(QStringLiteral("authIntro"));
    intro->setParagraph(QStringLiteral("Your email + username is your Ondrava ID — one account for Brightmere and future apps on ")
                        + QLatin1String(appconstants::makerWebDomain) + QStringLiteral("."));
    _error = new ParagraphLabel(theme.text.bodyMedium, theme.colors.error, 1.35, head);
    _error->setObjectName(QStringLiteral("authError"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty paragraph hides its label, so the error and info lines take no room until there is
    // a message.
    _error->setParagraph({});
    _info = new ParagraphLabel(theme.text.bodyMedium, theme.colors.primary, 1.35, head);
    _info->setObjectName(QStringLiteral("authInfo"));
    _info->setParagraph({});
    headLayout->addWidget(intro);
    headLayout->addWidget(_error);
    headLayout->addWidget(_info);
    layout->addWidget(head);

    _loginForm = new LoginForm;
    _registerForm = new RegisterForm(theme);
    _pages = new QStackedWidget(this);
    _pages->addWidget(scrollingPage(_loginForm, QStringLiteral("loginPage")));
    _pages->addWidget(scrollingPage(_registerForm, QStringLiteral("registerPage")));
    layout->addWidget(_pages, 1);

    // Index 0 is Log in and index 1 is Register, matching the order in which the pages were added
    // to the stack. page() and showPage() depend on the same order.
    connect(_tabs, &TwoTabSwitcher::currentChanged, this, [this](int index) { showPage(index == 0 ? Page::LogIn : Page::Register); });
    // The busy check sits here because _logIn() does not make it itself; the resend and register
    // connections follow the same pattern.
    connect(_loginForm, &LoginForm::loginRequested, this, [this] {
        if (!_busy)
            runDetached(_logIn(), QStringLiteral("Log in"));
    });
    connect(_loginForm, &LoginForm::resendRequested, this, [this] {
        if (!_busy)
            runDetached(_resend(), QStringLiteral("Resend confirmation"));
    });
    connect(_registerForm, &RegisterForm::registerRequested, this, [this] {
        if (!_busy)
            runDetached(_register(), QStringLiteral("Register"));
    });
    // A toggle on one password field is applied to all three, so changing tabs never changes
    // whether passwords are readable.
    for (OutlinedTextField* field : {_loginForm->passwordField(), _registerForm->passwordField(), _registerForm->confirmField()})
        connect(field, &OutlinedTextField::textHiddenToggled, this, &AuthScreen::_setPasswordsHidden);

    // The widget is not visible yet, so this only selects the tab and page; showEvent() gives the
    // first focus.
    showPage(startOnRegister ? Page::Register : Page::LogIn);
    // Starts last because the read fills fields in both forms, which must exist by then.
    runDetached(_prefill(), QStringLiteral("Read profile"));
}

AuthScreen::Page AuthScreen::page() const
{
    return _pages->currentIndex() == 0 ? Page::LogIn : Page::Register;
}

// Sets the tab and the stack from one index so they cannot disagree. Focus moves only when the
// page is visible; before that, the choice is kept and showEvent() focuses the right field.
void AuthScreen::showPage(Page page)
{
    const int index = page == Page::LogIn ? 0 : 1;
    _tabs->setCurrentIndex(index);
    _pages->setCurrentIndex(index);
    if (isVisible())
        _focusFirstField();
}

// Only the first show moves the focus. When the page is hidden and shown again, the focus stays
// where the user left it.
void AuthScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_shownOnce)
        return;
    _shownOnce = true;
    _focusFirstField();
}

void AuthScreen::_focusFirstField()
{
    OutlinedTextField* first = page() == Page::LogIn ? _loginForm->loginField() : _registerForm->emailField();
    first->setFocus(Qt::OtherFocusReason);
}

QString AuthScreen::errorText() const
{
    return _error->paragraph();
}

QString AuthScreen::infoText() const
{
    return _info->paragraph();
}

// Both forms change together because the tabs stay usable during a request: the user may switch to
// the other form while the first is still waiting.
void AuthScreen::_setBusy(bool busy)
{
    _busy = busy;
    _loginForm->setBusy(busy);
    _registerForm->setBusy(busy);
}

void AuthScreen::_setError(const QString& text)
{
    _error->setParagraph(text);
}

void AuthScreen::_setInfo(const QString& text)
{
    _info->setParagraph(text);
}

void AuthScreen::_setPasswordsHidden(bool hidden)
{
    _passwordsHidden = hidden;
    for (OutlinedTextField* field : {_loginForm->passwordField(), _registerForm->passwordField(), _registerForm->confirmField()})
        field->setTextHidden(hidden);
}

// The page may already have been left or covered by the time a coroutine gets here, and an
// unconditional pop would then remove someone else's page. An empty QVariant tells the opener that
// nobody signed in.
void AuthScreen::_close(bool signedIn)
{
    Router& router = _services.router();
    if (router.currentPage() == this)
        router.pop(signedIn ? QVariant(true) : QVariant());
}

// Fills the forms from the stored profile. A failed read is not reported: the fields stay as they
// are, and the page still counts as prefilled so that listeners are not left waiting.
QCoro::Task<void> AuthScreen::_prefill()
{
    QPointer<AuthScreen> self(this);
    UserProfileService* profiles = &_services.profileService();
    auto outcome = co_await settle(profiles->getProfile());
    if (!self)
        co_return;
    if (outcome.ok()) {
        const UserProfile& profile = *outcome.value;
        if (profile.email)
            _registerForm->emailField()->setText(*profile.email);
        if (profile.displayName) {
            _registerForm->usernameField()->setText(*profile.displayName);
            _loginForm->loginField()->setText(profile.email ? *profile.email : *profile.displayName);
        }
    }
    _prefilled = true;
    emit prefilled();
}

// Sends the login and password and closes the page on success. On failure the form is enabled
// again with its contents kept, so the user can correct them and retry.
QCoro::Task<void> AuthScreen::_logIn()
{
    QPointer<AuthScreen> self(this);
    UserProfileService* profiles = &_services.profileService();
    const QString login = trimEcmaWhiteSpace(_loginForm->loginField()->text());
    // Unlike the login, the password is not trimmed, since spaces can be part of it.
    const QString password = _loginForm->passwordField()->text();
    // Set before the wait, so a second request arriving during the call is dropped by the check in
    // the constructor.
    _setBusy(true);
    _setError({});
    _setInfo({});
    auto outcome = co_await settle(profiles->loginOndrava(login, password));
    if (!self)
        co_return;
    if (outcome.ok()) {
        _close(true);
        co_return;
    }
    _setBusy(false);
    _setError(describeHttpError(outcome.failure));
}

// Checks run in field order and stop at the first broken rule, so one message shows at a time.
// Username "ab" with a 5-character password reports only the username. The email test asks just
// for an "@"; lengths count UTF-16 units, and the username arrives already trimmed.
QString AuthScreen::_registerProblem(const QString& email, const QString& username, const QString& password,
                                     const QString& confirm) const
{
    if (email.isEmpty() || !email.contains(QLatin1Char('@')))
        return QStringLiteral("Email is required for a Ondrava Lab account.");
    if (username.length() < 3)
        return QStringLiteral("Username must be at least 3 characters.");
    if (password.length() < 8)
        return QStringLiteral("Password must be at least 8 characters.");
    if (password != confirm)
        return QStringLiteral("Passwords do not match.");
    return {};
}

// Validates locally, registers, shows the result for a moment and then closes. A broken rule
// returns before the busy state is set, so no request is sent and the form stays usable.
QCoro::Task<void> AuthScreen::_register()
{
    QPointer<AuthScreen> self(this);
    UserProfileService* profiles = &_services.profileService();
    const QString email = trimEcmaWhiteSpace(_registerForm->emailField()->text());
    const QString username = trimEcmaWhiteSpace(_registerForm->usernameField()->text());
    const QString password = _registerForm->passwordField()->text();
    const QString confirm = _registerForm->confirmField()->text();
    const QString problem = _registerProblem(email, username, password, confirm);
    if (!problem.isEmpty()) {
        _setError(problem);
        co_return;
    }
    _setBusy(true);
    _setError({});
    _setInfo({});
    auto outcome = co_await settle(profiles->registerOndrava(email, password, username));
    if (!self)
        co_return;
    if (!outcome.ok()) {
        _setBusy(false);
        _setError(describeHttpError(outcome.failure));
        co_return;
    }
    _setBusy(false);
    const std::optional<QString>& message = outcome.value->message;
    // A message from the server wins; a missing or empty one falls back to the fixed text.
    _setInfo(message && !message->isEmpty() ? *message : createdMessage);
    // Gives the user 900 ms to read the message. The page can be destroyed in that time, hence the
    // second pointer check.
    co_await sleepAtLeast(std::chrono::milliseconds(closeAfterRegisterMs));
    if (!self)
        co_return;
    _close(true);
}

// The button is on the Log in tab, but the address is taken from the register form first and from
// the login field only if that one is blank. A username in the login field has no "@", so it is
// refused here without a request.
QCoro::Task<void> AuthScreen::_resend()
{
    QPointer<AuthScreen> self(this);
    UserProfileService* profiles = &_services.profileService();
    QString email = trimEcmaWhiteSpace(_registerForm->emailField()->text());
    if (email.isEmpty())
        email = trimEcmaWhiteSpace(_loginForm->loginField()->text());
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        _setError(QStringLiteral("Enter your email to resend confirmation."));
        co_return;
    }
    _setBusy(true);
    _setError({});
    auto outcome = co_await settle(profiles->resendConfirmation(email));
    if (!self)
        co_return;
    _setBusy(false);
    if (outcome.ok())
        _setInfo(*outcome.value);
    else
        _setError(describeHttpError(outcome.failure));
}

} // namespace kestrune
