// The proxy window's setting: kept per user in proxy.ini, loaded at
// start-up, saved by "Ok" after its checks, dropped by the close box; how
// its edits look while the box is unticked.
#include "AppFixture.h"
#include "DownloadSupport.h"
#include "Servers.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

namespace {

QString iniPath(const QString& configHome) { return configHome + QStringLiteral("/fetchlet/proxy.ini"); }

void writeIni(const QString& configHome, const QByteArray& text)
{
    QDir().mkpath(configHome + QStringLiteral("/fetchlet"));
    QFile file(iniPath(configHome));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray readIni(const QString& configHome)
{
    QFile file(iniPath(configHome));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void fill(TForm3& form, bool enabled, const QString& host, const QString& port)
{
    form.CheckBox1->setChecked(enabled);
    form.Edit1->setText(host);
    form.Edit2->setText(port);
}

// The lightness of the darkest pixel of the text (the left half, inside
// the frame).
int darkestText(const QImage& image)
{
    int darkest = 255;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() / 2; ++x)
            darkest = std::min(darkest, image.pixelColor(x, y).lightness());
    return darkest;
}

} // namespace

TEST_F(AppFixture, ProxySettingIsLoadedAtStartUpAndSavedByOk)
{
    writeIni(ConfigHome(), "[Proxy]\nEnabled=true\nHost=proxy.example\nPort=3128\n");
    Start();
    EXPECT_TRUE(form3->CheckBox1->isChecked());
    EXPECT_TRUE(form3->Edit1->isEnabled());
    EXPECT_EQ(form3->Edit1->text(), QStringLiteral("proxy.example"));
    const TProxySetting loaded = form3->ProxySetting();
    EXPECT_TRUE(loaded.Enabled);
    EXPECT_EQ(loaded.Host, "proxy.example");
    EXPECT_EQ(loaded.Port, 3128);

    form3->show();
    fill(*form3, true, QStringLiteral(" ::1 "), QStringLiteral("8080"));
    // Not in force before "Ok".
    EXPECT_EQ(form3->ProxySetting().Host, "proxy.example");
    QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
    EXPECT_FALSE(form3->isVisible());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(form3->ProxySetting().Host, "::1");
    EXPECT_EQ(form3->ProxySetting().Port, 8080);
    QSettings saved(iniPath(ConfigHome()), QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("Proxy/Host")).toString(), QStringLiteral("::1"));
    EXPECT_EQ(saved.value(QStringLiteral("Proxy/Port")).toInt(), 8080);
    EXPECT_TRUE(saved.value(QStringLiteral("Proxy/Enabled")).toBool());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Dir() + "DL.ini")));

    // Unticked, the texts are kept as typed (UTF-8) and not checked.
    form3->show();
    fill(*form3, false, QStringLiteral("プロキシ"), QStringLiteral("x"));
    QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
    EXPECT_FALSE(form3->isVisible());
    EXPECT_TRUE(readIni(ConfigHome()).contains("プロキシ")) << readIni(ConfigHome()).toStdString();
    EXPECT_FALSE(form3->ProxySetting().Enabled);

    // The next start shows what was saved.
    form3 = std::make_unique<TForm3>();
    EXPECT_FALSE(form3->CheckBox1->isChecked());
    EXPECT_FALSE(form3->Edit1->isEnabled());
    EXPECT_EQ(form3->Edit1->text(), QStringLiteral("プロキシ"));
    EXPECT_EQ(form3->Edit2->text(), QStringLiteral("x"));
    EXPECT_EQ(form3->ProxySetting().Port, 0);
}

TEST_F(AppFixture, ProxyFileLiesUnderTheConfigHomeOrHome)
{
    EXPECT_EQ(TForm3::SettingsPath(), iniPath(ConfigHome()));
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir_->path()));
    for (const char* unusable : {"", "relative/config"}) {
        qputenv("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(TForm3::SettingsPath(), dir_->path() + QStringLiteral("/.config/fetchlet/proxy.ini")) << unusable;
    }
    qputenv("HOME", home);
}

TEST_F(AppFixture, ProxyFileIsKeptPrivateForItsPassword)
{
    // Whatever the umask lets through.
    struct Umask {
        mode_t before = ::umask(0);
        ~Umask() { ::umask(before); }
    } open;
    const auto mode = [&] {
        struct stat st{};
        return ::stat(QFile::encodeName(iniPath(ConfigHome())).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    // A file of an earlier version, readable by all: private from start-up.
    writeIni(ConfigHome(), "[Proxy]\nEnabled=true\nHost=alice:s3cret@proxy.example\nPort=3128\n");
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath(ConfigHome())).constData(), 0666), 0);
    Start();
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(form3->ProxySetting().Host, "alice:s3cret@proxy.example");

    // Saved again, and made anew.
    for (bool fresh : {false, true}) {
        if (fresh) {
            ASSERT_TRUE(QFile::remove(iniPath(ConfigHome())));
        }
        form3->show();
        fill(*form3, true, QStringLiteral("bob:pa%40ss@127.0.0.1"), QStringLiteral("8080"));
        QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
        EXPECT_FALSE(form3->isVisible()) << fresh;
        EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0].text.toStdString());
        EXPECT_EQ(mode(), 0600u) << fresh;
        EXPECT_TRUE(readIni(ConfigHome()).contains("bob:pa%40ss@127.0.0.1")) << readIni(ConfigHome()).toStdString();
    }
    EXPECT_EQ(QDir(ConfigHome() + QStringLiteral("/fetchlet")).entryList(QDir::Files),
              QStringList{QStringLiteral("proxy.ini")})
        << "nothing left beside it";
}

TEST_F(AppFixture, OkWithABadPortOrHostSaysSoAndStaysOpen)
{
    Start();
    struct Case {
        const char* host;
        const char* port;
        const char* message; // part of it
    };
    const Case cases[] = {
        {"proxy", "70000", "ポート番号は 1 から 65535"},
        {"proxy", "0", "ポート番号は 1 から 65535"},
        {"proxy", "", "ポート番号は 1 から 65535"},
        {"proxy", "80a", "ポート番号は 1 から 65535"},
        {"proxy", "+80", "ポート番号は 1 から 65535"},
        {"", "80", "プロキシサーバーが指定されていません"},
        {"pro xy", "80", "\"pro xy\""},
        {"proxy:3128", "80", "解釈できません"},
    };
    for (const Case& c : cases) {
        shown.clear();
        form3->show();
        fill(*form3, true, QString::fromUtf8(c.host), QString::fromUtf8(c.port));
        QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
        EXPECT_TRUE(form3->isVisible()) << c.host << " " << c.port;
        ASSERT_EQ(Kinds(), (std::vector<std::string>{"beep", "message"})) << c.host << " " << c.port;
        EXPECT_TRUE(shown[1].text.contains(QString::fromUtf8(c.message))) << shown[1].text.toStdString();
    }
    EXPECT_FALSE(QFile::exists(iniPath(ConfigHome())));
    EXPECT_FALSE(form3->ProxySetting().Enabled);

    // The close box drops what was typed.
    form3->close();
    EXPECT_FALSE(form3->isVisible());
    EXPECT_FALSE(form3->CheckBox1->isChecked());
    EXPECT_FALSE(form3->Edit2->isEnabled());
    EXPECT_EQ(form3->Edit1->text(), QString());
    EXPECT_EQ(form3->Edit2->text(), QStringLiteral("80"));
}

TEST_F(AppFixture, ProxySettingThatCannotBeSavedIsAnErrorAndNotInForce)
{
    // A file where the folder would have to be.
    QFile blocker(ConfigHome());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Start();
    form3->show();
    fill(*form3, true, QStringLiteral("proxy"), QStringLiteral("3128"));
    QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
    ASSERT_EQ(Kinds(), std::vector<std::string>{"error"});
    EXPECT_TRUE(shown[0].text.contains(iniPath(ConfigHome()))) << shown[0].text.toStdString();
    EXPECT_TRUE(form3->isVisible());
    EXPECT_FALSE(form3->ProxySetting().Enabled);
}

TEST_F(AppFixture, UntickedProxyEditsAreDrawnAsThePlatformDrawsADisabledEdit)
{
    Start();
    form3->show();
    QLineEdit reference;
    reference.resize(form3->Edit2->size());
    reference.setEnabled(false);
    const QPoint inside(form3->Edit2->width() - 8, form3->Edit2->height() / 2); // right of the text
    const QColor disabled = reference.grab().toImage().pixelColor(inside);
    ASSERT_NE(disabled, QColor(Qt::white));

    for (QLineEdit* edit : {form3->Edit1, form3->Edit2})
        EXPECT_EQ(edit->grab().toImage().pixelColor(inside), disabled) << edit->objectName().toStdString();
    // "80" is drawn in the disabled text colour, not in black.
    EXPECT_GT(darkestText(form3->Edit2->grab().toImage()), 100);

    form3->CheckBox1->setChecked(true);
    EXPECT_EQ(form3->Edit2->grab().toImage().pixelColor(inside), QColor(Qt::white));
    EXPECT_LT(darkestText(form3->Edit2->grab().toImage()), 40);
}

TEST_F(AppFixture, DownloadsGoThroughTheWindowsProxyOrTheEnvironments)
{
    testsupport::NginxServer nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.log();
    testsupport::WriteFile(nginx.root() + "/f.txt", "through a proxy");
    testsupport::TinyProxy windowProxy;
    testsupport::TinyProxy environmentProxy("alice", "s3cret");
    ASSERT_TRUE(windowProxy.ok() && environmentProxy.ok());
    writeIni(ConfigHome(), QByteArray("[Proxy]\nEnabled=true\nHost=127.0.0.1\nPort=") +
                               QByteArray::number(windowProxy.port()) + "\n");
    struct Environment {
        ~Environment()
        {
            ::unsetenv("http_proxy");
            ::unsetenv("no_proxy");
        }
    } environment;
    const std::string authenticated = "http://alice:s3cret@127.0.0.1:" + std::to_string(environmentProxy.port()) + "/";
    ::setenv("http_proxy", authenticated.c_str(), 1);
    WriteSettings(downloadsupport::settings(nginx.url("/f.txt"), "", 0, false));
    Start();
    const std::string request = "GET " + nginx.url("/f.txt") + " HTTP/1.0";
    auto download = [&] {
        shown.clear();
        std::remove((Dir() + "f.txt").c_str());
        form1->CuteButton1->Click();
        return form1->Label1->Caption() == QStringLiteral("終了") && ReadFile("f.txt") == "through a proxy";
    };
    // The ticked window wins over the environment.
    EXPECT_TRUE(download()) << (shown.empty() ? "" : shown.back().text.toStdString());
    EXPECT_NE(windowProxy.log().find(request), std::string::npos) << windowProxy.log();
    EXPECT_EQ(environmentProxy.log().find(request), std::string::npos);

    // Unticked: the environment's proxy, with its credentials.
    form3->show();
    fill(*form3, false, QStringLiteral("127.0.0.1"), QString::number(windowProxy.port()));
    QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
    EXPECT_TRUE(download()) << (shown.empty() ? "" : shown.back().text.toStdString());
    EXPECT_NE(environmentProxy.log().find(request), std::string::npos) << environmentProxy.log();

    // Without the credentials the proxy's 407 is a failed download, no file.
    const std::string bare = "http://127.0.0.1:" + std::to_string(environmentProxy.port());
    ::setenv("http_proxy", bare.c_str(), 1);
    EXPECT_FALSE(download());
    ASSERT_EQ(Kinds(), (std::vector<std::string>{"beep", "message"}));
    EXPECT_EQ(shown[1].text.toStdString(),
              "プロキシサーバーが認証を求めています (127.0.0.1:" + std::to_string(environmentProxy.port()) + " (http_proxy))");
    EXPECT_FALSE(testsupport::Exists(Dir() + "f.txt"));

    // The window's proxy with the credentials before its host.
    form3->show();
    fill(*form3, true, QStringLiteral("alice:s3cret@127.0.0.1"), QString::number(environmentProxy.port()));
    QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
    ::setenv("http_proxy", "http://127.0.0.1:1/", 1);
    EXPECT_TRUE(download()) << (shown.empty() ? "" : shown.back().text.toStdString());
    form3->show();
    fill(*form3, false, QString(), QStringLiteral("80"));
    QTest::mouseClick(form3->CuteButton1, Qt::LeftButton);
    ::setenv("http_proxy", bare.c_str(), 1);

    // no_proxy sends it directly; a proxy that does not parse is said.
    ::setenv("no_proxy", "127.0.0.1", 1);
    EXPECT_TRUE(download());
    ::unsetenv("no_proxy");
    ::setenv("http_proxy", "socks5://127.0.0.1:1080", 1);
    EXPECT_FALSE(download());
    ASSERT_EQ(Kinds(), (std::vector<std::string>{"beep", "message"}));
    EXPECT_NE(shown[1].text.toStdString().find("http_proxy"), std::string::npos) << shown[1].text.toStdString();
    EXPECT_FALSE(form1->Timer1->isActive());
}
