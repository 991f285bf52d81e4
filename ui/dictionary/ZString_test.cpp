// ctest-labels: unit concurrency
#include "ui/dictionary/ZString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/dictionary/Dictionary.h"
#include "ui/dictionary/DictionaryFixtures.h"

namespace {

// The main, workflow and install threads look texts up in one dictionary and
// pass the handles around; counts and the lookup cursor must hold up.
TEST(ZStringConcurrencyTest, HandlesAndLookupsAcrossThreads) {
    quarn::Dictionary d;
    std::string text;
    // Builds fifty entries, K0 to K49, each holding "value i".
    for (int i = 0; i < 50; ++i) text += "$$$/K" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
    dictfixture::load(d, text);
    // The default text "x" differs from the loaded value, so a correct result proves that the
    // entry was found.
    const quarn::ZString shared = d.getString("$$$/K7=x");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Each thread starts at a different offset, so the threads look up different keys
                // at the same moment.
                const int i = (round + t) % 50;
                const std::string key = "$$$/K" + std::to_string(i) + "=x";
                quarn::ZString found = d.getString(key.c_str());
                const std::string number = std::to_string(i);
                if (dictfixture::text(found) != u"value " + std::u16string(number.begin(), number.end())) ++wrong;
                // Copying from shared and then assigning found changes reference counts on strings
                // that other threads hold too.
                quarn::ZString copy = shared;
                quarn::ZString empty;
                copy = found;
                if (empty.getBufferLength() != 1) ++wrong;
                // The missing key falls back to its default text "default", which is 7 units plus
                // the zero.
                if (d.getString("$$$/Missing=default").getBufferLength() != 8) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(dictfixture::text(shared), u"value 7");
    // shared must still hold its own text, not the process-wide empty string.
    EXPECT_FALSE(shared.value().sameString(quarn_private::ValueRef()));
}

}  // namespace
