#pragma once

#include "ui/page_stack.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;

namespace kestrune {

class ErrorPage;
class ProgressOverview;
class ScreenServices;

// The learner's progress, read afresh from the progress service each time the screen is
// built: a frame with four pages (loading, failed with "Try again", the invitation before the
// first scored session, and the overview).
class ProgressScreen : public QWidget {
    Q_OBJECT
public:
    enum class Page { Loading, Failed, Invitation, Progress };

    explicit ProgressScreen(ScreenServices& services, QWidget* parent = nullptr);

    Page page() const;

private:
    QCoro::Task<void> _load();
    void _showPage(Page page);
    QWidget* _buildInvitationPage();

    ScreenServices& _services;
    PageStack<Page>* _pages;
    ErrorPage* _failed;
    QWidget* _invitationPage;
    QWidget* _progressPage = nullptr;
};

} // namespace kestrune
