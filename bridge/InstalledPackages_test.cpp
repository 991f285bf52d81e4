// ctest-labels: integration
#include "bridge/InstalledPackages.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bridge/PRVVersionComparator.h"
#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "testing/support/TempFolder.h"
#include "testing/support/TestSigner.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::TestSigner;
using testsupport::writeFile;

// Folder holding the test signer's trust anchor. SetUp points the code-signing trust setting at
// its ca.pem.
const std::string kCa = TestSigner::caFolder();
// Built test libraries, one subfolder per variant, for example "full" or "noinfo".
const std::string kLibraries = std::string(JRX_BINARY_DIR) + "/testing/packages-dxl/";

// One installed_package_element with id, name, target location and version, shaped like the
// library's answer.
std::string element(const std::string& name, const std::string& version) {
    return "<installed_package_element><packageid>id." + name + "</packageid><name>" + name +
           "</name><target_location>/Apps/" + name + "</target_location><version>" + version +
           "</version></installed_package_element>";
}

// A whole document: XML declaration plus the package_installation_info root around the given
// children.
std::string document(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package_installation_info>" + children +
           "</package_installation_info>";
}

class InstalledPackagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = TempFolder::make("installed");
        ASSERT_FALSE(root.empty());
        // Redirects the trust anchors and the "folders.root" setting to the temporary root. This
        // is where the code under test finds the older manager's Utilities folder.
        platform::Settings::useValues(
            {{platform::CodeSigning::kTrustAnchorsKey, kCa + "ca.pem"}, {"folders.root", root}});
        dxlFolder = root + "/Users/Shared/Hearthset";
        // Matches the older manager's location: the Utilities folder plus "/Pravik".
        olderFolder = root + "/Applications/Utilities/Pravik";
    }
    void TearDown() override {
        // Clears the injected settings so later tests see none of this fixture's values.
        platform::Settings::useValues({});
        TempFolder::remove(root);
    }

    // Installs a copy of a test library as folder/component/TarvoDXL.dylib,
    // answering with `packages`.
    std::string install(const std::string& folder, const std::string& component, const std::string& packages,
                        const std::string& variant = "full") {
        fs::create_directories(folder + "/" + component);
        const std::string path = folder + "/" + component + "/TarvoDXL.dylib";
        // Overwriting lets a test reinstall a fresh signed copy over one it has changed or
        // re-signed.
        fs::copy_file(kLibraries + variant + "/TarvoDXL.dylib", path, fs::copy_options::overwrite_existing);
        // Mode 0755 has no group or other write bit; the later tests toggle those bits to exercise
        // the trust checks.
        chmod(path.c_str(), 0755);
        // The test library answers with this folder's packages.xml. The tests read its calls.log
        // from the same folder.
        writeFile(folder + "/packages.xml", packages);
        return path;
    }

    std::string root, dxlFolder, olderFolder;
};

TEST_F(InstalledPackagesTest, DocumentEndsAtTheRootsClosingTag) {
    // The trailing element after the root's closing tag must be cut off in the output.
    install(dxlFolder, "Core", document(element("HSV", "3.1.0.4")) + "\n<trailing>junk</trailing>");
    std::string out;
    ASSERT_TRUE(getInstalledPackagesXml(dxlFolder, out, false));
    EXPECT_EQ(document(element("HSV", "3.1.0.4")), out);
    // The reference was freed and the library asked once.
    EXPECT_EQ("create\ninfo\nfree\n", readFile(dxlFolder + "/calls.log"));
}

TEST_F(InstalledPackagesTest, OlderManagersPackagesAreMergedAndRead) {
    install(dxlFolder, "Core", document(element("HSV", "3.0") + element("SLD", "5.0")));
    install(olderFolder, "core", document(element("PRV", "1.2") + element("HSV", "2.0")));
    std::string out;
    ASSERT_TRUE(getInstalledPackagesXml(dxlFolder, out, true));
    // The older manager's packages follow the current ones inside one
    // SLDC_Package_Installation_Info element, just before the root closes.
    EXPECT_EQ(document(element("HSV", "3.0") + element("SLD", "5.0") + "<SLDC_Package_Installation_Info>" +
                       element("PRV", "1.2") + element("HSV", "2.0") + "</SLDC_Package_Installation_Info>"),
              out);

    PRVVersionComparator comparator;
    PRVPackageMap packages;
    ASSERT_TRUE(comparator.loadInstalledPackages(out, false, packages));
    // Three names in total: HSV appears in both lists but takes one map entry.
    EXPECT_EQ(3u, packages.size());
    // HSV ends with the older manager's "2.0", the version from the later SLDC element, not the
    // current "3.0".
    EXPECT_EQ("2.0", packages["HSV"]->getVersion());
    EXPECT_EQ("5.0", packages["SLD"]->getVersion());
    // The map holds owning raw pointers, so the test deletes each package.
    for (auto& entry : packages) delete entry.second;
}

TEST_F(InstalledPackagesTest, MergeFailsWithoutAWholeOlderDocument) {
    install(dxlFolder, "Core", document(element("HSV", "3.0")));
    std::string out = "untouched";
    // With no older library, older stays empty, the merge fails, and out keeps its value because
    // it is assigned only on success.
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, true));  // no older library at all
    EXPECT_EQ("untouched", out);
    install(olderFolder, "core", "<package_installation_info></package_installation_info>");  // no declaration
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, true));
    install(olderFolder, "core", "<?xml version=\"1.0\"?><other/>");
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, true));
    // The current library's reference is freed on this failure too.
    EXPECT_EQ("create\ninfo\nfree\ncreate\ninfo\nfree\ncreate\ninfo\nfree\n", readFile(dxlFolder + "/calls.log"));
}

TEST_F(InstalledPackagesTest, FolderSpellingsAreExact) {
    // The older manager's copy is read from "core", the current one from "Core".
    install(dxlFolder, "core", document(element("HSV", "1")));
    std::string out;
    EXPECT_TRUE(queryDXLInstalledPackagesInfo(dxlFolder, out));
    // Only "Core" is read here, so a copy installed under "core" is expected to fail this call
    // while queryDXLInstalledPackagesInfo finds it.
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
}

TEST_F(InstalledPackagesTest, LibraryFailuresAreFalse) {
    install(dxlFolder, "Core", document(element("HSV", "1")), "noinfo");
    std::string out;
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    // The "noinfo" variant lacks an entry point, so the library is loaded but no function in it
    // runs.
    EXPECT_FALSE(fs::exists(dxlFolder + "/calls.log"));  // nothing called without every entry point

    install(dxlFolder, "Core", document(element("HSV", "1")));
    writeFile(dxlFolder + "/fail-create", "");
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    fs::remove(dxlFolder + "/fail-create");
    writeFile(dxlFolder + "/fail-info", "");
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    // Trace: the failed create leaves no reference, so free is skipped, giving "create". The
    // failed info query still frees the reference created before it, giving "create info free".
    EXPECT_EQ("create\ncreate\ninfo\nfree\n", readFile(dxlFolder + "/calls.log"));
}

TEST_F(InstalledPackagesTest, UnsafeOrUnsignedCopiesAreNotLoaded) {
    const std::string path = install(dxlFolder, "Core", document(element("HSV", "1")));
    std::string out;

    // Group or other write permission on the library makes TrustedFile refuse it.
    chmod(path.c_str(), 0775);  // writable by the group
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    chmod(path.c_str(), 0757);  // writable by others
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    chmod(path.c_str(), 0755);

    // A link in place of the library.
    const std::string real = dxlFolder + "/real.dylib";
    fs::rename(path, real);
    fs::create_symlink(real, path);
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    fs::remove(path);
    fs::rename(real, path);

    // Signed by another signer, or not signed.
    ASSERT_EQ(0, TestSigner::sign(path, "signer-other"));
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    ASSERT_EQ(0, TestSigner::run({TestSigner::tool(), "strip", path}));
    EXPECT_FALSE(getInstalledPackagesXml(dxlFolder, out, false));
    // None of the rejected copies ran any entry point.
    EXPECT_FALSE(fs::exists(dxlFolder + "/calls.log"));

    // The maker's signature again: loaded.
    install(dxlFolder, "Core", document(element("HSV", "1")));
    EXPECT_TRUE(getInstalledPackagesXml(dxlFolder, out, false));
}

}  // namespace
