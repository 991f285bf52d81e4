// The integer codes held in the session record: workflow states, run modes,
// user actions, user decisions and launch kinds. The session stores them as
// plain ints (so values not listed pass through unchanged); these names are
// for reading and writing them.
#ifndef JRX_CORE_SESSION_SESSIONCODES_H
#define JRX_CORE_SESSION_SESSIONCODES_H

// The session's `workflowState`. Values outside 1 to 18 make a step do
// nothing. The order of a full run is 1, 5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13,
// 14, 12, 16, 17.
struct WorkflowState {
    enum Value : int {
        INIT_SCREEN = 1,
        BOOTSTRAP = 2,
        JRX_LOCK = 3,
        BOOTSTRAPPER_LOCK = 4,
        SYSTEM_CHECK = 5,
        DEPLOYMENT_LOCK_CHECK = 6,
        DOWNLOAD_APPLICATION_XML = 7,
        READ_APPLICATION_XML = 8,
        DOWNLOAD_DXL = 9,
        LOAD_DXL = 10,
        VALIDATE_DXL = 11,
        LAUNCH_HELPER = 12,
        INSTALL = 13,
        INSTALLING = 14,
        INSTALL_FAILED = 15,
        LAUNCH_PRV_OR_SLD = 16,
        TERMINATE = 17,
        WAIT_FOR_USER = 18,
    };
};

// The session's `runMode`.
struct JRXRunMode {
    enum Value : int {
        LEGACY = 0,
        ESD = 1,
        PRODUCT_MEDIA = 2,
        AUTO_UPDATE = 3,  // also the self-update: both are run mode 3
        SELF_UPDATE = 3,
        REPAIR = 4,
    };
};

// The session's `pendingUserAction`.
struct UserAction {
    enum Value : int {
        None = 0,
        CloseRequested = 1,
        ProxyCredentialsSubmitted = 2,
        ProxyCredentialsCancelled = 3,
        Retry = 4,
        QuitConfirmed = 5,
        QuitDeclined = 6,
        AwaitingUser = 9,
    };
};

// The session's `userDecision`.
struct UserDecision {
    enum Value : int {
        None = 0,
        DownloadRunning = 1,  // download phase of the install library running
        Pending = 2,          // quit confirmation shown or error sent; the silent loop does not step
        QuitDeclined = 3,     // continue
        Quit = 4,
        Continue = 5,  // retry, or proxy credentials submitted
        DownloadOver = 6,
    };
};

// The session's `launchKind`.
struct LaunchKind {
    enum Value : int {
        UrlHandler = 0,  // started by the desktop application's URL handler
        Customized = 1,  // the product information names a SAP code or an applet
        DoubleClick = 2,
    };
};

#endif
