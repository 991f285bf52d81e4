/*
 * Checks that copyCurrent turns settings values into a ProxyConfig and that proxyForUrl chooses by
 * scheme and exceptions, using values set with useValues, and that a settings file rewritten after
 * useFile is seen by the next copyCurrent.
 */
#include "platform/ProxySettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

using platform::ProxyConfig;
using platform::ProxySettings;

namespace {

TEST(ProxySettings, ReadsEntriesAndChoosesByScheme) {
    // "yes", "1" and "on" are all given as true values, and the https port is left unset so the
    // default of 80 is checked.
    platform::Settings::useValues({{"proxy.http.enable", "yes"},
                                   {"proxy.http.host", "proxy.example"},
                                   {"proxy.http.port", "3128"},
                                   {"proxy.https.enable", "1"},
                                   {"proxy.https.host", "secure.example"},
                                   {"proxy.exceptions", " localhost, *.corp.example , .lan"},
                                   {"proxy.autoconfig.enable", "on"},
                                   {"proxy.autoconfig.url", "http://wpad/x.pac"}});
    ProxyConfig c;
    ASSERT_TRUE(ProxySettings::copyCurrent(c));
    EXPECT_TRUE(c.http.enabled);
    EXPECT_EQ(c.http.port, 3128);
    EXPECT_EQ(c.https.port, 80);
    EXPECT_TRUE(c.autoConfig);
    EXPECT_FALSE(c.autoDiscovery);
    EXPECT_EQ(c.autoConfigUrl, "http://wpad/x.pac");

    // Each case gives the proxy expected for a URL, where an empty host with port 0 means direct.
    // The URL's own port never reaches the result, LOCALHOST matches after lower-casing,
    // corp.example itself lies outside "*.corp.example", the userinfo is stripped before ".lan"
    // matches, and ftp or text without "://" gets no proxy.
    struct Case {
        const char* url;
        const char* host;
        int port;
    } cases[] = {
        {"http://www.example/a", "proxy.example", 3128},
        {"https://www.example:8443/a?b", "secure.example", 80},
        {"http://LOCALHOST:8080/", "", 0},
        {"http://a.corp.example/", "", 0},
        {"http://corp.example/", "proxy.example", 3128},
        {"https://user@box.lan/x", "", 0},
        {"ftp://www.example/", "", 0},
        {"not a url", "", 0},
    };
    for (const auto& k : cases) {
        platform::HttpProxy p = ProxySettings::proxyForUrl(c, k.url);
        EXPECT_EQ(p.host, k.host) << k.url;
        EXPECT_EQ(p.port, k.port) << k.url;
    }
}

TEST(ProxySettings, NothingSetMeansDirect) {
    // A host without proxy.http.enable leaves the entry disabled, so the URL goes direct.
    platform::Settings::useValues({{"proxy.http.host", "proxy.example"}});
    ProxyConfig c;
    ASSERT_TRUE(ProxySettings::copyCurrent(c));
    EXPECT_FALSE(c.http.enabled);
    EXPECT_EQ(ProxySettings::proxyForUrl(c, "http://www.example/").host, "");
}

TEST(ProxySettings, FollowsChangesOfTheSettingsFile) {
    const testsupport::TempFolder folder("proxy");
    ASSERT_FALSE(folder.path().empty());
    std::string file = folder.file("platform.ini");
    {
        std::ofstream f(file);
        f << "proxy.http.enable = yes\nproxy.http.host = first\nproxy.http.port = 1\n";
    }
    ASSERT_EQ(platform::Settings::useFile(file), platform::Settings::kOk);
    ProxyConfig c;
    ASSERT_TRUE(ProxySettings::copyCurrent(c));
    EXPECT_EQ(c.http.host, "first");
    {
        // Rewriting the same path in place with another host and port checks that copyCurrent
        // reads the file again rather than keeping what useFile loaded.
        std::ofstream f(file, std::ios::trunc);
        f << "# changed\nproxy.http.enable = yes\nproxy.http.host = second\nproxy.http.port = 2\n";
    }
    ASSERT_TRUE(ProxySettings::copyCurrent(c));
    EXPECT_EQ(c.http.host, "second");
    EXPECT_EQ(c.http.port, 2);
}

}  // namespace
