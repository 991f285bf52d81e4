// jrx_codesign: signs files in the embedded form the installer checks, and
// verifies them, for tests and builds of the project's stand-ins.
//
//   jrx_codesign sign --cert SIGNER.pem --key SIGNER.key [--certs MORE.pem]
//                     [--out OUTPUT] FILE
//       Signs FILE (any signature it already carries is replaced) and writes
//       the signed file to OUTPUT, or over FILE when no output is named.
//       --certs adds intermediate certificates to the signature.
//   jrx_codesign verify --anchors ROOTS.pem FILE
//       Prints the verified signer chain ("Authority=" lines), exit 0; or the
//       reason it does not verify, exit 1.
//   jrx_codesign strip FILE
//       Removes the signature, leaving the signed content.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/CodeSigning.h"

namespace {

// Exit status 2 marks a usage error, while failures during a command return 1.
int usage() {
    std::fprintf(stderr,
                 "usage: jrx_codesign sign --cert PEM --key KEY [--certs PEM] [--out OUT] FILE\n"
                 "       jrx_codesign verify --anchors PEM FILE\n"
                 "       jrx_codesign strip FILE\n");
    return 2;
}

// Reads the whole file as raw bytes; an empty file gives true with data empty. It returns false
// when the file cannot be opened or the stream reports a hard error.
bool readFile(const std::string& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    data = ss.str();
    return !in.bad();
}

// Writes beside the destination and renames, so a failed run never leaves a
// half-written file; the mode of an existing destination is kept.
bool writeFile(const std::string& path, const std::string& data) {
    // A new destination gets 0644. An existing one keeps only its permission bits, because of the
    // mask with 0777.
    mode_t mode = 0644;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
    // The temporary file sits in the destination's directory, so the rename replaces the
    // destination in one step. mkstemp rewrites the XXXXXX in place, which needs the mutable copy
    // in the vector.
    std::string tmp = path + ".signing-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    size_t done = 0;
    // write may write fewer bytes than asked, so the loop resumes at the offset done. A zero or
    // negative result removes the temporary file and fails.
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(name.data());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The mode is set and the data synced before the rename, so the destination never appears with
    // partial content or the wrong mode. The || chain stops at the first failing step and removes
    // the temporary file.
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0 || close(fd) != 0 || rename(name.data(), path.c_str()) != 0) {
        unlink(name.data());
        return false;
    }
    return true;
}

// The content of a file: everything before its signature, if it has one.
std::string contentOf(const std::string& path, const std::string& data) {
    // findTrailer works on a descriptor, so the path is reopened. If it cannot be opened, the
    // whole of data is treated as content.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    uint64_t contentSize = 0, derOffset = 0;
    uint32_t derSize = 0;
    bool signedAlready = platform::CodeSigning::findTrailer(fd, contentSize, derOffset, derSize);
    close(fd);
    // contentSize is where the signature begins; for example, a 1000-byte file whose trailer
    // reports 900 yields its first 900 bytes.
    return signedAlready ? data.substr(0, static_cast<size_t>(contentSize)) : data;
}

void printOpenSslErrors() {
    unsigned long e;
    // Drains the thread's OpenSSL error queue, printing one line for each entry.
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof(buf));
        std::fprintf(stderr, "  %s\n", buf);
    }
}

int sign(const std::string& certPath, const std::string& keyPath, const std::string& morePath,
         const std::string& outPath, const std::string& file) {
    std::string data;
    if (!readFile(file, data)) {
        std::fprintf(stderr, "jrx_codesign: cannot read %s\n", file.c_str());
        return 1;
    }
    // Any existing signature is dropped first, so re-signing covers only the content and never the
    // old trailer.
    std::string content = contentOf(file, data);

    BIO* certBio = BIO_new_file(certPath.c_str(), "r");
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(certBio);
    BIO* keyBio = BIO_new_file(keyPath.c_str(), "r");
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyBio);
    // The stack is created even when --certs is absent, so CMS_sign always receives one, possibly
    // empty.
    STACK_OF(X509)* more = sk_X509_new_null();
    if (!morePath.empty()) {
        BIO* moreBio = BIO_new_file(morePath.c_str(), "r");
        X509* c = nullptr;
        // Reading stops when PEM_read_bio_X509 returns null at the end of the file. That end
        // leaves an entry on the error queue, which ERR_clear_error removes so later error output
        // shows only real failures.
        while (moreBio && (c = PEM_read_bio_X509(moreBio, nullptr, nullptr, nullptr)) != nullptr) {
            sk_X509_push(more, c);
        }
        ERR_clear_error();
        if (!moreBio || sk_X509_num(more) == 0) {
            std::fprintf(stderr, "jrx_codesign: no certificates in %s\n", morePath.c_str());
            BIO_free(moreBio);
            return 1;
        }
        BIO_free(moreBio);
    }
    // This check follows the --certs handling, so a --certs file without certificates is reported
    // before an unreadable signer certificate or key.
    if (cert == nullptr || key == nullptr) {
        std::fprintf(stderr, "jrx_codesign: cannot read the signer certificate or key\n");
        printOpenSslErrors();
        return 1;
    }
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    // CMS_DETACHED leaves the content out of the signature, since the content is stored as the
    // file's leading bytes. CMS_BINARY signs those bytes exactly, without line-ending translation.
    CMS_ContentInfo* cms = CMS_sign(cert, key, more, in, CMS_DETACHED | CMS_BINARY);
    BIO_free(in);
    unsigned char* der = nullptr;
    // Given a pointer to null, i2d_CMS_ContentInfo allocates der, which is freed with
    // OPENSSL_free. A null cms gives -1 here.
    int derLen = cms ? i2d_CMS_ContentInfo(cms, &der) : -1;
    CMS_ContentInfo_free(cms);
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(more, X509_free);
    if (derLen <= 0) {
        std::fprintf(stderr, "jrx_codesign: signing failed\n");
        printOpenSslErrors();
        return 1;
    }
    std::string signature(reinterpret_cast<char*>(der), static_cast<size_t>(derLen));
    OPENSSL_free(der);
    // The signed file is the content followed by the trailer that makeTrailer builds from the DER
    // signature.
    std::string out = content + platform::CodeSigning::makeTrailer(signature);
    const std::string& dest = outPath.empty() ? file : outPath;
    if (!writeFile(dest, out)) {
        std::fprintf(stderr, "jrx_codesign: cannot write %s\n", dest.c_str());
        return 1;
    }
    return 0;
}

int verify(const std::string& anchors, const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "jrx_codesign: cannot open %s\n", file.c_str());
        return 1;
    }
    std::vector<std::string> chain;
    std::string why;
    bool ok = platform::CodeSigning::verifiedChain(fd, anchors, chain, &why);
    close(fd);
    if (!ok) {
        // A failed verification is reported on stdout as "FILE: reason", unlike the other errors,
        // which go to stderr.
        std::printf("%s: %s\n", file.c_str(), why.c_str());
        return 1;
    }
    for (const std::string& name : chain) std::printf("Authority=%s\n", name.c_str());
    return 0;
}

int strip(const std::string& file) {
    std::string data;
    if (!readFile(file, data)) {
        std::fprintf(stderr, "jrx_codesign: cannot read %s\n", file.c_str());
        return 1;
    }
    std::string content = contentOf(file, data);
    // Equal sizes mean no trailer was found, so nothing is written and the exit status is 0.
    if (content.size() == data.size()) return 0;
    return writeFile(file, content) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A command and at least one further argument are needed.
    if (argc < 3) return usage();
    std::string command = argv[1];
    std::string cert, key, more, out, anchors, file;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing i. It returns false when the option is the last
        // argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--cert") {
            if (!value(cert)) return usage();
        } else if (a == "--key") {
            if (!value(key)) return usage();
        } else if (a == "--certs") {
            if (!value(more)) return usage();
        } else if (a == "--out") {
            if (!value(out)) return usage();
        } else if (a == "--anchors") {
            if (!value(anchors)) return usage();
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (file.empty()) {
            file = a;
        } else {
            return usage();
        }
    }
    // Options that a command does not use are accepted and ignored; for example, --out given with
    // verify has no effect.
    if (file.empty()) return usage();
    if (command == "sign") {
        if (cert.empty() || key.empty()) return usage();
        return sign(cert, key, more, out, file);
    }
    if (command == "verify") {
        if (anchors.empty()) return usage();
        return verify(anchors, file);
    }
    // An unknown command is reported only after the arguments have been parsed.
    if (command == "strip") return strip(file);
    return usage();
}
