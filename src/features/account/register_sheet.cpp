/*
 * Shows a modal sheet that ends with a user profile or with nothing. showRegisterSheet() puts the
 * content widget into a BottomSheet and waits; the buttons either finish at once or start a
 * coroutine that obtains a profile first. The two coroutines share the busy flag, which keeps a
 * second one from starting, and the error line, which they clear at the start and fill on failure.
 * A successful path ends in _finish(), whose QVariant showRegisterSheet() turns back into a
 * profile.
 */
#include "features/account/register_sheet.h"

#include "core/config/app_constants.h"
#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/error_text.h"
#include "features/account/auth_screen.h"
#include "features/account/paragraph_label.h"
#include "features/screen_services.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/router/router.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrune {

QCoro::Task<std::optional<UserProfile>> showRegisterSheet(QWidget* context, UserProfile profile, ScreenServices& services)
{
    auto* content = new RegisterSheet(services, std::move(profile));
    auto* sheet = new BottomSheet(context, content);
    sheet->setObjectName(QStringLiteral("registerSheet"));
    auto value = co_await sheet->result();
    // A sheet closed without a value and a value of another type both come back as nothing, so the
    // caller has one case to handle.
    if (!value || !value->canConvert<UserProfile>())
        co_return std::nullopt;
    co_return value->value<UserProfile>();
}

RegisterSheet::RegisterSheet(ScreenServices& services, UserProfile profile, QWidget* parent)
    : QWidget(parent), _services(services), _profile(std::move(profile))
{
    setObjectName(QStringLiteral("registerSheetContent"));
    const AppTheme& theme = _services.theme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::xl, 0, space::xl, space::xl);
    layout->setSpacing(space::m);

    auto* title = themedLabel(QStringLiteral("Ondrava Lab account"), theme.text.titleLarge, theme.colors.onSurface, this);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);
    auto* about = new ParagraphLabel(theme.text.bodyMedium, theme.colors.onSurface, 1.4, this);
    about->setObjectName(QStringLiteral("sheetAbout"));
    about->setParagraph(QStringLiteral("Register with email + username + password to get a Ondrava ID (works across apps on ")
                        + QLatin1String(appconstants::makerWebDomain)
                        + QStringLiteral("). Or continue as a guest — ranking still works without an account."));
    layout->addWidget(about);

    // Read once: the choice of buttons stays fixed while the sheet is open, because a successful
    // sign-in closes the sheet instead of rebuilding it.
    const bool signedIn = _profile.isSignedIn();
    if (signedIn) {
        QString line = QStringLiteral("Signed in as ") + _profile.rankingName();
        // The e-mail can be absent or present but empty; in both cases the line ends after the
        // name, without the separator.
        if (_profile.email && !_profile.email->isEmpty())
            line += QStringLiteral(" · ") + *_profile.email;
        auto* who = themedLabel(line, theme.text.bodyMedium, theme.colors.primary, this);
        QFont font = who->font();
        font.setWeight(QFont::DemiBold);
        who->setFont(font);
        who->setObjectName(QStringLiteral("sheetSignedIn"));
        layout->addWidget(who);
    }
    _error = new ParagraphLabel(theme.text.bodyMedium, theme.colors.error, 1.35, this);
    _error->setObjectName(QStringLiteral("sheetError"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->setParagraph({});
    layout->addWidget(_error);

    // Each button goes into _buttons as well as into the layout, because _setBusy() reaches the
    // buttons only through that list. One added without this helper would stay live while a
    // request runs.
    auto addButton = [&](MaterialButton::Kind kind, const QString& text, const QString& name, auto action) {
        auto* button = new MaterialButton(kind, text, this);
        button->setObjectName(name);
        connect(button, &QAbstractButton::clicked, this, action);
        layout->addWidget(button);
        _buttons << button;
    };
    layout->addSpacing(space::xs);
    if (signedIn) {
        // Hands back the profile the sheet was opened with; nothing is read from the service on
        // this path.
        addButton(MaterialButton::Kind::Filled, QStringLiteral("Continue to ranking"), QStringLiteral("continueToRankingButton"),
                  [this] { _finish(_profile); });
    } else {
        addButton(MaterialButton::Kind::Filled, QStringLiteral("Register with email"), QStringLiteral("sheetRegisterButton"),
                  [this] { runDetached(_openSignIn(true), QStringLiteral("Register")); });
        addButton(MaterialButton::Kind::Outlined, QStringLiteral("Log in"), QStringLiteral("sheetLoginButton"),
                  [this] { runDetached(_openSignIn(false), QStringLiteral("Log in")); });
    }
    addButton(MaterialButton::Kind::Outlined, QStringLiteral("Continue as guest"), QStringLiteral("continueAsGuestButton"),
              [this] { runDetached(_continueAsGuest(), QStringLiteral("Continue as guest")); });
    addButton(MaterialButton::Kind::Text, QStringLiteral("Maybe later"), QStringLiteral("maybeLaterButton"),
              [this] { _finish(std::nullopt); });
}

QString RegisterSheet::errorText() const
{
    return _error->paragraph();
}

// Keeps the flag the coroutines test and the state of the buttons in step, "Maybe later" included.
// A coroutine that leaves the sheet open must call this with false before it ends, or no button
// can be used again.
void RegisterSheet::_setBusy(bool busy)
{
    _busy = busy;
    for (MaterialButton* button : _buttons)
        button->setEnabled(!busy);
}

void RegisterSheet::_setError(const QString& text)
{
    _error->setParagraph(text);
}

// Closes the overlay around this widget, and does nothing when there is none. An empty profile
// closes it without a value, which showRegisterSheet() reports as nothing.
void RegisterSheet::_finish(std::optional<UserProfile> profile)
{
    ModalOverlay* sheet = ModalOverlay::containing(this);
    if (!sheet)
        return;
    if (profile)
        sheet->closeWith(QVariant::fromValue(*profile));
    else
        sheet->closeWith(std::nullopt);
}

// Hides the sheet, pushes the sign-in screen and waits until that page closes. A true result leads
// to a new read of the profile, which closes the sheet; otherwise the sheet comes back ready for
// another choice.
QCoro::Task<void> RegisterSheet::_openSignIn(bool onRegister)
{
    // The widget and its sheet can both be destroyed while the coroutine is suspended, so these
    // pointers are tested after a co_await before a member is touched.
    QPointer<RegisterSheet> self(this);
    QPointer<ModalOverlay> sheet(ModalOverlay::containing(this));
    if (!sheet || _busy)
        co_return;
    ScreenServices* services = &_services;
    _setBusy(true);
    _setError({});
    // The sign-in page comes up over the current page; the sheet steps aside until it closes.
    sheet->hide();
    auto* screen = new AuthScreen(*services, onRegister);
    const QVariant closedWith = co_await services->router().pushPage(screen);
    // A sheet that is gone or already closing must not be shown again.
    if (!self || !sheet || sheet->isClosing())
        co_return;
    sheet->show();
    sheet->raise();
    sheet->setFocus();
    // An invalid QVariant converts to false, so a page closed without a result counts as not
    // signed in.
    if (!closedWith.toBool()) {
        _setBusy(false);
        co_return;
    }
    // The page result is only a yes or no, and _profile still holds the state from before the
    // sign-in, so the profile is read anew. Busy stays on during this read.
    auto profile = co_await settle(services->profileService().getProfile());
    if (!self)
        co_return;
    if (profile.ok()) {
        _finish(*profile.value);
        co_return;
    }
    _setBusy(false);
    _setError(textForm(profile.failure));
}

// Closes the sheet with the profile the service returns for a guest. On failure the sheet stays
// open with live buttons and the reason in the error line; on success busy is left on, as the
// sheet is closing.
QCoro::Task<void> RegisterSheet::_continueAsGuest()
{
    QPointer<RegisterSheet> self(this);
    if (_busy)
        co_return;
    UserProfileService* profiles = &_services.profileService();
    _setBusy(true);
    _setError({});
    auto outcome = co_await settle(profiles->continueAsGuest());
    if (!self)
        co_return;
    if (outcome.ok()) {
        _finish(*outcome.value);
        co_return;
    }
    _setBusy(false);
    _setError(textForm(outcome.failure));
}

} // namespace kestrune
