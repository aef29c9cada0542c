// The HTTP component through a real proxy (tinyproxy) to a real server
// (nginx): the test proxy itself, and what the component gets from it.
#include "Commands.h"
#include "MessageOf.h"
#include "Servers.h"
#include "TlsPeers.h"
#include "net/NMHttp.h"

#include <gtest/gtest.h>

using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TinyProxy;

namespace {

struct ProxiedClient {
    ProxiedClient(const TempDir& dir, const TinyProxy& proxy)
    {
        http.InputFileMode = true;
        http.OutputFileMode = true;
        http.Body = dir.file("body");
        http.Header = dir.file("header");
        http.TimeOut = 20000; // a stalled proxy fails the test instead of hanging it
        http.Proxy = "127.0.0.1";
        http.ProxyPort = proxy.port();
    }
    TNMHTTP http;
};

} // namespace

TEST(HttpProxy, PlainRequestGoesThroughTinyproxyToNginx)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.log();
    testsupport::WritePatternFile(nginx.root() + "/f.bin", 200000);
    TinyProxy proxy;
    ASSERT_TRUE(proxy.ok()) << proxy.log();
    TempDir dir;
    ProxiedClient c(dir, proxy);

    c.http.Get(nginx.url("/f.bin"));
    EXPECT_EQ(c.http.ReplyNumber, 200);
    EXPECT_TRUE(ReadFile(dir.file("body")) == ReadFile(nginx.root() + "/f.bin"));
    // The proxy saw the whole URL and fetched it from nginx.
    EXPECT_NE(proxy.log().find("GET " + nginx.url("/f.bin") + " HTTP/1.0"), std::string::npos) << proxy.log();

    c.http.Get(nginx.url("/missing.zip"));
    EXPECT_EQ(c.http.ReplyNumber, 404);
}

TEST(HttpProxy, ProxyWithBasicAuthAnswers407WithoutCredentials)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.log();
    testsupport::WriteFile(nginx.root() + "/f.txt", "content");
    TinyProxy proxy("alice", "s3cret");
    ASSERT_TRUE(proxy.ok()) << proxy.log();
    TempDir dir;
    ProxiedClient c(dir, proxy);

    c.http.Get(nginx.url("/f.txt"));
    EXPECT_EQ(c.http.ReplyNumber, 407);
    EXPECT_NE(ReadFile(dir.file("header")).find("Proxy-Authenticate: Basic"), std::string::npos)
        << ReadFile(dir.file("header"));
    EXPECT_NE(ReadFile(dir.file("body")), "content");
}

// What the lead's side relies on, checked with curl as the reference
// client: the right credentials get through, CONNECT reaches any port, and
// the proxy listens on [::1] where the machine has it.
TEST(HttpProxy, TestProxyTakesCredentialsAndTunnelsToAnyPort)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.log();
    testsupport::WriteFile(nginx.root() + "/f.txt", "content");
    TinyProxy proxy("alice", "s3cret");
    ASSERT_TRUE(proxy.ok()) << proxy.log();
    const std::string curl = "curl -sS --max-time 20 --noproxy '' ";
    const std::string url = testsupport::ShellQuote(nginx.url("/f.txt"));
    const std::string authenticated = "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port());

    auto r = testsupport::RunShell(curl + "-x " + authenticated + " " + url);
    EXPECT_EQ(r.out, "content") << r.err;
    r = testsupport::RunShell(curl + "-p -x " + authenticated + " " + url);
    EXPECT_EQ(r.out, "content") << r.err << proxy.log();
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(nginx.port())), std::string::npos);
    r = testsupport::RunShell(curl + "-o /dev/null -w '%{http_code}' -x " + proxy.url() + " " + url);
    EXPECT_EQ(r.out, "407");
    if (proxy.ipv6()) {
        r = testsupport::RunShell(curl + "-x 'http://alice:s3cret@[::1]:" + std::to_string(proxy.port()) + "' " + url);
        EXPECT_EQ(r.out, "content") << r.err << proxy.log();
    }
}

TEST(HttpProxy, CredentialsAndHttpsThroughATunnelWithTheCertificateStillChecked)
{
    testsupport::TestCA ca;
    ASSERT_TRUE(ca.ok());
    testsupport::CaTrust trust(ca);
    testsupport::TlsNginx good(ca.Issue("localhost", "DNS:localhost"));
    ASSERT_TRUE(good.ok()) << good.log();
    testsupport::WritePatternFile(good.root() + "/f.bin", 300000);
    testsupport::TlsNginx wrong(ca.Issue("other.test", "DNS:other.test"));
    ASSERT_TRUE(wrong.ok());
    TinyProxy proxy("alice", "s3cret");
    ASSERT_TRUE(proxy.ok()) << proxy.log();
    TempDir dir;
    ProxiedClient c(dir, proxy);

    // Without credentials the tunnel is refused, with the proxy's status.
    EXPECT_EQ(messageOf<ESockError>([&] { c.http.Get(good.url("/f.bin", "localhost")); }).rfind(
                  "Proxy refused the tunnel: HTTP/1.0 407 ", 0),
              0u);
    EXPECT_NE(c.http.ReplyNumber, 407); // the proxy's number is not the reply's

    c.http.ProxyAuthorization = "Basic YWxpY2U6czNjcmV0"; // alice:s3cret
    EXPECT_EQ(messageOf<ESockError>([&] { c.http.Get(good.url("/f.bin", "localhost")); }), "(nothing raised)");
    EXPECT_EQ(c.http.ReplyNumber, 200);
    EXPECT_TRUE(ReadFile(dir.file("body")) == ReadFile(good.root() + "/f.bin"));
    EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(good.port())), std::string::npos) << proxy.log();
    // The name inside the tunnel is checked as without a proxy.
    EXPECT_EQ(messageOf<ESockError>([&] { c.http.Get(wrong.url("/f.bin", "localhost")); }),
              "Certificate verify failed: hostname mismatch");

    // Plain http with the credentials.
    NginxServer nginx;
    ASSERT_TRUE(nginx.ok());
    testsupport::WriteFile(nginx.root() + "/f.txt", "content");
    c.http.Get(nginx.url("/f.txt"));
    EXPECT_EQ(c.http.ReplyNumber, 200);
    EXPECT_EQ(ReadFile(dir.file("body")), "content");
}

TEST(HttpProxy, ProxiesThatCloseOrNeverAnswerFailInBoundedTime)
{
    TempDir dir;
    testsupport::ScriptedServer closes([](testsupport::ScriptedConnection&) {});
    testsupport::ScriptedServer silent([](testsupport::ScriptedConnection& c) { c.WaitForPeerClose(); });
    testsupport::ScriptedServer endless([](testsupport::ScriptedConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.0 200 Connection established\r\n"); // and no blank line
        c.WaitForPeerClose();
    });
    for (auto* server : {&closes, &silent, &endless}) {
        TNMHTTP http;
        http.Proxy = "127.0.0.1";
        http.ProxyPort = server->port();
        http.TimeOut = 500;
        std::string error;
        try {
            http.Get("https://localhost:9/f");
        } catch (const ESockError& e) {
            error = e.Message();
        }
        if (server == &closes)
            EXPECT_EQ(error, "Proxy closed the connection before the tunnel opened");
        else
            EXPECT_EQ(error, "Socket readln aborted");
        EXPECT_FALSE(http.Connected);
    }
}
