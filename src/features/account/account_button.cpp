/*
 * Shows the loaded profile as a button label and starts the sign-in page or the account sheet on a
 * click. Loads run as detached coroutines, begun by the first show, by later shows, by the local
 * server starting to run and by the end of an account flow. Each load that brings a profile stores
 * it in _profile, redraws through _present and emits profileLoaded. The button may be destroyed
 * during a wait, so the coroutines check a QPointer before they touch it again.
 */
#include "features/account/account_button.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/error_text.h"
#include "core/util/app_exception.h"
#include "features/account/auth_screen.h"
#include "features/account/paragraph_label.h"
#include "features/local_server_status.h"
#include "features/screen_services.h"
#include "ui/after_first_frame.h"
#include "ui/bottom_sheet.h"
#include "ui/labels.h"
#include "ui/router/router.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrune {

namespace {
// The sheet's buttons close it with these values, and _runAccountFlow compares the answer with
// logoutValue; "done" needs no action.
const QString doneValue = QStringLiteral("done");
const QString logoutValue = QStringLiteral("logout");
constexpr int maxLabelWidth = 160;

// Rethrows the failure to learn its type, so it must not be null. Anything other than an
// AppException counts as an answer, not as an unreachable server.
bool unreachable(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppException& e) {
        return e.unreachable();
    } catch (...) {
        return false;
    }
}
} // namespace

AccountButton::AccountButton(ScreenServices& services, QWidget* parent)
    : MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Log in"), parent), _services(services)
{
    setObjectName(QStringLiteral("accountButton"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // One flow at a time: a second click during a wait would open another page or sheet.
        if (!_flowRunning)
            runDetached(_runAccountFlow(), QStringLiteral("Account"));
    });
    // No profile is loaded yet, so this first shows "Log in".
    _present();
}

void AccountButton::_present()
{
    const bool signedIn = _profile && _profile->isSignedIn();
    QString label = QStringLiteral("Log in");
    if (signedIn)
        label = _profile->displayName && !_profile->displayName->isEmpty() ? *_profile->displayName : QStringLiteral("Account");
    // A long username must not push the title aside; the tooltip keeps it whole.
    setText(fontMetrics().elidedText(label, Qt::ElideRight, maxLabelWidth));
    // Assistive tools get the whole label, not the shortened text.
    setAccessibleName(label);
    setToolTip(label);
    setIconName(signedIn ? QStringLiteral("account_circle") : QStringLiteral("login"));
    // The text and icon change the width the button asks for, so the layout has to measure it
    // again.
    updateGeometry();
}

void AccountButton::showEvent(QShowEvent* event)
{
    MaterialButton::showEvent(event);
    // Later shows read only the local stores, without the network. They are skipped during a flow,
    // which loads the profile itself when something changed.
    if (_firstShown) {
        // Back on this screen: another screen may have signed the learner in or out meanwhile.
        if (!_flowRunning)
            runDetached(loadProfile(false), QStringLiteral("Profile load"));
        return;
    }
    // Set before connecting, so the connection below is made once however often the button is
    // shown.
    _firstShown = true;
    // A local server that comes up after the first read answers for the session then.
    LocalServerStatus* server = &_services.localServer();
    connect(server, &LocalServerStatus::changed, this, [this, server] {
        if (server->state() == LocalServerStatus::State::Running)
            runDetached(loadProfile(), QStringLiteral("Profile load"));
    });
    // After the first frame, without holding the screen up (protected storage, the network).
    afterFirstFrame(this, [this] { runDetached(loadProfile(), QStringLiteral("Profile load")); });
}

QCoro::Task<void> AccountButton::loadProfile(bool askServer)
{
    // Becomes null when the button is destroyed during a wait; after each wait it is checked
    // before any member is used.
    QPointer<AccountButton> self(this);
    UserProfileService* profiles = &_services.profileService();
    std::exception_ptr failure;
    if (askServer) {
        auto refreshed = co_await settle(profiles->refreshFromServer());
        if (!self)
            co_return;
        if (refreshed.ok()) {
            _profile = *refreshed.value;
            _present();
            emit profileLoaded();
            co_return;
        }
        // A server that did not answer (it may still be starting) says nothing about the
        // session: the stored one stands. A server that answered with an error changes nothing.
        if (!unreachable(refreshed.failure)) {
            logBackgroundFailure(QStringLiteral("Profile load"), refreshed.failure);
            co_return;
        }
        // Kept until the local read is done, then logged even if that read fails too, so both
        // causes reach the log.
        failure = refreshed.failure;
    }
    auto stored = co_await settle(profiles->getProfile());
    if (!self)
        co_return;
    if (failure)
        logBackgroundFailure(QStringLiteral("Profile refresh"), failure);
    if (!stored.ok()) {
        logBackgroundFailure(QStringLiteral("Profile load"), stored.failure);
        co_return;
    }
    // Nothing changed while the learner was elsewhere: nothing to redraw.
    if (!askServer && _profile == *stored.value)
        co_return;
    // After an unreachable server this runs even for an equal profile, so listeners still hear
    // that the load finished.
    _profile = *stored.value;
    _present();
    emit profileLoaded();
}

QCoro::Task<void> AccountButton::_runAccountFlow()
{
    QPointer<AccountButton> self(this);
    ScreenServices* services = &_services;
    // Cleared at the end of both branches below, so that the next click can start a flow.
    _flowRunning = true;
    if (!_profile || !_profile->isSignedIn()) {
        const QVariant closedWith = co_await services->router().pushPage(new AuthScreen(*services, false));
        if (!self)
            co_return;
        // A page closed without a value converts to false, and the profile stays as it was.
        if (closedWith.toBool())
            co_await loadProfile();
        // Checked again because loadProfile waits too, and the button may have gone meanwhile.
        if (self)
            _flowRunning = false;
        co_return;
    }
    auto* sheet = new BottomSheet(this, accountSheetContent(*_profile, _services.theme()));
    sheet->setObjectName(QStringLiteral("accountSheet"));
    const std::optional<QVariant> answer = co_await sheet->result();
    if (!self)
        co_return;
    // A sheet closed without an answer and one closed with "done" both change nothing.
    if (answer && answer->toString() == logoutValue) {
        auto loggedOut = co_await settle(services->profileService().logout());
        if (!self)
            co_return;
        if (!loggedOut.ok())
            logBackgroundFailure(QStringLiteral("Log out"), loggedOut.failure);
        // Runs after a failed logout as well, so the button shows what is really stored instead of
        // assuming the session ended.
        co_await loadProfile();
    }
    if (self)
        _flowRunning = false;
}

QWidget* accountSheetContent(const UserProfile& profile, const AppTheme& theme)
{
    // Created without a parent: the caller must place it in a sheet or delete it. The labels and
    // buttons below belong to it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("accountSheetContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(space::xl, space::s, space::xl, space::xxl);
    layout->setSpacing(0);
    layout->addWidget(themedLabel(QStringLiteral("Signed in"), theme.text.titleLarge, theme.colors.onSurface, content));
    layout->addSpacing(space::s);
    auto* who = new ParagraphLabel(theme.text.bodyMedium, theme.colors.onSurface, 1.4, content);
    who->setObjectName(QStringLiteral("accountSheetWho"));
    // Two lines, the name above the e-mail; without an e-mail the second line is empty.
    who->setParagraph(profile.rankingName() + QLatin1Char('\n') + profile.email.value_or(QString()));
    layout->addWidget(who);
    if (!profile.emailVerified) {
        layout->addSpacing(space::s);
        auto* unconfirmed = themedLabel(QStringLiteral("Email not confirmed yet — check your inbox."), theme.text.bodyMedium,
                                        theme.colors.onSurfaceVariant, content);
        unconfirmed->setObjectName(QStringLiteral("emailNotConfirmed"));
        layout->addWidget(unconfirmed);
    }
    layout->addSpacing(space::l);
    auto* done = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Done"), content);
    done->setObjectName(QStringLiteral("accountDoneButton"));
    // The sheet is looked up at the click, because the content is built before it sits in one.
    // Outside an overlay the click does nothing.
    QObject::connect(done, &QAbstractButton::clicked, content, [done] {
        if (ModalOverlay* sheet = ModalOverlay::containing(done))
            sheet->closeWith(QVariant(doneValue));
    });
    layout->addWidget(done);
    layout->addSpacing(space::xs);
    auto* logout = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Log out"), content);
    logout->setObjectName(QStringLiteral("logoutButton"));
    QObject::connect(logout, &QAbstractButton::clicked, content, [logout] {
        if (ModalOverlay* sheet = ModalOverlay::containing(logout))
            sheet->closeWith(QVariant(logoutValue));
    });
    layout->addWidget(logout);
    return content;
}

} // namespace kestrune
