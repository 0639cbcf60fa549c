/*
 * Drives the user profile service against a SQLite file in a test folder, a scripted HTTP server
 * and a fake secret store, with no real backend. A test scripts the server's answer, runs a
 * service coroutine to its end with waitFor, then compares the returned profile with what reached
 * the settings table, the secret store and the request log. Those three places are checked apart
 * because the service splits an account between them: ids, names and mode in settings rows, the
 * token and guest secret in the store. Each test builds its own fixture, so order between tests
 * does not matter.
 */
#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "data/db/sql_session.h"
#include "data/user/user_profile_service.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QtTest>

using namespace kestrune;

namespace {

// Member order matters: members are built top to bottom, so the folder must exist before the
// database path, the server before its base URL is asked for, and all of them before the service
// that is handed them. Destruction runs the other way, so the service goes first.
struct Fixture {
    test::TestFolder folder;
    test::ScriptedServer server;
    AppDatabase db{folder.filePath(QStringLiteral("kestrune.sqlite"))};
    BackendClient client{server.baseUrl()};
    // Shared with the service, so a test can look into the stored values or switch on failure
    // while the service is using the same object.
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    UserProfileService service{db, client, secrets};

    // Reads the row past the service, straight from the table. A missing row gives nullopt while a
    // row holding an empty string gives an empty string, so tests can tell "removed" from "blank".
    std::optional<QString> setting(const QString& key)
    {
        const auto row = test::waitFor(db.getSingleOrNull(Select<AppSettings>().where(AppSettings::key.eq(key))));
        return row ? std::optional<QString>(row->value) : std::nullopt;
    }
    // Replace mode lets a test overwrite a row the service has already written, as the verified
    // flag in the refresh test needs; on a missing key it simply adds the row.
    void set(const QString& key, const QString& value)
    {
        test::waitFor(db.insert<AppSettings>(AppSettingPatch{key, value}, InsertMode::Replace));
    }
};

const char* loginAnswer = R"({"user":{"user_id":"u-42","email":"ann@example.org","username":"ann","email_verified":true},)"
                          R"("session_token":"tok-secret","message":null,"email_sent":false})";

} // namespace

class TestUserProfileService : public QObject {
    Q_OBJECT

private slots:
    void freshInstallation();
    void rankingNames_data();
    void rankingNames();
    void loginThenLogout();
    void registerTrimsButKeepsThePassword();
    void failedLoginStoresNothing();
    void refreshRevalidatesTheSession();
    void guestKeepsEarlierAccountValues();
    void legacyTokenRowMovesIntoProtectedStorage();
    void guestSecretProvesTheGuestAtSignIn();
    void overlappingFirstReadsShareOneClientId_data();
    void overlappingFirstReadsShareOneClientId();
};

void TestUserProfileService::freshInstallation()
{
    Fixture f;
    const UserProfile first = test::waitFor(f.service.getProfile());
    QCOMPARE(first.mode, AccountMode::none);
    QCOMPARE(first.displayName, std::nullopt);
    QCOMPARE(first.email, std::nullopt);
    QCOMPARE(first.sessionToken, std::nullopt);
    QVERIFY(!first.emailVerified);
    QVERIFY(!first.isSignedIn());
    // The 4 opening the third group is the UUID version, and 8, 9, a or b opening the fourth is
    // the variant. Only lower-case hex digits pass.
    static const QRegularExpression uuid4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QVERIFY2(uuid4.match(first.clientId).hasMatch(), qPrintable(first.clientId));
    // The id must be written on the first read; otherwise the next read would make another and the
    // installation would change identity.
    QCOMPARE(f.setting(QStringLiteral("user_client_id")), first.clientId);
    QCOMPARE(test::waitFor(f.service.getProfile()).clientId, first.clientId);
    // Reading a profile is purely local while nobody is signed in.
    QCOMPARE(f.server.requests().size(), 0u);
}

void TestUserProfileService::rankingNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("displayName"); // "<none>": absent
    QTest::addColumn<QString>("expected");
    QTest::newRow("registered, blanks around") << int(AccountMode::registered) << "  ann  " << "ann";
    QTest::newRow("registered, blank") << int(AccountMode::registered) << "   " << "You";
    QTest::newRow("registered, no name") << int(AccountMode::registered) << "<none>" << "You";
    // A guest is ranked as "Guest" even when a name from an earlier account is still stored, so
    // the mode decides before the name does.
    QTest::newRow("guest with an old name") << int(AccountMode::guest) << "ann" << "Guest";
    QTest::newRow("none") << int(AccountMode::none) << "ann" << "You";
}

void TestUserProfileService::rankingNames()
{
    QFETCH(int, mode);
    QFETCH(QString, displayName);
    QFETCH(QString, expected);
    UserProfile profile;
    profile.mode = AccountMode(mode);
    // The marker keeps an absent name apart from a blank one. Both end as "You" for a registered
    // user, but "   " gets there by being trimmed to nothing.
    if (displayName != QLatin1String("<none>"))
        profile.displayName = displayName;
    QCOMPARE(profile.rankingName(), expected);
}

void TestUserProfileService::loginThenLogout()
{
    Fixture f;
    // Taken before the sign-in, because from then on the profile reports the server's user id; the
    // check after logout needs the local one.
    const QString local = test::waitFor(f.service.getProfile()).clientId;
    f.server.on("POST", "/auth/login", {200, loginAnswer});
    const AuthSessionResult answer = test::waitFor(f.service.loginOndrava(QStringLiteral("  ann "), QStringLiteral(" pw ")));
    QCOMPARE(answer.sessionToken, QStringLiteral("tok-secret"));
    // The login name loses its blanks, the password keeps them since they may belong to it.
    // Comparing the whole body also shows that no guest fields are sent when no guest secret
    // exists.
    QCOMPARE(QString::fromStdString(f.server.lastRequest().body), QStringLiteral(R"({"login":"ann","password":" pw "})"));

    UserProfile profile = test::waitFor(f.service.getProfile());
    QCOMPARE(profile.clientId, QStringLiteral("u-42"));
    QCOMPARE(profile.mode, AccountMode::registered);
    QCOMPARE(profile.displayName, QStringLiteral("ann"));
    QCOMPARE(profile.email, QStringLiteral("ann@example.org"));
    QVERIFY(profile.emailVerified);
    QVERIFY(profile.isSignedIn());
    // The token lives in protected storage only.
    QCOMPARE(f.secrets->values.value(UserProfileService::sessionTokenKey), QStringLiteral("tok-secret"));
    QCOMPARE(f.setting(UserProfileService::sessionTokenKey), std::nullopt);

    test::waitFor(f.service.logout());
    // The token must go out with this request before it is deleted locally. No answer is scripted
    // for the logout path here, and the local session is still expected to end.
    const auto logoutRequest = f.server.lastRequest();
    QCOMPARE(logoutRequest.path, std::string("/auth/logout"));
    QCOMPARE(logoutRequest.header("Authorization"), std::string("Bearer tok-secret"));
    profile = test::waitFor(f.service.getProfile());
    // The local id survived the sign-in unchanged, so signing out returns to it and does not
    // create a new one.
    QCOMPARE(profile.clientId, local);
    QCOMPARE(profile.mode, AccountMode::none);
    QCOMPARE(profile.displayName, QStringLiteral("ann")); // kept to pre-fill the sign-in screen
    QCOMPARE(profile.sessionToken, std::nullopt);
    QVERIFY(!profile.emailVerified);
    QVERIFY(f.secrets->values.isEmpty());

    // Logging out without a session makes no backend call.
    const size_t before = f.server.requests().size();
    test::waitFor(f.service.logout());
    QCOMPARE(f.server.requests().size(), before);
}

void TestUserProfileService::registerTrimsButKeepsThePassword()
{
    Fixture f;
    // This answer carries no session token, the case of an account that has been created but has
    // no session yet.
    f.server.on("POST", "/auth/register", {200, R"({"user":{"user_id":"u-7","email":"b@c.d","username":"bo"},"message":"Check your inbox."})"});
    const AuthSessionResult answer = test::waitFor(f.service.registerOndrava(QStringLiteral(" b@c.d "), QStringLiteral(" secret "), QStringLiteral(" bo ")));
    QCOMPARE(answer.message, QStringLiteral("Check your inbox."));
    QCOMPARE(QString::fromStdString(f.server.lastRequest().body),
             QStringLiteral(R"({"email":"b@c.d","username":"bo","password":" secret "})"));
    const UserProfile profile = test::waitFor(f.service.getProfile());
    QCOMPARE(profile.mode, AccountMode::registered);
    // An empty token differs from nullopt: registration stores the empty string, while logout and
    // an expired session leave no value. Neither counts as signed in, so callers have to ask
    // isSignedIn() and not just whether a token is present.
    QCOMPARE(profile.sessionToken, QString()); // stored empty: registered, not signed in
    QVERIFY(!profile.isSignedIn());
    QCOMPARE(profile.rankingName(), QStringLiteral("bo"));
    QCOMPARE(profile.clientId, QStringLiteral("u-7"));

    // An empty answer has no message, so the service falls back to its own neutral sentence.
    f.server.on("POST", "/auth/resend-confirmation", {200, "{}"});
    QCOMPARE(test::waitFor(f.service.resendConfirmation(QStringLiteral(" b@c.d "))),
             QStringLiteral("If that account exists, check your email."));
    QCOMPARE(QString::fromStdString(f.server.lastRequest().body), QStringLiteral(R"({"email":"b@c.d"})"));
}

// The guest's secret is made once, kept in protected storage only, and goes with a sign-in so
// the server can move that guest's entries; a learner who never submitted as a guest sends none.
void TestUserProfileService::guestSecretProvesTheGuestAtSignIn()
{
    Fixture f;
    const QString local = test::waitFor(f.service.getProfile()).clientId;
    // This first sign-in happens before any guest secret is made, so the body holds just login and
    // password. The logout afterwards puts the profile back on the local id, from which the
    // registration below starts.
    f.server.on("POST", "/auth/login", {200, loginAnswer});
    test::waitFor(f.service.loginOndrava(QStringLiteral("ann"), QStringLiteral("pw")));
    QCOMPARE(QString::fromStdString(f.server.lastRequest().body), QStringLiteral(R"({"login":"ann","password":"pw"})"));
    test::waitFor(f.service.logout());

    const std::optional<QString> secret = test::waitFor(f.service.guestSecret());
    QVERIFY(secret);
    QCOMPARE(secret->size(), 64);
    QCOMPARE(test::waitFor(f.service.guestSecret()), secret); // the same one every time
    QCOMPARE(f.secrets->values.value(UserProfileService::clientSecretKey), *secret);
    // Scans every settings row, not one key, so a copy of the secret under any other name fails
    // too.
    for (const AppSetting& row : test::waitFor(f.db.get(Select<AppSettings>())))
        QVERIFY(row.value != *secret);

    f.server.on("POST", "/auth/register", {200, R"({"user":{"user_id":"u-7","email":"b@c.d","username":"bo"}})"});
    test::waitFor(f.service.registerOndrava(QStringLiteral("b@c.d"), QStringLiteral("pw"), QStringLiteral("bo")));
    // Parsed instead of compared as text because the secret differs on each run. The id sent must
    // be the local one, not the u-42 of the account that was signed in before.
    const auto body = nlohmann::json::parse(f.server.lastRequest().body);
    QCOMPARE(QString::fromStdString(body["client_id"].get<std::string>()), local);
    QCOMPARE(QString::fromStdString(body["client_secret"].get<std::string>()), *secret);

    // Protected storage that refuses: no secret, and the guest submits without one.
    Fixture refusing;
    refusing.secrets->fail = true;
    QCOMPARE(test::waitFor(refusing.service.guestSecret()), std::nullopt);
}

void TestUserProfileService::failedLoginStoresNothing()
{
    Fixture f;
    f.server.on("POST", "/auth/login", {401, R"({"detail":"Wrong password."})"});
    try {
        test::waitFor(f.service.loginOndrava(QStringLiteral("ann"), QStringLiteral("x")));
        // Leaves the test as failed when no exception comes; without it a successful login would
        // slip past the catch block.
        QFAIL("logged in");
    } catch (const AppException& e) {
        QCOMPARE(e.message(), QStringLiteral("Wrong password."));
    }
    // No profile was read beforehand, so the table starts empty and must stay so: a refused login
    // may not leave even a client id behind.
    QCOMPARE(test::waitFor(f.db.get(Select<AppSettings>())).size(), 0);
    QVERIFY(f.secrets->values.isEmpty());
}

void TestUserProfileService::refreshRevalidatesTheSession()
{
    Fixture f;
    // No token: no backend call.
    test::waitFor(f.service.refreshFromServer());
    QCOMPARE(f.server.requests().size(), 0u);

    f.server.on("POST", "/auth/login", {200, loginAnswer});
    test::waitFor(f.service.loginOndrava(QStringLiteral("ann"), QStringLiteral("pw")));

    // The answer brings no token, so the one from the login has to stay in use while name, email
    // and verified flag are replaced.
    f.server.on("GET", "/auth/me", {200, R"({"user":{"user_id":"u-42","email":"new@example.org","username":"annie","email_verified":false}})"});
    UserProfile profile = test::waitFor(f.service.refreshFromServer());
    QCOMPARE(f.server.lastRequest().header("Authorization"), std::string("Bearer tok-secret"));
    QCOMPARE(profile.displayName, QStringLiteral("annie"));
    QCOMPARE(profile.email, QStringLiteral("new@example.org"));
    QVERIFY(!profile.emailVerified);
    QCOMPARE(f.setting(QStringLiteral("ondrava_email_verified")), QStringLiteral("0"));

    // Scripting the same path again replaces its answer. A server error is thrown to the caller
    // and keeps the token, since it says nothing about whether the session is still valid.
    f.server.on("GET", "/auth/me", {500, R"({"detail":"Database down"})"});
    QVERIFY_THROWS_EXCEPTION(AppException, test::waitFor(f.service.refreshFromServer()));
    QCOMPARE(f.secrets->values.value(UserProfileService::sessionTokenKey), QStringLiteral("tok-secret"));

    // Only the 401 ends the session, and it does so without throwing. The token is removed, yet
    // the mode and user id stay, so the learner is still a registered user who has to sign in
    // again.
    f.server.on("GET", "/auth/me", {401, R"({"detail":"Session expired"})"});
    profile = test::waitFor(f.service.refreshFromServer());
    QCOMPARE(profile.mode, AccountMode::registered);
    QVERIFY(!profile.isSignedIn());
    QCOMPARE(profile.sessionToken, std::nullopt);
    QCOMPARE(profile.clientId, QStringLiteral("u-42"));
    QVERIFY(f.secrets->values.isEmpty());

    // "true" is not the stored form of verified.
    f.set(QStringLiteral("ondrava_email_verified"), QStringLiteral("true"));
    QVERIFY(!test::waitFor(f.service.getProfile()).emailVerified);
}

void TestUserProfileService::guestKeepsEarlierAccountValues()
{
    Fixture f;
    f.set(QStringLiteral("user_display_name"), QStringLiteral("ann"));
    f.set(QStringLiteral("ondrava_user_id"), QStringLiteral("u-42"));
    // A mode the service does not know is read as none instead of failing.
    f.set(QStringLiteral("user_account_mode"), QStringLiteral("something else"));
    QCOMPARE(test::waitFor(f.service.getProfile()).mode, AccountMode::none);
    const UserProfile guest = test::waitFor(f.service.continueAsGuest());
    QCOMPARE(guest.mode, AccountMode::guest);
    QCOMPARE(guest.displayName, QStringLiteral("ann"));
    // The stored account id is still there but must not be used for a guest, who goes by the local
    // id.
    QVERIFY(guest.clientId != QStringLiteral("u-42"));
    QCOMPARE(guest.rankingName(), QStringLiteral("Guest"));
    // Reading again must give an equal profile, which shows that the guest mode was stored and not
    // just returned.
    QCOMPARE(test::waitFor(f.service.getProfile()), guest);
}

void TestUserProfileService::legacyTokenRowMovesIntoProtectedStorage()
{
    Fixture f;
    f.set(QStringLiteral("user_account_mode"), QStringLiteral("registered"));
    // Puts the token where it does not belong, in the settings table. The first read has to return
    // it, copy it to protected storage and delete the row; the second read then finds it in the
    // store alone.
    f.set(UserProfileService::sessionTokenKey, QStringLiteral("old-token"));
    const UserProfile profile = test::waitFor(f.service.getProfile());
    QCOMPARE(profile.sessionToken, QStringLiteral("old-token"));
    QVERIFY(profile.isSignedIn());
    QCOMPARE(f.setting(UserProfileService::sessionTokenKey), std::nullopt);
    QCOMPARE(f.secrets->values.value(UserProfileService::sessionTokenKey), QStringLiteral("old-token"));
    QCOMPARE(test::waitFor(f.service.getProfile()).sessionToken, QStringLiteral("old-token"));

    // A store that cannot be read is an error, not a signed-out learner.
    f.secrets->fail = true;
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(f.service.getProfile()));
}

void TestUserProfileService::overlappingFirstReadsShareOneClientId_data()
{
    QTest::addColumn<QString>("stored"); // "<none>": no row
    QTest::newRow("fresh installation") << "<none>";
    // An empty id counts as missing, so it has to be replaced just like an absent row.
    QTest::newRow("an empty value left behind") << "";
}

void TestUserProfileService::overlappingFirstReadsShareOneClientId()
{
    QFETCH(QString, stored);
    Fixture f;
    if (stored != QStringLiteral("<none>"))
        f.set(QStringLiteral("user_client_id"), stored);
    // A transaction that holds the connection makes the reads queue up and take turns, as
    // they do behind the keychain and other screens' queries in the program.
    bool held = false;
    // The lambda is kept in a named variable because a coroutine reaches its captures through the
    // closure object; a temporary closure would be gone by the time the coroutine resumes.
    auto hold = [&]() -> QCoro::Task<void> {
        co_await f.db.transaction([&](SqlSession&) -> QCoro::Task<void> {
            held = true;
            co_await sleepAtLeast(std::chrono::milliseconds(50));
        });
    };
    std::optional<UserProfile> first;
    std::optional<UserProfile> second;
    // The target is passed as a pointer, which is copied into the coroutine, so each read writes
    // its own result after it resumes.
    auto read = [&f](std::optional<UserProfile>* into) -> QCoro::Task<void> { *into = co_await f.service.getProfile(); };
    runDetached(hold(), QStringLiteral("hold"));
    // The detached coroutine runs at once up to its first suspension. This makes sure the
    // transaction is open before the reads start; otherwise they might run one after the other and
    // prove nothing.
    QVERIFY(held);
    runDetached(read(&first), QStringLiteral("first read"));
    runDetached(read(&second), QStringLiteral("second read"));
    // Spins the event loop until both reads are done. If each read checked for an id and then
    // wrote its own, the two profiles would differ, or the earlier one would no longer match the
    // stored row.
    QTRY_VERIFY(first && second);
    QVERIFY(!first->clientId.isEmpty());
    QCOMPARE(second->clientId, first->clientId);
    QCOMPARE(f.setting(QStringLiteral("user_client_id")), first->clientId);
    QCOMPARE(test::waitFor(f.service.getProfile()).clientId, first->clientId);
}

// The guiless main still provides the event loop that waitFor and the detached reads depend on.
QTEST_GUILESS_MAIN(TestUserProfileService)
#include "tst_user_profile_service.moc"
