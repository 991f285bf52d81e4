// Disk images: attach, list and detach, as the platform's disk-image tool
// does them, with exit-status style results (0 success).
//
// Here an image (ISO 9660, or a tar archive, possibly compressed) is
// "attached" by extracting it with libarchive into the mount point; the
// image file itself is only read. "Detach" removes the extracted tree. The
// attachments live in this process: info() lists those made by attach() and
// not yet detached, and detach() removes only a tree that attach() made.
//
// Images are outside input, extracted perhaps with administrator rights, so
// the rules of archives hold: entries with absolute names or ".." are
// refused, nothing is written through a link, links may not point outside
// the mount point, set-id bits are dropped (and, for root, group and other
// write), special files are skipped, and the bytes written, the entries and
// the time taken are capped by the settings keys "diskimages.max_total_bytes"
// (default 16 GiB; a caller may set a lower cap), "diskimages.max_entries"
// (default 50,000, folders and links included) and
// "diskimages.timeout_seconds" (default 600). A file counts with its full
// size, holes included, and so does every further name a hard link gives it
// (a copy of the volume writes the file once per name); one that exceeds
// what is left of the cap or the free space of the mount point's volume is
// refused before anything of it is written. A failed attach leaves nothing
// behind.
//
// Thread safety: safe for concurrent use; the list of attachments is
// guarded.
#ifndef JRX_PLATFORM_DISKIMAGES_H
#define JRX_PLATFORM_DISKIMAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class DiskImages {
public:
    enum Status {
        kOk = 0,
        kFailed = 1,           // unreadable or damaged image, refused entry, limits
        kAlreadyAttached = 2,  // the same image is attached elsewhere
        kBadMountPoint = 3,    // the mount point is not an empty folder we may use
        kNotAttached = 4,      // detach of something attach() did not make
    };

    struct Attachment {
        std::string imagePath;   // the image's real path
        std::string mountPoint;  // as given to attach, without trailing "/"
    };

    static const char kMaxBytesKey[];
    static const char kMaxEntriesKey[];
    static const char kTimeoutKey[];

    // Extracts the image at `imagePath` into `mountPoint`: a missing mount
    // point is created (its parent must exist); an existing one must be an
    // empty folder of the effective user, not a link. `errorText`, when given, receives the reason
    // of a failure. `maxBytes`, when not negative, caps the bytes written
    // below the settings' cap.
    static int attach(const std::string& imagePath, const std::string& mountPoint, std::string* errorText = nullptr,
                      int64_t maxBytes = -1);

    // The current attachments, oldest first. Always kOk.
    static int info(std::vector<Attachment>& attachments);

    // Removes the tree that attach() made at `mountPoint` (without following
    // links) and the mount point itself when attach() created it.
    static int detach(const std::string& mountPoint, std::string* errorText = nullptr);
};

}  // namespace platform

#endif
