#pragma once

#include "data/user/user_profile_service.h"

#include <QCoroTask>
#include <QMetaType>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace kestrune {

class MaterialButton;
class ParagraphLabel;
class ScreenServices;

// Asks how the learner appears in the ranking: register or log in (through the sign-in
// screen), continue as a guest, or not now. Completes with the resulting profile, or nothing
// when the learner chose "Maybe later" or dismissed the sheet.
QCoro::Task<std::optional<UserProfile>> showRegisterSheet(QWidget* context, UserProfile profile, ScreenServices& services);

// The register sheet's content: it owns the busy state and the error line, and closes the
// sheet it sits in with a profile (as a QVariant) or nothing.
class RegisterSheet : public QWidget {
    Q_OBJECT
public:
    RegisterSheet(ScreenServices& services, UserProfile profile, QWidget* parent = nullptr);

    bool isBusy() const { return _busy; }
    QString errorText() const;

private:
    QCoro::Task<void> _openSignIn(bool onRegister);
    QCoro::Task<void> _continueAsGuest();
    void _setBusy(bool busy);
    void _setError(const QString& text);
    void _finish(std::optional<UserProfile> profile);

    ScreenServices& _services;
    UserProfile _profile;
    bool _busy = false;
    ParagraphLabel* _error;
    QList<MaterialButton*> _buttons;
};

} // namespace kestrune

Q_DECLARE_METATYPE(kestrune::UserProfile)
