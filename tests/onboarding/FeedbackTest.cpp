// Feedback: the request against a real local HTTP server (plain http is
// allowed only through the tests' switch for the loopback address), the
// e-mail fallback's exact link, the facts read from this system's files, and
// the form's rules.
#include "onboarding/Feedback.h"
#include "onboarding/FeedbackWindow.h"
#include "onboarding/StepPieces.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/linux/SystemWorkspace.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Text.h"

#include "FakeTools.h"
#include "LoopbackHttpServer.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Feedback::Kind;
using TestSupport::drainEvents;
using TestSupport::LoopbackHttpServer;
using TestSupport::waitUntil;

namespace {

const QString kPath = QStringLiteral("/api/feedback");

Feedback::Details sampleDetails()
{
    return {{QStringLiteral("version"), QStringLiteral("v1")}, {QStringLiteral("macos"), QStringLiteral("Debian 12")},
        {QStringLiteral("mac"), QStringLiteral("PC, x86_64")}, {QStringLiteral("tools"), QStringLiteral("None found")}};
}

} // namespace

TEST(FeedbackKinds, CodesTitlesAndPrompts)
{
    const struct
    {
        Kind kind;
        const char* code;
        const char* title;
        const char* prompt;
    } cases[] = {
        {Kind::bug, "bug", "Something's wrong", "What happened, and what did you expect?"},
        {Kind::idea, "idea", "An idea", "What would make Quorbel better for you?"},
        {Kind::need, "need", "Something I need",
            "What should the notch show you next? An agent, GitLab, deploys, your own tool\u2026"},
    };
    ASSERT_EQ(Feedback::allKinds().size(), int(std::size(cases)));
    for (const auto& c : cases) {
        EXPECT_EQ(Feedback::code(c.kind), QString::fromUtf8(c.code));
        EXPECT_EQ(Feedback::title(c.kind), QString::fromUtf8(c.title));
        EXPECT_EQ(Feedback::prompt(c.kind), QString::fromUtf8(c.prompt));
        EXPECT_EQ(Feedback::kindFromCode(QString::fromUtf8(c.code)), c.kind);
    }
    for (const char* other : {"", "Bug", "bugs", "praise"})
        EXPECT_EQ(Feedback::kindFromCode(QString::fromUtf8(other)), std::nullopt) << other;
}

TEST(FeedbackConfig, OnlyHttpsLeavesThisMachine)
{
    const struct
    {
        const char* address;
        bool loopbackHttp;
        const char* endpoint; // empty: no service
    } cases[] = {
        {"", false, ""},
        {"https://feedback.quorbel.example", false, "https://feedback.quorbel.example/api/feedback"},
        {"https://feedback.quorbel.example/", false, "https://feedback.quorbel.example/api/feedback"},
        {"https://quorbel.example/service/", false, "https://quorbel.example/service/api/feedback"},
        {"http://feedback.quorbel.example", false, ""},
        {"http://feedback.quorbel.example", true, ""}, // the tests' switch is for this machine only
        {"http://127.0.0.1:8080", false, ""},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080/api/feedback"},
        {"https://user:secret@quorbel.example", false, ""},
        {"https://quorbel.example?x=1", false, ""},
        {"ftp://quorbel.example", false, ""},
        {"not an address", false, ""},
    };
    for (const auto& c : cases) {
        Feedback::Config config;
        config.serviceAddress = QString::fromUtf8(c.address);
        config.allowLoopbackHttp = c.loopbackHttp;
        EXPECT_EQ(Feedback::endpoint(config).toString(), QString::fromUtf8(c.endpoint)) << c.address;
        EXPECT_EQ(Feedback::isOffered(config), *c.endpoint != 0) << c.address;
    }

    // The mailbox goes into a link: only a plain address counts.
    const struct
    {
        const char* mailbox;
        bool plain;
    } mailboxes[] = {
        {"feedback@quorbel.example", true},
        {"first.last+q@mail.quorbel.example", true},
        {"", false},
        {"feedback", false},
        {"a@b", false},
        {"x@quorbel.example?cc=other@evil.example", false},
        {"x@quorbel.example&body=hi", false},
        {"x y@quorbel.example", false},
    };
    for (const auto& m : mailboxes) {
        Feedback::Config config;
        config.mailbox = QString::fromUtf8(m.mailbox);
        EXPECT_EQ(Feedback::mailbox(config).isEmpty(), !m.plain) << m.mailbox;
        EXPECT_EQ(Feedback::isOffered(config), m.plain) << m.mailbox;
    }
}

TEST(FeedbackDetails, FromThisSystemsFiles)
{
    // PRETTY_NAME in the shapes os-release files use.
    const struct
    {
        const char* text;
        std::optional<QString> name;
    } names[] = {
        {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
            QStringLiteral("Debian GNU/Linux 12 (bookworm)")},
        {"PRETTY_NAME='Arch Linux'", QStringLiteral("Arch Linux")},
        {"PRETTY_NAME=Gentoo", QStringLiteral("Gentoo")},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"", QStringLiteral("Say \"hi\"")},
        {"  PRETTY_NAME=\"Fedora Linux 40\"  \n", QStringLiteral("Fedora Linux 40")},
        {"NAME=Debian\n", std::nullopt},
        {"PRETTY_NAME=\"\"\nPRETTY_NAME=Later", QStringLiteral("Later")},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& n : names)
        EXPECT_EQ(Feedback::prettyName(QByteArray(n.text)), n.name) << n.text;

    QTemporaryDir dir;
    Feedback::SystemFacts facts;
    facts.osRelease = dir.filePath(QStringLiteral("os-release"));
    facts.productName = dir.filePath(QStringLiteral("product_name"));
    facts.architecture = QStringLiteral("x86_64");
    TestSupport::writeFile(facts.osRelease, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    TestSupport::writeFile(facts.productName, "ThinkPad X1 Carbon Gen 9\n");
    DevEnvironment env;
    env.agents = {{QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("/usr/bin/claude"), true},
        {QStringLiteral("codex"), QStringLiteral("Codex"), std::nullopt, true},
        {QStringLiteral("gemini"), QStringLiteral("Gemini CLI"), QStringLiteral("/usr/bin/gemini"), false}};
    env.gh = DevEnvironment::Tool {
        QStringLiteral("gh"), QStringLiteral("GitHub CLI"), QStringLiteral("/usr/bin/gh"), true};
    env.ghLogins = {QStringLiteral("octo")};
    env.terminals = {QStringLiteral("Terminal"), QStringLiteral("Ghostty")};
    EXPECT_EQ(Feedback::details(env, QStringLiteral("v1.2 beta"), facts),
        (Feedback::Details {{QStringLiteral("version"), QStringLiteral("v1.2 beta")},
            {QStringLiteral("macos"), QStringLiteral("Debian GNU/Linux 12 (bookworm)")},
            {QStringLiteral("mac"), QStringLiteral("ThinkPad X1 Carbon Gen 9, x86_64")},
            {QStringLiteral("tools"),
                QStringLiteral("Claude Code, Gemini CLI, GitHub CLI (signed in), Terminal, Ghostty")}}));

    // Signed out, and nothing at all.
    env.ghLogins.clear();
    EXPECT_EQ(Feedback::toolsText(env), QStringLiteral("Claude Code, Gemini CLI, GitHub CLI, Terminal, Ghostty"));
    EXPECT_EQ(Feedback::toolsText(DevEnvironment {}), QStringLiteral("None found"));

    // Files that are missing, not files, or far too large never stop a send.
    QFile::remove(facts.productName);
    ASSERT_EQ(::mkfifo(QFile::encodeName(facts.productName).constData(), 0600), 0);
    TestSupport::writeFile(facts.osRelease, "PRETTY_NAME=x\n" + QByteArray(100 * 1024, '#'));
    const Feedback::Details fallback = Feedback::details(DevEnvironment {}, QStringLiteral("dev"), facts);
    EXPECT_EQ(fallback.value(QStringLiteral("macos")), QStringLiteral("Linux"));
    EXPECT_EQ(fallback.value(QStringLiteral("mac")), QStringLiteral("Computer, x86_64"));
    EXPECT_EQ(fallback.value(QStringLiteral("tools")), QStringLiteral("None found"));
    EXPECT_EQ(fallback.size(), 4);
}

TEST(FeedbackEmail, ExactLink)
{
    const QUrl link
        = Feedback::emailURL(QStringLiteral("feedback@quorbel.example"), QStringLiteral("Hi & bye?"), sampleDetails());
    EXPECT_EQ(link.toString(QUrl::FullyEncoded),
        QStringLiteral("mailto:feedback@quorbel.example?subject=Quorbel%20feedback&body=Hi%20%26%20bye%3F%0A%0A---%0A"
                       "Quorbel%20v1%20%C2%B7%20Debian%2012%20%C2%B7%20PC%2C%20x86_64%0ATools%3A%20None%20found"));
    // Every byte outside the unreserved set is escaped, in upper case.
    EXPECT_EQ(Feedback::percentEncoded(QStringLiteral("aZ09-._~ /?#[]@!$&'()*+,;=%\u00e9\u2026\n")),
        QStringLiteral("aZ09-._~%20%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25%C3%A9%E2%80%A6%0A"));
}

TEST(FeedbackEmail, TheDesktopsMailProgramGetsTheLinkAsItIs)
{
    // The desktop's own handler lookup and opener, faked on PATH.
    TestSupport::FakeTools tools;
    tools.add(QStringLiteral("xdg-mime"),
        {{{QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")},
            "thunderbird.desktop\n"}});
    tools.add(QStringLiteral("xdg-open"), {});
    const QUrl link
        = Feedback::emailURL(QStringLiteral("feedback@quorbel.example"), QStringLiteral("Hi & bye?"), sampleDetails());
    const auto desktop = createSystemWorkspace(ProgramEnvironment::current());
    EXPECT_TRUE(Feedback::handToMailProgram(*desktop, link));
    ASSERT_TRUE(waitUntil([&] { return !tools.calls(QStringLiteral("xdg-open")).isEmpty(); }));
    EXPECT_EQ(tools.calls(QStringLiteral("xdg-open")).first(), QStringList {link.toString(QUrl::FullyEncoded)});

    // No mail program named: the link is not handed on.
    tools.add(QStringLiteral("xdg-mime"), {}, "");
    EXPECT_FALSE(Feedback::handToMailProgram(*desktop, link));
    EXPECT_EQ(tools.calls(QStringLiteral("xdg-open")).size(), 1);
}

TEST(FeedbackReply, RefusalMessages)
{
    const struct
    {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"error": "Message too long."})", "Message too long."},
        {R"({"error": 42})", "Couldn't send right now."},
        {R"({"error": ""})", "Couldn't send right now."},
        {R"({"message": "x"})", "Couldn't send right now."},
        {R"(["error"])", "Couldn't send right now."},
        {"<html>Bad Gateway</html>", "Couldn't send right now."},
        {"", "Couldn't send right now."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Feedback::refusal(QByteArray(c.body)), QString::fromUtf8(c.message)) << c.body;
}

namespace {

// The feedback service on this machine.
class FeedbackServerTest : public ::testing::Test
{
protected:
    FeedbackServerTest()
    {
        config.serviceAddress = server.url(QString()).toString();
        config.allowLoopbackHttp = true;
    }

    std::optional<QString> send(const QString& message = QStringLiteral("It broke."))
    {
        return Feedback::sendNow(config, Kind::bug, message, QStringLiteral("me@example.org"), sampleDetails());
    }

    LoopbackHttpServer server;
    Feedback::Config config;
};

} // namespace

TEST_F(FeedbackServerTest, TheRequest)
{
    server.answer(kPath, LoopbackHttpServer::Answer {200, "{}", "application/json"});
    std::optional<std::optional<QString>> outcome;
    QObject context;
    Feedback::send(config, Kind::need, QStringLiteral("GitLab, please.\n"), QString(), sampleDetails(), &context,
        [&](const std::optional<QString>& error) { outcome = error; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);

    const QList<LoopbackHttpServer::Request> received = server.received(kPath);
    ASSERT_EQ(received.size(), 1);
    const LoopbackHttpServer::Request& r = received.first();
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    for (const char* name : {"Cookie", "Authorization"})
        EXPECT_EQ(r.header(name), std::nullopt) << name;
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(body.keys(),
        (QStringList {
            QStringLiteral("details"), QStringLiteral("email"), QStringLiteral("kind"), QStringLiteral("message")}));
    EXPECT_EQ(body.value(QStringLiteral("kind")).toString(), QStringLiteral("need"));
    EXPECT_EQ(body.value(QStringLiteral("message")).toString(), QStringLiteral("GitLab, please.\n"));
    // Sent even when empty.
    EXPECT_TRUE(body.value(QStringLiteral("email")).isString());
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QString());
    const QJsonObject details = body.value(QStringLiteral("details")).toObject();
    EXPECT_EQ(details.keys(),
        (QStringList {
            QStringLiteral("mac"), QStringLiteral("macos"), QStringLiteral("tools"), QStringLiteral("version")}));
    EXPECT_EQ(details.value(QStringLiteral("macos")).toString(), QStringLiteral("Debian 12"));
    // Compact.
    EXPECT_FALSE(r.body.contains('\n'));
}

TEST_F(FeedbackServerTest, OnlyTwoHundredIsSent)
{
    const struct
    {
        int status;
        const char* body;
        std::optional<QString> error;
    } cases[] = {
        {200, "", std::nullopt},
        {200, "not even JSON", std::nullopt},
        {201, R"({"id": 7})", QStringLiteral("Couldn't send right now.")},
        {204, "", QStringLiteral("Couldn't send right now.")},
        {400, R"({"error": "Tell us a bit more."})", QStringLiteral("Tell us a bit more.")},
        {400, R"({"error": 400})", QStringLiteral("Couldn't send right now.")},
        {429, R"({"error": "Slow down."})", QStringLiteral("Slow down.")},
        {500, "Internal Server Error", QStringLiteral("Couldn't send right now.")},
    };
    for (const auto& c : cases) {
        server.answer(kPath, LoopbackHttpServer::Answer {c.status, c.body, "application/json"});
        EXPECT_EQ(send(), c.error) << c.status << " " << c.body;
    }
    EXPECT_EQ(server.requests(kPath), int(std::size(cases)));

    // No service in the build: nothing is sent anywhere.
    config.serviceAddress.clear();
    EXPECT_EQ(send(), QStringLiteral("This build of Quorbel has no feedback service."));
    EXPECT_EQ(server.requests(kPath), int(std::size(cases)));
}

TEST_F(FeedbackServerTest, NoAnswerWithinTheTimeOut)
{
    LoopbackHttpServer::Answer hang;
    hang.hold = true;
    server.answer(kPath, hang);
    config.timeoutMs = 300;
    std::optional<std::optional<QString>> outcome;
    QObject context;
    Feedback::send(config, Kind::bug, QStringLiteral("x"), QString(), sampleDetails(), &context,
        [&](const std::optional<QString>& error) { outcome = error; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, QStringLiteral("The request timed out."));
    EXPECT_EQ(server.requests(kPath), 1);
}

TEST_F(FeedbackServerTest, AnAnswerForAContextThatIsGoneIsDropped)
{
    LoopbackHttpServer::Answer hang;
    hang.hold = true;
    server.answer(kPath, hang);
    config.timeoutMs = 300;
    int answers = 0;
    auto context = std::make_unique<QObject>();
    Feedback::send(config, Kind::bug, QStringLiteral("x"), QString(), sampleDetails(), context.get(),
        [&](const std::optional<QString>&) { ++answers; });
    ASSERT_TRUE(waitUntil([&] { return server.requests(kPath) == 1; }));
    context.reset(); // while the request is still out
    ASSERT_TRUE(Dispatch::userInitiated().waitForDone(10000));
    drainEvents();
    EXPECT_EQ(answers, 0);
}

namespace {

// The form, on the service above and a workspace that knows mail links or not.
class FeedbackFormTest : public FeedbackServerTest
{
protected:
    FeedbackFormTest()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
        config.mailbox = QStringLiteral("feedback@quorbel.example");
        config.timeoutMs = 5000;
    }
    ~FeedbackFormTest() override { window.reset(); }

    FeedbackWindow& make()
    {
        FeedbackView::Services s;
        s.config = config;
        s.settings = &settings;
        s.tools = &tools;
        s.version = QStringLiteral("v1");
        s.openMail = [this](const QUrl& link) {
            lastLink = link;
            return Feedback::handToMailProgram(workspace, link);
        };
        s.closeDelayMs = 50;
        window = std::make_unique<FeedbackWindow>(s);
        return *window;
    }
    FeedbackView* form() const { return window->view(); }
    void type(const QString& text) { form()->messageField()->setPlainText(text); }
    void snapshot(const QString& name)
    {
        drainEvents();
        TestSupport::saveSnapshot(form(), QStringLiteral("onboarding-feedback-") + name);
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    Settings settings {defaults};
    TestSupport::FakeWorkspace workspace;
    EnvironmentCheck tools {workspace, ProgramEnvironment::current()};
    std::unique_ptr<FeedbackWindow> window;
    QUrl lastLink;
};

} // namespace

TEST_F(FeedbackFormTest, WritingRules)
{
    FeedbackWindow& w = make();
    w.show(Kind::bug);
    ASSERT_TRUE(form());
    EXPECT_EQ(form()->windowTitle(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(form()->prompt(), Feedback::prompt(Kind::bug));
    EXPECT_FALSE(form()->sendButton()->isEnabled());
    EXPECT_FALSE(form()->emailButton()->isVisibleTo(form()));
    EXPECT_TRUE(form()->caption()->text().startsWith(QStringLiteral("Sent with it: Quorbel v1 \u00B7 ")));
    EXPECT_TRUE(form()->caption()->text().endsWith(QStringLiteral(" \u00B7 Tools: None found")));
    snapshot(QStringLiteral("empty"));

    // Blanks and line breaks alone send nothing.
    type(QStringLiteral("  \n\t \n"));
    EXPECT_FALSE(form()->sendButton()->isEnabled());
    type(QStringLiteral("  It broke.\n"));
    EXPECT_TRUE(form()->sendButton()->isEnabled());
    EXPECT_EQ(form()->message(), QStringLiteral("It broke."));

    // The reply address is kept as typed, and sent without blanks and tabs at its ends.
    form()->emailField()->setText(QStringLiteral(" \tme@example.org  "));
    EXPECT_EQ(settings.feedbackEmail(), QStringLiteral(" \tme@example.org  "));
    EXPECT_EQ(FeedbackView::trimmedEmail(QStringLiteral(" me@example.org\n")), QStringLiteral("me@example.org\n"));
    EXPECT_EQ(form()->email(), QStringLiteral("me@example.org"));

    // Opening it again keeps the text and shows the new kind.
    FeedbackView* first = form();
    w.show(Kind::need);
    EXPECT_EQ(form(), first);
    EXPECT_EQ(form()->kind(), Kind::need);
    EXPECT_EQ(form()->message(), QStringLiteral("It broke."));
    form()->kindButton(Kind::idea)->click();
    EXPECT_EQ(form()->kind(), Kind::idea);
    type(QString());
    EXPECT_EQ(form()->prompt(), Feedback::prompt(Kind::idea));

    // After a close the form starts empty; the reply address stays.
    type(QStringLiteral("draft"));
    form()->cancelButton()->click();
    drainEvents();
    EXPECT_EQ(w.view(), nullptr);
    w.show(Kind::bug);
    EXPECT_EQ(form()->message(), QString());
    EXPECT_EQ(form()->emailField()->text(), QStringLiteral(" \tme@example.org  "));
}

TEST_F(FeedbackFormTest, SentThenClosed)
{
    server.answer(kPath, LoopbackHttpServer::Answer {200, "", "application/json"});
    make().show(Kind::idea);
    type(QStringLiteral("A shelf for links."));
    form()->emailField()->setText(QStringLiteral(" me@example.org\t"));
    form()->sendButton()->click();
    EXPECT_EQ(form()->state(), FeedbackView::State::sending);
    EXPECT_EQ(form()->sendButton()->text(), QStringLiteral("Sending…"));
    EXPECT_FALSE(form()->sendButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return form()->state() == FeedbackView::State::sent; }));
    EXPECT_EQ(form()->status()->text(), QStringLiteral("✓ Sent. Thank you!"));
    EXPECT_FALSE(form()->sendButton()->isEnabled());
    snapshot(QStringLiteral("sent"));
    ASSERT_TRUE(waitUntil([&] { return window->view() == nullptr; }));

    const QJsonObject body = QJsonDocument::fromJson(server.received(kPath).first().body).object();
    EXPECT_EQ(body.value(QStringLiteral("kind")).toString(), QStringLiteral("idea"));
    EXPECT_EQ(body.value(QStringLiteral("message")).toString(), QStringLiteral("A shelf for links."));
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.org"));
}

TEST_F(FeedbackFormTest, AFailureKeepsTheMessage)
{
    server.answer(kPath, LoopbackHttpServer::Answer {400, R"({"error": "Tell us a bit more."})", "application/json"});
    make().show(Kind::bug);
    type(QStringLiteral("It broke & I'm sad?"));
    form()->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return form()->state() == FeedbackView::State::failed; }));
    EXPECT_EQ(form()->status()->text(), QStringLiteral("Tell us a bit more."));
    EXPECT_EQ(form()->messageField()->toPlainText(), QStringLiteral("It broke & I'm sad?"));
    EXPECT_TRUE(form()->sendButton()->isEnabled());
    EXPECT_TRUE(form()->emailButton()->isVisibleTo(form()));
    snapshot(QStringLiteral("failed"));

    // No mail program: the window stays, with the text, and says so.
    form()->emailButton()->click();
    ASSERT_NE(window->view(), nullptr);
    EXPECT_EQ(form()->status()->text(), QStringLiteral("No mail program answered. Your message is still here."));
    EXPECT_EQ(form()->messageField()->toPlainText(), QStringLiteral("It broke & I'm sad?"));
    EXPECT_TRUE(workspace.actions().isEmpty());

    // A mail program takes the link: the window closes.
    workspace.linkSchemes.insert(QStringLiteral("mailto"));
    form()->emailButton()->click();
    drainEvents();
    EXPECT_EQ(window->view(), nullptr);
    EXPECT_EQ(workspace.actions().size(), 1);
    EXPECT_TRUE(
        lastLink.toString(QUrl::FullyEncoded)
            .startsWith(QStringLiteral("mailto:feedback@quorbel.example?subject=Quorbel%20feedback&body="
                                       "It%20broke%20%26%20I%27m%20sad%3F%0A%0A---%0AQuorbel%20v1%20%C2%B7%20")))
        << lastLink.toString(QUrl::FullyEncoded).toStdString();
}

TEST_F(FeedbackFormTest, WithOnlyAMailbox)
{
    config.serviceAddress.clear();
    workspace.linkSchemes.insert(QStringLiteral("mailto"));
    make().show(Kind::bug);
    EXPECT_FALSE(form()->sendButton()->isVisibleTo(form()));
    EXPECT_TRUE(form()->emailButton()->isVisibleTo(form()));
    EXPECT_FALSE(form()->emailButton()->isEnabled());
    type(QStringLiteral("Hello"));
    EXPECT_TRUE(form()->emailButton()->isEnabled());
    snapshot(QStringLiteral("mailbox-only"));
    form()->emailButton()->click();
    drainEvents();
    EXPECT_EQ(window->view(), nullptr);
    EXPECT_EQ(server.requests(kPath), 0);
}
