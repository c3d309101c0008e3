#pragma once
// Which proxy a transfer to a URL goes through, as the desktop says: libproxy reads GNOME's
// and KDE's proxy settings, a PAC file or WPAD when they name one, and the http_proxy,
// https_proxy and no_proxy variables. Asked for every hop, since a redirect may lead to a host
// that another rule covers.
// Standard C++; any thread (one lookup at a time: a PAC file may be fetched meanwhile).
#include <optional>
#include <string>
#include <vector>

namespace lumora::http {

// The proxy for `url` in libcurl's form ("http://host:port", "socks5://host:port"), "" for a
// direct connection, or nullopt when libproxy gave no usable answer: libcurl then falls back
// to the environment variables itself.
std::optional<std::string> proxyFor(const std::string& url);

// libproxy's answer (its list, best first) in libcurl's form, as above: the first entry
// libcurl can use; "direct://" is "". Pure; for the tests.
std::optional<std::string> curlProxy(const std::vector<std::string>& libproxyAnswer);

}  // namespace lumora::http
