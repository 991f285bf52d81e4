/*
 * Works out a ZIP or disk-image asset's cap on unpacked bytes from its declared size, with a
 * platform setting able to replace that default.
 */
#include "pdm/assets/CompressedAssetBase.h"

#include <cstdint>

#include "platform/Settings.h"

namespace tarvo {
namespace PackageDownloadManager {

const char CompressedAssetBase::kMaxExtractedBytesKey[] = "assets.max_extracted_bytes";
constexpr int64_t CompressedAssetBase::kExpansionFactor;

int64_t CompressedAssetBase::extractionLimit() const {
    const int64_t size = getAssetSize();
    // For example, a size of 3,000,000 gives 24,000,000; a size above INT64_MAX/8 saturates at
    // INT64_MAX; a size of 0 or less gives -1.
    const int64_t byDefault = size <= 0                             ? -1
                              : size > INT64_MAX / kExpansionFactor ? INT64_MAX
                                                                    : size * kExpansionFactor;
    return platform::Settings::instance().getIntClamped(kMaxExtractedBytesKey, byDefault, 0, INT64_MAX);
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
