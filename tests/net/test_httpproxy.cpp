// The HTTP component through a real proxy (tinyproxy) to a real server
// (nginx): the test proxy itself, and what the component gets from it.
#include "Commands.h"
#include "Servers.h"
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
