#pragma once

#include "data/user/user_profile_service.h"
#include "ui/page_stack.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;

namespace kestrune {

class ErrorPage;

class MaterialButton;
class RankingBoardView;
class ScreenServices;

// What one ranking page enters and shows; never changed by the page.
struct RankingRequest {
    QString episodeKey;
    QString episodeTitle;
    double score = 0;
    qint64 attempts = 0;
    UserProfile profile;
};

// Enters the learner's result into an episode's leaderboard, then shows the board with the
// learner's own place. Each opening submits once; Retry submits again. Pushed without a
// location; registering from here replaces it by a page for the new account.
class RankingScreen : public QWidget {
    Q_OBJECT
public:
    RankingScreen(ScreenServices& services, RankingRequest request, QWidget* parent = nullptr);

    enum class Page { Loading, Error, Board };
    Page page() const;
    const RankingRequest& request() const { return _request; }
    QString errorText() const;
    // What the screen says about protected storage: waiting for the learner, or not keeping
    // the guest id; empty when there is nothing to say.
    QString keyringNote() const;

    static inline const QString keyringAskingText = QStringLiteral("Your system's keyring is asking for its password.");
    static inline const QString keyringUnavailableText =
        QStringLiteral("Your system's keyring is not available: your place counts for this run, but this guest id "
                       "will not be kept.");
    // How long protected storage may take before the screen says it waits for the learner.
    static constexpr int keyringPatienceMs = 1500;
    RankingBoardView* board() const { return _board; }

signals:
    // The board or the error is shown.
    void settled();

private:
    QCoro::Task<void> _submitAndLoad();
    QCoro::Task<void> _register();
    void _showPage(Page page);

    ScreenServices& _services;
    RankingRequest _request;
    bool _loading = false;
    PageStack<Page>* _pages;
    QWidget* _boardPage;
    ErrorPage* _error;
    QLabel* _keyringNote;
    RankingBoardView* _board;
};

} // namespace kestrune
