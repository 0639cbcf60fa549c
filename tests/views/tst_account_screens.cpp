// The register sheet, the sign-in page and the home screen's account button, against a scripted
// backend and once against the real kestrune-server.
#include "app/app.h"
#include "app/app_container.h"
#include "features/local_server_status.h"
#include "app/local_server_supervisor.h"
#include "core/util/async.h"
#include "data/db/app_database.h"
#include "data/user/user_profile_service.h"
#include "features/account/account_button.h"
#include "features/account/auth_screen.h"
#include "features/account/paragraph_label.h"
#include "features/account/register_sheet.h"
#include "features/home/home_screen.h"
#include "support/real_server.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"
#include "ui/tab_switcher.h"
#include "ui/text_field.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace kestrune;
using Json = nlohmann::ordered_json;

namespace {

// Drives the real window through account flows by typing and clicking, then checks the widgets,
// the stored settings, the secret store and the requests that reached the backend. Program bundles
// the services with the window, and its helpers find widgets by object name. Account state is
// stored before start() when home should see it on opening. Pages and sheets run as detached
// coroutines that leave their outcome in shared slots, which tests poll. A scripted server answers
// in most tests; one runs the real server program.
const char* annAnswer = R"({"user":{"user_id":"u-42","email":"ann@example.org","username":"ann","email_verified":true},)"
                        R"("session_token":"tok-ann","message":"Signed in.","email_sent":false})";

// A program on a temp documents folder and a backend. The window opens in start(), so a test
// can store an account state first.
struct Program {
    // Declaration order matters: the container is built from the folder's platform, so the folder
    // must come first. Destruction runs in reverse, which takes down the window before the
    // container it uses and the container before its folder.
    test::TestFolder folder;
    AppContainer container;
    std::unique_ptr<KestruneApp> window;

    // The container is complete at this point, so settings and secrets can be written at once. The
    // window, and with it the home screen's first account load, waits for start().
    explicit Program(QUrl backend) : container({folder.platform(), backend, {}}) {}

    void start()
    {
        // The theme needs the widget application, while instance() is typed as the core one. The
        // cast succeeds because QTEST_MAIN at the end of the file creates a QApplication here.
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window = std::make_unique<KestruneApp>(container);
        window->resize(720, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Keyboard focus needs an active window, which Xvfb without a window manager never makes.
        window->activateWindow();
        // Tests of focus and of the Return key depend on this: a line edit doesn't report
        // hasFocus() until its window is active.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // An unchecked cast, valid as long as the test folder's platform supplies the fake store. It
    // gives tests access to the stored values and to the switch that makes the store fail.
    test::FakeSecretStore& secrets() { return *std::static_pointer_cast<test::FakeSecretStore>(container.platform().secrets); }
    void set(const QString& key, const QString& value)
    {
        // Replace lets a test set the same key twice without a conflict. Waiting here means the
        // row is stored before the next line runs.
        test::waitFor(container.database().insert<AppSettings>(AppSettingPatch{key, value}, InsertMode::Replace));
    }
    std::optional<QString> setting(const QString& key)
    {
        // A key that was never written comes back as an empty optional, not as an empty string.
        // Tests rely on that to prove that no account mode was stored.
        const auto row = test::waitFor(container.database().getSingleOrNull(Select<AppSettings>().where(AppSettings::key.eq(key))));
        return row ? std::optional<QString>(row->value) : std::nullopt;
    }
    // A signed-in account as a log-in leaves it.
    void signIn(const QString& username, const QString& email, bool verified, const QString& token = QStringLiteral("tok-ann"))
    {
        set(QStringLiteral("user_account_mode"), QStringLiteral("registered"));
        set(QStringLiteral("user_display_name"), username);
        set(QStringLiteral("user_email"), email);
        set(QStringLiteral("ondrava_user_id"), QStringLiteral("u-42"));
        set(QStringLiteral("ondrava_email_verified"), verified ? QStringLiteral("1") : QStringLiteral("0"));
        // The session token goes to the secret store, unlike the name and e-mail, which are plain
        // settings. A session therefore needs both places filled, and a log-out has to clear the
        // token separately.
        secrets().values.insert(UserProfileService::sessionTokenKey, token);
    }

    // Searches the window's whole widget tree and returns null when nothing matches. Tests use the
    // null result as proof that a page, sheet or button is gone, so object names must stay in step
    // with the screens.
    template <class T>
    T* find(const QString& name)
    {
        return window->findChild<T*>(name);
    }
    QAbstractButton* button(const QString& name) { return find<QAbstractButton>(name); }
    OutlinedTextField* field(const QString& name) { return find<OutlinedTextField>(name); }
    // Null before the page is pushed and again after it has closed. Conditions that poll across
    // either moment must test the pointer before using it.
    AuthScreen* auth() { return find<AuthScreen>(QStringLiteral("authScreen")); }
    AccountButton* accountButton() { return find<AccountButton>(QStringLiteral("accountButton")); }
    Router& router() { return container.router(); }
};

// Runs the pushes and sheets a test waits on; results land in shared slots.
QCoro::Task<void> pushAuth(Router* router, AuthScreen* screen, std::shared_ptr<std::optional<QVariant>> into)
{
    // Suspends until the page is popped, so the slot stays empty while the page is open. The
    // shared pointer is held by value in the coroutine, which keeps the slot alive even if the
    // test has already returned.
    const QVariant result = co_await router->pushPage(screen);
    *into = result;
}

QCoro::Task<void> openRegisterSheet(QWidget* context, UserProfile profile, ScreenServices* services,
                                    std::shared_ptr<std::optional<std::optional<UserProfile>>> into)
{
    // Two levels of optional are kept apart here: the outer one is empty while the sheet is open,
    // and the inner one is empty when it closed without a profile.
    auto result = co_await showRegisterSheet(context, std::move(profile), *services);
    *into = result;
}

// Pushes a sign-in page over home and waits until it has read the stored profile.
std::shared_ptr<std::optional<QVariant>> openAuth(Program& p, bool onRegister)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    auto* screen = new AuthScreen(p.container, onRegister);
    runDetached(pushAuth(&p.router(), screen, result), QStringLiteral("push sign-in"));
    // On failure QTRY_VERIFY executes a bare return, which can't stand in a function that returns
    // a value, hence the lambda. The wait itself matters because the page fills its fields from
    // the stored profile, and text typed earlier could be overwritten.
    [&] { QTRY_VERIFY(screen->isPrefilled()); }();
    return result;
}

std::shared_ptr<std::optional<std::optional<UserProfile>>> openSheet(Program& p, const UserProfile& profile)
{
    auto result = std::make_shared<std::optional<std::optional<UserProfile>>>();
    runDetached(openRegisterSheet(p.window.get(), profile, &p.container, result), QStringLiteral("register sheet"));
    // Wrapped in a lambda for the same reason as in openAuth. Once it has passed, the buttons of
    // the sheet can be looked up by name.
    [&] { QTRY_VERIFY(p.find<BottomSheet>(QStringLiteral("registerSheet"))); }();
    return result;
}

void type(OutlinedTextField* field, const QString& text)
{
    // Fields may already hold text from the stored profile, and key clicks add to what is there.
    // Clearing first makes the typed text the whole content.
    field->setText(QString());
    QTest::keyClicks(field->lineEdit(), text);
}

void click(QAbstractButton* button)
{
    // A missing or disabled button is reported here instead of being clicked without effect. The
    // check leaves this helper alone, so the calling test goes on to its next statement.
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

bool spinning(QAbstractButton* button)
{
    auto* spinner = button->findChild<CircularSpinner*>(QStringLiteral("buttonSpinner"));
    // Visibility is asked relative to the button, not to the screen. That lets a test check the
    // spinner of the create button while its tab is hidden behind the log-in tab.
    return spinner && spinner->isVisibleTo(button);
}

QString bodyOf(const test::ScriptedServer& server, const std::string& path)
{
    // Returns the body of the first request to the path, or an empty string if none arrived. Call
    // it after the request count has been awaited, or it may look too early.
    for (const auto& r : server.requests()) {
        if (r.path == path)
            return QString::fromStdString(r.body);
    }
    return {};
}

// The fields of both tabs together. Locking and unlocking is checked on the whole set, because a
// running log-in must also freeze the register form.
const QStringList sixFields = {QStringLiteral("loginField"),         QStringLiteral("loginPasswordField"),
                               QStringLiteral("registerEmailField"), QStringLiteral("registerUsernameField"),
                               QStringLiteral("registerPasswordField"), QStringLiteral("confirmPasswordField")};

} // namespace

// Slots with a _data partner run once per row. Tests build their own backend and Program, so an
// account stored in one row isn't seen by the next. Most wait with QTRY macros, since database,
// network and page results arrive through the event loop.
class TestAccountScreens : public QObject {
    Q_OBJECT
private slots:
    void registerValidation_data();
    void registerValidation();
    void registrationClosesAfterItsMessage();
    void resendAddress_data();
    void resendAddress();
    void busyWhileLoggingIn();
    void refusalsKeepTheFields_data();
    void refusalsKeepTheFields();
    void passwordsShowAndHideTogether();
    void enterMovesOnAndSubmits();
    void fieldsRefilledAfterLogout_data();
    void fieldsRefilledAfterLogout();

    void sheetSignedIn();
    void sheetGuestChoices_data();
    void sheetGuestChoices();
    void sheetGuestFailureShowsError();
    void sheetSignInThroughThePage_data();
    void sheetSignInThroughThePage();

    void accountButtonStates_data();
    void accountButtonStates();
    void accountSheetAndLogout();
    void homeFollowsTheSession();
    void signInPageReloadsOnlyAfterSigningIn_data();
    void signInPageReloadsOnlyAfterSigningIn();

    void realServerRegisterLogoutLogin();
    void screenshots();
};

void TestAccountScreens::registerValidation_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("error"); // empty: sent
    const QString emailRule = QStringLiteral("Email is required for a Ondrava Lab account.");
    const QString userRule = QStringLiteral("Username must be at least 3 characters.");
    const QString passwordRule = QStringLiteral("Password must be at least 8 characters.");
    const QString matchRule = QStringLiteral("Passwords do not match.");
    // All four rules are broken: no @ in the e-mail, one character in the username, five in the
    // password, and a different confirmation. One error is shown, which fixes the order of checks
    // as e-mail, username, password, match.
    QTest::newRow("everything wrong: the e-mail first") << "ann.example.org" << "a" << "short" << "other" << emailRule;
    QTest::newRow("empty e-mail") << "   " << "ann" << "password1" << "password1" << emailRule;
    QTest::newRow("username next") << "ann@example.org" << "ab" << "short" << "other" << userRule;
    // Six characters are typed, but two remain after trimming, which is below the minimum of
    // three.
    QTest::newRow("blanks do not count in the username") << "ann@example.org" << "  ab  " << "password1" << "password1" << userRule;
    // Both entries are equal, so the length rule is the sole cause: 7 is one short of the minimum
    // of 8.
    QTest::newRow("7-character password") << "ann@example.org" << "ann" << "passwor" << "passwor" << passwordRule;
    QTest::newRow("passwords differ") << "ann@example.org" << "ann" << "password1" << "password2" << matchRule;
    // Passwords are compared as typed. Trimming them before the comparison would make this pair
    // equal and let it through.
    QTest::newRow("a blank makes them differ") << "ann@example.org" << "ann" << "password1" << "password1 " << matchRule;
    QTest::newRow("valid; trimmed names, password as typed") << "  ann@example.org " << "  ann_1  " << " pass word " << " pass word "
                                                             << "";
}

void TestAccountScreens::registerValidation()
{
    QFETCH(QString, email);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, error);
    test::ScriptedServer server;
    server.on("POST", "/auth/register", {200, annAnswer});
    Program p(server.baseUrl());
    p.start();
    openAuth(p, true);
    QCOMPARE(p.auth()->page(), AuthScreen::Page::Register);
    type(p.field(QStringLiteral("registerEmailField")), email);
    type(p.field(QStringLiteral("registerUsernameField")), username);
    type(p.field(QStringLiteral("registerPasswordField")), password);
    type(p.field(QStringLiteral("confirmPasswordField")), confirm);
    click(p.button(QStringLiteral("createAccountButton")));
    if (!error.isEmpty()) {
        QCOMPARE(p.auth()->errorText(), error);
        QVERIFY(p.find<ParagraphLabel>(QStringLiteral("authError"))->isVisible());
        QVERIFY(!p.auth()->isBusy());
        // Zero requests is true at first in any case, so the test gives a late request some time
        // to show up before counting.
        QTest::qWait(100);
        QCOMPARE(server.requestCount("/auth/register"), 0u);
        return;
    }
    QTRY_COMPARE(server.requestCount("/auth/register"), 1u);
    // Comparing the whole body also fixes the key order and proves that the confirmation isn't
    // sent along with the password.
    QCOMPARE(bodyOf(server, "/auth/register"),
             QStringLiteral(R"({"email":"ann@example.org","username":"ann_1","password":" pass word "})"));
    QCOMPARE(p.auth()->errorText(), QString());
}

void TestAccountScreens::registrationClosesAfterItsMessage()
{
    test::ScriptedServer server;
    // No message and no session yet: the account waits for its e-mail to be confirmed.
    server.on("POST", "/auth/register", {200, R"({"user":{"user_id":"u-7","email":"bo@example.org","username":"bo"},"message":null})"});
    Program p(server.baseUrl());
    p.start();
    auto result = openAuth(p, true);
    type(p.field(QStringLiteral("registerEmailField")), QStringLiteral("bo@example.org"));
    // The underscore brings the name to three characters. Plain "bo", as in the scripted answer,
    // would be stopped by the username rule before any request.
    type(p.field(QStringLiteral("registerUsernameField")), QStringLiteral("bo_"));
    type(p.field(QStringLiteral("registerPasswordField")), QStringLiteral("password1"));
    type(p.field(QStringLiteral("confirmPasswordField")), QStringLiteral("password1"));
    click(p.button(QStringLiteral("createAccountButton")));
    // The server sent a null message, so this text comes from the program itself. The expression
    // is evaluated again and again and must cope with the page being gone, hence the null test.
    QTRY_COMPARE(p.auth() ? p.auth()->infoText() : QString(),
                 QStringLiteral("Account created. Check your email to confirm your address."));
    // Started after the message has been seen, so the measured time can't be longer than the
    // message was really on screen. The lower bound checked below therefore isn't met by accident
    // of polling.
    QElapsedTimer shown;
    shown.start();
    QVERIFY(!p.auth()->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(result->has_value(), slowMachineMs);
    QVERIFY2(shown.elapsed() >= 800, qPrintable(QString::number(shown.elapsed())));
    // True is the page's result for a completed registration, and it holds even though the answer
    // carried no session token. The account mode is stored as registered in that case too.
    QCOMPARE(**result, QVariant(true));
    QCOMPARE(p.router().pages().size(), 1);
    QCOMPARE(p.setting(QStringLiteral("user_account_mode")), QStringLiteral("registered"));
}

void TestAccountScreens::resendAddress_data()
{
    QTest::addColumn<QString>("registerEmail");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("sent"); // empty: refused on the spot
    // The rows describe a two-step choice: a register e-mail that isn't blank is taken, otherwise
    // the login text. The chosen text must then contain an @, or nothing is sent.
    QTest::newRow("both empty") << "" << "" << "";
    QTest::newRow("the login holds an e-mail") << "" << " ann@example.org " << "ann@example.org";
    QTest::newRow("the login holds a username") << "" << "ann" << "";
    QTest::newRow("the register e-mail wins") << "bo@example.org" << "ann@example.org" << "bo@example.org";
    QTest::newRow("a blank register e-mail falls back") << "   " << "ann@example.org" << "ann@example.org";
    // "bo" isn't blank, so it is chosen and then fails for lack of an @. The usable address in the
    // login field is not tried afterwards.
    QTest::newRow("a register e-mail without @ does not fall back") << "bo" << "ann@example.org" << "";
}

void TestAccountScreens::resendAddress()
{
    QFETCH(QString, registerEmail);
    QFETCH(QString, login);
    QFETCH(QString, sent);
    test::ScriptedServer server;
    server.on("POST", "/auth/resend-confirmation", {200, R"({"message":"Sent again."})"});
    Program p(server.baseUrl());
    p.start();
    openAuth(p, false);
    // This field belongs to the register tab, which isn't the one showing. Resend still takes it
    // into account, so both fields are filled in each row.
    type(p.field(QStringLiteral("registerEmailField")), registerEmail);
    type(p.field(QStringLiteral("loginField")), login);
    click(p.button(QStringLiteral("resendButton")));
    if (sent.isEmpty()) {
        QCOMPARE(p.auth()->errorText(), QStringLiteral("Enter your email to resend confirmation."));
        QTest::qWait(100);
        QCOMPARE(server.requestCount("/auth/resend-confirmation"), 0u);
        return;
    }
    QTRY_COMPARE(p.auth()->infoText(), QStringLiteral("Sent again."));
    QCOMPARE(bodyOf(server, "/auth/resend-confirmation"), QStringLiteral(R"({"email":"%1"})").arg(sent));
    QCOMPARE(p.auth()->errorText(), QString());
    QVERIFY(!p.auth()->isBusy());
}

void TestAccountScreens::busyWhileLoggingIn()
{
    test::ScriptedServer server;
    test::ScriptedReply slow{200, annAnswer};
    // The answer is held back long enough for the busy checks below to run while the call is still
    // open.
    slow.delay = std::chrono::milliseconds(1500);
    server.on("POST", "/auth/login", slow);
    Program p(server.baseUrl());
    p.start();
    auto result = openAuth(p, false);
    type(p.field(QStringLiteral("loginField")), QStringLiteral("  ann "));
    type(p.field(QStringLiteral("loginPasswordField")), QStringLiteral(" secret pw "));
    click(p.button(QStringLiteral("loginButton")));
    // Asked right after the click with no waiting, so the busy flag must be set within the click
    // handler itself. Other tests that wait for "not busy" build on this.
    QVERIFY(p.auth()->isBusy());
    QVERIFY(spinning(p.button(QStringLiteral("loginButton"))));
    // The create button spins as well although log-in was pressed: both forms share one busy
    // state.
    QVERIFY(spinning(p.button(QStringLiteral("createAccountButton"))));
    for (const QString& name : sixFields)
        QVERIFY2(!p.field(name)->isEnabled(), qPrintable(name));
    for (const QString& name : {QStringLiteral("loginButton"), QStringLiteral("resendButton"), QStringLiteral("createAccountButton")})
        QVERIFY2(!p.button(name)->isEnabled(), qPrintable(name));
    // Typing goes nowhere while the call runs.
    QTest::keyClicks(p.field(QStringLiteral("loginField"))->lineEdit(), QStringLiteral("x"));
    // The outer blanks are still in the field. Trimming applies to the text sent to the server, as
    // the body check below shows, and doesn't alter what the learner typed.
    QCOMPARE(p.field(QStringLiteral("loginField"))->text(), QStringLiteral("  ann "));

    QTRY_VERIFY_WITH_TIMEOUT(result->has_value(), slowMachineMs);
    QCOMPARE(**result, QVariant(true));
    // The login name is trimmed to "ann" while the password keeps its blanks, the same split as in
    // registration.
    QCOMPARE(bodyOf(server, "/auth/login"), QStringLiteral(R"({"login":"ann","password":" secret pw "})"));
    QCOMPARE(p.secrets().values.value(UserProfileService::sessionTokenKey), QStringLiteral("tok-ann"));
}

void TestAccountScreens::refusalsKeepTheFields_data()
{
    QTest::addColumn<QString>("action"); // "login" or "register"
    QTest::addColumn<int>("status");     // 0: nothing listens
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("expected"); // the error line, or its start for a connection failure
    QTest::newRow("wrong password") << "login" << 401 << "Wrong e-mail, username or password."
                                    << "Exception: Wrong e-mail, username or password.";
    QTest::newRow("too many attempts") << "login" << 429 << "Too many failed sign-ins. Wait 15 minutes."
                                       << "Exception: Too many failed sign-ins. Wait 15 minutes.";
    QTest::newRow("e-mail not confirmed") << "login" << 403 << "Confirm your e-mail first."
                                          << "Exception: Confirm your e-mail first.";
    QTest::newRow("username taken") << "register" << 409 << "This username is taken. Pick another one."
                                    << "Exception: This username is taken. Pick another one.";
    // The rest of a connection error depends on the system, so these rows give just the start of
    // the text, and the test compares by prefix when the status is 0.
    QTest::newRow("login, no network") << "login" << 0 << "" << "Exception: The connection errored: ";
    QTest::newRow("register, no network") << "register" << 0 << "" << "Exception: The connection errored: ";
}

void TestAccountScreens::refusalsKeepTheFields()
{
    QFETCH(QString, action);
    QFETCH(int, status);
    QFETCH(QString, detail);
    QFETCH(QString, expected);
    test::ScriptedServer server;
    // Built through the JSON library so that quotes or other special characters in a row's text
    // are escaped properly.
    const std::string body = Json{{"detail", detail.toStdString()}}.dump();
    // Both endpoints give the same refusal, so the row's action alone decides which path is
    // tested. For status 0 neither reply is used, because the program is pointed at a closed port.
    server.on("POST", "/auth/login", {status, body});
    server.on("POST", "/auth/register", {status, body});
    Program p(status == 0 ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())) : server.baseUrl());
    p.start();
    const bool login = action == QStringLiteral("login");
    auto result = openAuth(p, !login);
    // One map serves twice: it says what to type before the action and what each field must still
    // contain after the refusal.
    QMap<QString, QString> typed;
    if (login) {
        typed = {{QStringLiteral("loginField"), QStringLiteral("ann")}, {QStringLiteral("loginPasswordField"), QStringLiteral("password1")}};
    } else {
        typed = {{QStringLiteral("registerEmailField"), QStringLiteral("ann@example.org")},
                 {QStringLiteral("registerUsernameField"), QStringLiteral("ann")},
                 {QStringLiteral("registerPasswordField"), QStringLiteral("password1")},
                 {QStringLiteral("confirmPasswordField"), QStringLiteral("password1")}};
    }
    for (auto it = typed.cbegin(); it != typed.cend(); ++it)
        type(p.field(it.key()), it.value());
    click(p.button(login ? QStringLiteral("loginButton") : QStringLiteral("createAccountButton")));
    // This would pass at once if the flag were set late. It works because clicking sets busy
    // before control returns here.
    QTRY_VERIFY_WITH_TIMEOUT(!p.auth()->isBusy(), slowMachineMs);
    const QString error = p.auth()->errorText();
    if (status == 0)
        QVERIFY2(error.startsWith(expected), qPrintable(error));
    else
        QCOMPARE(error, expected);
    for (auto it = typed.cbegin(); it != typed.cend(); ++it)
        QCOMPARE(p.field(it.key())->text(), it.value());
    // Includes the tab that wasn't used, since the refused call had locked that one too.
    for (const QString& name : sixFields)
        QVERIFY(p.field(name)->isEnabled());
    QVERIFY(!spinning(p.button(QStringLiteral("loginButton"))));
    QVERIFY(p.button(QStringLiteral("loginButton"))->isEnabled());
    QVERIFY(p.button(QStringLiteral("createAccountButton"))->isEnabled());
    // An empty slot means the page is still open for another try. The next two checks prove that a
    // refused attempt left neither an account mode nor a token behind.
    QVERIFY(!result->has_value());
    QCOMPARE(p.setting(QStringLiteral("user_account_mode")), std::nullopt);
    QVERIFY(p.secrets().values.isEmpty());
}

void TestAccountScreens::passwordsShowAndHideTogether()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    p.start();
    openAuth(p, false);
    const QStringList passwords = {QStringLiteral("loginPasswordField"), QStringLiteral("registerPasswordField"),
                                   QStringLiteral("confirmPasswordField")};
    // Each password field has its own toggle under the same object name, so the search starts from
    // the field and not from the window.
    auto toggle = [&](const QString& name) {
        return p.field(name)->findChild<IconButton*>(QStringLiteral("textVisibilityToggle"));
    };
    for (const QString& name : passwords)
        QVERIFY(p.field(name)->isTextHidden());
    QVERIFY(!p.field(QStringLiteral("loginField"))->isTextHidden());
    // One click on the log-in tab must also change the two fields on the register tab, because the
    // hidden state belongs to the page and not to a single field.
    QTest::mouseClick(toggle(QStringLiteral("loginPasswordField")), Qt::LeftButton);
    QVERIFY(!p.auth()->passwordsHidden());
    for (const QString& name : passwords) {
        QVERIFY2(!p.field(name)->isTextHidden(), qPrintable(name));
        QCOMPARE(toggle(name)->toolTip(), QStringLiteral("Hide password")); // the crossed eye
    }
    // The confirm field lies on the register tab, so that tab is brought forward before its toggle
    // is clicked. Hiding from here proves that the link works in both directions.
    p.auth()->showPage(AuthScreen::Page::Register);
    QTest::mouseClick(toggle(QStringLiteral("confirmPasswordField")), Qt::LeftButton);
    for (const QString& name : passwords) {
        QVERIFY2(p.field(name)->isTextHidden(), qPrintable(name));
        QCOMPARE(toggle(name)->toolTip(), QStringLiteral("Show password")); // the open eye
    }
}

void TestAccountScreens::enterMovesOnAndSubmits()
{
    test::ScriptedServer server;
    server.on("POST", "/auth/login", {401, R"({"detail":"Wrong e-mail, username or password."})"});
    Program p(server.baseUrl());
    p.start();
    openAuth(p, false);
    QTest::keyClicks(p.field(QStringLiteral("loginField"))->lineEdit(), QStringLiteral("ann"));
    QTest::keyClick(p.field(QStringLiteral("loginField"))->lineEdit(), Qt::Key_Return);
    // No waiting: Return must move the focus at once. In the password field, the last one of this
    // form, the same key submits instead.
    QVERIFY(p.field(QStringLiteral("loginPasswordField"))->lineEdit()->hasFocus());
    QTest::keyClicks(p.field(QStringLiteral("loginPasswordField"))->lineEdit(), QStringLiteral("pw"));
    QTest::keyClick(p.field(QStringLiteral("loginPasswordField"))->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE(server.requestCount("/auth/login"), 1u);
    QTRY_COMPARE(p.auth()->errorText(), QStringLiteral("Exception: Wrong e-mail, username or password."));

    // Tab 1 is the register page. Switching is expected to put the focus in its first field, which
    // the loop below relies on.
    click(p.auth()->findChild<TwoTabSwitcher*>()->tab(1));
    QCOMPARE(p.auth()->page(), AuthScreen::Page::Register);
    const QStringList order = {QStringLiteral("registerEmailField"), QStringLiteral("registerUsernameField"),
                               QStringLiteral("registerPasswordField"), QStringLiteral("confirmPasswordField")};
    // Every entry meets its own rule, and just the last one differs from the password. Submitting
    // therefore gets through three rules and stops at the fourth, with no request for the server
    // to answer.
    const QStringList texts = {QStringLiteral("bo@example.org"), QStringLiteral("bo_"), QStringLiteral("password1"),
                               QStringLiteral("password2")};
    QVERIFY(p.field(order[0])->lineEdit()->hasFocus());
    // Each pass checks that the previous Return moved the focus here. On the last pass, with i =
    // 3, there is no next field and Return submits.
    for (int i = 0; i < order.size(); ++i) {
        QVERIFY2(p.field(order[i])->lineEdit()->hasFocus(), qPrintable(order[i]));
        QTest::keyClicks(p.field(order[i])->lineEdit(), texts[i]);
        QTest::keyClick(p.field(order[i])->lineEdit(), Qt::Key_Return);
    }
    // Enter in the last field ran the register action, which stopped at the last rule.
    QCOMPARE(p.auth()->errorText(), QStringLiteral("Passwords do not match."));
}

void TestAccountScreens::fieldsRefilledAfterLogout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("login");
    QTest::newRow("name and e-mail") << "ann" << "ann@example.org" << "ann@example.org";
    // The marker means the key isn't written at all, which differs from storing an empty string.
    // Without an e-mail the login field falls back to the name.
    QTest::newRow("name only") << "ann" << "<none>" << "ann";
    QTest::newRow("nothing stored") << "<none>" << "<none>" << "";
}

void TestAccountScreens::fieldsRefilledAfterLogout()
{
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, login);
    test::ScriptedServer server;
    Program p(server.baseUrl());
    // What a log-out leaves: the name and e-mail, no mode, no token.
    if (name != QStringLiteral("<none>"))
        p.set(QStringLiteral("user_display_name"), name);
    if (email != QStringLiteral("<none>"))
        p.set(QStringLiteral("user_email"), email);
    p.start();
    openAuth(p, false);
    QCOMPARE(p.field(QStringLiteral("loginField"))->text(), login);
    QCOMPARE(p.field(QStringLiteral("registerEmailField"))->text(), email == QStringLiteral("<none>") ? QString() : email);
    QCOMPARE(p.field(QStringLiteral("registerUsernameField"))->text(), name == QStringLiteral("<none>") ? QString() : name);
    // No log-out leaves a password behind, so this field has to start empty whatever the row
    // stored.
    QCOMPARE(p.field(QStringLiteral("loginPasswordField"))->text(), QString());
}

void TestAccountScreens::sheetSignedIn()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    p.start();
    // The blanks around the name separate display from data: the label must show "ann", while the
    // profile that comes back must equal this one, blanks included.
    const UserProfile ann{QStringLiteral("u-42"), AccountMode::registered, QStringLiteral("  ann "), QStringLiteral("ann@example.org"),
                          QStringLiteral("tok"), true};
    auto result = openSheet(p, ann);
    QCOMPARE(p.find<QLabel>(QStringLiteral("sheetSignedIn"))->text(), QStringLiteral("Signed in as ann · ann@example.org"));
    QVERIFY(!p.button(QStringLiteral("sheetRegisterButton")));
    QVERIFY(!p.button(QStringLiteral("sheetLoginButton")));
    QVERIFY(p.button(QStringLiteral("continueAsGuestButton")));
    QVERIFY(p.button(QStringLiteral("maybeLaterButton")));
    click(p.button(QStringLiteral("continueToRankingButton")));
    QTRY_VERIFY(result->has_value());
    QCOMPARE(**result, std::optional<UserProfile>(ann));
    // Continuing hands back the profile the sheet was given without asking the server. The home
    // screen behind it has no stored session, so it sends nothing either.
    QCOMPARE(server.requests().size(), 0u);
}

void TestAccountScreens::sheetGuestChoices_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("returnsGuest");
    QTest::newRow("continue as guest") << "continueAsGuestButton" << true;
    QTest::newRow("maybe later") << "maybeLaterButton" << false;
    QTest::newRow("dismissed") << "" << false;
}

void TestAccountScreens::sheetGuestChoices()
{
    QFETCH(QString, choice);
    QFETCH(bool, returnsGuest);
    test::ScriptedServer server;
    Program p(server.baseUrl());
    p.start();
    // Even without an account the profile has a client id. It is kept so the guest result can be
    // compared with it.
    const UserProfile none = test::waitFor(p.container.profileService().getProfile());
    auto result = openSheet(p, none);
    QVERIFY(!p.find<QLabel>(QStringLiteral("sheetSignedIn")));
    QVERIFY(!p.button(QStringLiteral("continueToRankingButton")));
    QVERIFY(p.button(QStringLiteral("sheetRegisterButton")));
    QVERIFY(p.button(QStringLiteral("sheetLoginButton")));
    QCOMPARE(p.find<ParagraphLabel>(QStringLiteral("sheetAbout"))->paragraph(),
             QStringLiteral("Register with email + username + password to get a Ondrava ID (works across apps on ondrava.app). "
                            "Or continue as a guest — ranking still works without an account."));
    // An empty choice closes the sheet by key instead of by button. It must end like "maybe
    // later": no profile and no stored mode.
    if (choice.isEmpty())
        QTest::keyClick(p.find<BottomSheet>(QStringLiteral("registerSheet")), Qt::Key_Escape);
    else
        click(p.button(choice));
    QTRY_VERIFY(result->has_value());
    // The wait above settled the outer optional, so this reads the inner one: a profile for the
    // guest choice, none for the other two.
    QCOMPARE(result->value().has_value(), returnsGuest);
    if (returnsGuest) {
        QCOMPARE(result->value()->mode, AccountMode::guest);
        // Becoming a guest keeps the id the program already had; a new one would show up here as a
        // mismatch.
        QCOMPARE(result->value()->clientId, none.clientId);
        QCOMPARE(p.setting(QStringLiteral("user_account_mode")), QStringLiteral("guest"));
    } else {
        QCOMPARE(p.setting(QStringLiteral("user_account_mode")), std::nullopt);
    }
    // The result can arrive before the sheet widget has been removed, so its disappearance is
    // awaited separately.
    QTRY_VERIFY(!p.find<BottomSheet>(QStringLiteral("registerSheet")));
}

void TestAccountScreens::sheetGuestFailureShowsError()
{
    test::ScriptedServer server;
    Program p(server.baseUrl());
    p.start();
    const UserProfile none = test::waitFor(p.container.profileService().getProfile());
    auto result = openSheet(p, none);
    // Set after the profile has been read and the sheet is open, so the failure hits the guest
    // action and not the preparation.
    p.secrets().fail = true;
    click(p.button(QStringLiteral("continueAsGuestButton")));
    auto* sheet = p.find<RegisterSheet>(QStringLiteral("registerSheetContent"));
    // The error's own text form, not the HTTP description.
    QTRY_COMPARE(sheet->errorText(), QStringLiteral("Bad state: store locked"));
    QVERIFY(!sheet->isBusy());
    for (const QString& name : {QStringLiteral("sheetRegisterButton"), QStringLiteral("sheetLoginButton"),
                                QStringLiteral("continueAsGuestButton"), QStringLiteral("maybeLaterButton")})
        QVERIFY2(p.button(name)->isEnabled(), qPrintable(name));
    // The error keeps the sheet open: the buttons work again and no result has been delivered, so
    // the learner can retry or leave.
    QVERIFY(!result->has_value());
}

void TestAccountScreens::sheetSignInThroughThePage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("signIn");
    QTest::newRow("log in") << "sheetLoginButton" << true;
    QTest::newRow("register, then back") << "sheetRegisterButton" << false;
}

void TestAccountScreens::sheetSignInThroughThePage()
{
    QFETCH(QString, button);
    QFETCH(bool, signIn);
    test::ScriptedServer server;
    server.on("POST", "/auth/login", {200, annAnswer});
    Program p(server.baseUrl());
    p.start();
    const UserProfile none = test::waitFor(p.container.profileService().getProfile());
    auto result = openSheet(p, none);
    // Fetched before the button is pressed, because the sheet is hidden and not destroyed while
    // the page is up. The same two pointers are used again once it returns.
    auto* sheet = p.find<BottomSheet>(QStringLiteral("registerSheet"));
    auto* content = p.find<RegisterSheet>(QStringLiteral("registerSheetContent"));
    click(p.button(button));
    QTRY_VERIFY(p.auth());
    QCOMPARE(p.auth()->page(), signIn ? AuthScreen::Page::LogIn : AuthScreen::Page::Register);
    QVERIFY(!sheet->isVisible()); // the page is not covered
    // The sheet's content stays busy for as long as the page it opened is on top, since it is
    // waiting for that page's outcome.
    QVERIFY(content->isBusy());
    if (!signIn) {
        QTest::mouseClick(p.auth()->findChild<IconButton*>(QStringLiteral("backButton")), Qt::LeftButton); // the back action
        // Leaving the page without signing in brings the same sheet back, ready for another
        // choice, instead of closing it with an empty result.
        QTRY_VERIFY(sheet->isVisible());
        QVERIFY(!content->isBusy());
        QVERIFY(p.button(QStringLiteral("sheetLoginButton"))->isEnabled());
        QVERIFY(!result->has_value());
        QCOMPARE(server.requests().size(), 0u);
        return;
    }
    type(p.field(QStringLiteral("loginField")), QStringLiteral("ann"));
    type(p.field(QStringLiteral("loginPasswordField")), QStringLiteral("password1"));
    click(p.button(QStringLiteral("loginButton")));
    // A successful log-in ends both levels: the page closes, and the sheet delivers the new
    // profile without a further click.
    QTRY_VERIFY(result->has_value());
    QVERIFY(result->value().has_value());
    // A reference into the shared slot, valid because the local result pointer keeps that slot
    // alive to the end of the test.
    const UserProfile& ann = *result->value();
    QCOMPARE(ann.mode, AccountMode::registered);
    QCOMPARE(ann.clientId, QStringLiteral("u-42"));
    QCOMPARE(ann.displayName, QStringLiteral("ann"));
    QVERIFY(ann.isSignedIn());
    QCOMPARE(p.router().pages().size(), 1);
}

void TestAccountScreens::accountButtonStates_data()
{
    QTest::addColumn<QString>("username"); // "<signed out>": no account stored
    QTest::addColumn<int>("meStatus");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("icon");
    QTest::newRow("never signed in") << "<signed out>" << 200 << "Log in" << "login";
    QTest::newRow("signed in") << "ann" << 200 << "ann" << "account_circle";
    // An account without a name still counts as signed in, so the button gets a general label and
    // the account icon.
    QTest::newRow("signed in, no name") << "" << 200 << "Account" << "account_circle";
    // This row and the next show the same text but differ underneath: after a 401 a profile is
    // loaded that isn't signed in, after a 500 there is no profile at all.
    QTest::newRow("session refused") << "ann" << 401 << "Log in" << "login";
    QTest::newRow("load fails") << "ann" << 500 << "Log in" << "login";
}

void TestAccountScreens::accountButtonStates()
{
    QFETCH(QString, username);
    QFETCH(int, meStatus);
    QFETCH(QString, expected);
    QFETCH(QString, icon);
    test::ScriptedServer server;
    const std::string me = meStatus == 200
        ? Json{{"user", {{"user_id", "u-42"}, {"email", "ann@example.org"}, {"username", username.toStdString()}}}}.dump()
        : Json{{"detail", "no"}}.dump();
    test::ScriptedReply reply{meStatus, me};
    // Delays the answer so that the button's starting look can be checked before the first load
    // ends.
    reply.delay = std::chrono::milliseconds(400);
    server.on("GET", "/auth/me", reply);
    Program p(server.baseUrl());
    // Must happen before start(), because the home screen reads the account when it opens.
    if (username != QStringLiteral("<signed out>"))
        p.signIn(username, QStringLiteral("ann@example.org"), true);
    p.start();
    AccountButton* account = p.accountButton();
    QVERIFY(account);
    // Before the first load returns.
    QCOMPARE(account->text(), QStringLiteral("Log in"));
    QCOMPARE(account->iconName(), QStringLiteral("login"));
    // Between Help and Progress.
    const int x = account->mapTo(p.window.get(), QPoint()).x();
    QVERIFY(p.button(QStringLiteral("helpButton"))->mapTo(p.window.get(), QPoint()).x() < x);
    QVERIFY(p.button(QStringLiteral("progressButton"))->mapTo(p.window.get(), QPoint()).x() > x);
    // A failed load changes nothing that could be awaited. The test waits for the request and then
    // for 600 ms, longer than the reply's 400 ms delay, before it checks that no profile arrived.
    if (meStatus == 500) {
        QTRY_COMPARE(server.requestCount("/auth/me"), 1u);
        QTest::qWait(600);
        QVERIFY(!account->profile());
    } else {
        QTRY_VERIFY(account->profile());
    }
    QCOMPARE(account->text(), expected);
    QCOMPARE(account->iconName(), icon);
}

void TestAccountScreens::accountSheetAndLogout()
{
    test::ScriptedServer server;
    server.on("GET", "/auth/me",
              {200, R"({"user":{"user_id":"u-42","email":"ann@example.org","username":"ann","email_verified":false}})"});
    Program p(server.baseUrl());
    p.signIn(QStringLiteral("ann"), QStringLiteral("ann@example.org"), false);
    p.start();
    AccountButton* account = p.accountButton();
    QTRY_COMPARE(account->text(), QStringLiteral("ann"));

    // "Done" changes nothing.
    click(account);
    QTRY_VERIFY(p.find<BottomSheet>(QStringLiteral("accountSheet")));
    QCOMPARE(p.find<ParagraphLabel>(QStringLiteral("accountSheetWho"))->paragraph(), QStringLiteral("ann\nann@example.org"));
    QVERIFY(p.find<QLabel>(QStringLiteral("emailNotConfirmed")));
    QCOMPARE(p.find<QLabel>(QStringLiteral("emailNotConfirmed"))->text(), QStringLiteral("Email not confirmed yet — check your inbox."));
    click(p.button(QStringLiteral("accountDoneButton")));
    QTRY_VERIFY(!p.find<BottomSheet>(QStringLiteral("accountSheet")));
    // Leaves time for a log-out request that should not come, then counts.
    QTest::qWait(100);
    QCOMPARE(server.requestCount("/auth/logout"), 0u);
    QCOMPARE(account->text(), QStringLiteral("ann"));

    click(account);
    QTRY_VERIFY(p.find<BottomSheet>(QStringLiteral("accountSheet")));
    click(p.button(QStringLiteral("logoutButton")));
    QTRY_COMPARE(account->text(), QStringLiteral("Log in"));
    QCOMPARE(server.requestCount("/auth/logout"), 1u);
    // Reading the last request also shows that nothing was sent after the log-out. The header must
    // carry the token that signIn stored.
    QCOMPARE(server.lastRequest().header("Authorization"), std::string("Bearer tok-ann"));
    QVERIFY(p.secrets().values.isEmpty());
    QCOMPARE(p.setting(QStringLiteral("user_account_mode")), std::nullopt);

    // Signed out, the button opens the sign-in page, filled from what the account left.
    click(account);
    // The page is pushed asynchronously and then reads the profile, so both stages are polled,
    // with the null test first.
    QTRY_VERIFY(p.auth() && p.auth()->isPrefilled());
    QCOMPARE(p.auth()->page(), AuthScreen::Page::LogIn);
    QCOMPARE(p.field(QStringLiteral("loginField"))->text(), QStringLiteral("ann@example.org"));
}

// The home screen's account entry shows the session the learner has: signed in while the server
// it checks with is not up yet, read again once that server runs, and after a sign-in made on
// another screen.
void TestAccountScreens::homeFollowsTheSession()
{
    {
        // The program's own server is still starting: nothing listens where the session is checked.
        Program p(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
        p.signIn(QStringLiteral("ann"), QStringLiteral("ann@example.org"), true);
        p.start();
        // No server answers, yet the stored name is shown. A refused connection keeps the learner
        // signed in, whereas the 401 and 500 replies in accountButtonStates lead to "Log in".
        QTRY_COMPARE(p.accountButton()->text(), QStringLiteral("ann"));
        QVERIFY(p.accountButton()->profile()->isSignedIn());
    }
    {
        test::ScriptedServer server;
        // Starting the supervisor further down is expected to reach the Running state with this
        // health reply in place.
        server.on("GET", "/health", {200, R"({"status":"ok","service":"kestrune-server","version":"1"})"});
        server.on("GET", "/auth/me", {200, R"({"user":{"user_id":"u-42","email":"ann@example.org","username":"ann"}})"});
        Program p(server.baseUrl());
        p.start();
        AccountButton* account = p.accountButton();
        QTRY_VERIFY(account->profile());
        QCOMPARE(account->text(), QStringLiteral("Log in"));

        // Signed in on a page over the home screen (as the ranking's register does), then back.
        auto pushed = p.router().pushPage(new AuthScreen(p.container, false));
        QTRY_VERIFY(p.auth());
        // Writes the account directly instead of using the form, so the page closes without
        // reporting a sign-in. Home must therefore read the account again simply because it is on
        // top once more.
        p.signIn(QStringLiteral("ann"), QStringLiteral("ann@example.org"), true);
        QTest::mouseClick(p.auth()->findChild<IconButton*>(QStringLiteral("backButton")), Qt::LeftButton);
        QTRY_COMPARE(p.router().pages().size(), 1);
        QTRY_COMPARE(account->text(), QStringLiteral("ann"));

        // The local server comes up: the session is checked with it.
        const size_t asked = server.requestCount("/auth/me");
        p.container.localServerSupervisor()->start();
        QTRY_COMPARE(p.container.localServer().state(), LocalServerStatus::State::Running);
        QTRY_VERIFY(server.requestCount("/auth/me") > asked);
    }
}

void TestAccountScreens::signInPageReloadsOnlyAfterSigningIn_data()
{
    QTest::addColumn<bool>("signIn");
    QTest::newRow("back without signing in") << false;
    QTest::newRow("logged in") << true;
}

void TestAccountScreens::signInPageReloadsOnlyAfterSigningIn()
{
    QFETCH(bool, signIn);
    test::ScriptedServer server;
    server.on("POST", "/auth/login", {200, annAnswer});
    server.on("GET", "/auth/me", {200, R"({"user":{"user_id":"u-42","email":"ann@example.org","username":"ann"}})"});
    Program p(server.baseUrl());
    p.start();
    AccountButton* account = p.accountButton();
    QTRY_VERIFY(account->profile());
    // Attached after the first load has finished, so that load isn't counted and each signal from
    // here on is a reload.
    QSignalSpy loaded(account, &AccountButton::profileLoaded);
    click(account);
    QTRY_VERIFY(p.auth() && p.auth()->isPrefilled());
    if (signIn) {
        type(p.field(QStringLiteral("loginField")), QStringLiteral("ann"));
        type(p.field(QStringLiteral("loginPasswordField")), QStringLiteral("password1"));
        click(p.button(QStringLiteral("loginButton")));
        // Exactly one reload follows the log-in. Together with the single /auth/me request checked
        // below, it shows that signing in doesn't trigger a second round.
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(account->text(), QStringLiteral("ann"));
        QCOMPARE(server.requestCount("/auth/me"), 1u);
    } else {
        QTest::mouseClick(p.auth()->findChild<IconButton*>(QStringLiteral("backButton")), Qt::LeftButton);
        QTRY_COMPARE(p.router().pages().size(), 1);
        // The absence of a reload can't be awaited, so the test lets some time pass before it
        // checks that the count is still zero.
        QTest::qWait(200);
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(account->text(), QStringLiteral("Log in"));
    }
    QCOMPARE(p.router().pages().size(), 1);
}

void TestAccountScreens::realServerRegisterLogoutLogin()
{
    // The path of the server program is a string fixed at build time. The process needs time to
    // open its port, so the next line waits before any client connects.
    test::RealServer server(QStringLiteral(KESTRUNE_SERVER_BINARY));
    QVERIFY(server.waitUntilListening());
    Program p(server.baseUrl());
    p.start();
    AccountButton* account = p.accountButton();
    QTRY_VERIFY(account->profile());
    QCOMPARE(account->text(), QStringLiteral("Log in"));

    // Register from the button's page.
    click(account);
    QTRY_VERIFY(p.auth() && p.auth()->isPrefilled());
    click(p.auth()->findChild<TwoTabSwitcher*>()->tab(1));
    // The blanks are part of the test: the address shows up without them when the page is refilled
    // and again in the final profile.
    type(p.field(QStringLiteral("registerEmailField")), QStringLiteral(" kit@example.org "));
    type(p.field(QStringLiteral("registerUsernameField")), QStringLiteral("kit_42"));
    type(p.field(QStringLiteral("registerPasswordField")), QStringLiteral("correct horse"));
    type(p.field(QStringLiteral("confirmPasswordField")), QStringLiteral("correct horse"));
    click(p.button(QStringLiteral("createAccountButton")));
    // The welcome text must be caught while the page is still open, and the page closes by itself
    // afterwards, so the pointer is tested on every poll. The longer limit allows for a real
    // server's work.
    QTRY_VERIFY_WITH_TIMEOUT(p.auth() && p.auth()->infoText().startsWith(QStringLiteral("Welcome!")), slowMachineMs);
    QTRY_COMPARE_WITH_TIMEOUT(account->text(), QStringLiteral("kit_42"), slowMachineMs);
    QVERIFY(!p.auth());

    // Log out through the account sheet.
    click(account);
    QTRY_VERIFY(p.find<BottomSheet>(QStringLiteral("accountSheet")));
    click(p.button(QStringLiteral("logoutButton")));
    QTRY_COMPARE_WITH_TIMEOUT(account->text(), QStringLiteral("Log in"), slowMachineMs);

    // Log in again with the username and the password as typed; a wrong one first.
    click(account);
    QTRY_VERIFY(p.auth() && p.auth()->isPrefilled());
    QCOMPARE(p.field(QStringLiteral("loginField"))->text(), QStringLiteral("kit@example.org"));
    type(p.field(QStringLiteral("loginField")), QStringLiteral("kit_42"));
    // The right password plus one trailing blank. It has to be refused, which proves that neither
    // the program nor the server trims passwords.
    type(p.field(QStringLiteral("loginPasswordField")), QStringLiteral("correct horse "));
    QTest::keyClick(p.field(QStringLiteral("loginPasswordField"))->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(p.auth()->errorText(), QStringLiteral("Exception: Wrong e-mail, username or password."), slowMachineMs);
    type(p.field(QStringLiteral("loginPasswordField")), QStringLiteral("correct horse"));
    // The page stayed open after the refusal, so correcting the password and pressing Return is
    // enough; the login name is still in its field.
    QTest::keyClick(p.field(QStringLiteral("loginPasswordField"))->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(account->text(), QStringLiteral("kit_42"), slowMachineMs);
    QVERIFY(!p.auth());
    // Read from the profile service and not from the button, which confirms that the session was
    // stored and not merely displayed.
    const UserProfile profile = test::waitFor(p.container.profileService().getProfile());
    QVERIFY(profile.isSignedIn());
    QCOMPARE(profile.email, QStringLiteral("kit@example.org"));
}

void TestAccountScreens::screenshots()
{
    // Pictures are made on request only: without the variable the test is skipped, so a normal run
    // writes no image files.
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    auto save = [&](QWidget& window, const QString& name) {
        // Gives transitions and spinners time to settle, so the picture shows the finished screen.
        QTest::qWait(400);
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
    };
    test::ScriptedServer server;
    server.on("GET", "/auth/me", {200, R"({"user":{"user_id":"u-42","email":"ann@example.org","username":"ann"}})"});
    Program p(server.baseUrl());
    p.start();
    QTRY_COMPARE(p.accountButton()->text(), QStringLiteral("Log in"));
    save(*p.window, QStringLiteral("home_logged_out.png"));

    const UserProfile none = test::waitFor(p.container.profileService().getProfile());
    auto guest = openSheet(p, none);
    save(*p.window, QStringLiteral("sheet_guest.png"));
    click(p.button(QStringLiteral("maybeLaterButton")));
    QTRY_VERIFY(!p.find<BottomSheet>(QStringLiteral("registerSheet")));

    const UserProfile ann{QStringLiteral("u-42"), AccountMode::registered, QStringLiteral("ann"), QStringLiteral("ann@example.org"),
                          QStringLiteral("tok"), true};
    // The same button closes this sheet as well, because "maybe later" is offered to signed-in
    // learners too. The wait for its removal keeps the next page from opening over it.
    auto signedIn = openSheet(p, ann);
    save(*p.window, QStringLiteral("sheet_signed_in.png"));
    click(p.button(QStringLiteral("maybeLaterButton")));
    QTRY_VERIFY(!p.find<BottomSheet>(QStringLiteral("registerSheet")));

    openAuth(p, false);
    type(p.field(QStringLiteral("loginField")), QStringLiteral("ann"));
    type(p.field(QStringLiteral("loginPasswordField")), QStringLiteral("password1"));
    // The reply can be added while the program runs, as long as it is in place before the button
    // is clicked.
    server.on("POST", "/auth/login", {401, R"({"detail":"Wrong e-mail, username or password."})"});
    click(p.button(QStringLiteral("loginButton")));
    QTRY_VERIFY(!p.auth()->errorText().isEmpty());
    p.field(QStringLiteral("loginPasswordField"))->setFocus();
    save(*p.window, QStringLiteral("auth_login_error.png"));
    p.auth()->showPage(AuthScreen::Page::Register);
    type(p.field(QStringLiteral("registerEmailField")), QStringLiteral("ann@example.org"));
    // Two characters break the username rule, so the error appears without a request. That is why
    // no register reply is scripted and no wait for an answer comes before the picture.
    type(p.field(QStringLiteral("registerUsernameField")), QStringLiteral("an"));
    type(p.field(QStringLiteral("registerPasswordField")), QStringLiteral("password1"));
    type(p.field(QStringLiteral("confirmPasswordField")), QStringLiteral("password1"));
    click(p.button(QStringLiteral("createAccountButton")));
    save(*p.window, QStringLiteral("auth_register_error.png"));
    QTest::mouseClick(p.auth()->findChild<IconButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    QTRY_COMPARE(p.router().pages().size(), 1);

    p.signIn(QStringLiteral("ann"), QStringLiteral("ann@example.org"), false);
    // The account was written behind the home screen's back, with no page change to make it look
    // again. The load is therefore started by hand and awaited before the text is checked.
    test::waitFor(p.accountButton()->loadProfile());
    QCOMPARE(p.accountButton()->text(), QStringLiteral("ann"));
    save(*p.window, QStringLiteral("home_signed_in.png"));
    click(p.accountButton());
    QTRY_VERIFY(p.find<BottomSheet>(QStringLiteral("accountSheet")));
    save(*p.window, QStringLiteral("account_sheet.png"));
}

// Creates a full widget application, which the windows, the theme and the key events above depend
// on. The tests therefore need a display or a Qt platform that stands in for one.
QTEST_MAIN(TestAccountScreens)
#include "tst_account_screens.moc"
