// ValidatorBase: the validation information of a downloaded file and the
// per-segment digest checks made against it.
//
// A file is checked in fixed-size segments. The validation information (an
// XML document, read and written here) holds the segment size, the number of
// segments, the size of the last one and a lower-case hex digest per segment.
// The digest itself comes from the derived class (MD5Validator).
//
// Thread safety: one thread at a time per object. validateSegment() only
// reads the object, so concurrent validateSegment() calls on a validator that
// is no longer changed are safe.
#ifndef JRX_CORE_VALIDATION_VALIDATORBASE_H
#define JRX_CORE_VALIDATION_VALIDATORBASE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace quil {
class Logger;
}

class ValidatorBase {
public:
    explicit ValidatorBase(int kind);
    virtual ~ValidatorBase();
    ValidatorBase(const ValidatorBase&) = delete;
    ValidatorBase& operator=(const ValidatorBase&) = delete;

    // Digests the file at `dataPath` in segments of `segmentSize` bytes and
    // writes the validation information to `outputPath`. False when the data
    // file cannot be opened, the segment size is 0, a digest fails or the
    // document cannot be written.
    virtual bool generateFromFile(const std::string& dataPath, const std::string& outputPath, uint32_t segmentSize);

    // Reads the validation information at `path` into this object. False, with
    // one warning line, when the document or one of its numbers is missing or
    // out of range; values read before the failure are kept.
    virtual bool parseValidationInfo(const std::string& path);

    // True when the digest of `length` bytes at `bytes` equals the stored
    // digest of segment `index` (0-based). False when no digest is stored for
    // that index or the digest fails.
    virtual bool validateSegment(const unsigned char* bytes, uint32_t length, int index);

    // The lower-case hex digest of `length` bytes into `out`.
    virtual bool computeHexDigest(const unsigned char* bytes, uint32_t length, std::string& out) = 0;

    // (segment count - 1) x segment size + last segment size; 0 when no
    // segment is known.
    virtual uint64_t getTotalSize();
    virtual uint32_t getSegmentSize();

    // The binary digest of `length` bytes into `out` (room for at least 64
    // bytes); its length into `outLength`.
    virtual bool computeDigest(const unsigned char* bytes, uint32_t length, unsigned char* out,
                               uint32_t* outLength) = 0;

    // Two lower-case hex digits per byte and a terminating zero into `out`.
    // False when 2 x count + 1 exceeds `capacity`.
    virtual bool hexEncode(const unsigned char* bytes, uint32_t count, char* out, uint32_t capacity);

    // Writes the validation information of this object to `path`.
    virtual bool writeValidationInfo(const std::string& path);

    // Read-only views for callers and tests.
    uint32_t getLastSegmentSize() const { return lastSegmentSize; }
    size_t getSegmentCount() const { return segments.size(); }
    const std::string& getAlgorithm() const { return algorithm; }
    int getKind() const { return kind; }

protected:
    uint32_t segmentSize;
    uint32_t lastSegmentSize;
    int kind;
    std::map<int, std::string> segments;
    std::string algorithm;
    FILE* dataFile;
    quil::Logger* logger;
};

#endif
