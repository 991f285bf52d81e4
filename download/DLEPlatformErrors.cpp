/*
 * Translates this system's errno values, getaddrinfo failures and file-operation errors into the
 * numbering the engine reports. Each function is a single switch. Errno and lookup values with no
 * listed counterpart pass through unchanged, while file errors are folded into a few file-manager
 * codes with an unknown catch-all.
 */
#include "download/DLEPlatformErrors.h"

#include <cerrno>
#include <netdb.h>

// The case labels use this system's macros, so the mapping follows whatever numbers the headers
// define; only the reported values on the right are fixed.
int32_t dleReportedErrno(int e) {
    // Numbers 1 to 34 agree between the two systems except EAGAIN/EDEADLK.
    switch (e) {
        case EAGAIN:
            return 35;
        case EDEADLK:
            return 11;
        case EINPROGRESS:
            return 36;
        case EALREADY:
            return 37;
        case ENOTSOCK:
            return 38;
        case EDESTADDRREQ:
            return 39;
        case EMSGSIZE:
            return 40;
        case EPROTOTYPE:
            return 41;
        case ENOPROTOOPT:
            return 42;
        case EPROTONOSUPPORT:
            return 43;
        case ESOCKTNOSUPPORT:
            return 44;
        case EOPNOTSUPP:
            // Values that the engine's rules compare against come from the header's named
            // constants, so this switch and those rules cannot drift apart.
            return DLE_ERRNO_ENOTSUP;
        case EPFNOSUPPORT:
            return 46;
        case EAFNOSUPPORT:
            return 47;
        case EADDRINUSE:
            return 48;
        case EADDRNOTAVAIL:
            return 49;
        case ENETDOWN:
            return 50;
        case ENETUNREACH:
            return 51;
        case ENETRESET:
            return DLE_ERRNO_ENETRESET;
        case ECONNABORTED:
            return 53;
        case ECONNRESET:
            return DLE_ERRNO_ECONNRESET;
        case ENOBUFS:
            return 55;
        case EISCONN:
            return 56;
        case ENOTCONN:
            return 57;
        case ESHUTDOWN:
            return 58;
        case ETOOMANYREFS:
            return 59;
        case ETIMEDOUT:
            return DLE_ERRNO_ETIMEDOUT;
        case ECONNREFUSED:
            return DLE_ERRNO_ECONNREFUSED;
        case ELOOP:
            return 62;
        case ENAMETOOLONG:
            return 63;
        case EHOSTDOWN:
            return 64;
        case EHOSTUNREACH:
            return 65;
        case ENOTEMPTY:
            return 66;
        case EUSERS:
            return 68;
        case EDQUOT:
            return 69;
        case ESTALE:
            return 70;
        case EREMOTE:
            return 71;
        case ENOLCK:
            return 77;
        case ENOSYS:
            return 78;
        case EOVERFLOW:
            return 84;
        case ECANCELED:
            return 89;
        case EIDRM:
            return 90;
        case ENOMSG:
            return 91;
        case EILSEQ:
            return 92;
        case EBADMSG:
            return 94;
        case EMULTIHOP:
            return 95;
        case ENODATA:
            return 96;
        case ENOLINK:
            return 97;
        case ENOSR:
            return 98;
        case ENOSTR:
            return 99;
        case EPROTO:
            return 100;
        case ETIME:
            return 101;
        default:
            // Anything unlisted comes back as is, for example EACCES as 13 or ENOSPC as 28.
            return e;
    }
}

// Maps getaddrinfo's EAI_* values to the reported lookup numbers; EAI_NONAME goes through the
// named constant that the header shares for an unknown host.
int32_t dleReportedNetDbError(int eai) {
    switch (eai) {
        case EAI_AGAIN:
            return 2;
        case EAI_BADFLAGS:
            return 3;
        case EAI_FAIL:
            return 4;
        case EAI_FAMILY:
            return 5;
        case EAI_MEMORY:
            return 6;
        case EAI_NONAME:
            return DLE_NETDB_NONAME;
        case EAI_SERVICE:
            return 9;
        case EAI_SOCKTYPE:
            return 10;
        case EAI_SYSTEM:
            return 11;
        case EAI_OVERFLOW:
            return 14;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return 7;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return 1;
#endif
        default:
            // Unknown lookup values are passed on unchanged.
            return eai;
    }
}

// Several errno values share one code: EACCES and EPERM both give 513, and ENOSPC and EDQUOT both
// give 640.
int32_t dleReportedFileError(int e) {
    switch (e) {
        case ENOENT:
            return DLE_FILE_NO_SUCH_FILE;
        case EACCES:
        case EPERM:
            return DLE_FILE_WRITE_NO_PERMISSION;
        case ENAMETOOLONG:
        case EINVAL:
            return DLE_FILE_WRITE_INVALID_NAME;
        case EEXIST:
        case ENOTEMPTY:
            return DLE_FILE_WRITE_EXISTS;
        case ENOSPC:
        case EDQUOT:
            return DLE_FILE_WRITE_OUT_OF_SPACE;
        case EROFS:
            return DLE_FILE_WRITE_READ_ONLY;
        default:
            // Any other value, such as EIO, becomes the generic write failure 512; no read code is
            // produced here.
            return DLE_FILE_WRITE_UNKNOWN;
    }
}
