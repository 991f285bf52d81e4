#include "platform/CodeSigning.h"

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

class CodeSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(JRX_TEST_TMP, 0755);
    std::string templ = std::string(JRX_TEST_TMP) + "/codesign-XXXXXX";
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

  // A file of some size with the given content, signed by `signer`.
  std::string signedFile(const std::string& name, const std::string& signer,
                         const std::string& extraCerts = "") {
    std::string path = dir_ + "/" + name;
    writeFile(path, content_);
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

  bool report(const std::string& path, std::string& text, std::string* why = nullptr) {
    text.clear();
    return platform::CodeSigning::readSignerReport(path, text, why);
  }

  std::string dir_;
  std::string content_ = std::string("\x7f" "ELF fake library body ") + std::string(100000, 'x');
};

TEST_F(CodeSigningTest, SignedFileReportsItsVerifiedChainSignerFirst) {
  std::string path = signedFile("lib.so", "signer-maker");
  std::string text, why;
  ASSERT_TRUE(report(path, text, &why)) << why;
  EXPECT_EQ(text, "Executable=" + path +
                      "\nAuthority=Developer ID Application: Tarvo Systems, Inc.\n"
                      "Authority=JRX Test Root CA\n");
  // The content before the trailer is untouched.
  EXPECT_EQ(readFile(path).substr(0, content_.size()), content_);
}

TEST_F(CodeSigningTest, ChainThroughAnIntermediateHasThreeAuthorities) {
  std::string path = signedFile("lib.so", "signer-maker-inter", "intermediate.pem");
  std::string text, why;
  ASSERT_TRUE(report(path, text, &why)) << why;
  EXPECT_NE(text.find("Authority=Developer ID Application: Tarvo Systems, Inc.\n"
                      "Authority=JRX Test Code Signing CA\n"
                      "Authority=JRX Test Root CA\n"),
            std::string::npos)
      << text;
}

TEST_F(CodeSigningTest, CopyElsewhereStillVerifiesAndResigningReplaces) {
  std::string path = signedFile("lib.so", "signer-other");
  std::string copy = dir_ + "/elsewhere.so";
  writeFile(copy, readFile(path));
  std::string text;
  ASSERT_TRUE(report(copy, text));
  EXPECT_NE(text.find("Authority=Developer ID Application: Other Maker Ltd.\n"), std::string::npos);

  // Signing a signed file replaces the signature instead of signing it.
  ASSERT_EQ(run({kTool, "sign", "--cert", kCa + "signer-maker.pem", "--key",
                 kCa + "signer-maker.key", copy}),
            0);
  ASSERT_TRUE(report(copy, text));
  EXPECT_NE(text.find("Tarvo"), std::string::npos);
  ASSERT_EQ(run({kTool, "strip", copy}), 0);
  EXPECT_EQ(readFile(copy), content_);
}

TEST_F(CodeSigningTest, UntrustedOrBrokenSignaturesGiveNoChain) {
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases;
  cases.push_back({"self-signed", signedFile("self.so", "signer-selfsigned")});
  cases.push_back({"expired", signedFile("expired.so", "signer-expired")});
  cases.push_back({"not a code-signing certificate", signedFile("server.so", "signer-server")});
  cases.push_back({"intermediate not carried", signedFile("inter.so", "signer-maker-inter")});

  std::string tampered = signedFile("tampered.so", "signer-maker");
  std::string bytes = readFile(tampered);
  bytes[5000] ^= 1;
  writeFile(tampered, bytes);
  cases.push_back({"tampered", tampered});

  std::string appended = signedFile("appended.so", "signer-maker");
  writeFile(appended, readFile(appended) + "more");
  cases.push_back({"bytes after the trailer", appended});

  std::string unsignedFile = dir_ + "/unsigned.so";
  writeFile(unsignedFile, content_);
  cases.push_back({"unsigned", unsignedFile});

  std::string tiny = dir_ + "/tiny";
  writeFile(tiny, std::string("JRXCSIG1"));
  cases.push_back({"shorter than a trailer", tiny});

  // Length fields that lie: larger than the file, zero, and garbage DER.
  std::string lying = dir_ + "/lying";
  writeFile(lying, std::string("abc") + std::string("\x7f\xff\xff\xff", 4) + "JRXCSIG1");
  cases.push_back({"length beyond the file", lying});
  std::string zero = dir_ + "/zero";
  writeFile(zero, std::string("abc") + std::string(4, '\0') + "JRXCSIG1");
  cases.push_back({"zero length", zero});
  std::string garbage = dir_ + "/garbage";
  writeFile(garbage, "content" + platform::CodeSigning::makeTrailer(std::string(300, '\x30')));
  cases.push_back({"garbage signature", garbage});

  cases.push_back({"missing file", dir_ + "/missing"});
  cases.push_back({"a folder", dir_});

  for (const Case& c : cases) {
    std::string text = "before";
    std::string why;
    EXPECT_FALSE(platform::CodeSigning::readSignerReport(c.path, text, &why)) << c.what;
    EXPECT_EQ(text, "before") << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST_F(CodeSigningTest, NoTrustAnchorsMeansNothingVerifies) {
  std::string path = signedFile("lib.so", "signer-maker");
  std::string text;
  platform::Settings::useValues({});
  EXPECT_FALSE(report(path, text));
  // An anchor that is not the signer's root does not help either.
  platform::Settings::useValues(
      {{platform::CodeSigning::kTrustAnchorsKey, kCa + "signer-selfsigned.pem"}});
  EXPECT_FALSE(report(path, text));
  platform::Settings::useValues(
      {{platform::CodeSigning::kTrustAnchorsKey, dir_ + "/no-such-anchors.pem"}});
  EXPECT_FALSE(report(path, text));
}

TEST_F(CodeSigningTest, DescriptorFormVerifiesWhatIsOpen) {
  std::string path = signedFile("lib.so", "signer-maker");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The descriptor's offset is neither used nor moved.
  ASSERT_EQ(lseek(fd, 17, SEEK_SET), 17);
  std::string text;
  EXPECT_TRUE(platform::CodeSigning::readSignerReport(fd, text));
  EXPECT_EQ(text.find("Executable="), std::string::npos);
  EXPECT_EQ(text.rfind("Authority=Developer ID Application: Tarvo Systems, Inc.\n", 0), 0u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 17);
  close(fd);
}

}  // namespace
