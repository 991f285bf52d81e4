// Test support: a fixture for tests of signature checks. Each test gets a
// fresh folder, trusts the test CA's root for code signing, and can make
// files signed by the CA's signers. Include from test code only.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "testing/support/TempFolder.h"
#include "testing/support/TestSigner.h"

namespace testsupport {

class SignedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TempFolder::make("signed");
        ASSERT_FALSE(dir_.empty());
        platform::Settings::useValues({{platform::CodeSigning::kTrustAnchorsKey, TestSigner::caFolder() + "ca.pem"}});
    }
    void TearDown() override {
        TempFolder::remove(dir_);
        platform::Settings::useValues({});
    }

    // Writes contentOf(name) to `name` in the test's folder and signs it as
    // `signer` (with the CA folder's `extraCerts` when given); its path.
    std::string signedFile(const std::string& name, const std::string& signer, const std::string& extraCerts = "") {
        const std::string path = dir_ + "/" + name;
        writeFile(path, contentOf(name));
        EXPECT_EQ(TestSigner::sign(path, signer, extraCerts), 0);
        return path;
    }

    // What signedFile writes before signing.
    virtual std::string contentOf(const std::string& name) { return "library bytes " + name; }

    std::string dir_;
};

}  // namespace testsupport
