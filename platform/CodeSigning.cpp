/*
 * Verifies a signature appended to a file: a DER CMS signed-data blob, then its four-byte
 * big-endian length, then an eight-byte marker. findTrailer locates the blob from the file's end.
 * verifiedChain checks the signature over every byte before it through a pread-based BIO, requires
 * a single code-signing signer and builds its chain to the trust anchors file. readSignerReport
 * turns that chain's common names into 'Authority=' lines.
 */
#include "platform/CodeSigning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/Settings.h"

namespace platform {

// The array has nine bytes to hold the terminating NUL, but only the eight marker characters are
// written or compared.
const char CodeSigning::kTrailerMarker[9] = "JRXCSIG1";
const char CodeSigning::kTrustAnchorsKey[] = "codesigning.trust_anchors";

namespace {

// Deleters for unique_ptr. CertStackFree also frees the certificates, matching the get1 calls that
// hand over references. PlainStackFree frees only the stack, for CMS_get0_signers, whose
// certificates stay owned by the CMS structure.
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* s) const { X509_STORE_CTX_free(s); }
};
struct CertStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct PlainStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// Reads exactly size bytes or fails: a short file (pread returning 0), or any error other than
// EINTR, returns false.
bool readAt(int fd, void* buf, size_t size, uint64_t offset) {
    char* p = static_cast<char*>(buf);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// A read-only BIO over bytes [0, limit) of a descriptor, read with pread so
// that large files are hashed without being held in memory.
struct RangeState {
    int fd;
    uint64_t pos;
    // pos is the next offset to read and limit is the end, so bytes from limit on (the trailer)
    // never reach the hash.
    uint64_t limit;
};

int rangeRead(BIO* bio, char* out, int len) {
    RangeState* st = static_cast<RangeState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (st == nullptr || len <= 0) return 0;
    // Reads are clamped to the range: with limit 1000, pos 990 and len 4096, at most 10 bytes are
    // asked for. At the limit, 0 signals the end of data.
    uint64_t left = st->limit - st->pos;
    if (left == 0) return 0;
    size_t want = static_cast<size_t>(len);
    if (want > left) want = static_cast<size_t>(left);
    for (;;) {
        ssize_t n = pread(st->fd, out, want, static_cast<off_t>(st->pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;  // the file shrank under us: treat as a failure
        st->pos += static_cast<uint64_t>(n);
        return static_cast<int>(n);
    }
}

// Only end-of-data, reset to the start and a no-op flush are answered; every other control returns
// 0.
long rangeCtrl(BIO* bio, int cmd, long, void*) {
    RangeState* st = static_cast<RangeState*>(BIO_get_data(bio));
    switch (cmd) {
        case BIO_CTRL_EOF:
            return st == nullptr || st->pos >= st->limit;
        case BIO_CTRL_RESET:
            if (st) st->pos = 0;
            return 1;
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
    }
}

int rangeCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

int rangeDestroy(BIO* bio) {
    // The BIO owns its RangeState and frees it here; the descriptor is left open for the caller.
    delete static_cast<RangeState*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* rangeMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "jrx file range");
        BIO_meth_set_read(m, rangeRead);
        BIO_meth_set_ctrl(m, rangeCtrl);
        BIO_meth_set_create(m, rangeCreate);
        BIO_meth_set_destroy(m, rangeDestroy);
        return m;
    }();
    return method;
}

BIO* newRangeBio(int fd, uint64_t limit) {
    BIO* bio = BIO_new(rangeMethod());
    if (bio == nullptr) return nullptr;
    BIO_set_data(bio, new RangeState{fd, 0, limit});
    return bio;
}

std::string commonName(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    std::string text;
    int idx = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (idx >= 0) {
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
        unsigned char* utf8 = nullptr;
        int len = ASN1_STRING_to_UTF8(&utf8, data);
        if (len >= 0) text.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
        OPENSSL_free(utf8);
    } else if (name) {
        // Without a common name, the whole subject in one-line form stands in, truncated to the
        // buffer.
        char buf[512];
        X509_NAME_oneline(name, buf, sizeof(buf));
        text = buf;
    }
    // One authority per line: a name must not be able to start another line.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return text;
}

void setReason(std::string* whyNot, const std::string& text) {
    if (whyNot) *whyNot = text;
}

}  // namespace

// A 300-byte DER gives those 300 bytes, then 00 00 01 2C, then the marker.
std::string CodeSigning::makeTrailer(const std::string& der) {
    std::string out = der;
    uint32_t n = static_cast<uint32_t>(der.size());
    out.push_back(static_cast<char>((n >> 24) & 0xff));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    out.append(kTrailerMarker, 8);
    return out;
}

bool CodeSigning::findTrailer(int fd, uint64_t& contentSize, uint64_t& derOffset, uint32_t& derSize) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < kTrailerTailSize) return false;
    unsigned char tail[kTrailerTailSize];
    if (!readAt(fd, tail, sizeof(tail), size - kTrailerTailSize)) return false;
    if (std::string(reinterpret_cast<char*>(tail) + 4, 8) != std::string(kTrailerMarker, 8)) {
        return false;
    }
    uint32_t len = (uint32_t(tail[0]) << 24) | (uint32_t(tail[1]) << 16) | (uint32_t(tail[2]) << 8) | uint32_t(tail[3]);
    // The size check above keeps size - kTrailerTailSize from underflowing, and len is compared
    // against it rather than added to it. A zero, oversized or too-long length means there is no
    // trailer.
    if (len == 0 || len > kMaxSignatureSize || len > size - kTrailerTailSize) return false;
    derSize = len;
    // The signed content is everything before the DER: a 10,000-byte file with a 500-byte DER
    // gives derOffset = 10,000 - kTrailerTailSize - 500.
    derOffset = size - kTrailerTailSize - len;
    contentSize = derOffset;
    return true;
}

bool CodeSigning::verifiedChain(int fd, const std::string& anchorsFile, std::vector<std::string>& chain,
                                std::string* whyNot) {
    // Cleared first, so chain is empty on every failure.
    chain.clear();
    if (anchorsFile.empty()) {
        setReason(whyNot, "no trust anchors configured");
        return false;
    }
    uint64_t contentSize = 0, derOffset = 0;
    uint32_t derSize = 0;
    if (!findTrailer(fd, contentSize, derOffset, derSize)) {
        setReason(whyNot, "not signed");
        return false;
    }
    std::string der(derSize, '\0');
    if (!readAt(fd, &der[0], derSize, derOffset)) {
        setReason(whyNot, "signature unreadable");
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        // The OpenSSL error queue is cleared on each failure so that these errors are not seen by
        // later, unrelated calls on this thread.
        ERR_clear_error();
        setReason(whyNot, "malformed signature");
        return false;
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) {
        setReason(whyNot, "signature must have exactly one signer");
        return false;
    }

    // First the signature over the content; the signer's chain is checked
    // below so that the chain that was checked is the one reported.
    std::unique_ptr<BIO, BioFree> content(newRangeBio(fd, contentSize));
    // CMS_BINARY hashes the bytes as they are, with no line-ending translation.
    // CMS_NO_SIGNER_CERT_VERIFY defers the chain check to the store built below, where the anchors
    // file applies.
    if (!content ||
        CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        setReason(whyNot, "signature does not match the content");
        return false;
    }
    std::unique_ptr<STACK_OF(X509), PlainStackFree> signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        setReason(whyNot, "signer certificate missing");
        return false;
    }
    X509* leaf = sk_X509_value(signers.get(), 0);
    // The extended key usage extension must be present and must name code signing; a certificate
    // without the extension is refused.
    if (!(X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
        setReason(whyNot, "signer certificate is not for code signing");
        return false;
    }

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), anchorsFile.c_str()) != 1) {
        ERR_clear_error();
        setReason(whyNot, "trust anchors unreadable");
        return false;
    }
    // Certificates carried in the signature serve only as untrusted intermediates; trust comes
    // from the anchors file alone.
    std::unique_ptr<STACK_OF(X509), CertStackFree> carried(CMS_get1_certs(cms.get()));
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, carried.get()) != 1) {
        ERR_clear_error();
        setReason(whyNot, "verification could not start");
        return false;
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        int err = X509_STORE_CTX_get_error(ctx.get());
        ERR_clear_error();
        setReason(whyNot, std::string("signer not trusted: ") + X509_verify_cert_error_string(err));
        return false;
    }
    std::unique_ptr<STACK_OF(X509), CertStackFree> verified(X509_STORE_CTX_get1_chain(ctx.get()));
    if (!verified) {
        setReason(whyNot, "no chain");
        return false;
    }
    // The chain runs from the signer to the anchor, so the report lists the signer's name first.
    for (int i = 0; i < sk_X509_num(verified.get()); ++i) {
        chain.push_back(commonName(sk_X509_value(verified.get(), i)));
    }
    return !chain.empty();
}

bool CodeSigning::readSignerReport(int fd, std::string& report, std::string* whyNot) {
    // An unset key yields an empty path, which verifiedChain refuses with "no trust anchors
    // configured". The Authority lines are appended to report, which is not cleared.
    std::string anchors = Settings::instance().getString(kTrustAnchorsKey, "");
    std::vector<std::string> chain;
    if (!verifiedChain(fd, anchors, chain, whyNot)) return false;
    for (const std::string& name : chain) {
        report += "Authority=" + name + "\n";
    }
    return true;
}

bool CodeSigning::readSignerReport(const std::string& path, std::string& report, std::string* whyNot) {
    // O_NONBLOCK keeps open from waiting on a FIFO; findTrailer then refuses anything that is not
    // a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setReason(whyNot, "cannot open the file");
        return false;
    }
    std::string text;
    // The lines go to a separate string, so report is unchanged when verification fails.
    bool ok = readSignerReport(fd, text, whyNot);
    close(fd);
    if (!ok) return false;
    std::string safePath = path;
    // Line breaks in the path become spaces, so the path cannot start a line of its own.
    for (char& c : safePath) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    report += "Executable=" + safePath + "\n" + text;
    return true;
}

}  // namespace platform
