/*
 * Checks the message table and the download-status mapping against literal expectations. Each row
 * gives a code, the key expected before '=' and whether the support link is offered. The codes
 * that bypass the Message display are tested separately, and a last test pins each package status
 * to its workflow code.
 */
#include "core/ErrorMessages.h"

#include <string>

#include <gtest/gtest.h>

#include "core/JRXErrorCode.h"

namespace {

// The key is the text before the first '='. A literal without '=' comes back whole, because find
// returns npos. A null literal yields an empty key, so a None or ProxySheet entry fails the
// comparison instead of crashing.
std::string keyOf(const char* literal) {
    std::string text(literal ? literal : "");
    return text.substr(0, text.find('='));
}

TEST(ErrorMessagesTest, EveryCodeGroupHasItsLiteralAndLink) {
    struct Row {
        int code;
        const char* key;
        bool link;
    };
    // The rows for 1, 20, 50, 200, 215 and -1 are unlisted codes and must all reach the generic
    // default.
    const Row rows[] = {
        {4, "$$$/JRX/KQVFailed", true},
        {72, "$$$/JRX/KQVFailed", true},
        {73, "$$$/JRX/KQVFailed", true},
        {203, "$$$/JRX/KQVFailed", true},
        {205, "$$$/JRX/KQVFailed", true},
        {214, "$$$/JRX/KQVFailed", true},
        {21, "$$$/JRX/OSReqNotMet", false},
        {22, "$$$/JRX/VolumeCaseSensitive", false},
        {23, "$$$/JRX/ErrorDiskSpace", false},
        {24, "$$$/JRX/AdminError", false},
        {41, "$$$/JRX/FileAccessErrorInstall", false},
        {42, "$$$/JRX/FileAccessErrorInstall", false},
        {45, "$$$/JRX/FileAccessErrorInstall", false},
        {49, "$$$/JRX/FileAccessErrorInstall", false},
        {43, "$$$/JRX/FileCopyErrorInstall", false},
        {44, "$$$/JRX/FileCreateErrorInstall", false},
        {71, "$$$/JRX/NetworkLocationError", false},
        {81, "$$$/JRX/AnotherMSIRunning", false},
        {87, "$$$/JRX/AnotherMSIRunning", false},
        {82, "$$$/JRX/WaitOrCloseOtherInstances", false},
        {83, "$$$/JRX/WaitOrCloseOtherInstances", false},
        {84, "$$$/JRX/WaitOrCloseOtherInstancesNotifier", false},
        {85, "$$$/JRX/WaitOrCloseOtherInstancesNotifier", false},
        {86, "$$$/JRX/WaitOrCloseOtherInstancesSLDC", false},
        {88, "$$$/JRX/TarvoDetecPluginLoaded", false},
        {201, "$$$/JRX/ErrorDownloadError", true},
        {210, "$$$/JRX/ErrorDownloadError", true},
        {211, "$$$/JRX/ErrorDownloadError", true},
        {213, "$$$/JRX/ErrorDownloadError", true},
        {202, "$$$/JRX/ZSDXLExtractionError", true},
        {204, "$$$/JRX/FileAccessError", true},
        {207, "$$$/JRX/DownloadServerErr", false},
        {208, "$$$/JRX/DownloadDiskSpaceErr", true},
        {209, "$$$/JRX/DownloadPermisionErr", false},
        {1, "$$$/JRX/PRVInstallFailedSLDC", false},
        {20, "$$$/JRX/PRVInstallFailedSLDC", false},
        {50, "$$$/JRX/PRVInstallFailedSLDC", false},
        {200, "$$$/JRX/PRVInstallFailedSLDC", false},
        {215, "$$$/JRX/PRVInstallFailedSLDC", false},
        {-1, "$$$/JRX/PRVInstallFailedSLDC", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Both values of recoverable are tried, because none of these codes may change its entry
        // with it.
        for (bool recoverable : {false, true}) {
            ErrorMessageEntry entry = errorMessageFor(row.code, recoverable);
            EXPECT_EQ(ErrorDisplay::Message, entry.display);
            EXPECT_EQ(row.key, keyOf(entry.literal));
            EXPECT_EQ(row.link, entry.supportLink);
        }
    }
}

TEST(ErrorMessagesTest, SpecialCodesTakeOtherPaths) {
    EXPECT_EQ(ErrorDisplay::None, errorMessageFor(0, false).display);
    EXPECT_EQ(ErrorDisplay::ProgressTitle, errorMessageFor(206, false).display);
    EXPECT_STREQ("$$$/JRX/NetworkUnavailable=Please connect to internet, then try again.",
                 errorMessageFor(206, true).literal);
    // Only the recoverable 212 opens the sheet; the fatal one must still be a Message.
    EXPECT_EQ(ErrorDisplay::ProxySheet, errorMessageFor(212, true).display);
    ErrorMessageEntry fatal = errorMessageFor(212, false);
    EXPECT_EQ(ErrorDisplay::Message, fatal.display);
    // The two blanks before "to continue" belong to the literal.
    EXPECT_STREQ(
        "$$$/JRX/DownloadResumableErr=Download cannot proceed without successful proxy authentication. Please "
        "provide valid proxy credentials  to continue.",
        fatal.literal);
    EXPECT_STREQ("$$$/JRX/ErrorMessage= (Error code: @#<error string>@#)", kErrorCodeSuffixLiteral);
}

TEST(ErrorMessagesTest, PackageStatusesMapToWorkflowCodes) {
    // Pairs of package status and expected workflow code. The statuses -210, -201, -1 and 5 have
    // no case of their own and must fall to 201.
    const int table[][2] = {{0, 0},      {-3, 214},  {-4, 213},   {-8, 212},   {-10, 211}, {-15, 210},
                            {-20, 209},  {-30, 208}, {-45, 207},  {-50, 206},  {-60, 205}, {-190, 204},
                            {-220, 203}, {-230, 46}, {-210, 201}, {-201, 201}, {-1, 201},  {5, 201}};
    for (const auto& row : table) EXPECT_EQ(row[1], jrxErrorFromPdmStatus(row[0])) << row[0];
    // 201 serves both as the default download failure and as the code for failures without one, so
    // the two must stay equal.
    EXPECT_EQ(201, kJrxErrorWithoutCode);
}

}  // namespace
