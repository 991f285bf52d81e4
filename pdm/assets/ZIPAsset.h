// A ZIP archive asset (asset_type "ZIP"): extracted into the target folder
// with the permissions stored in the archive. The archive is outside input,
// possibly extracted with administrator rights, so UnzipHandler's rules hold:
// nothing is written outside the target folder or through a link, set-id
// bits are dropped and the bytes written are capped (a small multiple of the
// asset's declared size by default).
//
// Thread safety: one thread at a time; keeps no state between calls.
#pragma once

#include <cstdint>

#include "pdm/assets/CompressedAssetBase.h"

class UnzipHandler;

namespace tarvo {
namespace PackageDownloadManager {

class ZIPAsset : public CompressedAssetBase {
public:
    // Attempts made before an extraction counts as failed.
    static constexpr int kExtractAttempts = 3;

    ZIPAsset() : CompressedAssetBase(ASSET_TYPE_ZIP) {}
    ~ZIPAsset() override;

    // Extracts packagePath into targetFolder, making up to kExtractAttempts
    // attempts one after the other, under the asset's cap on the bytes
    // unpacked (extractionLimit). ASSET_STEP_DONE after the first attempt
    // that succeeds (nothing logged); ASSET_STEP_FAILED, with two log lines,
    // when every attempt failed, or at once when the attempt failed for a
    // reason another would meet again: an entry refused for exceeding the cap
    // or the free space, an archive refused for a central directory or end
    // records that disagree, an entry whose data disagrees with the size or
    // CRC its headers declare, a folder or file that could not be made for a
    // reason that does not clear (UnzipHandler::wouldFailAgain). What a
    // failed attempt wrote stays.
    uint32_t extract() override;

protected:
    // One attempt with the given handler; true when every entry was
    // extracted.
    virtual bool extractOnce(UnzipHandler& handler);
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
