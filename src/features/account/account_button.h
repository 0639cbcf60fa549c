#pragma once

#include "data/user/user_profile_service.h"
#include "ui/buttons.h"

#include <QCoroTask>

#include <optional>

namespace kestrune {

class ScreenServices;
struct AppTheme;

// The home screen's way into the account: "Log in" until the learner is signed in, then the
// account's name. It holds the last profile it loaded and runs the account flow: the sign-in
// page when signed out, the account sheet with "Log out" when signed in. It loads the profile
// once after it is first shown; a failed load keeps what it showed.
class AccountButton : public MaterialButton {
    Q_OBJECT
public:
    explicit AccountButton(ScreenServices& services, QWidget* parent = nullptr);

    const std::optional<UserProfile>& profile() const { return _profile; }
    // Reads the profile, from the server first when askServer; a server that does not answer
    // leaves the stored profile shown, and only a failed local read changes nothing.
    QCoro::Task<void> loadProfile(bool askServer = true);

signals:
    // A load finished and the profile it brought is shown.
    void profileLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _runAccountFlow();
    void _present();

    ScreenServices& _services;
    std::optional<UserProfile> _profile;
    bool _firstShown = false;
    bool _flowRunning = false;
};

// The small sheet of a signed-in learner: who, the e-mail (and whether it is confirmed),
// "Done" and "Log out". It closes with "done" or "logout".
QWidget* accountSheetContent(const UserProfile& profile, const AppTheme& theme);

} // namespace kestrune
