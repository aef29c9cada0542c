// TProxyConfig: which HTTP proxy a download goes through, from the proxy
// window's setting or from the environment as curl reads it, and the
// texts a request through it needs. Pure functions: no sockets, no Qt; the
// environment is read through a function the caller may replace.
//
// Proxy URLs ("http://user:password@host:port/", "host:port", "host",
// "[::1]:8080"):
//  - The scheme is optional; only "http" is offered (the proxy is spoken to
//    in plain HTTP). "https", "socks4", "socks4a", "socks5", "socks5h" and
//    any other scheme are refused by name.
//  - Without a port, and with an empty one ("host:"), the port is 80, the
//    port of an http proxy. (curl assumes 1080 there, a SOCKS habit; a
//    proxy URL that names no port means an http proxy here, so 80.)
//  - The port is a decimal number 1..65535. An IPv6 address is written in
//    brackets; the brackets are not part of TProxyChoice::Host.
//  - "user:password@" (or "user@", an empty password) is percent-decoded;
//    a "%" not followed by two hex digits is refused. A path, query or
//    fragment after the authority is ignored, as curl does.
//  - A host name consists of letters, digits, "-", "." and "_".
//
// The environment, for a target URL of scheme s and host h:
//  - s = "http": http_proxy, lower case only (HTTP_PROXY may be set by a
//    web server from a request's "Proxy:" header, the httpoxy attack).
//    Any other scheme: s_proxy, then S_PROXY. Then all_proxy, ALL_PROXY.
//    A variable that is set but empty counts as not set. A target without
//    "scheme://" is http.
//  - no_proxy (else NO_PROXY) excludes hosts: entries separated by commas
//    (and blanks, as curl does), blanks around them ignored, compared
//    without regard to case:
//      "*"                any host (also as one entry of several);
//      a name             the host itself and every name below it on a
//                         label boundary ("example.com" and ".example.com"
//                         match "example.com" and "www.example.com", not
//                         "myexample.com"); a leading "*." or "." and a
//                         trailing "." are ignored;
//      an IP address      an IPv4 or IPv6 address (bare or in brackets)
//                         matches a host that is the same address, compared
//                         as addresses ("::1" matches "[0:0::1]"); with
//                         "/bits" a network of that prefix length;
//      ":port"            an entry's port ("example.com:8080",
//                         "[::1]:8080") is ignored and the host part
//                         compared, whatever the target's port (curl 7.88
//                         never matches such an entry; newer curl ignores
//                         the port, as here).
//    An excluded host goes directly; the proxy variable is then not even
//    parsed.
//  - A proxy variable that does not parse is an error of the choice (the
//    text names the variable), not a silent direct connection.
//
// Choose: the proxy window's setting when its box is ticked (whatever
// no_proxy says: the user asked this program for that proxy), else the
// environment, else direct.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The proxy window's setting: its box, host and port.
struct TProxySetting {
    bool Enabled = false;
    std::string Host; // a name, an IPv4 address, an IPv6 address with or without brackets
    int Port = 80;    // 0 when the window's port text is not a number
};

enum TProxySource : std::uint8_t {
    psDirect,      // nothing asks for a proxy
    psWindow,      // the proxy window's setting
    psEnvironment, // the variable named by Variable
    psNoProxy,     // a proxy variable is set, but Variable (no_proxy) excludes the host
    psUrl,         // ParseProxyUrl on its own
};

struct TProxyChoice {
    bool UseProxy = false;
    std::string Host; // name or address; an IPv6 address without brackets
    int Port = 0;
    std::string User; // percent-decoded; empty: no credentials
    std::string Password;
    TProxySource Source = psDirect;
    std::string Variable; // the environment variable behind Source, if any
    // Not empty: the proxy asked for cannot be used, and this says why (in
    // the program's language); UseProxy is then false, but the download
    // must not go directly either.
    std::string Error;

    bool Ok() const { return Error.empty(); }
    bool HasCredentials() const { return !User.empty(); }
    // Host as it is written before ":port": an IPv6 address in brackets.
    std::string HostText() const;
    // "host:port", or "direct"; followed by " (variable)" when one was read.
    std::string Describe() const;
};

class TProxyConfig {
public:
    // Gives a variable's value, nothing when it is not set.
    using GetEnv = std::function<std::optional<std::string>(const std::string& name)>;
    // The process's environment (getenv).
    static GetEnv SystemEnvironment();

    // One proxy URL (blanks around it ignored). Source psUrl; on failure
    // Error says what is wrong.
    static TProxyChoice ParseProxyUrl(const std::string& text);
    // The proxy window's setting (Source psWindow), direct when not ticked.
    static TProxyChoice FromSetting(const TProxySetting& setting);
    // The environment for a target URL.
    static TProxyChoice FromEnvironment(const std::string& targetUrl, const GetEnv& getenv = SystemEnvironment());
    // The window when ticked, else the environment, else direct.
    static TProxyChoice Choose(const TProxySetting& setting, const std::string& targetUrl,
                               const GetEnv& getenv = SystemEnvironment());

    // Whether a no_proxy list excludes host (a name, or an address with or
    // without brackets).
    static bool NoProxyMatches(const std::string& noProxy, const std::string& host);
    // The scheme of a target URL in lower case ("http" without one) and its
    // host (without user, port and brackets).
    static std::string TargetScheme(const std::string& url);
    static std::string TargetHost(const std::string& url);

    // The value of the "Proxy-Authorization" line: "Basic " and the Base64
    // form of "user:password" on one line; empty without credentials.
    static std::string ProxyAuthorization(const TProxyChoice& choice);
};
