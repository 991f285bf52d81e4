#include "util/SignatureVerifier.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodeSigning.h"
#include "platform/Settings.h"

extern char** environ;

namespace {

const std::string kCa = std::string(JRX_BINARY_DIR) + "/testing/ca/";
const std::string kTool = std::string(JRX_BINARY_DIR) + "/testing/codesign/jrx_codesign";

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SignatureVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(JRX_TEST_TMP, 0755);
    std::string templ = std::string(JRX_TEST_TMP) + "/sigver-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    platform::Settings::useValues({{platform::CodeSigning::kTrustAnchorsKey, kCa + "ca.pem"}});
  }
  void TearDown() override {
    run({"/bin/rm", "-rf", dir_});
    platform::Settings::useValues({});
  }

  std::string signedFile(const std::string& name, const std::string& signer,
                         const std::string& extraCerts = "") {
    std::string path = dir_ + "/" + name;
    writeFile(path, "library bytes " + name);
    std::vector<std::string> args = {kTool, "sign", "--cert", kCa + signer + ".pem", "--key",
                                     kCa + signer + ".key"};
    if (!extraCerts.empty()) {
      args.push_back("--certs");
      args.push_back(kCa + extraCerts);
    }
    args.push_back(path);
    EXPECT_EQ(run(args), 0);
    return path;
  }

  std::string dir_;
};

TEST_F(SignatureVerifierTest, MakerSignedLibraryPasses) {
  std::string chain = "left over";
  ASSERT_EQ(SignatureVerifier::getCANameChain(signedFile("dxl.so", "signer-maker"), chain), 0);
  EXPECT_EQ(chain, "Developer ID Application: Tarvo Systems, Inc.{|}JRX Test Root CA");
  EXPECT_TRUE(SignatureVerifier::isMakerSigned(chain));
}

TEST_F(SignatureVerifierTest, ThreeCertificatesGiveTwoSeparators) {
  std::string chain;
  ASSERT_EQ(SignatureVerifier::getCANameChain(
                signedFile("dxl.so", "signer-maker-inter", "intermediate.pem"), chain),
            0);
  EXPECT_EQ(chain,
            "Developer ID Application: Tarvo Systems, Inc.{|}JRX Test Code Signing CA{|}"
            "JRX Test Root CA");
  EXPECT_TRUE(SignatureVerifier::isMakerSigned(chain));
}

TEST_F(SignatureVerifierTest, AnotherTrustedSignerHasAChainButIsNotTheMaker) {
  std::string chain;
  ASSERT_EQ(SignatureVerifier::getCANameChain(signedFile("dxl.so", "signer-other"), chain), 0);
  EXPECT_FALSE(SignatureVerifier::isMakerSigned(chain));
}

TEST_F(SignatureVerifierTest, UnreadableChainsAnswerOne) {
  std::string tampered = signedFile("tampered.so", "signer-maker");
  std::string bytes = readFile(tampered);
  bytes[2] ^= 0x20;
  writeFile(tampered, bytes);
  // A file whose name carries the text the check looks for is still unsigned.
  std::string named = dir_ + "/xAuthority=Tarvo Systems, Inc.";
  writeFile(named, "unsigned");
  const std::string paths[] = {
      signedFile("self.so", "signer-selfsigned"),
      signedFile("expired.so", "signer-expired"),
      tampered,
      named,
      dir_ + "/missing.so",
  };
  for (const std::string& path : paths) {
    std::string chain = "left over";
    EXPECT_EQ(SignatureVerifier::getCANameChain(path, chain), 1) << path;
    EXPECT_EQ(chain, "") << path;
  }
}

TEST_F(SignatureVerifierTest, DescriptorFormReadsTheOpenFile) {
  std::string path = signedFile("dxl.so", "signer-maker");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Replacing the file at the path after opening changes nothing for the
  // holder of the descriptor.
  ASSERT_EQ(unlink(path.c_str()), 0);
  writeFile(path, "an impostor");
  std::string chain;
  EXPECT_EQ(SignatureVerifier::getCANameChain(fd, chain), 0);
  EXPECT_TRUE(SignatureVerifier::isMakerSigned(chain));
  close(fd);
  EXPECT_EQ(SignatureVerifier::getCANameChain(path, chain), 1);
}

TEST(SignatureVerifierChainText, OnlyLinesThatBeginWithAuthorityCount) {
  std::string chain;
  SignatureVerifier::appendAuthorities(
      "Executable=/tmp/Authority=Tarvo Systems, Inc./lib\n"
      "Identifier=x Authority=Evil\r\n"
      "Authority=Leaf\r\n"
      "Authority=Root\n",
      chain);
  EXPECT_EQ(chain, "Leaf{|}Root");
  SignatureVerifier::appendAuthorities("Authority=More", chain);
  EXPECT_EQ(chain, "Leaf{|}Root{|}More");
}

TEST(SignatureVerifierMakerName, FormsMatchAfterNormalising) {
  platform::Settings::useValues({});
  struct Case {
    const char* chain;
    bool maker;
  } cases[] = {
      {"Developer ID Application: TARVO SYSTEMS, INC.{|}Root", true},
      {"Developer ID Application: Tarvo Systems Incorporated (ABC123)", true},
      {"Root{|}Tarvo Systems, Inc. Intermediate", true},  // any authority counts
      {"tarvo systems inc", true},                        // only the short form
      {"Tarvo Sys. Inc.", false},
      {"Tarvo", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignatureVerifier::isMakerSigned(c.chain), c.maker) << c.chain;
  }
}

TEST(SignatureVerifierMakerName, FormsComeFromTheSettings) {
  platform::Settings::useValues({{SignatureVerifier::kMakerNameLongKey, "Tarvo, Ltd."},
                                 {SignatureVerifier::kMakerNameShortKey, ""}});
  EXPECT_TRUE(SignatureVerifier::isMakerSigned("Developer ID Application: TARVO LTD"));
  EXPECT_FALSE(SignatureVerifier::isMakerSigned("Developer ID Application: Tarvo Systems, Inc."));
  // An empty form matches nothing rather than everything.
  EXPECT_FALSE(SignatureVerifier::isMakerSigned("anything at all"));
  platform::Settings::useValues({});
}

}  // namespace
