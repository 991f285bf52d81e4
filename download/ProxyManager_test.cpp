// ctest-labels: unit concurrency
#include "download/ProxyHolder.h"
#include "download/ProxyManager.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

ProxyDictionary dictWith(const std::string& host, int port) {
    ProxyDictionary d;
    d.http.host = host;
    d.http.port = port;
    d.https.host = host;
    d.https.port = port + 1;
    // The exceptions cover each pattern form: a plain name, "*." (subdomains only), "." (the
    // domain and its subdomains), and one padded with spaces and in mixed case to exercise
    // trimming and lower-casing.
    d.exceptions = {"localhost", "*.inside.test", ".corp.test", " Direct.Test "};
    return d;
}

TEST(ProxyDictionary, ProxyPerSchemeAndExceptions) {
    ProxyDictionary d = dictWith("proxy.test", 3128);
    struct Case {
        const char* url;
        const char* host;
        int port;
    };
    // An expected host of "" with port 0 means direct. https is given port + 1, so 3129 shows the
    // https entry was picked.
    const Case cases[] = {
        {"http://files.test/a", "proxy.test", 3128},
        {"https://files.test:8443/a", "proxy.test", 3129},
        {"HTTP://Files.Test/a", "proxy.test", 3128},
        {"http://localhost:8080/a", "", 0},
        {"http://a.inside.test/", "", 0},
        {"http://inside.test/", "proxy.test", 3128},
        {"http://corp.test/", "", 0},
        {"http://x.y.corp.test/", "", 0},
        {"http://notcorp.test/", "proxy.test", 3128},
        {"http://direct.test/", "", 0},
        {"ftp://files.test/", "", 0},
        {"no url", "", 0},
    };
    for (const Case& c : cases) {
        platform::HttpProxy p = d.proxyFor(c.url);
        EXPECT_EQ(c.host, p.host) << c.url;
        EXPECT_EQ(c.port, p.port) << c.url;
    }
    // A default dictionary has empty hosts, so even a URL that matches no exception goes direct.
    EXPECT_EQ("", ProxyDictionary().proxyFor("http://files.test/").host);
}

TEST(ProxyManager, ReadsAtInitAndReplacesTheSnapshotWhole) {
    int reads = 0;
    // Each read names the proxy after the read count, so p1 comes from init and p2 from the first
    // proxyHasChanged.
    ProxyManager manager([&] { return dictWith("p" + std::to_string(++reads) + ".test", 8000); });
    // Before init no snapshot has been read, so the pointer is still null.
    EXPECT_EQ(nullptr, manager.gProxyDict());
    ASSERT_TRUE(manager.init());
    std::shared_ptr<const ProxyDictionary> first = manager.gProxyDict();
    ASSERT_TRUE(first);
    EXPECT_EQ("p1.test", first->http.host);
    manager.proxyHasChanged();
    // A request that took the old snapshot keeps it intact.
    EXPECT_EQ("p1.test", first->http.host);
    EXPECT_EQ("p2.test", manager.gProxyDict()->http.host);
    // setGProxyDict installs a snapshot directly, without calling the source.
    manager.setGProxyDict(std::make_shared<const ProxyDictionary>());
    EXPECT_EQ("", manager.gProxyDict()->http.host);
}

TEST(ProxyManager, ReadersNeverSeeAHalfReplacedSnapshot) {
    std::atomic<int> generation{0};
    // Each snapshot is built consistent: host p<g>.test, port g, and https equal to http. A reader
    // that sees a mismatch has read fields from two generations.
    ProxyManager manager([&] {
        int g = ++generation;
        ProxyDictionary d;
        d.http.host = "p" + std::to_string(g) + ".test";
        d.http.port = g;
        d.https = d.http;
        return d;
    });
    manager.init();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                auto d = manager.gProxyDict();
                if (d->http.host != "p" + std::to_string(d->http.port) + ".test" || d->https.host != d->http.host) {
                    ++bad;
                }
            }
        });
    }
    // 2000 replacements while four readers loop keep swaps and reads overlapping.
    for (int i = 0; i < 2000; ++i) manager.proxyHasChanged();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(0, bad.load());
}

TEST(ProxyHolder, NullPreferencesFail) {
    ProxyHolder holder;
    DLEErrorInfo error;
    // retryable starts false, so reading true afterwards shows that init set it.
    error.retryable = false;
    EXPECT_FALSE(holder.init(nullptr, &error));
    EXPECT_EQ(-10, error.errorCode);
    EXPECT_TRUE(error.retryable);
    EXPECT_EQ("Input preference is null", error.message);
    EXPECT_EQ(nullptr, holder.getProxyManager());
}

TEST(ProxyHolder, RenewReadsTheSettingsOfThatMoment) {
    std::string current = "before.test";
    ProxyHolder holder;
    holder.setProxySource([&] { return dictWith(current, 3128); });
    DLEErrorInfo error;
    int fakePreferences = 0;
    // init only checks the pointer for null and stores it, so this test needs no real preferences
    // object.
    ASSERT_TRUE(holder.init(reinterpret_cast<DLEPreferences*>(&fakePreferences), &error));
    holder.setLastCookie("a=1");
    std::shared_ptr<ProxyManager> before = holder.getProxyManager();
    ASSERT_TRUE(before);
    EXPECT_EQ("before.test", before->gProxyDict()->http.host);
    // The source lambda captures current by reference, so the manager that renew builds reads
    // "after.test".
    current = "after.test";
    EXPECT_TRUE(holder.renew());
    EXPECT_EQ("", holder.getLastCookie());
    EXPECT_EQ("after.test", holder.getProxyManager()->gProxyDict()->http.host);
    // The old manager stays usable for whoever still holds it.
    EXPECT_EQ("before.test", before->gProxyDict()->http.host);
    EXPECT_TRUE(holder.release());
    EXPECT_EQ(nullptr, holder.getProxyManager());
}

}  // namespace

namespace {

TEST(ProxyManager, DefaultSourceIsTheSystemSettings) {
    // The default source reads these values through the system settings reader, as the assertions
    // below show; https is left out to check that it goes direct.
    platform::Settings::useValues({{"proxy.http.enable", "yes"},
                                   {"proxy.http.host", "first.test"},
                                   {"proxy.http.port", "3128"},
                                   {"proxy.exceptions", "localhost, *.inside.test"}});
    ProxyManager manager;
    manager.init();
    auto before = manager.gProxyDict();
    EXPECT_EQ("first.test", before->proxyFor("http://files.test/f").host);
    EXPECT_EQ(3128, before->proxyFor("http://files.test/f").port);
    EXPECT_EQ("", before->proxyFor("https://files.test/f").host);  // https not enabled
    EXPECT_EQ("", before->proxyFor("http://a.inside.test/f").host);

    // A change between two requests applies to the second once read again.
    platform::Settings::useValues({{"proxy.http.enable", "no"}, {"proxy.http.host", "first.test"}});
    // The settings changed, but the manager has not read them again, so its snapshot still names
    // first.test.
    EXPECT_EQ("first.test", manager.gProxyDict()->proxyFor("http://files.test/f").host);
    manager.proxyHasChanged();
    EXPECT_EQ("", manager.gProxyDict()->proxyFor("http://files.test/f").host);
    // Clears the values set above so they do not carry over into later tests.
    platform::Settings::useValues({});
}

}  // namespace
