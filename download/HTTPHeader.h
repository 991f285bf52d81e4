// One request header of the download engine: a name and a value that every
// request of a download carries (the client's custom headers, and the "Range"
// header of a ranged GET). A plain value type: copy it freely; an object is
// used by one thread at a time, and a const array of them may be read by many.
#pragma once

#include <string>
#include <vector>

class HTTPHeader {
public:
    // Both values empty.
    HTTPHeader() = default;
    HTTPHeader(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

    // The header's name, as it goes on the request line ("Range").
    const std::string& headerName() const { return name_; }
    // The header's value, sent unchanged.
    const std::string& headerValue() const { return value_; }

    // Replace the name or the value; setting the same text again changes nothing.
    void setHeaderName(const std::string& name) {
        if (name != name_) name_ = name;
    }
    void setHeaderValue(const std::string& value) {
        if (value != value_) value_ = value;
    }

    bool operator==(const HTTPHeader& other) const { return name_ == other.name_ && value_ == other.value_; }

private:
    std::string name_;
    std::string value_;
};

// The headers of one request, applied in order (a later header of the same
// name replaces an earlier one).
using HTTPHeaderArray = std::vector<HTTPHeader>;
