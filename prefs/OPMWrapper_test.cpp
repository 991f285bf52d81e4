#include "prefs/OPMWrapper.h"

#include <gtest/gtest.h>

namespace {

TEST(OPMWrapperTest, StoreHoldsNoSavedCredentials) {
    OPMWrapper wrapper;
    std::string user = "kept", password = "kept";
    EXPECT_FALSE(wrapper.getProxyCredentials(user, password));  // no reference yet
    ASSERT_TRUE(wrapper.createLibRef());
    EXPECT_FALSE(wrapper.getProxyCredentials(user, password));
    EXPECT_EQ(user, "kept");
    EXPECT_EQ(password, "kept");
    EXPECT_FALSE(wrapper.OPMGetValueForKey("QUIL", "ProxyCredentials", "ProxyUsername", user));
    EXPECT_TRUE(wrapper.freeLibRef());
    EXPECT_FALSE(wrapper.freeLibRef());
}

}  // namespace
