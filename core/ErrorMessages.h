// The table that turns a result code into the localisable message literal shown
// to the user. Literals are "$$$/JRX/<key>=<default text>" and are used exactly
// as they stand. Constant data and pure functions; safe from any thread.
#pragma once

// What showing a code amounts to.
enum class ErrorDisplay {
    None,           // code 0: nothing is shown
    ProgressTitle,  // 206: the network-unavailable text replaces the progress title
    ProxySheet,     // recoverable 212: the proxy-credentials sheet opens
    Message,        // every other code: a message with the code suffix
};

struct ErrorMessageEntry {
    ErrorDisplay display;
    // The message literal; for ProgressTitle the title literal; null for
    // None and ProxySheet.
    const char* literal;
    // Whether the fatal screen offers the customer-support link.
    bool supportLink;
};

// The table row for a result code; recoverable only matters for 212.
ErrorMessageEntry errorMessageFor(int code, bool recoverable);

// Appended to every message, its placeholder replaced by the decimal code.
extern const char* const kErrorCodeSuffixLiteral;
// Labels of the proxy-credentials sheet.
extern const char* const kAuthProxyErrorLabelLiteral;
extern const char* const kAuthProxyUsernameLabelLiteral;
extern const char* const kAuthProxyPasswordLabelLiteral;
