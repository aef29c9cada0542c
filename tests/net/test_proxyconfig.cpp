// Proxy URLs, the proxy environment and no_proxy as curl reads them, the
// window's setting before the environment, and the Proxy-Authorization
// value.
#include "net/ProxyConfig.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TProxyConfig::GetEnv environment(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

} // namespace

TEST(ProxyUrl, AcceptsTheFormsCurlAccepts)
{
    auto full = TProxyConfig::ParseProxyUrl("http://us%65r:p%40ss:w%3Ard@proxy.example:3128/");
    ASSERT_TRUE(full.Ok()) << full.Error;
    EXPECT_TRUE(full.UseProxy);
    EXPECT_EQ(full.Host, "proxy.example");
    EXPECT_EQ(full.Port, 3128);
    EXPECT_EQ(full.User, "user");
    EXPECT_EQ(full.Password, "p@ss:w:rd");

    auto hostPort = TProxyConfig::ParseProxyUrl(" 10.0.0.1:8080 ");
    EXPECT_EQ(hostPort.Host, "10.0.0.1");
    EXPECT_EQ(hostPort.Port, 8080);
    EXPECT_FALSE(hostPort.HasCredentials());

    // No port (or an empty one): an http proxy's port.
    EXPECT_EQ(TProxyConfig::ParseProxyUrl("proxy").Port, 80);
    EXPECT_EQ(TProxyConfig::ParseProxyUrl("HTTP://proxy:").Port, 80);
    EXPECT_EQ(TProxyConfig::ParseProxyUrl("http://proxy/some/path?x#y").Host, "proxy");

    auto v6 = TProxyConfig::ParseProxyUrl("[::1]:8080");
    ASSERT_TRUE(v6.Ok()) << v6.Error;
    EXPECT_EQ(v6.Host, "::1");
    EXPECT_EQ(v6.Port, 8080);
    EXPECT_EQ(v6.HostText(), "[::1]");
    EXPECT_EQ(v6.Describe(), "[::1]:8080");
    EXPECT_EQ(TProxyConfig::ParseProxyUrl("http://u@[fe80::1]").Port, 80);
    EXPECT_EQ(TProxyConfig::ParseProxyUrl("http://u@[fe80::1]").User, "u");
}

TEST(ProxyUrl, RefusesWithAMessageNamingTheFault)
{
    struct Case {
        const char* url;
        const char* named; // a part of the message
    };
    const Case cases[] = {
        {"socks5://proxy:1080", "\"socks5\""},
        {"socks5h://proxy:1080", "\"socks5h\""},
        {"https://proxy:443", "\"https\""},
        {"ftp://proxy", "\"ftp\""},
        {"1http://proxy", "方式の名前"},
        {"proxy:0", "\"0\""},
        {"proxy:65536", "\"65536\""},
        {"proxy:99999999999", "\"99999999999\""},
        {"proxy:http", "\"http\""},
        {"proxy:-1", "\"-1\""},
        {"http://:8080", "ホスト名がありません"},
        {"", "ホスト名がありません"},
        {"http://user:pw@", "ホスト名がありません"},
        {"[]:80", "ホスト名がありません"},
        {"::1:8080", "[ ]"},
        {"[::1:8080", "\"]\""},
        {"[::1]8080", "\"]\""},
        {"[proxy]:80", "\"[proxy]\""},
        {"pro xy:80", "\"pro xy\""},
        {"http://u%zz:p@proxy", "%"},
        {"http://u:p%4@proxy", "%"},
    };
    for (const Case& c : cases) {
        const auto choice = TProxyConfig::ParseProxyUrl(c.url);
        EXPECT_FALSE(choice.Ok()) << c.url;
        EXPECT_FALSE(choice.UseProxy) << c.url;
        EXPECT_NE(choice.Error.find(c.named), std::string::npos) << c.url << ": " << choice.Error;
    }
}

TEST(ProxyEnvironment, ReadsTheVariablesCurlReadsInItsOrder)
{
    // http: the lower-case name only.
    auto http = TProxyConfig::FromEnvironment("http://h/f.zip", environment({{"HTTP_PROXY", "evil:1"}}));
    EXPECT_FALSE(http.UseProxy);
    EXPECT_EQ(http.Source, psDirect);
    http = TProxyConfig::FromEnvironment("http://h/f.zip",
                                         environment({{"HTTP_PROXY", "evil:1"}, {"http_proxy", "good:2"}}));
    EXPECT_EQ(http.Describe(), "good:2 (http_proxy)");
    EXPECT_EQ(http.Source, psEnvironment);
    // A target without a scheme is http.
    EXPECT_EQ(TProxyConfig::FromEnvironment("h/f.zip", environment({{"http_proxy", "good:2"}})).Port, 2);

    // https: either case, lower first; all_proxy after both.
    const auto https = environment({{"HTTPS_PROXY", "upper:3"}, {"all_proxy", "all:4"}, {"http_proxy", "plain:5"}});
    EXPECT_EQ(TProxyConfig::FromEnvironment("HTTPS://h/", https).Describe(), "upper:3 (HTTPS_PROXY)");
    EXPECT_EQ(TProxyConfig::FromEnvironment("https://h/",
                                            environment({{"HTTPS_PROXY", "upper:3"}, {"https_proxy", "lower:6"}}))
                  .Host,
              "lower");
    EXPECT_EQ(TProxyConfig::FromEnvironment("https://h/", environment({{"ALL_PROXY", "ALL:7"}, {"http_proxy", "p:5"}}))
                  .Describe(),
              "ALL:7 (ALL_PROXY)");
    EXPECT_EQ(TProxyConfig::FromEnvironment("http://h/", environment({{"ALL_PROXY", "ALL:7"}, {"all_proxy", "all:4"}}))
                  .Variable,
              "all_proxy");

    // Set but empty is not set (curl falls through to all_proxy as well).
    EXPECT_EQ(TProxyConfig::FromEnvironment("http://h/", environment({{"http_proxy", ""}, {"all_proxy", "all:4"}}))
                  .Variable,
              "all_proxy");
    EXPECT_EQ(TProxyConfig::FromEnvironment("http://h/", environment({{"http_proxy", " "}})).Source, psDirect);
}

TEST(ProxyEnvironment, NoProxyGoesDirectAndABadVariableIsAnError)
{
    auto env = environment({{"http_proxy", "http://u:p@proxy:3128"},
                            {"no_proxy", "intranet.example, 10.1.2.3"},
                            {"NO_PROXY", "*"}});
    auto excluded = TProxyConfig::FromEnvironment("http://www.INTRANET.example:8080/f", env);
    EXPECT_FALSE(excluded.UseProxy);
    EXPECT_TRUE(excluded.Ok());
    EXPECT_EQ(excluded.Source, psNoProxy);
    EXPECT_EQ(excluded.Variable, "no_proxy");
    EXPECT_EQ(TProxyConfig::FromEnvironment("http://10.1.2.3/f", env).Source, psNoProxy);
    // no_proxy is read before NO_PROXY, and only one of them.
    auto proxied = TProxyConfig::FromEnvironment("http://elsewhere.example/f", env);
    EXPECT_TRUE(proxied.UseProxy);
    EXPECT_EQ(proxied.User, "u");
    EXPECT_EQ(TProxyConfig::FromEnvironment("http://elsewhere/", environment({{"http_proxy", "p"}, {"NO_PROXY", "*"}}))
                  .Variable,
              "NO_PROXY");

    // A variable that does not parse fails the choice, naming the variable;
    // an excluded host never looks at it.
    auto bad = environment({{"https_proxy", "socks5://proxy:1080"}, {"no_proxy", "localhost"}});
    auto refused = TProxyConfig::FromEnvironment("https://host.example/", bad);
    EXPECT_FALSE(refused.Ok());
    EXPECT_FALSE(refused.UseProxy);
    EXPECT_EQ(refused.Error.rfind("環境変数 https_proxy: ", 0), 0u) << refused.Error;
    EXPECT_TRUE(TProxyConfig::FromEnvironment("https://localhost:8443/", bad).Ok());
}

TEST(NoProxy, MatchesNamesOnLabelBoundariesAndAddressesAsAddresses)
{
    struct Case {
        const char* list;
        const char* host;
        bool match;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "myexample.com", false},
        {"example.com", "example.com.evil", false},
        {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true},
        {"*.example.com", "www.example.com", true},
        {"example.com.", "www.example.com.", true},
        {"EXAMPLE.com", "Www.Example.COM", true},
        {"  foo ,\texample.com  ", "example.com", true},
        {"foo,,bar", "example.com", false},
        {"foo bar", "bar", true}, // blanks separate, as in curl
        {"*", "anything", true},
        {"foo, *", "anything", true},
        {"", "example.com", false},
        {".", "example.com", false},
        // Ports in entries are ignored, also on the target.
        {"example.com:8080", "example.com", true},
        {"example.com:8080", "example.com:81", true},
        {"[::1]:8080", "[::1]", true},
        // Addresses compare as addresses, never as suffixes or names.
        {"127.0.0.1", "127.0.0.1", true},
        {"0.0.1", "127.0.0.1", false},
        {".0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.10", false},
        {"::1", "[0:0::1]", true},
        {"[::1]", "::1", true},
        {"::1", "::2", false},
        {"::1", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.0.0/23", "192.168.1.9", true},
        {"192.168.0.0/23", "192.168.2.9", false},
        {"fd00::/8", "[fd12::5]", true},
        {"fd00::/8", "[fe12::5]", false},
        {"10.0.0.0/8", "ten.example", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TProxyConfig::NoProxyMatches(c.list, c.host), c.match) << '"' << c.list << "\" / " << c.host;
}

TEST(ProxyTarget, TakesSchemeAndHostOfTheDownloadAddress)
{
    EXPECT_EQ(TProxyConfig::TargetScheme("HTTPS://h/"), "https");
    EXPECT_EQ(TProxyConfig::TargetScheme("h:8080/f"), "http");
    EXPECT_EQ(TProxyConfig::TargetHost("http://user:pw@Host.example:8080/a@b/c"), "Host.example");
    EXPECT_EQ(TProxyConfig::TargetHost("http://[::1]:8080/f.zip"), "::1");
    EXPECT_EQ(TProxyConfig::TargetHost("host.example/f.zip"), "host.example");
    EXPECT_EQ(TProxyConfig::TargetHost("http://host?q=//x"), "host");
}

TEST(ProxyChoice, WindowFirstThenEnvironmentThenDirect)
{
    const auto env = environment({{"http_proxy", "envproxy:3128"}, {"no_proxy", "*"}});
    TProxySetting window{true, "winproxy", 8080};
    // Ticked: the window's proxy, whatever no_proxy says.
    auto chosen = TProxyConfig::Choose(window, "http://host/f", env);
    EXPECT_EQ(chosen.Describe(), "winproxy:8080");
    EXPECT_EQ(chosen.Source, psWindow);
    window.Enabled = false;
    EXPECT_EQ(TProxyConfig::Choose(window, "http://host/f", env).Source, psNoProxy);
    EXPECT_EQ(TProxyConfig::Choose(window, "http://host/f", environment({{"http_proxy", "envproxy:3128"}})).Host,
              "envproxy");
    EXPECT_EQ(TProxyConfig::Choose(window, "http://host/f", environment({})).Source, psDirect);

    // The window's IPv6 address with or without brackets; its faults.
    EXPECT_EQ(TProxyConfig::FromSetting({true, "::1", 3128}).Describe(), "[::1]:3128");
    EXPECT_EQ(TProxyConfig::FromSetting({true, " [::1] ", 3128}).Host, "::1");
    // Credentials before the host, as in a proxy URL; a password may hold
    // ":" and "@".
    for (const char* address : {"::1", "[::1]"}) {
        const auto withUser = TProxyConfig::FromSetting({true, std::string("alice:p:w@d@") + address, 3128});
        EXPECT_EQ(withUser.Describe(), "[::1]:3128") << address;
        EXPECT_EQ(withUser.User, "alice");
        EXPECT_EQ(withUser.Password, "p:w@d");
    }
    for (const TProxySetting& bad : {TProxySetting{true, "", 80}, TProxySetting{true, "p", 0},
                                     TProxySetting{true, "p", 70000}, TProxySetting{true, "p:81", 80}}) {
        const auto choice = TProxyConfig::Choose(bad, "http://host/f", env);
        EXPECT_FALSE(choice.Ok()) << bad.Host << ":" << bad.Port;
        EXPECT_FALSE(choice.UseProxy);
        EXPECT_EQ(choice.Source, psWindow);
    }
}

TEST(ProxyAuthorization, BasicCredentialsOnOneLine)
{
    TProxyChoice choice = TProxyConfig::ParseProxyUrl("http://Aladdin:open%20sesame@proxy:3128");
    EXPECT_EQ(TProxyConfig::ProxyAuthorization(choice), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // Longer than one Base64 line of the encoder (45 bytes): still one line.
    choice.User = std::string(40, 'u');
    choice.Password = std::string(20, 'p');
    const std::string value = TProxyConfig::ProxyAuthorization(choice);
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(value.size(), 6u + 84u); // 61 bytes -> 84 characters
    EXPECT_EQ(value.substr(value.size() - 8), "cHBwcA==");
    // A user without a password still sends "user:".
    EXPECT_EQ(TProxyConfig::ProxyAuthorization(TProxyConfig::ParseProxyUrl("u@proxy")), "Basic dTo=");
    EXPECT_EQ(TProxyConfig::ProxyAuthorization(TProxyConfig::ParseProxyUrl("proxy")), "");
}
